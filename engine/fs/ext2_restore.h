// The primary superblock of an ext2/ext3/ext4 volume that the search found
// only through a superblock copy, written back from that copy after the
// partition table was written.
#pragma once

#include "engine/common/types.h"

// Rebuilds the primary superblock (1024 bytes at byte 1024 of the volume)
// from the copy at the partition's boot_offset: the copy with its group
// number set to 0 and, with metadata checksums, its checksum recomputed.
// The primary group descriptors are kept when every one of them is sound
// (its checksum, where the volume has them, and its block numbers);
// otherwise those of the copy's group replace them. Everything written is
// read back. Answers as restore_boot_sector (boot_check.h):
// BOOT_RESTORED (boot_offset is then 0), BOOT_RESTORE_NOT_NEEDED,
// BOOT_RESTORE_UNSUPPORTED (not found through a copy),
// BOOT_RESTORE_NO_BACKUP (the copy or its descriptors are not usable, or a
// layout this restore does not rebuild), BOOT_RESTORE_FAILED.
int restore_ext2_superblock(disk_handle *disk, partition_rec *partition);

// Block number and block size of the superblock copy a partition was found
// through, as a checker takes them to start from that copy; false when the
// partition was not found through a copy.
bool ext2_backup_superblock(const partition_rec *partition, u64 *block, u32 *block_size);
