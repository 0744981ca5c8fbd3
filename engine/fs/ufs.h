// UFS1 and UFS2 superblock recognition, both byte orders. The check reads
// the superblock 8 KiB into the partition; the search also meets it 64 KiB
// in, where UFS2 keeps it.
#pragma once

#include "engine/common/types.h"

// Bytes of the superblock the functions below read (through the magic).
inline constexpr u32 UFS_SUPERBLOCK_SIZE = 1376;
inline constexpr u32 UFS_CHECK_SIZE = 2048;
inline constexpr u64 UFS_CHECK_OFFSET = 8192;

// 0 accepted (upart_type UP_UFS or UP_UFS2), 1 refused.
int test_ufs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose);
int check_ufs(disk_handle *disk, partition_rec *partition, int verbose);
int set_ufs_info(const u8 *superblock, partition_rec *partition);
int recover_ufs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
