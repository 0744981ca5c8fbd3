// OS/2 HPFS boot-sector recognition.
#pragma once

#include "engine/common/types.h"

int check_HPFS(disk_handle *disk, partition_rec *partition, int verbose);
// 0 accepts, setting upart_type UP_HPFS and also part_size from the boot sector; 1 refuses.
int test_HPFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump);
int recover_HPFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose);
