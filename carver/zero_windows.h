// Header look-ups over zeros. Sparse or wiped areas are long runs of zero
// blocks; with no file in progress a look-up there sees the same bytes every
// time (a look-up window of zeros) and so finds the same nothing. A pass
// keeps one zero_windows: the look-up runs for the first such window, and
// when it finds nothing, every later window of zeros is known to start
// nothing without any kind's work. Zeros are recognised once per byte: the
// run of zeros last seen and the first other byte after it are remembered.
#pragma once

#include "engine/common/types.h"

struct file_recovery;
struct kind_stats;

struct zero_windows {
  u64 zero_start = 0;  // disk bytes [zero_start, zero_end) are zeros
  u64 zero_end = 0;
  u64 other = ~0ULL;   // a disk byte known not to be zero, or none
  bool window_zero = false;    // the window last asked about is zeros, with no file in progress
  bool found_nothing = false;  // a look-up over such a window found nothing
  bool found_some = false;     // one found a header: look-ups over zeros always run
};

// True when the look-up of the window at `block` (disk offset `offset`,
// `size` bytes) can be left out: it would find nothing. Otherwise the caller
// looks up and tells zero_windows_looked what it found.
bool zero_windows_skip(zero_windows *z, const u8 *block, u64 offset, u32 size, const file_recovery *current);
void zero_windows_looked(zero_windows *z, const kind_stats *found);
