// System V release 4 file-system recognition (the superblock 512 bytes into
// the partition, in either byte order).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 SYSV4_SUPERBLOCK_SIZE = 512;
inline constexpr u64 SYSV4_SUPERBLOCK_OFFSET = 512;

// 0 accepted (upart_type UP_SYSV4), 1 refused.
int test_sysv4(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose);
int check_sysv4(disk_handle *disk, partition_rec *partition, int verbose);
int set_sysv4_info(const u8 *superblock, partition_rec *partition);
// Refused when the block-size type is not one of 512 to 4096 bytes.
int recover_sysv4(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
