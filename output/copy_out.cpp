// Copy-out of the ticked FAT and exFAT results through their reader, the
// FAT and exFAT copy routines over the cluster copy they share, and the
// output-path operations.
#include "output/copy_out.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs_device.h"
#include "output/copy_failure.h"
#include "output/safe_path.h"
#include "platform/msvcrt.h"

namespace {

// A full path whose own components cannot climb: no "..", no control bytes.
bool plain_path(const char *path) {
  // Null and empty paths are refused, so make_folders is never given nothing to make.
  if (path == nullptr || *path == '\0')
    return false;
  const char *component = path;
  for (const char *p = path;; p++) {
    if (*p == '/' || *p == '\0') {
      // Only a component that is exactly ".." is refused; "..a" and "a.." pass.
      if (p - component == 2 && component[0] == '.' && component[1] == '.')
        return false;
      if (*p == '\0')
        return true;
      component = p + 1;
    } else if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      return false;
    }
  }
}

// mkdir -p of a full path the caller built.
void make_folders(const std::string &path) {
  // The search starts at index 1 so a leading slash does not yield an empty prefix. Example:
  // "/a/b" makes "/a" and then "/a/b". _mkdir failures, such as a folder that already exists, are
  // ignored.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    _mkdir(path.substr(0, slash).c_str());
    if (slash == std::string::npos)
      break;
  }
}

// Copies an entry out to `folder`/`name` below `target` along `source`, the
// clusters its reader found (freed here; null when the reader could not give
// them, which fails the copy).
int copy_along(disk_handle *disk, const file_entry *entry, const char *target, const char *folder, const char *name,
               cluster_source *source, const char *tag) {
  if (source == nullptr)
    return -1;
  // The reader's folder and name are joined here; create_output then places them below target.
  const int result = copy_clusters_out(disk, entry, target, folder_path(folder, name).c_str(), source, tag);
  // The cluster source is owned here and freed whatever the copy returned.
  free(source);
  return result;
}

}  // namespace

int copy_fat_result(disk_handle *disk, const partition_rec *partition, dir_data *reader, const fat_result *result,
                    const char *target) {
  if (reader == nullptr || result == nullptr || !copy_out_attach(reader))
    return -1;
  file_entry entry;
  fat_result_entry(result, &entry);
  const char *folder = fat_result_folder(result);
  // A file straight below the root is shown as "//name", as it always was.
  printf("路径名：%s%s%s\t", strcmp(folder, "/") == 0 ? "/" : "", folder, entry.name);
  printf("文件名:%s\n", entry.name);
  // The routine attached by copy_out_attach runs here, so the same call copies FAT, exFAT or NTFS
  // entries.
  return reader->copy_file(disk, partition, reader, &entry, target, folder, entry.name);
}

// Returns the count of files written whole, or -1 when nothing can be copied. A file written but
// counted apart returns 1 from the routine, so it lands in failures and not in the count. Unticked
// files and files after a stop are neither copied nor counted.
int copy_selected_files(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        const fat_result_list *results, const char *target, copy_tally *failures,
                        const std::atomic<bool> *stop) {
  if (results == nullptr || reader == nullptr || !copy_out_attach(reader))
    return -1;
  int copied = 0;
  for (const fat_result &result : results->items) {
    if (!fat_result_selected(&result))
      continue;
    // This stops only between files; a stop within a file reaches the routines through
    // copy_stop_scope.
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    copy_failure_begin();
    if (copy_fat_result(disk, partition, reader, &result, target) == 0) {
      copied++;
    } else {
      // The path actually written, which may carry a number added to make it unique, is preferred.
      // The result's own path is used only when none was noted.
      if (failures != nullptr && copy_failure_noted() == COPY_WRITTEN_UNCONFIRMED) {
        const std::string &written = copy_failure_apart_path();
        // written refers to the thread's note, so it is copied into the list before
        // copy_failure_count clears it.
        failures->unconfirmed.push_back(written.empty() ? fat_result_path(&result) : written);
        failures->unconfirmed_results.push_back(&result);
      }
      copy_failure_count(failures);
    }
    // Progress counts every ticked file that was tried, whether or not it was written.
    gProgressDone.fetch_add(1, std::memory_order_relaxed);
  }
  return copied;
}

