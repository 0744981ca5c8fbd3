// BSD disklabel recognition (the label in the partition's second sector):
// FreeBSD labels with at most 8 slots, OpenBSD ones with at most 16.
#pragma once

#include "engine/common/types.h"

inline constexpr u32 BSD_LABEL_SIZE = 512;
inline constexpr u64 BSD_LABEL_OFFSET = 512;

// 0 accepted (upart_type UP_FREEBSD for a slot limit of 8, else
// UP_OPENBSD), 1 refused.
int test_BSD(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump,
             unsigned int slot_limit);
// Also copies the pack name into volume_name; info_text is left.
int check_BSD(disk_handle *disk, partition_rec *partition, int verbose, unsigned int slot_limit);
// The size reaches the last sector before the end of the slot that starts
// last (0 when no slot is used or that slot ends before the candidate).
int recover_BSD(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump);
