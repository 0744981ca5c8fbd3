// Pieces shared by the descriptor back end (image files, block devices) and
// the EWF back end; `file_disk_open` itself is declared in disk.h.
#pragma once

#include "engine/common/types.h"

// Opens an EWF image set read-only from its first segment. `sector_size` 0
// takes the image's own bytes per sector.
disk_handle *ewf_disk_open(const char *path, int mode, u32 sector_size, int verbose);

// "Disk <path> - <size> - CHS c h s", with " (RO)" for a read-only disk.
const char *image_disk_description(disk_handle *disk);
// "Disk <path> - <size>[ (RO)][ - <model>]".
const char *image_disk_short_description(disk_handle *disk);
const void *image_disk_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset);
// The pwrite of a read-only disk: logs the refusal and returns -1.
int image_disk_nopwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset);

// Releases both bounce buffers of a disk being closed.
void image_disk_free_bounces(disk_handle *disk);
// Last step of an opener: reconciles geometry and size; a disk without any
// size is closed and freed, and the result is null.
disk_handle *image_disk_finish(disk_handle *disk, const char *path, int verbose);

// Sector sizes the engine works with: powers of two from 512 to 4096.
bool image_disk_sector_size_ok(u32 sector_size);
// A copy of the path in memory from alloc_or_die.
char *image_disk_copy_path(const char *path);
