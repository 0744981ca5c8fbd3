// FAT table location vote: a FAT written for contiguous files holds k + 1 in
// entry k, so each FAT sector tells how far it lies from the start of its
// FAT. The votes of the first sectors of a partition give the FAT kind, the
// reserved area and the FAT length when the boot sector is lost.
#pragma once

#include "engine/common/types.h"

struct fat_start_vote {
  u32 start;  // a position (sector test) or a FAT start sector (collection)
  u32 nbr;    // votes
  u32 width;  // FAT entry width it was found with: 12, 16 or 32
};

// Reads `sector` (`count` bytes) as a piece of a FAT of the selected widths.
// 0, or the winning width (12, 16, 32) with the sector's position within its
// FAT in `position`.
u32 fat_entry_statistics(const u8 *sector, int p_fat12, int p_fat16, int p_fat32, u32 *position, u32 count);

// Collects candidate FAT starts from the sectors 1 .. below max_offset
// (bytes) into `table` (capacity entries, `count` in use). Returns 0.
int fat_find_type(disk_handle *disk, const partition_rec *partition, u64 max_offset, int p_fat12, int p_fat16,
                  int p_fat32, int verbose, int dump_ind, int ask_write, unsigned int *count, fat_start_vote *table,
                  unsigned int capacity);

// UP_FAT12, UP_FAT16, UP_FAT32 or 0 when no FAT was found. `reserved` is
// written only when the vote settles it, so callers set it first.
u32 fat_find_info(disk_handle *disk, u32 *reserved, u32 *fat_length, const partition_rec *partition, u64 max_offset,
                  int p_fat12, int p_fat16, int p_fat32, int verbose, int dump_ind, int ask_write);
