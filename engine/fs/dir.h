// Directory readers: the reader record that lists one file system's
// directories (copy_out.h copies its files through it), the listing entry,
// the reader dispatcher, the tree walk, the listing written to the log and
// the cut of a name or path to the room it is kept in.
#pragma once

#include <cstddef>
#include <string>

#include "engine/common/charset.h"
#include "engine/common/types.h"
#include "engine/disk/read_at.h"

// file_entry::status and ntfs_file_node::status bits.
enum : u32 {
  FILE_STATUS_DELETED = 1,
  FILE_STATUS_SELECTED = 2,
};

// file_entry::fs_flags bits.
enum : u32 {
  // exFAT: the data lies in consecutive clusters and the FAT holds no chain
  // for it (its FAT entries may be stale).
  FILE_FS_CONTIGUOUS = 1,
};

// dir_data::list_flags bits.
enum : u32 {
  DIR_LIST_DELETED = 1,
  DIR_FAT12 = 2,
  DIR_FAT16 = 4,
  DIR_FULL_PATH = 8,
};

// Unix type bits of file_entry::mode.
enum : u16 {
  FILE_MODE_DIR = 0x4000,
  FILE_MODE_FILE = 0x8000,
  FILE_MODE_TYPE = 0xF000,
};

// One listing entry, allocated zero-filled; owned by the list that holds it.
struct file_entry {
  file_entry *prev;
  file_entry *next;
  // The name in UTF-8.
  char name[1024];
  u64 device;
  u64 inode;  // FAT and exFAT: first cluster; NTFS: MFT record number
  u16 mode;
  u16 links;
  u16 uid;
  u16 gid;
  u32 rdev;
  u32 fs_flags;
  u64 size;   // bytes; exFAT files may pass 4 GiB
  s64 atime;  // Unix seconds, UTC
  s64 mtime;
  s64 ctime;
  u32 status;
  // FAT and exFAT: the folder whose listing holds the entry (the first
  // cluster its reader read it from; 0 for a FAT12/16 root) and the entry's
  // slot there, counted in 32-byte entries. Together they tell one entry
  // from others that merely name the same data.
  u32 dir_cluster;
  u32 dir_slot;
};

inline bool file_entry_is_dir(const file_entry *entry) { return (entry->mode & FILE_MODE_TYPE) == FILE_MODE_DIR; }

struct dir_data;
struct copy_tally;

typedef file_entry *(*dir_read_fn)(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode);
// Writes one file below the output folder `target`, at `folder` (its path
// below the output folder, "/" or "/Docs/sub/") and `name`; changes nothing
// of the reader's fields.
typedef int (*dir_copy_fn)(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
                           const char *target, const char *folder, const char *name);
typedef void (*dir_close_fn)(dir_data *reader);

// One opened directory reader of a partition.
struct dir_data {
  int reserved;
  // Directory being listed.
  char current_dir[1024];
  u64 current_inode;  // directory to list first
  int verbosity;
  u32 list_flags;
  u32 capabilities;  // 1 when deleted entries can be listed
  dir_read_fn read_dir;
  // Null when opened: the copy routines belong to the copy-out layer above
  // the readers, which sets this (copy_out_attach in copy_out.h).
  dir_copy_fn copy_file;
  dir_close_fn close;
  void *fs_private;  // owned; freed by close
};

struct string_pool;

// One NTFS result, in a circular list headed by a node of its own. A volume
// can hold millions of deleted files, so a result keeps no path buffer: its
// path ("parent path/name", with ":stream" for a named stream) is its folder
// part, up to and with its last "/", interned once for all the files of the
// folder, followed by its leaf, the rest. Both texts live in the string pool
// of the list, which the head owns and every node points at. Read the
// fields through the functions below.
//
//   for (ntfs_file_node *node = ntfs_list_first(head); node != nullptr; node = ntfs_list_next(head, node))
//     show(ntfs_node_path(node), ntfs_node_size(node), ntfs_node_time(node));
struct ntfs_file_node {
  list_link list;
  const char *folder;  // pooled; "" when the path holds no "/"
  const char *leaf;    // pooled
  string_pool *pool;   // the list's; the head owns it (null until a node is added)
  u64 inode;
  u64 size;
  s64 time;  // Unix seconds: the access, modification and change time alike
  u32 status;
  u16 mode;
};

// Fills a reader that an opener has just opened: at the root ("/", inode 0),
// deleted entries listable, no copy routine and no output folder yet.
void dir_reader_setup(dir_data *reader, int verbosity, u32 list_flags, dir_read_fn read_dir, dir_close_fn close,
                      void *fs_private);

// An opener's answer when the disk did not deliver what opening needs (a
// read error, or a read cut short): unlike -1, it says nothing of the file
// system, only that it could not be read.
constexpr int DIR_OPEN_READ_FAILED = -4;

