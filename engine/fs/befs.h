// BeFS superblock recognition (512 bytes into the partition).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 BEFS_SUPERBLOCK_SIZE = 512;
inline constexpr u64 BEFS_SUPERBLOCK_OFFSET = 512;

// 0 accepted (upart_type UP_BEOS), 1 refused.
int test_BeFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
int check_BeFS(disk_handle *disk, partition_rec *partition);
int set_BeFS_info(const u8 *superblock, partition_rec *partition);
int recover_BeFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
