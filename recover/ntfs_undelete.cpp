// NTFS deleted-file scan over the NTFS reader's volume: the walk of the
// MFT's free records, the recycle bin's former names and paths, and the
// result rows of each record's streams.
#include "recover/ntfs_undelete_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/charset.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_dir.h"
#include "recover/result_names.h"

using namespace ntfs_undelete_internal;

namespace {

enum : u32 {
  BITMAP_PIECE = 8192,
  RECYCLE_PATH_BYTES = 544,
  RECYCLE_PATH_OFFSET = 28,
};

recycle_entry *find_recycle(list_link *recycle, const char *r_name, size_t len) {
  if (recycle == nullptr)
    return nullptr;
  for (list_link *l = recycle->next; l != recycle; l = l->next) {
    recycle_entry *e = list_entry(l, recycle_entry, list);
    if (strlen(e->r_name) == len && strncmp(e->r_name, r_name, len) == 0)
      return e;
  }
  return nullptr;
}

// A recycled file's former path ("C:/Users/me/a.txt", "//server/share/a.txt"
// or one without a drive) as a path from this volume's root, the form the
// walk gives every other file: "/Users/me/a.txt", "/server/share/a.txt".
// Empty when nothing is left of it.
std::string former_path_here(const char *former) {
  const char *p = former;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
    p += 2;
  while (*p == '/')
    p++;
  return *p != '\0' ? std::string("/") + p : std::string();
}

}  // namespace

namespace ntfs_undelete_internal {

void apply_recycle_names(mft_file_info *info, list_link *recycle) {
  if (recycle == nullptr || info->pref_name == nullptr)
    return;
  if (strncmp(info->pref_name, "$R", 2) == 0) {
    recycle_entry *e = find_recycle(recycle, info->pref_name, strlen(info->pref_name));
    const std::string former = e != nullptr ? former_path_here(e->former_path) : std::string();
    if (!former.empty()) {
      const size_t slash = former.rfind('/');
      free(info->pref_name);
      info->pref_name = slash + 1 < former.size() ? dup_text(former.c_str() + slash + 1) : nullptr;
      free(info->pref_path);
      info->pref_path = slash > 0 ? dup_text(former.substr(0, slash).c_str()) : nullptr;
    }
  }
  if (info->pref_path == nullptr)
    return;
  const char *hit = nullptr;
  for (const char *p = strstr(info->pref_path, "$R"); p != nullptr; p = strstr(p + 1, "$R"))
    hit = p;
  if (hit == nullptr || strncmp(hit, "$RECYCLE", 8) == 0)
    return;
  const char *end = strchr(hit, '/');
  size_t len = end != nullptr ? static_cast<size_t>(end - hit) : strlen(hit);
  recycle_entry *e = find_recycle(recycle, hit, len);
  const std::string former = e != nullptr ? former_path_here(e->former_path) : std::string();
  if (former.empty())
    return;
  const std::string path = former + (end != nullptr ? end : "");
  free(info->pref_path);
  info->pref_path = dup_text(path.c_str());
}

}  // namespace ntfs_undelete_internal

