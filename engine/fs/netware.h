// NetWare partition recognition.
#pragma once

#include "engine/common/types.h"

// 0 when the first sector at part_offset carries the marker; 1 when it does not or cannot be read.
int check_netware(disk_handle *disk, partition_rec *partition);
int test_netware(const u8 *sector, partition_rec *partition);
int recover_netware(disk_handle *disk, const u8 *sector, partition_rec *partition);
