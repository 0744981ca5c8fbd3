// The result list of the FAT and exFAT scans: one small record per file
// found, in the order the scan found it.
//
// A volume can hold hundreds of thousands of deleted files, so a result
// keeps no name buffer and no copy of the listing entry: its folder (the
// path from the root up to and with its last '/') is kept once in the
// list's text pool for all the files of that folder, its own name once
// beside it, and the fields the results page and the copy-out read. A path
// is cut, between UTF-8 characters, to the 1,023 bytes the readers' paths
// have.
//
//   fat_result_list results;
//   fat_results_add(&results, entry, "/Docs/" + std::string(entry->name));
//   for (size_t i = 0; i < fat_results_count(&results); i++) {
//     const fat_result *r = fat_results_at(&results, i);
//     std::string path = fat_result_path(r);  // "/Docs/a.txt"
//     use(fat_result_folder(r), fat_result_name(r), fat_result_size(r), fat_result_mtime(r));
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "engine/fs/cluster_owner.h"
#include "engine/fs/dir.h"

struct string_pool;

// One file found on a FAT or exFAT volume.
struct fat_result {
  const char *folder;  // pooled: "/" or "/Docs/sub/"; "" when the path has no '/'
  const char *name;    // pooled: the file's own name, without '/'
  u64 size;
  s64 mtime;  // Unix seconds, UTC
  s64 ctime;
  u64 inode;  // first cluster
  // The access time less the modification time, held within 68 years
  // either way (the access time only dates the file written).
  int32_t atime_offset;
  u32 dir_cluster;  // the entry's folder and slot (file_entry)
  u32 dir_slot;
  u16 mode;
  u8 status;    // FILE_STATUS_DELETED, FILE_STATUS_SELECTED
  u8 fs_flags;  // FILE_FS_CONTIGUOUS
};

static_assert(FILE_FS_CONTIGUOUS <= 0xFF, "fat_result::fs_flags holds the file_entry flags");
static_assert(FILE_STATUS_DELETED <= 0xFF && FILE_STATUS_SELECTED <= 0xFF, "fat_result::status holds the status bits");

// The results of one scan and the texts of their paths. Results never move
// while they are in the list, so a pointer to one stays good until the
// list is cleared.
struct fat_result_list {
  fat_result_list();
  ~fat_result_list();
  fat_result_list(const fat_result_list &) = delete;
  fat_result_list &operator=(const fat_result_list &) = delete;

  std::deque<fat_result> items;
  string_pool *pool;  // owned
  // Given by the layer that knows the files' kinds for the ownership
  // decision of the finished listing (decide_cluster_owners); empty when
  // none is asked.
  owner_content_check content;
};

// Frees every result and their texts.
void fat_results_clear(fat_result_list *list);
// Appends a result with the fields of the listing entry `entry` (its name
// aside) and the full path `path`; the new result.
fat_result *fat_results_add(fat_result_list *list, const file_entry *entry, const std::string &path);
// Gives a result of the list a new full path.
void fat_result_set_path(fat_result_list *list, fat_result *result, const std::string &path);

inline size_t fat_results_count(const fat_result_list *list) { return list->items.size(); }
// Result `index` (below fat_results_count), in list order.
inline fat_result *fat_results_at(fat_result_list *list, size_t index) { return &list->items[index]; }
inline const fat_result *fat_results_at(const fat_result_list *list, size_t index) { return &list->items[index]; }
// Results with FILE_STATUS_SELECTED.
int file_list_count_selected(const fat_result_list *list);
// Bytes the list holds: its records, their texts and the pool's index.
size_t fat_results_bytes(const fat_result_list *list);

inline const char *fat_result_folder(const fat_result *result) { return result->folder; }
inline const char *fat_result_name(const fat_result *result) { return result->name; }
// The full path from the root, "/Docs/a.txt".
std::string fat_result_path(const fat_result *result);
// The same into `out` of `size` bytes, cut to fit and always ended by a NUL
// (when size > 0); returns the path's whole length.
size_t fat_result_path(const fat_result *result, char *out, size_t size);
inline u64 fat_result_size(const fat_result *result) { return result->size; }
inline s64 fat_result_mtime(const fat_result *result) { return result->mtime; }
inline s64 fat_result_atime(const fat_result *result) { return result->mtime + result->atime_offset; }
inline s64 fat_result_ctime(const fat_result *result) { return result->ctime; }
inline bool fat_result_selected(const fat_result *result) { return (result->status & FILE_STATUS_SELECTED) != 0; }
inline void fat_result_select(fat_result *result, bool selected) {
  result->status = static_cast<u8>(selected ? result->status | FILE_STATUS_SELECTED
                                             : result->status & ~static_cast<u32>(FILE_STATUS_SELECTED));
}
// A listing entry with the result's fields and its own name, for the
// readers' copy routines.
void fat_result_entry(const fat_result *result, file_entry *entry);
