// VMFS volume recognition (1 MiB into the partition).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 VMFS_BLOCK_SIZE = 1024;
inline constexpr u64 VMFS_BLOCK_OFFSET = 0x100000;

// 0 accepted (upart_type UP_VMFS when a partition is given), 1 refused.
int test_vmfs(disk_handle *disk, const u8 *block, partition_rec *partition, int dump);
int check_vmfs(disk_handle *disk, partition_rec *partition);
int set_vmfs_info(const u8 *block, partition_rec *partition);
int recover_vmfs(disk_handle *disk, const u8 *block, partition_rec *partition, int verbose, int dump);
