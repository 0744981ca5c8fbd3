// Linux swap area recognition (the first 4096-byte page of the partition).
#pragma once

#include "engine/common/types.h"

inline constexpr u32 SWAP_PAGE_SIZE = 4096;

// 0 accepted (upart_type UP_LINSWAP or UP_LINSWAP2), 1 refused.
int test_swap(const u8 *page, partition_rec *partition);
int check_swap(disk_handle *disk, partition_rec *partition);
int set_swap_info(const u8 *page, partition_rec *partition);
// A version-1 area whose bitmap marks no page at all has no size and is
// refused.
int recover_swap(const u8 *page, partition_rec *partition);
