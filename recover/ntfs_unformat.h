// NTFS tree rebuilding after a format: the old MFT records that follow the
// new MFT are read raw, each becomes a directory or one result per data
// stream, and the directory paths are rebuilt from their parent references,
// with directories whose parent is lost under "丢失的目录".
#pragma once

#include <atomic>

#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"
#include "recover/ntfs_undelete.h"

// One directory known to the rebuild; a circular list with a head.
struct dirinfo {
  list_link list;
  u32 parent;  // record number of the parent; 0 once name is a full path
  u32 inode;
  char *name;  // owned; null until named
  u32 joined;  // 1 once its children's names are joined to its path
};

// One found file stream and its parent directory; a circular list with a
// head.
struct pinfo {
  list_link list;
  u32 parent;
  ntfs_file_node *node;  // owned by the result list
};

enum : u32 {
  NTFS_ROOT_RECORD = 5,
  // The record number that stands for the lost-directory folder.
  NTFS_LOST_DIR_RECORD = 1,
};

// The lost-directory folder's name.
extern const char ntfs_lost_dir_name[];

// Starts a rebuild's lists: the directory list with the root {0, 5, "/"}
// and the lost folder {5, 1, "丢失的目录"}, the file list empty.
void ntfs_unformat_lists_init(list_link *dirinfo_list, list_link *pinfo_list);

// What the walk over the records past the new MFT met.
struct unformat_walk {
  u64 records = 0;     // MFT records, extension records included
  u64 unreadable = 0;  // records the disk failed to read
};

// Mounts the partition on `reader` and scans the old records into
// `result_list` and the two lists, until `stop` (may be null) is raised;
// what the walk met goes into `walk` (may be null). The opener's result: 0,
// -1 damaged, -2 not supported, DIR_OPEN_READ_FAILED unreadable.
int ntfs_unformat_scan(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                       ntfs_file_node *result_list, list_link *pinfo_list, list_link *dirinfo_list,
                       const std::atomic<bool> *stop = nullptr, unformat_walk *walk = nullptr);
// The old records from the end of the new MFT on, until a run of records
// that are none, or the end of what the disk holds of the volume; records
// that cannot be read do not end it.
unformat_walk unformat_scan_disk(ntfs_volume *volume, ntfs_file_node *result_list, list_link *pinfo_list,
                                 list_link *dirinfo_list, const std::atomic<bool> *stop = nullptr);
// The old record `number`, read raw from the MFT's first extent; null past
// the old MFT or on a read failure.
mft_file_info *read_raw_record(ntfs_volume *volume, u64 number);
void free_raw_record(mft_file_info *record);

// Whether records of an MFT from before a format follow the MFT of the
// volume open on `reader`, as the after-format walk would meet them. Reads
// only the records the walk reads before it takes the old MFT to have
// ended.
bool ntfs_records_past_mft(const dir_data *reader);
// Whether the first 64 MiB of the volume open on `reader` hold, in clusters
// its $Bitmap marks free, a FAT32 allocation table or a FAT folder
// (fat_structure_start): the volume was made over a FAT one, whose files
// the deep scan may carve.
bool ntfs_fat_left_over(const dir_data *reader);

int add_dirinfo_list(const mft_file_info *record, list_link *dirinfo_list);
int add_pinfo_list(ntfs_file_node *node, list_link *pinfo_list, u32 parent);
int dir_from_file(list_link *dirinfo_list, list_link *pinfo_list);
int dir_from_dir(list_link *dirinfo_list);
int rename_dir_list(list_link *dirinfo_list);
int rename_file_list(list_link *dirinfo_list, list_link *pinfo_list);
void free_dirinfo_list(list_link *dirinfo_list);
void free_pinfo_list(list_link *pinfo_list);

// Copies the data stream of every ticked node to a new file below `target`
// through the safe join, cut to the stream's size; a stream that cannot be
// written whole (write_stream) leaves no file and is counted failed by
// reason in `failures` (may be null); one written but unconfirmed is kept,
// counted apart there and named in its list, and is not among the copied.
// The nodes are only read: the results page may show them while the copy
// runs. The number copied, or -1 for a null target. When `stop` (may be
// null) is raised, the copy ends after the file being written. The clusters
// of the old records in use, against which a file deleted before the format
// is checked, are learnt at the first such file and kept with the reader
// until it closes.
int ntfs_copy_selected_unformat(ntfs_file_node *result_list, dir_data *reader, const char *target,
                                copy_tally *failures = nullptr, const std::atomic<bool> *stop = nullptr);
