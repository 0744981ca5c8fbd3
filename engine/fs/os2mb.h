// OS/2 Multiboot partitions: a FAT-like boot sector marked "FAT     ".
#pragma once

#include "engine/common/types.h"

int check_OS2MB(disk_handle *disk, partition_rec *partition, int verbose);
int test_OS2MB(disk_handle *disk, const u8 *sector, partition_rec *partition, int verbose, int dump);
int recover_OS2MB(disk_handle *disk, const u8 *sector, partition_rec *partition, int verbose, int dump);
