// FAT and exFAT directory reconstruction: rebuilds a tree of directory
// paths from the directories that listings name and the directory clusters
// the sweep finds, gives recycled directories and files their former names,
// hangs what it cannot place under "/LOSTDIR" and "/LOSTFILE/", and fills a
// result list with the files of every directory under its rebuilt path.
#pragma once

#include <atomic>
#include <functional>

#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"

// dir_node::state
enum : int {
  DIR_NODE_LISTED = -1,  // named by a parent's listing, not yet matched
  DIR_NODE_FOUND = 0,    // found by the sweep, no name yet
  DIR_NODE_NAMED = 1,    // has a name, its path is not yet known
  DIR_NODE_PLACED = 2,   // current_dir is a full path from the root
  DIR_NODE_JOINED = 3,   // placed, and its children placed under it
};

// dir_node::deleted
enum : u32 {
  DIR_NODE_LIVE = 0,
  DIR_NODE_DELETED = 1,
  DIR_NODE_RECYCLE_ORPHAN = 2,  // its recycle-bin parent was lost; moved to the root
};

// One directory of the reconstruction. Lists have a head node whose `dir`
// may be null; the last node's `next` is null.
struct dir_node {
  // The node's own copy of the partition's reader (operations and private
  // state shared, never closed through the copy), positioned on this
  // directory: current_dir its name or path, current_inode its first cluster.
  dir_data *dir;
  int state;
  u32 deleted;
  u64 parent;  // first cluster of the parent (its inode); 0 is the root
  dir_node *next;
  dir_node *prev;
};

// Bytes of a recycle-bin information record.
enum : u32 { RECYCLE_INFO_SIZE = 544 };

// A new list head.
dir_node *dir_node_list_new(void);
// A new node over a copy of `reader`.
dir_node *dir_node_new(const dir_data *reader, const char *name, u64 inode, int state, u32 deleted, u64 parent);
int dir_node_append(dir_node *list, dir_node *node);
int dir_node_unlink(dir_node *node);
void dir_node_list_free(dir_node *list);

int list_subdirs_into_nodes(disk_handle *disk, const partition_rec *partition, dir_data *dir, dir_node *list);
// How collect_dir_files reports the files it takes while a scan runs: not
// at all; each in the scan log and in the found count; or each in the scan
// log and in the found count only those a deleted-files scan lists (the
// deleted ones, and every one of a deleted directory). Results no list
// shows are never counted.
enum : int { COLLECT_QUIET = 0, COLLECT_REPORT = 1, COLLECT_REPORT_DELETED = 2 };

// Appends the files of the node's directory to `result_list`, each with its
// full path; with `deleted_only` only the deleted ones of a live directory.
// `report` is a COLLECT_ value. -1 when `node` or its reader is missing.
int collect_dir_files(disk_handle *disk, const partition_rec *partition, dir_node *node,
                      fat_result_list *result_list, int deleted_only, int report);

// First cluster of the recycle-bin folder; 0 when none, -1 on a null
// argument.
long find_recycle_bin_cluster(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                              dir_node *root_dirs, dir_node *all_dirs);
int has_recycle_style_children(const dir_node *root_dirs, const dir_node *all_dirs, u64 cluster);
int mark_recycle_bin_dir(u64 cluster, dir_node *root_dirs, dir_node *all_dirs);
int rename_recycled_dirs(disk_handle *disk, const partition_rec *partition, u64 cluster, dir_data *reader,
                         dir_node *root_dirs, dir_node *all_dirs);
int name_dir_from_recycle_info(disk_handle *disk, const partition_rec *partition, u64 info_cluster,
                               dir_data *reader, dir_node *root_dirs, dir_node *target);
int recycle_info_path_valid(const u8 *record);
// Byte position of the last '\\' code unit of the record's path, or 0.
u32 recycle_info_last_backslash(const u8 *record);

int merge_dir_node(dir_node *found, const dir_node *listed);
int merge_dir_lists(dir_node *root_dirs, dir_node *all_dirs);
int build_dir_paths(dir_node *all_dirs);
int recover_recycle_bin_names(disk_handle *disk, const partition_rec *partition, dir_node *recycle_node,
                              fat_result_list *result_list);
int resolve_dir_seg_paths(dir_node *all_dirs, fat_result_list *result_list);
int dump_dir_nodes(const dir_node *list, const char *path);

// The block size the deleted-files sweep uses: sectors per cluster (boot
// sector byte 13) times the volume's sector size (bytes 11 and 12); 0 on
// exFAT (which has neither) or when the boot sector cannot be read, so that
// the sweep guesses it.
u32 fat_sweep_block_size(disk_handle *disk, const partition_rec *partition);

// The reconstruction in deleted-files mode (FAT or exFAT reader): the root's
// files, the sweep with `block_size`, then only deleted files and every file
// of a deleted directory in `result_list`. `temp_folder` receives the
// sweep's carving folder and the diagnostic dumps. `stop` (may be null)
// ends the sweep or the exFAT walk early when raised; what was found until
// then is listed. 0; -1 on a null argument; PASS_STOPPED when stopped, or
// the sweep's PASS_CANNOT_CREATE or PASS_CANNOT_WRITE when its carving
// folder could not be written.
int fat_rebuild_deleted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        fat_result_list *result_list, const char *temp_folder, u32 block_size,
                        const std::atomic<bool> *stop = nullptr);
// What the reconstruction after a format read the volume's folders with:
// how many folders it met at their first cluster where the boot sector's
// layout puts them, and where the old folders' layout does (when one was
// taken: fat_reader_folder_layout gives it); and whether two or more folders
// agree on a layout whose volume would begin before the partition does, as
// when a disk is partitioned again over an older partition (they are read
// with no layout).
struct fat_formatted_layouts {
  u32 boot_layout_folders = 0;
  u32 folder_layout_folders = 0;
  bool folders_before_partition = false;
};

// The reconstruction after a format (FAT reader): the sweep guesses the
// block size, and the files of every directory found where the boot
// sector's layout puts it are collected. When folders the boot sector's
// layout does not place, two or more of them, agree on another data area or
// cluster size, the reader's volume is given theirs
// (fat_reader_use_folder_layout on a copy: the reader keeps the boot
// sector's, and reads and copies what the old folders list through their
// inodes' mark), and then each further layout that two or more of the
// folders left agree on (fat_reader_add_folder_layout): the old root
// directory is listed when it names one of them, and every folder met is
// taken again with the layout it fits, so that every generation of a card
// used again after a format, or formatted several times, is listed.
// `layouts` (may be null) receives what was read with which layout. The
// files met are counted as found while the folders are read; when they are
// taken again with the old folders' layout, `count_again` (may be empty) is
// called first: the count is its caller's, which sets it back to where the
// scan began, and the files are counted anew.
// Results as fat_rebuild_deleted's.
int fat_rebuild_formatted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                          fat_result_list *result_list, const char *temp_folder,
                          const std::atomic<bool> *stop = nullptr, fat_formatted_layouts *layouts = nullptr,
                          const std::function<void()> &count_again = {});
