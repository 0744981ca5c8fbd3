// The result list of the FAT and exFAT scans.
#include "engine/fs/fat_results.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "engine/common/charset.h"
#include "engine/common/string_pool.h"

namespace {

// The readers' paths hold 1,023 bytes and their terminator.
constexpr size_t PATH_ROOM = sizeof(dir_data::current_dir);

// Cuts the path at an embedded NUL and then to 1,023 bytes on a UTF-8 boundary. Example:
// "/Docs/a.txt" gives folder "/Docs/", interned so that files in the same folder share it, and
// name "a.txt".
void keep_path(string_pool *pool, fat_result *result, const std::string &path) {
  const size_t length = utf8_cut(std::string_view(path.data(), strnlen(path.c_str(), path.size())), PATH_ROOM - 1);
  const std::string_view kept(path.data(), length);
  const size_t slash = kept.rfind('/');
  // Without a '/', name_at is 0, so the folder is the empty string and the whole path is the name.
  const size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  result->folder = string_pool_intern(pool, kept.data(), name_at);
  result->name = string_pool_add(pool, kept.data() + name_at, length - name_at);
}

// `time` less `base`, held within what an s32 holds.
int32_t time_offset(s64 time, s64 base) {
  // A subtraction that overflows saturates toward the sign of the true difference. Otherwise the
  // result is clamped to the s32 range. Example: an atime 100 s before the mtime gives -100, which
  // fat_result_atime adds back exactly.
  s64 offset;
  if (__builtin_sub_overflow(time, base, &offset))
    return time < base ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(std::clamp<s64>(offset, INT32_MIN, INT32_MAX));
}

}  // namespace

fat_result_list::fat_result_list() : pool(string_pool_new()) {}

fat_result_list::~fat_result_list() { string_pool_free(pool); }

void fat_results_clear(fat_result_list *list) {
  // Swapping with an empty deque releases its blocks as well as its records. The pool is reset
  // only afterwards, because the records point into it.
  std::deque<fat_result>().swap(list->items);
  string_pool_reset(list->pool);
}

fat_result *fat_results_add(fat_result_list *list, const file_entry *entry, const std::string &path) {
  // emplace_back on a deque moves no existing record, so pointers returned earlier stay valid.
  fat_result &result = list->items.emplace_back();
  result.size = entry->size;
  result.mtime = entry->mtime;
  result.ctime = entry->ctime;
  result.inode = entry->inode;
  // Only the offset from mtime is kept, which makes the record smaller. Access times more than an
  // s32 away from mtime come back clamped.
  result.atime_offset = time_offset(entry->atime, entry->mtime);
  result.status = static_cast<u8>(entry->status);
  result.mode = entry->mode;
  result.fs_flags = static_cast<u8>(entry->fs_flags);
  result.dir_cluster = entry->dir_cluster;
  result.dir_slot = entry->dir_slot;
  keep_path(list->pool, &result, path);
  return &result;
}

void fat_result_set_path(fat_result_list *list, fat_result *result, const std::string &path) {
  keep_path(list->pool, result, path);
}

int file_list_count_selected(const fat_result_list *list) {
  int count = 0;
  for (const fat_result &result : list->items)
    if (fat_result_selected(&result))
      count++;
  return count;
}

size_t fat_results_bytes(const fat_result_list *list) {
  // A deque keeps its records in blocks of 512 bytes (or one record when
  // larger) and a table of pointers to the blocks.
  constexpr size_t per_block = sizeof(fat_result) < 512 ? 512 / sizeof(fat_result) : 1;
  // This is an estimate: one spare block plus a map pointer per block. Example: with 64-byte
  // records (8 per block), 20 results count as 3 blocks.
  const size_t blocks = list->items.size() / per_block + 1;
  return blocks * (per_block * sizeof(fat_result) + sizeof(void *)) + string_pool_bytes(list->pool);
}

std::string fat_result_path(const fat_result *result) { return std::string(result->folder) + result->name; }

size_t fat_result_path(const fat_result *result, char *out, size_t size) {
  return path_parts_copy(result->folder, result->name, out, size);
}

void fat_result_entry(const fat_result *result, file_entry *entry) {
  // Zeroing first leaves the name NUL-terminated, since at most sizeof(name) - 1 bytes are copied.
  memset(entry, 0, sizeof(*entry));
  memcpy(entry->name, result->name, strnlen(result->name, sizeof(entry->name) - 1));
  entry->inode = result->inode;
  entry->mode = result->mode;
  entry->fs_flags = result->fs_flags;
  entry->size = result->size;
  entry->atime = fat_result_atime(result);
  entry->mtime = result->mtime;
  entry->ctime = result->ctime;
  entry->status = result->status;
  entry->dir_cluster = result->dir_cluster;
  entry->dir_slot = result->dir_slot;
}
