// ISO9660 primary volume descriptor recognition.
#pragma once

#include "engine/common/types.h"

// Byte offset of the primary volume descriptor from the start of the image.
enum { ISO9660_PVD_OFFSET = 32768, ISO9660_PVD_SIZE = 2048 };

int check_ISO9660(disk_handle *disk, partition_rec *partition);
int test_ISO9660(const u8 *descriptor, partition_rec *partition);
int set_ISO9660_info(const u8 *descriptor, partition_rec *partition);
int recover_ISO9660(disk_handle *disk, const u8 *descriptor, partition_rec *partition, int verbose, int dump);
