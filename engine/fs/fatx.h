// XBox FATX superblock recognition.
#pragma once

#include "engine/common/types.h"

// Unlike a descriptor's check, this takes no verbose level, so a table entry would need an
// adapter.
int check_FATX(disk_handle *disk, partition_rec *partition);
int test_FATX(const u8 *superblock, partition_rec *partition);
int set_FATX_info(partition_rec *partition);
int recover_FATX(const u8 *superblock, partition_rec *partition);
