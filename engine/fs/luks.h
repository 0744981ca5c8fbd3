// LUKS encrypted volume recognition (the header at the partition's start).
// Only the header is looked at; no key material is read or used.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 LUKS_HEADER_SIZE = 512;

// 0 accepted (upart_type UP_LUKS when a partition is given), 1 refused.
int test_LUKS(disk_handle *disk, const u8 *header, partition_rec *partition, int dump);
int check_LUKS(disk_handle *disk, partition_rec *partition);
int set_LUKS_info(const u8 *header, partition_rec *partition);
// The partition gets the size of the header area, since the size of the
// encrypted data is unknown: the payload offset for version 1, both header
// copies for version 2 (refused when its header size is not a valid one).
int recover_LUKS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump);
