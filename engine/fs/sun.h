// Sun (Solaris x86) label recognition: the label in the partition's second
// sector, little-endian. The Sun partition scheme of whole disks is apart.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 SUN_LABEL_SIZE = 512;
inline constexpr u64 SUN_LABEL_OFFSET = 512;

// 0 accepted (upart_type UP_SUN), 1 refused. Logs every used slice.
int test_sun_label(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose);
int check_sun_label(disk_handle *disk, partition_rec *partition, int verbose);
int set_sun_label_info(partition_rec *partition);
// The size is that of slice 2, which covers the whole label.
int recover_sun(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump);
