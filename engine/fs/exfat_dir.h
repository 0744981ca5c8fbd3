// exFAT directory reader: lists directories from their raw entry sets, those
// of deleted files included, and finds a file's data along the FAT, its
// consecutive clusters or, for a deleted file whose chain is gone, the free
// clusters after its first.
#pragma once

#include <unordered_set>
#include <vector>

#include "engine/fs/dir.h"
#include "engine/fs/exfat_sets.h"

struct cluster_source;   // fat_dir.h
struct fat_result_list;  // fat_results.h

// Seconds added to exFAT times that carry no UTC offset of their own: the
// time-zone offset in force when an exFAT reader was last opened.
extern int exfat_time_offset;

// Opens a reader on the exFAT boot sector at the partition's start: 0; -1
// no sound exFAT boot sector there; DIR_OPEN_READ_FAILED the boot sector
// could not be read.
int dir_partition_exfat_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
void dir_partition_exfat_close(dir_data *reader);
// Lists one directory; a cluster below 2 is the root.
file_entry *exfat_read_dir(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 cluster);
// Turns raw 32-byte entry sets into a listing: each set that
// exfat_entry_set_length takes under `rules` (exfat_sets.h; by default of no
// volume known), and only whole; deleted sets only with DIR_LIST_DELETED.
// exfat_read_dir gives the volume's up-case table and clusters, and checks
// the sets of a folder that is not the volume's own (a deleted one, one
// found in free space) as deleted ones, live sets included, and those of a
// live folder from byte `checked_from` on, where it went on past its chain.
file_entry *exfat_parse_dir_entries(const u8 *buffer, u32 size, u32 list_flags,
                                    const exfat_set_rules &rules = exfat_set_rules(), u32 checked_from = ~0U);
// The clusters of the entry's data, from entry->inode on (see
// cluster_source_next): along the FAT while it gives a valid cluster, then
// (or from the start for a file without a FAT chain) consecutive ones. A
// deleted file with a FAT chain whose first cluster links nowhere lost its
// chain: its data goes on in the clusters the allocation bitmap marks free.
// A deleted file has its data only in free clusters: where the walk meets
// one the bitmap marks in use, another file wrote over it.
// Owned by the caller (free); null when the reader is not an exFAT reader.
cluster_source *exfat_file_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                    const file_entry *entry);
// A DOS-format time and date as Unix seconds, plus exfat_time_offset.
s64 exfat_time_to_unix(u16 time, u16 date);
// Whether the root folder's first cluster of an exFAT reader's volume
// cannot be read: the folders it names are then reached only by a sweep.
bool exfat_root_unreadable(disk_handle *disk, const partition_rec *partition, const dir_data *reader);
// First clusters of lost folders: free clusters (and, where the root cannot
// be read, clusters no source tells), none of `known`, that start with a
// file entry set and hold a deleted one that checks. Each is read from then
// on as a folder of one cluster.
std::vector<u32> exfat_lost_dir_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                         const std::unordered_set<u64> &known);
// fat_claim_listing for an exFAT reader; false for any other.
bool exfat_claim_listing(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                         const fat_result_list *results);
// Whether a cluster of the volume belongs to a file now: 1 in use, 0 free,
// -1 when no source tells. The allocation bitmap tells where it can be read
// and can be the volume's; elsewhere the live tree does, as the volume's
// own check rebuilds the bitmap: a cluster it does not reach is free only
// when every live folder, chain and run could be read. -1 too for a cluster
// outside the volume or a reader that is not an exFAT reader.
int exfat_cluster_in_use(disk_handle *disk, const partition_rec *partition, dir_data *reader, u32 cluster);
// The reader's last cluster (the first is 2); 0 when it is not an exFAT
// reader.
u32 exfat_last_cluster(const dir_data *reader);
