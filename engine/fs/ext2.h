// ext2/ext3/ext4 superblock recognition. The check of a listed partition,
// check_EXT2, sits with the Linux check chain (linux_check.h).
#pragma once

#include "engine/common/types.h"

// Bytes of the superblock the functions below read; the primary copy lies
// 1024 bytes into the file system.
inline constexpr u32 EXT2_SUPERBLOCK_SIZE = 1024;
inline constexpr u64 EXT2_SUPERBLOCK_OFFSET = 1024;

// 0 when the superblock passes, else the code of the first failing test
// (1 magic, 2 free blocks, 3 free inodes, 4 error behaviour, 5 state,
// 6 no blocks, 7 block size, 8 larger than the partition). On success
// upart_type is UP_EXT2, UP_EXT3 or UP_EXT4. `partition` may be null.
int test_EXT2(const u8 *superblock, partition_rec *partition);
int set_EXT2_info(const u8 *superblock, partition_rec *partition, int verbose);
// Fills the partition from a superblock the search found at part_offset; a
// backup copy (group number not 0) moves part_offset back to the start of
// the file system. `disk` may be null; with a null partition only the test
// runs.
int recover_EXT2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
