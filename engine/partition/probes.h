// The tests the partition search runs at a location: each looks at fixed
// distances from the location (the scratch partition's part_offset) for the
// magic values of a group of file systems and hands the data to the
// matching recogniser, which fills the partition when it accepts. The None
// scheme runs the same probes on a disk that holds one file system.
//
// Every probe returns 1 when a recogniser accepted, 0 when nothing matched
// and -1 when its own read failed. A recogniser that refused may leave
// fields in the partition.
#pragma once

#include "engine/common/types.h"
#include "engine/fs/fs_table.h"

// Size of the probe buffer the reading probes fill.
enum { PROBE_BUFFER_SIZE = 8192, START_BUFFER_SIZE = 4096 };

// Probes read through disk_read_at into their own buffer, never a pointer
// into a cache line: a recogniser may read the disk again and refill it.

// Start probes on `start`, the START_BUFFER_SIZE bytes at the location:
// sector 0, sector 1 (bytes 512..1023) and bytes 1024..2047.
int search_type_0(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_1(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_2(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);

// Reading probes: 4096 bytes at +4096 (md 1.2), 1536 at +8192 (UFS, ZFS),
// 1536 at +32256 (JFS), 5632 at +64512 (ReiserFS, UFS, btrfs, GFS2) and
// 1024 at +1 MiB (VMFS), into `buffer` (PROBE_BUFFER_SIZE bytes).
int search_type_8(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_16(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_64(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_128(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_type_2048(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);

// Backup probes: a backup boot sector or volume header at the location
// itself, from which the recogniser derives the partition's start. An exFAT
// boot sector there is the backup of a volume starting twelve of its
// sectors before, whatever partition offset it records, unless the main
// boot sector there is a readable exFAT one (the volume is then found at its
// start, not through its backup).
int search_FAT_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_exFAT_backup(u8 *buffer, disk_handle *disk, partition_rec *partition);
int search_NTFS_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);
int search_HFS_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind);

// The sector sizes a volume on `disk` may have, smallest first: the disk's
// own and each double of it up to 4096 bytes. A volume keeps the places of
// its backups in its own sectors, which a disk read in smaller ones (an
// image of a disk of 4096-byte sectors) does not give. The count.
enum { VOLUME_SECTOR_SIZES = 4 };
u32 volume_sector_sizes(const disk_handle *disk, u32 sizes[VOLUME_SECTOR_SIZES]);

// The backup boot record of a partition whose start and size its table
// gives, at the places and through the probe that `family`'s descriptor
// names, for each sector size the volume may have (families without a
// backup find none), read into `buffer` (PROBE_BUFFER_SIZE bytes). 1 when
// a backup there describes a volume starting at the partition's start: the
// partition's kind, texts and boot fields are then filled as the search
// fills them, its start, size and table fields kept. While the boot sector
// at the start is a readable one of that same volume, they are filled from
// it (boot_offset 0): the volume is found at its start, not through its
// backup. 0 when none is found (the partition untouched), -1 when none was
// found and a backup place could not be read.
int search_backup_of_start(u8 *buffer, disk_handle *disk, partition_rec *partition, const fs_descriptor *family,
                           int verbose);
