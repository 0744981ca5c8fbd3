// What the wizards ask of the disks: every drive (and any volume not on a
// listed drive) as cached disks, one disk's partitions under its detected
// scheme, and whether a partition is the volume with a given serial.
#pragma once

#include <vector>

#include "engine/common/types.h"
#include "engine/disk/win_disk.h"

// Drives 0 to 15 and volumes C: to Z: opened for reading and writing (a
// device that refuses writing is opened read-only), each with the Intel
// scheme, wrapped in a read cache with 8 KiB lines, geometry updated. `list`
// must be null; otherwise "Need a NULL pointer as input\n" is printed and
// `list` returned as it is. The caller frees the result with disk_list_free.
// The drives left out are added to `failures` when it is given. With
// `writable` false every disk is opened for reading only
// (win32_disk_set_writable opens one for writing when a write is confirmed).
disk_node *enumerate_disks(disk_node *list, std::vector<drive_failure> *failures = nullptr, bool writable = true);

// For tests: while set, every disk the enumerations open is handed to `wrap`
// before anything reads it, and the read cache goes over what it returns,
// so that a disk double failing chosen reads sits where a failing drive
// would. Null restores plain enumeration.
using back_end_wrap = disk_handle *(*)(disk_handle *disk);
void enumerate_disks_set_back_end_wrap(back_end_wrap wrap);

// Detects and stores the disk's scheme, sets its display unit and reads its
// table (not verbose, no header saving). Null when there is no table. A
// partition whose check named no file system is looked for through the
// FAT32, exFAT and NTFS backup boot records at their places in it.
partition_node *read_disk_partitions_unit(disk_handle *disk);

// Sectors of the partition's start (its first MiB, where the recognisers
// look for a file system) that reads of the disk so far found unreadable;
// 0 when none failed. Where it is not 0 and no file system was named, the
// read error is why, and what the user is told.
u64 partition_start_unread_sectors(disk_handle *disk, const partition_rec *partition);

// 0 when the volume serial in the boot sector the partition was recognised
// through (its backup for a volume found there), at the place its file
// system (upart_type) keeps it (NTFS at byte 72, FAT32 at 67, FAT12 and
// FAT16 at 39, exFAT at 100), holds the four bytes at `serial`; -1 for a
// missing argument, -2 for another file system, -3 when the boot sector
// cannot be read, 1 when the serials differ.
int compare_part_serial(const u32 *serial, disk_handle *disk, const partition_rec *partition);

// Reads the table under the disk's detected scheme without setting the
// display unit.
partition_node *read_disk_partitions(disk_handle *disk);
// Every drive and volume opened read-only with the None scheme, wrapped in a
// read cache with 32 KiB lines after the geometry update.
disk_node *enumerate_disks_read_only(disk_node *list);
// The first 512 bytes of the partition in a new buffer (freed with free()),
// or null when they cannot be read.
unsigned char *read_partition_boot_sector(disk_handle *disk, const partition_rec *partition);
// The disk list on standard output, the chosen disk marked with '>'.
void print_disk_list(const disk_node *list, const disk_handle *chosen);
// A partition list on standard output under a column header.
void print_partition_list(const disk_handle *disk, const partition_node *list);
