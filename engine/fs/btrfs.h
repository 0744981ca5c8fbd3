// btrfs superblock recognition (the primary copy 64 KiB into the file system).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 BTRFS_SUPERBLOCK_SIZE = 4096;
inline constexpr u64 BTRFS_SUPERBLOCK_OFFSET = 65536;

// `superblock` holds BTRFS_SUPERBLOCK_SIZE bytes. 0 accepted (upart_type
// UP_BTRFS when a partition is given), 1 refused.
int test_btrfs(const u8 *superblock, partition_rec *partition);
int check_btrfs(disk_handle *disk, partition_rec *partition, int verbose);
int set_btrfs_info(const u8 *superblock, partition_rec *partition);
// `disk` may be null.
int recover_btrfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
