// Read tally: a disk record that stands in for another one for the length
// of a job and counts the sectors its reads could not deliver, so that a
// scan over bad sectors can say so when it ends.
#pragma once

#include "engine/common/types.h"

// A new record that passes every operation to `inner`, which it does not
// own. Its close frees only what the tally added; the record itself is freed
// by the caller with free(), as the texts stay `inner`'s.
disk_handle *read_tally_wrap(disk_handle *inner);
// Distinct sectors that a pread or read_fast through `disk` (the tally, or a
// redirection made over it) failed to deliver; 0 for any other disk.
u64 read_tally_unread_sectors(disk_handle *disk);
