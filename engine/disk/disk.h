// Disk record helpers: reset, sector-aligned reads and writes over a
// byte-exact device access, geometry reconciliation.
#pragma once

#include "engine/common/types.h"

typedef int (*byte_read_fn)(disk_handle *disk, void *buffer, u32 count, u64 offset);
typedef int (*byte_write_fn)(disk_handle *disk, const void *buffer, u32 count, u64 offset);

void disk_reset(disk_handle *disk);
int aligned_pread(byte_read_fn byte_read, disk_handle *disk, void *buffer, u32 count, u64 offset);
int aligned_pwrite(byte_read_fn byte_read, byte_write_fn byte_write, disk_handle *disk,
                   const void *buffer, u32 count, u64 offset);
void disk_fix_geometry(disk_handle *disk);
void disk_geometry_from_boot(disk_handle *disk, const unsigned char *sector, int verbose);
void autoset_geometry(disk_handle *disk, int flag, int verbose);
void hd_update_all_geometry(disk_node *list, int flag, int verbose);
const char *ewf_library_version(void);

// Opens a raw image file (a DOSEMU image header is skipped), the first file
// of an EWF set, or a block device through descriptor I/O. `mode` holds the
// access_mode bits (DISK_RW to ask for writing; a refused write open falls
// back to read-only). `sector_size` 0 means 512. Null when it cannot be opened.
disk_handle *file_disk_open(const char *path, int mode, u32 sector_size, int verbose);