// A routine that is already set is kept. Otherwise the reader's kind is told by its read_dir
// function, or as NTFS by its volume. False means no routine fits.
bool copy_out_attach(dir_data *reader) {
  if (reader->copy_file == nullptr) {
    if (reader->read_dir == fat_read_dir)
      reader->copy_file = fat_copy;
    else if (reader->read_dir == exfat_read_dir)
      reader->copy_file = exfat_copy;
    else if (ntfs_reader_volume(reader) != nullptr)
      reader->copy_file = ntfs_copy;
  }
  return reader->copy_file != nullptr;
}

int fat_copy(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
             const char *target, const char *folder, const char *name) {
  return copy_along(disk, entry, target, folder, name, fat_file_clusters(disk, partition, reader, entry), "fat_copy");
}

int exfat_copy(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
               const char *target, const char *folder, const char *name) {
  return copy_along(disk, entry, target, folder, name, exfat_file_clusters(disk, partition, reader, entry),
                    "exfat_copy");
}

// Trailing separators come off target, but a lone "/" is kept. When used begins with that base,
// the rest is returned with a leading slash; otherwise used is returned unchanged. Example: target
// "/out/" and used "/out/a/b.txt" give "/a/b.txt".
std::string path_below(const char *target, const std::string &used) {
  std::string base = target != nullptr ? target : "";
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
    base.pop_back();
  if (used.size() > base.size() && used.compare(0, base.size(), base) == 0)
    return used.compare(base.size(), 1, "/") == 0 ? used.substr(base.size()) : "/" + used.substr(base.size());
  return used;
}

// Examples: ("/docs", "a.txt") gives "/docs/a.txt"; ("/", "a") and (null, "a") both give "/a".
std::string folder_path(const char *folder, const char *name) {
  std::string path = folder != nullptr ? folder : "";
  if (path.empty() || path.back() != '/')
    path += '/';
  return path + (name != nullptr ? name : "");
}

char filename_char_filter(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  if (b < 32 || b == '"' || (b >= '*' && b <= ',') || (b >= ':' && b <= '?') || (b >= '[' && b <= ']') || b == '|')
    return '_';
  return c;
}

// At most max bytes are read, so dst must hold max + 1. Trailing spaces and dots are trimmed. A
// name made only of them becomes a single '_'. Examples: "a. " gives "a"; "..." gives "_". Returns
// the length written.
size_t filename_sanitize(char *dst, const char *src, size_t max) {
  size_t length = 0;
  for (; length < max && src[length] != '\0'; length++)
    dst[length] = filename_char_filter(src[length]);
  const size_t copied = length;
  while (length > 0 && (dst[length - 1] == ' ' || dst[length - 1] == '.'))
    length--;
  if (length == 0 && copied > 0 && (src[0] == ' ' || src[0] == '.'))
    dst[length++] = '_';
  dst[length] = '\0';
  return length;
}

char *sanitized_copy(const char *text) {
  const size_t length = strlen(text);
  char *copy = static_cast<char *>(alloc_or_die(length + 2));
  // The whole text is filtered, slashes kept, so a path keeps its folders while a backslash
  // becomes '_'.
  filename_sanitize(copy, text, length);
  // A drive letter keeps its colon.
  if (length >= 2 && text[1] == ':' && copy[1] == '_')
    copy[1] = ':';
  return copy;
}

// With no base, the path is made only when plain_path accepts it, and a copy is returned either
// way. With a base, safe_make_dirs makes the folders and reports the path it used. Either result
// is heap text that the caller frees.
char *mkdir_local(const char *base, const char *path) {
  if (base == nullptr) {
    if (plain_path(path))
      make_folders(path);
    return dup_text(path != nullptr ? path : "");
  }
  std::string used;
  safe_make_dirs(base, path, &used, SAFE_PATH_RETRY_PORTABLE);
  return dup_text(used.c_str());
}

