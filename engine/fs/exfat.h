// exFAT boot-sector recognition (also through the backup boot region) and
// the cluster arithmetic of the exFAT directory reader.
#pragma once

#include "engine/common/types.h"

int check_exFAT(disk_handle *disk, partition_rec *partition);
int test_exFAT(const u8 *boot, partition_rec *partition);
int set_exFAT_info(partition_rec *partition);
int recover_exFAT(disk_handle *disk, const u8 *boot, partition_rec *partition);
// Bytes of the volume that the 512-byte boot sector `boot` describes; 0
// when it is no exFAT boot sector.
u64 exfat_volume_bytes(const u8 *boot);

// Returned by exfat_cluster_offset for a cluster below 2 or a boot sector
// whose shifts are out of range.
inline constexpr u64 EXFAT_BAD_OFFSET = ~0ULL;
// Byte offset of `cluster` from the start of the partition.
u64 exfat_cluster_offset(const u8 *boot, u32 cluster);
// Reads one cluster into `buffer` (which holds a whole cluster): the cluster
// size when all of it was read, else -1 (also when it cannot be addressed).
int exfat_read_cluster(disk_handle *disk, const partition_rec *partition, const u8 *boot, void *buffer, u32 cluster);
