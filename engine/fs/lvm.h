// LVM physical-volume recognition: the first-generation header at the
// partition's start and the LVM2 label in its second sector.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 LVM_HEADER_SIZE = 1024;
inline constexpr u32 LVM2_LABEL_SIZE = 512;
inline constexpr u64 LVM2_LABEL_OFFSET = 512;

// 0 accepted (upart_type UP_LVM), 1 refused.
int test_LVM(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);
int check_LVM(disk_handle *disk, partition_rec *partition, int verbose);
int set_LVM_info(partition_rec *partition);
int recover_LVM(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);

// `label` is the partition's second 512-byte sector. 0 accepted
// (upart_type UP_LVM2), 1 refused.
int test_LVM2(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump);
int check_LVM2(disk_handle *disk, partition_rec *partition, int verbose);
int set_LVM2_info(partition_rec *partition);
int recover_LVM2(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump);
