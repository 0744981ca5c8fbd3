// ZFS recognition by the boot-block header 8 KiB into the vdev.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 ZFS_HEADER_SIZE = 512;
inline constexpr u64 ZFS_HEADER_OFFSET = 8192;

// 0 accepted (upart_type UP_ZFS when a partition is given), 1 refused.
int test_ZFS(disk_handle *disk, const u8 *header, partition_rec *partition, int dump);
int check_ZFS(disk_handle *disk, partition_rec *partition);
int set_ZFS_info(const u8 *header, partition_rec *partition);
int recover_ZFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);
