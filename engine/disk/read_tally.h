// Read tally: a disk record that stands in for another one for the length
// of a job and counts the sectors its reads could not deliver, so that a
// scan over bad sectors can say so when it ends.
#pragma once

#include "engine/common/types.h"

// A new record that passes every operation to `inner`, which it does not
// own. Besides what its own reads could not deliver, it counts the sectors
// of [offset, offset + length) (the job's partition) that earlier reads of
// the disk found unreadable, such as those made while the disks and
// partitions were listed. Its close frees only what the tally added; the
// record itself is freed by the caller with free(), as the texts stay
// `inner`'s.
disk_handle *read_tally_wrap(disk_handle *inner, u64 offset = 0, u64 length = 0);
// Distinct sectors that a pread or read_fast through `disk` (the tally, or a
// redirection made over it) failed to deliver, with the unreadable sectors
// of its range that its disk knew of; 0 for any other disk.
u64 read_tally_unread_sectors(disk_handle *disk);
// Requests (pread or read_fast) through `disk` (the tally, or a redirection
// made over it) that delivered less than the part of them before the disk's
// end: the reads the job's own work could not make. 0 for any other disk.
u64 read_tally_failed_reads(disk_handle *disk);
// The distinct sectors of [offset, offset + length) that reads of `disk`
// through its read cache found unreadable since the disk was opened, the
// listing's reads included; looks through the tally and redirection
// wrappers. 0 when none failed there, or when the disk has no read cache.
u64 disk_known_unread_sectors(disk_handle *disk, u64 offset, u64 length);
