// cramfs superblock recognition (512 bytes into the partition).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 CRAMFS_SUPERBLOCK_SIZE = 512;
inline constexpr u64 CRAMFS_SUPERBLOCK_OFFSET = 512;

// 0 accepted (upart_type UP_CRAMFS), 1 refused.
int test_cramfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose);
int check_cramfs(disk_handle *disk, partition_rec *partition, int verbose);
// 0, or 1 (and an empty description) when upart_type is not UP_CRAMFS.
int set_cramfs_info(const u8 *superblock, partition_rec *partition);
int recover_cramfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
