// GFS2 superblock recognition (big-endian, 64 KiB into the file system).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 GFS2_SUPERBLOCK_SIZE = 512;
inline constexpr u64 GFS2_SUPERBLOCK_OFFSET = 65536;

// 0 accepted (upart_type UP_GFS2), 1 refused.
int test_gfs2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
int check_gfs2(disk_handle *disk, partition_rec *partition);
int set_gfs2_info(partition_rec *partition);
// The size of the file system is not read: the partition gets one sector.
int recover_gfs2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
