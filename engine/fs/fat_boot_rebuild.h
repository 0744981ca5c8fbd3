// FAT boot-sector rebuild: infers the layout of a FAT12/16/32 partition from
// its FAT copies or its directory clusters and builds a new boot sector,
// written only when the command text says "noconfirm" and then "write".
#pragma once

#include "engine/common/types.h"

// Always 0, also when the rebuild gives up.
int rebuild_FAT_BS(disk_handle *disk, partition_rec *partition, int verbose, int dump_ind, int ask_write, int expert,
                   char **cmd_cursor);

// Builds the sector(s) for `kind` (UP_FAT12, UP_FAT16 or UP_FAT32; any other
// kind ends the process), compares them with the disk's and, when
// `ask_write` is set, runs the write loop.
void create_fat_boot_sector(disk_handle *disk, partition_rec *partition, u32 reserved, int verbose, u32 dir_entries,
                            u32 root_cluster, u32 sectors_per_cluster, u32 fat_length, int ask_write, u32 kind,
                            u32 fats, char **cmd_cursor);

void fat_rebuild_compare(disk_handle *disk, const partition_rec *partition, u32 kind, const u8 *current,
                         const u8 *rebuilt);

// Copies the 512-byte FAT16 template into `image`.
void fat_boot_template(u8 *image);