namespace {

// Calls `step` for every free record of the MFT, until `stop` (may be null)
// is raised; the number of records that could not be read. A record is free
// by the MFT's bitmap; where a piece of the bitmap cannot be read, by the
// record's own in-use flag, so that one bad sector of the bitmap hides no
// deleted file and ends no walk.
template <typename Step>
u64 walk_free_records(ntfs_volume *volume, list_link *recycle, bool progress, Step step,
                      const std::atomic<bool> *stop = nullptr) {
  u64 records = static_cast<u64>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
  // The MFT lies inside the partition: no more records than it can hold.
  const u64 held_records = ntfs_clusters_held(volume) * volume->cluster_size >> volume->mft_record_size_bits;
  if (records > held_records)
    records = held_records;
  ntfs_attr *bitmap = ntfs_attr_open(volume->mft_ni, AT_BITMAP, AT_UNNAMED, 0);
  if (bitmap == nullptr)
    log_message(LVL_ERROR, "ERROR: Couldn't open $MFT/$BITMAP, the records' own flags tell the free ones\n");
  const s64 size = bitmap != nullptr ? bitmap->initialized_size : static_cast<s64>((records + 7) / 8);
  u8 *piece = static_cast<u8 *>(alloc_or_die(BITMAP_PIECE));
  u64 unread = 0;
  bool done = false;
  for (s64 offset = 0; offset < size && !done; offset += BITMAP_PIECE) {
    if (progress) {
      gProgressTotal = static_cast<u64>(static_cast<double>(records) * 1.1);
      gProgressDone = 0;
    }
    const s64 want = size - offset < s64{BITMAP_PIECE} ? size - offset : s64{BITMAP_PIECE};
    const s64 got = bitmap != nullptr ? ntfs_attr_pread(bitmap, offset, want, piece) : 0;
    // The bytes of the piece before `known` were read; the rest were not.
    const s64 known = got > 0 ? got : 0;
    if (bitmap != nullptr && known < want)
      log_message(LVL_ERROR,
                  "ERROR: Couldn't read $MFT/$BITMAP at byte %lld, the records' own flags tell the free ones\n",
                  static_cast<long long>(offset + known));
    for (s64 i = 0; i < want && !done; i++) {
      for (int bit = 0; bit < 8; bit++) {
        u64 record = static_cast<u64>(offset + i) * 8 + static_cast<u64>(bit);
        if (record >= records || (stop != nullptr && stop->load(std::memory_order_relaxed))) {
          done = true;
          break;
        }
        if (progress)
          gProgressDone = record;
        if (i < known && (piece[i] & (1 << bit)))
          continue;
        u8 *bytes = read_mft_bytes(volume, record, true);
        if (bytes == nullptr) {
          log_message(LVL_ERROR, "Couldn't read MFT Record %llu.\n", static_cast<unsigned long long>(record));
          unread++;
          continue;
        }
        mft_file_info *info =
            mft_info_from_bytes(volume, record, bytes, volume->mft_record_size, volume->cluster_size, recycle);
        free(bytes);
        if (info != nullptr && !(i >= known && info->in_use) &&
            !mft_extension_record(info->buffer, info->buffer_size))
          step(info);
        free_mft_file_info(info);
      }
    }
  }
  free(piece);
  if (bitmap != nullptr)
    ntfs_attr_close(bitmap);
  return unread;
}

// Reads up to `count` bytes from the start of a stream, resident or not.
size_t read_stream_head(ntfs_volume *volume, const mft_data_entry *d, u8 *out, size_t count) {
  if (d->resident) {
    size_t n = d->data_size < count ? static_cast<size_t>(d->data_size) : count;
    memcpy(out, d->value, n);
    return n;
  }
  size_t done = 0;
  u32 cluster = volume->cluster_size;
  const u64 held = ntfs_clusters_held(volume);
  std::vector<u8> buf(cluster);
  for (u32 i = 0; i < d->run_count && done < count; i++) {
    const mft_run &r = d->runs[i];
    for (s64 j = 0; j < r.length && done < count; j++) {
      if (r.lcn == RUN_NOT_MAPPED)
        return done;
      if (r.lcn == RUN_HOLE)
        memset(buf.data(), 0, cluster);
      else if (static_cast<u64>(r.lcn) >= held || static_cast<u64>(j) >= held - static_cast<u64>(r.lcn) ||
               ntfs_cluster_read(volume, r.lcn + j, 1, buf.data()) != 1)
        return done;
      size_t n = count - done < cluster ? count - done : cluster;
      memcpy(out + done, buf.data(), n);
      done += n;
    }
  }
  return done;
}

}  // namespace

std::string row_name(const mft_file_info *info, const mft_data_entry *data) {
  char fallback[40];
  snprintf(fallback, sizeof(fallback), "inode_%llu", static_cast<unsigned long long>(info->record));
  std::string name;
  if (info->pref_path != nullptr)
    name = std::string(info->pref_path) + "/";
  name += info->pref_name != nullptr ? info->pref_name : fallback;
  if (data != nullptr && data->name != nullptr)
    name += std::string(":") + data->name;
  return name;
}

