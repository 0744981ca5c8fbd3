// Readers of the file allocation table of a FAT12, FAT16 or FAT32 partition.
// Each call reads the sectors it needs through the bounded reader, never past
// the partition's end; nothing is cached. The FAT is addressed by its first
// sector counted from the start of the partition and by a sector size of 512
// to 4096 bytes: the disk's, except where a call takes the volume's.
#pragma once

#include "engine/common/types.h"

// Entry of `cluster` (the next cluster of its chain) in the FAT of kind
// UP_FAT12, UP_FAT16 or UP_FAT32 (FAT32 entries masked to 28 bits); 0 on a
// read error or another kind.
u32 get_next_cluster(disk_handle *disk, const partition_rec *partition, u32 kind, u32 fat_start, u32 cluster);

// Writes one entry back (read, change, write of the sector or sectors that
// hold it). 0 on success, 1 on failure.
int set_next_cluster(disk_handle *disk, const partition_rec *partition, u32 kind, u32 fat_start, u32 cluster,
                     u32 value);

// The lowest cluster from 2 to cluster_count + 1 whose FAT32 entry points to
// `cluster`; 0 when none does or a read fails.
u32 fat32_get_prev_cluster(disk_handle *disk, const partition_rec *partition, u32 fat_start, u32 cluster,
                           u32 cluster_count);

// First free cluster and number of free clusters among clusters 2 to
// cluster_count + 1 of a FAT32. 0, or 1 on a read error (both outputs are
// then 0xFFFFFFFF).
int fat32_free_info(disk_handle *disk, const partition_rec *partition, u32 fat_start, u32 cluster_count, u32 *next_free,
                    u32 *free_count);

// 0 when the first min(fat_length, 1000) sectors of the two FAT copies (the
// second starting fat_length sectors after the first) are equal, 1 when they
// differ or cannot be read. Its sectors are the volume's, of `sector_size`
// bytes (512 to 4096), which need not be the disk's.
int comp_FAT(disk_handle *disk, const partition_rec *partition, u64 fat_length, u64 fat_start, u32 sector_size);
