// FAT table repair check: walks the cluster entries of every FAT copy at
// once, finds impossible entries and copies that disagree, and reports which
// copy looks good and what would have to be corrected. Writes no FAT sector.
// Also the FAT12/16 root-directory check.
#pragma once

#include "engine/common/types.h"

// 0 after a check; 1 when the boot sector is not valid, cannot be read, or
// names no FAT copy or more than two.
int repair_FAT_table(disk_handle *disk, partition_rec *partition, int verbose);

// FAT12/16 root directory: 0 when the boot sector is valid and the root
// directory holds no impossible entry, 1 otherwise.
int FAT_init_rootdir(disk_handle *disk, partition_rec *partition, int verbose);