// The whole size is listed, past 4 GiB too: a size that cannot be true
// shows as what the record claims, and its copy fails.
ntfs_file_node *ntfs_node_from_record(ntfs_file_node *head, const mft_file_info *info, const mft_data_entry *data) {
  const u64 size =
      data == nullptr ? 0 : (data->data_size > data->initialized_size ? data->data_size : data->initialized_size);
  return ntfs_list_add(head, row_name(info, data).c_str(), info->record, info->directory ? 040555 : 0100444, size,
                       info->date, FILE_STATUS_DELETED);
}

void free_recycle_list(list_link *recycle) {
  while (!list_is_empty(recycle)) {
    list_link *l = recycle->next;
    list_unlink(l);
    recycle_entry *e = list_entry(l, recycle_entry, list);
    free(e->r_name);
    free(e->former_path);
    free(e);
  }
}

// The former paths come from the $I records' data, read straight from the
// volume instead of through copies in the temporary folder.
void collect_recycle_bin_info(ntfs_volume *volume, list_link *recycle) {
  ntfs_log_clear_levels(~0u);
  ntfs_log_set_levels(4);
  walk_free_records(volume, nullptr, false, [&](mft_file_info *info) {
    if (info->pref_name == nullptr || strncmp(info->pref_name, "$I", 2) != 0)
      return;
    if (recoverable_percentage(info, volume) <= 0)
      return;
    for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
      // The path is read from the stream's clusters as they stand.
      if (d->name != nullptr || d->percent <= 0 || d->compressed)
        continue;
      u8 head[RECYCLE_PATH_OFFSET + RECYCLE_PATH_BYTES] = {};
      size_t got = read_stream_head(volume, d, head, sizeof(head));
      if (got <= RECYCLE_PATH_OFFSET)
        continue;
      char path[RECYCLE_PATH_BYTES];
      // The path ends at its zero unit; what lies past the data read is zero.
      if (text_from_utf16le(path, sizeof(path) - 1, head + RECYCLE_PATH_OFFSET, RECYCLE_PATH_BYTES / 2) != 0)
        continue;
      for (char *p = path; *p != '\0'; p++)
        if (*p == '\\')
          *p = '/';
      recycle_entry *e = static_cast<recycle_entry *>(alloc_or_die(sizeof(recycle_entry)));
      e->r_name = dup_text(info->pref_name);
      e->r_name[1] = 'R';
      e->former_path = dup_text(path);
      list_add_tail(&e->list, recycle);
    }
  });
}

int ntfs_deleted_scan(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *head,
                      int verbosity, const std::atomic<bool> *stop, u64 *unread_records) {
  int result = dir_partition_ntfs_init(disk, partition, reader, verbosity);
  reader->reserved = 0;
  if (result == -2)
    printf("NTFS NOT supported.\n");
  else if (result == -1)
    printf("File system damaged.\n");
  else if (result == DIR_OPEN_READ_FAILED)
    printf("File system unreadable.\n");
  if (result != 0)
    return result;
  ntfs_volume *volume = ntfs_reader_volume(reader);
  ntfs_log_clear_levels(~0u);
  ntfs_log_set_levels(4);
  list_link recycle;
  list_init(&recycle);
  collect_recycle_bin_info(volume, &recycle);
  const u64 unread = walk_free_records(
      volume, &recycle, true,
      [&](mft_file_info *info) {
        if (recoverable_percentage(info, volume) <= 0)
          return;
        for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
          const std::string path = ntfs_node_path(ntfs_node_from_record(head, info, d));
          status_add_file(path.c_str());
          if (!result_name_hidden(path))
            gFoundCount++;
        }
      },
      stop);
  gProgressDone = gProgressTotal.load();
  list_merge_sort(&head->list, compare_ntfs_nodes);
  free_recycle_list(&recycle);
  if (unread_records != nullptr)
    *unread_records = unread;
  return 0;
}
