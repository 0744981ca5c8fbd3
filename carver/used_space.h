// Used-space removal before a free-space deep scan: the per-FAT-kind removers
// behind the dispatchers declared in carver/search_space.h.
#pragma once

#include "carver/search_space.h"

// Cut the allocated clusters 2 to cluster_count + 1 of a FAT, and the area
// before the data region, out of the space. fat_start and data_start are
// sectors of `sector_size` bytes (the boot sector's) from the partition start.
void fat12_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size);
void fat16_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size);
void fat32_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size);