void mkdir_parents(const char *path) {
  const char *slash = path != nullptr ? strrchr(path, '/') : nullptr;
  // Example: "/a/b/c.txt" makes "/a/b"; "/c.txt" or a name without a slash makes nothing.
  if (slash == nullptr || slash == path)
    return;
  const std::string folder(path, slash);
  free(mkdir_local(nullptr, folder.c_str()));
}

FILE *create_output(const char *folder, const char *path, std::string *used) {
  FILE *file = safe_create_file(folder, path, used, SAFE_PATH_RETRY_PORTABLE);
  if (file == nullptr)
    copy_failure_note_errno(errno, true);
  return file;
}

// Only whole seconds are set. Returns 1 on success; a null path returns 0 without logging.
int set_file_date(const char *path, s64 atime, s64 mtime) {
  if (path == nullptr)
    return 0;
  _utimbuf times;
  times.actime = static_cast<time_t>(atime);
  times.modtime = static_cast<time_t>(mtime);
  if (_utime(path, &times) != 0) {
    log_message(LVL_ERROR, "ERROR: Couldn't set the file's date and time for %s\n", path);
    return 0;
  }
  return 1;
}

int set_file_date(FILE *file, const char *path, s64 atime, s64 mtime) {
  if (file == nullptr)
    return 0;
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(atime);
  times[1].tv_sec = static_cast<time_t>(mtime);
  // The stream is flushed first so that buffered bytes written after futimens cannot move the
  // modification time again.
  if (fflush(file) != 0 || futimens(fileno(file), times) != 0) {
    log_message(LVL_ERROR, "ERROR: Couldn't set the file's date and time for %s\n", path != nullptr ? path : "");
    return 0;
  }
  return 1;
}

namespace {

// finish_output, dated with times[0] and times[1] unless `times` is null.
bool finish_output_dated(FILE *out, const std::string &used, u64 size, const s64 *times) {
  struct stat st;
  // The size is taken from the descriptor after the flush, so it counts every byte the stream
  // handed on.
  if (fflush(out) != 0 || fstat(fileno(out), &st) != 0) {
    copy_failure_note_errno(errno, false);
    log_message(LVL_ERROR, "Write failed\n");
    discard_output(out, used);
    return false;
  }
  // Holes the copy left count as written: they read as the zeros they stand
  // for. Anything short of the size is data that never came.
  const u64 length = static_cast<u64>(st.st_size);
  if (length != size) {
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "Only %llu of %llu bytes could be written to %s.\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(size), used.c_str());
    discard_output(out, used);
    return false;
  }
  // Dates are set while the descriptor is still open; a failure there is logged but does not fail
  // the copy.
  if (times != nullptr)
    set_file_date(out, used.c_str(), times[0], times[1]);
  if (fclose(out) != 0) {
    copy_failure_note_errno(errno, false);
    log_message(LVL_ERROR, "Close failed\n");
    // The stream is already closed, so only the file is removed.
    discard_output(nullptr, used);
    return false;
  }
  return true;
}

}  // namespace

bool finish_output(FILE *out, const std::string &used, u64 size, s64 atime, s64 mtime) {
  const s64 times[2] = {atime, mtime};
  return finish_output_dated(out, used, size, times);
}

bool finish_output(FILE *out, const std::string &used, u64 size) {
  return finish_output_dated(out, used, size, nullptr);
}

void discard_output(FILE *out, const std::string &used) {
  if (out != nullptr)
    fclose(out);
  if (!used.empty())
    unlink(used.c_str());
}

