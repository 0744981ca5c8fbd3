// Write watch: a disk record that stands in for another one while a
// partition table is written and keeps the system's error of the first
// transfer that failed. The device layer clears its last error on every
// call that succeeds, so without the watch the reason of a failed write is
// gone by the time the writer returns (it still flushes after a failure).
//
//   disk_handle *watch = write_watch_wrap(disk);
//   const int result = write_part_list(watch, list, mode);
//   const unsigned error = write_watch_error(watch);  // 0 when none failed
//   write_watch_free(watch);
#pragma once

#include "engine/common/types.h"

// A new record that passes every operation to `inner`, which it does not
// own; null when `inner` is null or memory runs out.
disk_handle *write_watch_wrap(disk_handle *inner);
// The device layer's error code (GetLastError) of the first read, write or
// flush through `watch` that failed with one; 0 when none did.
unsigned write_watch_error(const disk_handle *watch);
// Frees the watch (not the disk it stands in for).
void write_watch_free(disk_handle *watch);
