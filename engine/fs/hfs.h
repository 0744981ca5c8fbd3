// HFS master directory block recognition (1024 bytes into the volume; a
// backup copy lies 1024 bytes before the volume's end).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 HFS_HEADER_SIZE = 512;
inline constexpr u64 HFS_HEADER_OFFSET = 1024;

// 0 accepted (upart_type UP_HFS), 1 refused.
int test_HFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);
int check_HFS(disk_handle *disk, partition_rec *partition, int verbose);
int set_HFS_info(partition_rec *partition, const u8 *header);
// With `backup` > 0 the header was read at part_offset as the backup copy;
// part_offset then moves back to the volume's start.
int recover_HFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump, int backup);
// What a recovered HFS or HFS+ volume gets beside its texts: the header's
// place, the size and the Apple type codes.
void set_hfs_partition(disk_handle *disk, partition_rec *partition, u64 size, int verbose);