int copy_clusters_out(disk_handle *disk, const file_entry *entry, const char *target, const char *path,
                      cluster_source *source, const char *tag) {
  // Returns 0 when the file is written whole and 1 when it is written but counted apart. Returns
  // -1 when it failed and its output was removed. source is not freed here.
  const u32 first_cluster = source->first;
  std::string name;
  FILE *out = create_output(target, path, &name);
  if (out == nullptr) {
    log_message(LVL_CRITICAL, "Can't create file %s: \n", name.c_str());
    return -1;
  }
  // ~0 means the cluster has no position on the disk; it is logged as sector 0.
  const u64 first_offset = source->offset(source, first_cluster);
  log_message(LVL_TRACE, "%s dst=%s first_cluster=%u (%llu) size=%llu\n", tag, name.c_str(), first_cluster,
              static_cast<unsigned long long>(first_offset == ~0ULL ? 0 : first_offset / source->sector_size),
              static_cast<unsigned long long>(entry->size));
  // One cluster is read per pass, the last one short. Example: 10000 bytes with 4096-byte clusters
  // read 4096, 4096 and 1808.
  u8 *buffer = static_cast<u8 *>(alloc_or_die(source->cluster_size));
  u64 remaining = entry->size;
  u32 cluster = first_cluster;
  u32 last_read = 0;
  int result = 0;
  // A deleted file whose clusters another file took is not written with
  // that file's data.
  if (remaining > 0 && !cluster_source_start(source))
    cluster = 0;
  // A zero-size file skips the loop and is still created, dated and checked against size 0.
  while (remaining > 0 && cluster >= 2 && cluster <= source->last_cluster) {
    if (copy_stop_requested()) {
      result = -1;
      break;
    }
    const u32 length = remaining < source->cluster_size ? static_cast<u32>(remaining) : source->cluster_size;
    const u64 offset = source->offset(source, cluster);
    // Bytes that were not read are not the file's data: the copy fails
    // rather than being kept as good.
    if (offset == ~0ULL || disk_read_at(disk, buffer, length, offset) != read_status::ok) {
      copy_failure_note(COPY_FAILED_READ);
      log_message(LVL_ERROR, "%s: Can't read cluster %u.\n", tag, cluster);
      result = -1;
      break;
    }
    if (fwrite(buffer, 1, length, out) != length) {
      copy_failure_note_errno(errno, false);
      log_message(LVL_ERROR, "%s: failed to write data %s\n", tag, strerror(errno));
      result = -1;
      break;
    }
    remaining -= length;
    last_read = cluster;
    // The next link is followed only while data remains, so the table is not consulted past the
    // file's last cluster.
    if (remaining > 0)
      cluster = cluster_source_next(source, cluster);
  }
  // Data that runs out of clusters (a deleted file whose free clusters
  // cannot hold it, or whose walk had to stop) is not the file.
  if (result == 0 && remaining > 0) {
    const char *why = "";
    switch (source->ended) {
      case cluster_source::OVERWRITTEN:
        copy_failure_note(COPY_FAILED_OVERWRITTEN);
        why = " (another file holds them)";
        break;
      case cluster_source::CLAIMED:
        copy_failure_note(COPY_FAILED_INTERLEAVED);
        why = " (the next one taken would be another listed file's)";
        break;
      case cluster_source::UNREADABLE:
        copy_failure_note_unjudged();
        why = " (a link of the allocation table cannot be read there)";
        break;
      // The walk came to the volume's last cluster, or no free one was
      // left after it: nothing failed to read.
      case cluster_source::RAN_OUT:
        copy_failure_note(COPY_FAILED_PAST_END);
        why = " (the volume ends first)";
        break;
    }
    log_message(LVL_ERROR, "%s: no cluster after %u, %llu bytes missing%s.\n", tag, last_read,
                static_cast<unsigned long long>(remaining), why);
    result = -1;
  }
  free(buffer);
  if (result != 0) {
    discard_output(out, name);
    return -1;
  }
  // finish_output compares the written length with entry->size and applies the entry's dates.
  if (!finish_output(out, name, entry->size, entry->atime, entry->mtime))
    return -1;
  // Written whole, but it shares clusters with a file that the volume
  // cannot order it against, or took clusters no source could tell free:
  // kept, and not counted as recovered.
  if (source->claim != nullptr && source->claim->verdict == OWNER_UNCONFIRMED) {
    copy_failure_note_apart(path_below(target, name));
    log_message(LVL_ERROR, "%s: %s shares clusters with another listed file; whose they are is not known.\n", tag,
                name.c_str());
    return 1;
  }
  if (source->unsure) {
    copy_failure_note_apart(path_below(target, name));
    log_message(LVL_ERROR, "%s: %s holds clusters whose state the volume cannot tell; they may be another file's.\n",
                tag, name.c_str());
    return 1;
  }
  return 0;
}
