// Read tally: a disk record that stands in for another one for the length
// of a job, so that a scan over bad sectors can say how many sectors of its
// partition could not be read when it ends. The count comes from the read
// cache below it, the one record of a disk's unreadable sectors: the tally
// keeps none of its own and retries nothing.
#pragma once

#include "engine/common/types.h"

// A new record that passes every operation to `inner`, which it does not
// own. Its count is of the sectors of [offset, offset + length) (the job's
// partition; the whole disk when `length` is 0), within the disk's end,
// that reads of the disk found unreadable, those made while the disks and
// partitions were listed included. Over a disk without a read cache below
// it, the tally reads through one of its own. Its close frees only what the
// tally added; the record itself is freed by the caller with free(), as
// the texts stay `inner`'s.
disk_handle *read_tally_wrap(disk_handle *inner, u64 offset = 0, u64 length = 0);
// Distinct sectors of the tally's range that reads through `disk` (the
// tally, or a redirection made over it), or earlier reads of its disk,
// found unreadable; 0 for any other disk.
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
// The disk a tally passes its operations to, or null when `disk` is not a
// tally.
disk_handle *read_tally_inner(disk_handle *disk);