// The opener's answer to a boot-sector read that did not succeed: -1 for a
// request outside what may be read, DIR_OPEN_READ_FAILED for a failed read.
inline int dir_open_unread(read_status status) { return status == read_status::refused ? -1 : DIR_OPEN_READ_FAILED; }

// Opens a reader on the partition: by its partition-table type first, then
// by its file-system kind. 0 open; -1 the file system cannot be opened; -2
// recognised but without a reader (ext2/3/4, ReiserFS); -3 no reader;
// DIR_OPEN_READ_FAILED a read failed before the file system could be told.
int dir_partition_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
int dir_partition_ext2_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
int dir_partition_reiser_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
const char *ext2_lib_version(void);
int is_part_linux_type(const partition_rec *partition);

// Walks the tree below a directory, at most 256 levels deep, writing each
// listing to the log. Each call has its own walk state. 0.
int dir_partition(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode);
int list_partition_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode);
// Lists a partition into the log for the boot-sector tools. `command` (may
// be null) is advanced over the options "recursive" and "fullpathname".
int list_partition_files(disk_handle *disk, const partition_rec *partition, int verbosity, char **command);

// Serves reads of the boot record from its backup copy for good; -1 when the
// partition names no backup.
int redirect_boot_sector_to_backup(disk_handle *disk, const partition_rec *partition);

// Writes a listing to the log at LVL_INFO; 1 when an entry's modification
// year (local time) lies in 2000 to 2014.
int log_file_list(const dir_data *reader, const file_entry *first);
// Frees every entry from `first` along `next`; the number freed.
int free_file_list(file_entry *first);
// Appends `entry` after `tail` (or starts a list when `tail` is null).
void file_list_link_after(file_entry *tail, file_entry *entry);
// Unlinks `entry` from the list that starts at `first` and frees it; the
// list's first entry after that.
file_entry *file_list_drop(file_entry *first, file_entry *entry);

// Appends a result with the path `path` at the tail of the list of `head`;
// the new node. Its texts go into the list's pool, made on first use.
ntfs_file_node *ntfs_list_add(ntfs_file_node *head, const char *path, u64 inode, u16 mode, u64 size, s64 time,
                              u32 status);
// Appends a copy of `node` (of any list) to the list of `head`.
ntfs_file_node *ntfs_list_add_copy(ntfs_file_node *head, const ntfs_file_node *node);
// The first result of a list, and the one after `node`; null at the end.
ntfs_file_node *ntfs_list_first(const ntfs_file_node *head);
ntfs_file_node *ntfs_list_next(const ntfs_file_node *head, const ntfs_file_node *node);
// Frees every node and the list's texts; the head is left empty.
void free_ntfs_node_list(ntfs_file_node *head);
// Bytes the list holds: its nodes with their allocation overhead and its
// pool (the head excluded).
size_t ntfs_list_bytes(const ntfs_file_node *head);

// `folder` followed by `leaf` into `out` of `size` bytes, cut to fit and
// always ended by a NUL (when size > 0); returns the whole length of the two.
size_t path_parts_copy(const char *folder, const char *leaf, char *out, size_t size);

// The result's whole path.
std::string ntfs_node_path(const ntfs_file_node *node);
// The path into `out` of `size` bytes, cut to fit and always ended by a NUL
// (when size > 0); returns the path's whole length.
size_t ntfs_node_path(const ntfs_file_node *node, char *out, size_t size);
// Replaces the result's path; its texts go into the list's pool.
void ntfs_node_set_path(ntfs_file_node *node, const char *path);
// The folder part (up to and with the last "/", or "") and the rest.
inline const char *ntfs_node_folder(const ntfs_file_node *node) { return node->folder; }
inline const char *ntfs_node_leaf(const ntfs_file_node *node) { return node->leaf; }
inline u64 ntfs_node_size(const ntfs_file_node *node) { return node->size; }
// Modification time, Unix seconds; the access and change times are the same.
inline s64 ntfs_node_time(const ntfs_file_node *node) { return node->time; }
inline bool ntfs_node_is_dir(const ntfs_file_node *node) { return (node->mode & FILE_MODE_TYPE) == FILE_MODE_DIR; }
inline bool ntfs_node_selected(const ntfs_file_node *node) { return (node->status & FILE_STATUS_SELECTED) != 0; }
inline void ntfs_node_select(ntfs_file_node *node, bool selected) {
  node->status =
      selected ? node->status | FILE_STATUS_SELECTED : node->status & ~static_cast<u32>(FILE_STATUS_SELECTED);
}

int ntfs_list_count(const ntfs_file_node *head, int selected_only);
int ntfs_list_toggle_all(ntfs_file_node *head);
// Sort order of NTFS results: directories first, "." then ".." among them,
// then byte order of the names.
int compare_ntfs_nodes(list_link *a, list_link *b);
