// Linux md RAID member recognition: superblocks of version 0.90 and 1.x in
// both byte orders, where a member keeps them, and the partition they give.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 MD_SUPERBLOCK_SIZE = 4096;

// Position of a version 0.90 superblock in a member of `member_size` bytes:
// the last 64 KiB-aligned 64 KiB block. False when the member is too small.
bool md_sb090_position(u64 member_size, u64 *position);
// Position of a version 1.0 superblock: 8 KiB before the end, rounded down
// to 4 KiB. False for members of 8192 bytes or less.
bool md_sb10_position(u64 member_size, u64 *position);

// `superblock` holds MD_SUPERBLOCK_SIZE bytes. 0 when the magic (in this
// form's byte order) and a major version of 0 or 1 are found; upart_type is
// then UP_MD or UP_MD1.
int test_MD(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
int test_MD_be(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump);
void set_MD_info(const u8 *superblock, partition_rec *partition, int verbose);
void set_MD_info_be(const u8 *superblock, partition_rec *partition, int verbose);

// 0 when the partition is an md member (version 1.1 at its start, 1.2 at
// 4096, 0.90 or 1.0 at its end), 1 otherwise.
int check_MD(disk_handle *disk, partition_rec *partition, int verbose);
// 0 when a version 0.90 or 1.0 superblock lies at the end of the partition
// (filled as recover_MD does); a 1.0 hit moves part_offset to the member's
// start. 1 otherwise.
int check_MD_at_end(disk_handle *disk, partition_rec *partition, int verbose);
// 0 and the partition filled when the data is an md superblock; part_offset
// is not changed.
int recover_MD(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump);
