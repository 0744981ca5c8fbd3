// The steps of the FAT unformat pass (fat_unformat, declared with the other
// passes in main_pass.h): the cluster-size vote over the search space, the
// directory walk, and the copy of one listed file.
#pragma once

#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "engine/fs/dir.h"

// Votes the cluster size and the absolute sector of cluster 2 from up to ten
// directory clusters found in the search space; non-zero when found.
int fat_unformat_cluster_size(disk_handle *disk, const partition_rec *partition, int verbose,
                              u32 *sectors_per_cluster, u64 *cluster2_sector, search_range *head);
// Walks the search space a cluster (params->blocksize) at a time from its
// first range, copying the files of every directory cluster met; 0.
int fat_unformat_scan(carve_params *params, const carve_options *options, u64 data_start, search_range *head);
// Copies the file of a directory entry, taken as contiguous from its first
// cluster, to "<output_base>.<dir_number>/f<sector>-<name>", dates it and,
// when `results` is given, appends a result node for it. 0, or -1 when the
// output could not be made or the data not read or written whole (no
// output is left then).
int fat_copy_file(disk_handle *disk, const partition_rec *partition, u32 cluster_size, u64 data_start,
                  const char *output_base, u32 dir_number, const file_entry *entry, unformat_file *results);
