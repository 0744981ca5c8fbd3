// FAT directory sweep: walks a FAT or exFAT partition block by block with
// the carver's machinery, only the "FAT subdirectory" kind enabled, and adds
// every directory cluster it finds (a first cluster with "." and "..", or a
// later cluster of plausible entries, a directory segment) to the
// reconstruction's list of found directories. The clusters the volume's live
// tree reaches are never taken for pieces of other folders: a live folder is
// found at its first cluster only, as itself.
#pragma once

#include <vector>

#include "carver/main_pass.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"

// A block the sweep met that a directory may start or go on in: a first
// cluster (its "." entry names `cluster`) or a block of entries that may be
// a later cluster of one (a segment), judged by the format's own limits
// rather than the volume's, so that another layout can take it.
struct swept_block {
  u64 offset;   // disk byte of the block
  u32 cluster;  // a first cluster's: the cluster its "." entry names; 0 for a segment
  u32 parent;   // a first cluster's: the cluster its ".." entry names (0 the root)
  bool segment;
  // A segment's piece inside a larger block that did not pass whole: a
  // place where a folder read with its layout may go on, never read as a
  // segment of its own.
  bool piece = false;
};
// Those blocks, in the order of the walk, and the walk's block size.
struct fat_sweep_record {
  std::vector<swept_block> blocks;
  u32 block_size = 0;
};

// Runs the sweep over the partition with a kind set of its own (only the
// "FAT subdirectory" kind); `folder` receives the carving folder
// ("<folder>/VeskDataRecover.<n>" with its report). `block_size` 0 is
// guessed from the first directory clusters. `reader` is the partition's
// reader, whose copies become the nodes' readers. `known` (may be null)
// holds the files already listed, whose clusters are not reported again;
// the files of each directory found are reported as `report` says (a
// COLLECT_ value of collect_dir_files). `stop` (may be null) ends the sweep
// early when raised. `record` (may be null) receives the blocks met that
// a directory may start or go on in. 0 when the sweep ran to its end, else
// the carving walk's PASS_* result.
int run_fat_dir_sweep(disk_handle *disk, const partition_rec *partition, int free_space_only, const char *folder,
                      int check_level, dir_node *all_dirs, dir_data *reader, const fat_result_list *known,
                      u32 block_size, int report, const std::atomic<bool> *stop = nullptr,
                      fat_sweep_record *record = nullptr);
// Takes the recorded blocks again, in their order, as the sweep takes the
// blocks it walks, once the volume's folders were found to lie on another
// layout than the boot sector's, or on two: block i with the FAT reader
// `readers[i]` (null: the block is left), each on its own layout; a first
// cluster only where that layout puts its own cluster, the live tree left
// out on the boot sector's layout as the sweep leaves it out. The nodes go
// to `all_dirs`, numbered as one walk numbers them (`known` and `report` as
// for the sweep). No other block is read. 0; -1 on a missing argument or
// when `readers` does not give one reader (or null) per block.
int retake_swept_blocks(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                        dir_node *all_dirs, const std::vector<dir_data *> &readers, const fat_result_list *known,
                        int report, const std::atomic<bool> *stop = nullptr);
// The directory-segment test of one block of `size` bytes: 32-byte entries
// a directory of a volume with `limits` can hold (fat_valid_entry_run), of
// plausible attributes, up to a clean end, not a first cluster.
bool fat_block_is_segment_candidate(const u8 *block, u32 size, const fat_entry_limits &limits);
