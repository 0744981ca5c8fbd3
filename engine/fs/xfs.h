// XFS superblock recognition (big-endian, at the start of the file system).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 XFS_SUPERBLOCK_SIZE = 512;

// 0 accepted (upart_type UP_XFS to UP_XFS4 by the version), 1 refused.
int test_xfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose);
int check_xfs(disk_handle *disk, partition_rec *partition, int verbose);
// 0, or 1 when upart_type is not one of the XFS kinds.
int set_xfs_info(const u8 *superblock, partition_rec *partition);
int recover_xfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
