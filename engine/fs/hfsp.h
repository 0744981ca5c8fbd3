// HFS+ and HFSX volume header recognition (1024 bytes into the volume; a
// backup copy lies 1024 bytes before the volume's end).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 HFSP_HEADER_SIZE = 512;
inline constexpr u64 HFSP_HEADER_OFFSET = 1024;

// 0 accepted (upart_type UP_HFSP or UP_HFSX), 1 refused.
int test_HFSP(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);
int check_HFSP(disk_handle *disk, partition_rec *partition, int verbose);
int set_HFSP_info(partition_rec *partition);
// With `backup` > 0 the header was read at part_offset as the backup copy;
// part_offset then moves back to the volume's start.
int recover_HFSP(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump, int backup);
