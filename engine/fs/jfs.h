// JFS superblock recognition (32 KiB into the file system).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 JFS_SUPERBLOCK_SIZE = 512;
inline constexpr u64 JFS_SUPERBLOCK_OFFSET = 32768;

// 0 accepted (upart_type UP_JFS), 1 refused.
int test_JFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
int check_JFS(disk_handle *disk, partition_rec *partition);
int set_JFS_info(const u8 *superblock, partition_rec *partition);
int recover_JFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
