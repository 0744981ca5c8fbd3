// ReiserFS 3 and Reiser4 superblock recognition (64 KiB into the file system).
#pragma once

#include "engine/common/types.h"

inline constexpr u64 REISERFS_SUPERBLOCK_OFFSET = 65536;
// What check_rfs reads and recover_rfs needs: the ReiserFS 3 superblock, or
// the Reiser4 master superblock and the format superblock 4096 bytes later.
inline constexpr u32 REISERFS_READ_SIZE = 4608;

// ReiserFS 3: 0 accepted, 1 refused; upart_type is set to the kind of the
// magic before the sanity tests run.
int test_rfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose);
// Reiser4 master superblock: 0 accepted (upart_type UP_RFS4), 1 refused.
int test_rfs4(disk_handle *disk, const u8 *master, partition_rec *partition, int verbose);
int check_rfs(disk_handle *disk, partition_rec *partition, int verbose);
int set_rfs_info(const u8 *superblock, partition_rec *partition);
int set_rfs4_info(const u8 *master, partition_rec *partition);
// `superblock` holds REISERFS_READ_SIZE bytes.
int recover_rfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
