// Probes that infer a FAT layout from what is left of the file system: the
// directory-entry test, the cluster-size vote over sampled directory
// clusters, the FAT kind of a cluster count, the FAT32 root-directory search,
// the three root-directory size probes and the sectors-per-cluster formula.
// Sector numbers are relative to the partition start unless said otherwise.
#pragma once

#include "engine/common/types.h"

struct fat_entry_limits;

// One sampled directory cluster: the sector holding its "." entry and the
// first cluster that entry records.
struct cluster_sample {
  u32 sector;
  u32 cluster;
};

// One outcome of the cluster-size vote: a cluster size, the sector of
// cluster 2, its vote count and the sample that created it.
struct cluster_size_candidate {
  u32 sectors_per_cluster;
  u32 offset;
  u32 nbr;
  u32 first;
};

enum { FAT_DIR_ENTRY_SIZE = 32, CLUSTER_SAMPLE_MAX = 10 };

// Kind of one 32-byte directory entry at position `index` of its sector:
// 0 empty, 1 plausible, 2 impossible.
int fat_dir_entry_kind(const u8 *entry, unsigned int index);

// The ".." cluster of the directory whose first sector lies at byte `offset`
// of the disk, when that sector starts with "." pointing at `cluster` and
// then ".."; 1 otherwise (also on a read error).
u32 get_subdirectory(disk_handle *disk, u64 offset, u32 cluster);

// Samples up to ten directory clusters past the expected FAT area and votes.
// 1 with both outputs set, 0 when no cluster size was found. `dump_ind` and
// `ask_write` are not used.
int find_sectors_per_cluster(disk_handle *disk, const partition_rec *partition, int verbose, int dump_ind,
                             int ask_write, u32 *sectors_per_cluster, u64 *offset);
// The vote itself over `count` samples: 1 with the cluster size and the
// sector of cluster 2 set, 0 when no pair agrees on a power-of-two size.
int find_sectors_per_cluster_aux(const cluster_sample *samples, unsigned int count, u32 *sectors_per_cluster,
                                 u64 *offset, int verbose, u64 partition_sectors);

// UP_FAT12, UP_FAT16 or UP_FAT32 for a data-cluster count.
u32 fat_type_from_clusters(u64 count);

// The FAT32 root-directory cluster, or 0. `ask_write` is not used; `expert`
// and `first_free_cluster` are only logged.
u32 fat32_find_root_cluster(disk_handle *disk, const partition_rec *partition, u32 sectors_per_cluster,
                            u64 no_of_cluster, u32 reserved, u32 fat_length, int ask_write, int verbose,
                            u32 expert, u32 first_free_cluster, u32 fats);

// Number of FAT12/16 root-directory entries, from a scan backwards from
// `start_sector` (the root directory's last sector), or 0.
u32 find_dir_entries(disk_handle *disk, const partition_rec *partition, u64 start_sector, int verbose);
// The same from a scan forwards from the root directory's first sector, or 0.
u32 find_dir_entries_end(disk_handle *disk, const partition_rec *partition, u64 start_sector, int verbose);
// A number of root-directory entries confirmed by finding a subdirectory's
// "." and ".." where that number puts it; `dir_entries` (4096 for 0) when
// nothing confirms one; 0 when the root directory cannot be read.
u32 confirm_dir_entries(disk_handle *disk, const partition_rec *partition, u32 reserved, u32 fat_length,
                        int verbose, u32 dir_entries, u32 kind, u32 fats);

// The FAT12/16 root directory that ends where a data area starting at
// sector `data_start` begins (sectors of `bytes_per_sector` bytes from the
// partition start), found by its entries: back from the data area past the
// free entries at its end, then to the first sector of the run of entries
// a directory of a volume with `limits` can hold. Its first sector goes to
// `root_start` and its length in sectors up to the data area is returned;
// 0 when no such run ends there or the sectors cannot be read. At most the
// format's 65,536 entries are looked at.
u64 fat_root_before_data(disk_handle *disk, const partition_rec *partition, u32 bytes_per_sector, u64 data_start,
                         const fat_entry_limits &limits, u64 *root_start);

// Smallest power of two of sectors per cluster that lets a FAT of
// `fat_length` sectors of kind `kind` cover `data_sectors`; 0 when none.
u32 calcul_sectors_per_cluster(u32 kind, u64 data_sectors, u32 fat_length, u32 ss);
