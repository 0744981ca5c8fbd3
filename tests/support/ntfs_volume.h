// Test helpers for NTFS images made by the real tools: deleting files through
// the NTFS library, as a user's deletion leaves them, making the folders
// that ntfscp copies into, the recycle bin's index records, the after-format rebuild as the job runs it,
// where istat puts a record's data, and finding an attribute in a raw
// 1024-byte MFT record.
#pragma once

#include <string>
#include <vector>

#include "engine/common/types.h"
#include "engine/fs/dir.h"

// Deletes the files at `paths` (from the root, "/" separated) on an unmounted
// image; false when the image cannot be mounted or a file cannot be deleted.
bool ntfs_delete_paths(const std::string &image, const std::vector<std::string> &paths);
// Makes the folders at `paths` (from the root, "/" separated, each after its
// parent) on an unmounted image; false when one cannot be made.
bool ntfs_make_folders(const std::string &image, const std::vector<std::string> &paths);
// A recycle-bin index record ("$I" file) as recent systems write it:
// version 2, the recycled file's size, the deletion time, the path's length
// in UTF-16 units with its zero, then the path (ASCII here) in UTF-16LE.
std::vector<u8> recycle_index_record(const std::string &former_path, u64 size);
// Scans the old MFT records of a formatted partition into `results` and
// rebuilds their paths, the steps in the order the formatted-partition job
// runs them; the scan's result.
int ntfs_rebuild_results(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *results);
// The first run's cluster of the unnamed data of MFT record `inode` of an
// image, as The Sleuth Kit's istat tells it; -1 when it tells none.
long long istat_first_cluster(const std::string &image, const std::string &inode);
// Offset in the raw 1024-byte MFT record `rec` of its first attribute of
// `type`; 0 when none.
u32 mft_attribute_offset(const u8 *rec, u32 type);
