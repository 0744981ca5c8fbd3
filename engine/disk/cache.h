// Read cache: a disk record that stands in for another one, keeps the data of
// its last sixteen reads, reads ahead in lines of 8 KiB or 32 KiB, and knows
// the sectors that could not be read.
//
// A line holds only bytes the disk delivered, and zeros for sectors the
// record knows unreadable. When a request fails, its sectors are read again
// to find those that fail: a request of more than 16 sectors first in pieces
// of about the square root of its sectors (16 at least), each piece that
// fails then sector by sector; a request of at most 16 sectors sector by
// sector at once. One bad range in a failed request of n sectors thus costs
// about 2 * sqrt(n) reads (49 for 256 KiB) of which only a few fail, and
// failed reads are what cost seconds on a dying disk; halving the request
// would cost fewer reads, but as many failed ones as it has levels. Each
// bad sector is asked of the disk at most three times: in the request that
// failed, in its piece, then alone; a request of at most 16 sectors is its
// own piece, and its bad sectors are asked at most twice. (Asked at most
// twice in all, the bad sectors of a long request could be found only by
// reading each of its sectors alone.) No sector is taken for unreadable without failing alone: a disk
// that failed a request once may read it the next time. No byte that was
// read well is asked of the disk again: what the retry read stays in a
// line, holes and all, for the reads around its bad sectors that follow.
// The readable prefix is returned. This is the one place that retries a
// failed read; the cache is the one record of the sectors of its disk that
// could not be read, which the job's tally and the carving run ask for
// their range. A remembered sector is answered without asking the disk
// again (a dying disk may take seconds for each try); every other sector is
// always read from the disk or from a line that holds its bytes. Sectors
// past the end of the disk are its end, never unreadable, and never asked
// for.
#pragma once

#include "engine/common/types.h"

constexpr int CACHE_LINES = 16;
constexpr u32 CACHE_LINE_MIN_CAPACITY = 32768;

struct cache_line {
  unsigned char *buffer;
  u32 capacity;  // allocated size of buffer
  u32 size;      // bytes of disk data the line holds; 0 marks the line empty
  u64 offset;    // disk offset of the line's first byte
  bool holed;    // some of its sectors are known unreadable and hold zeros
};

struct cache_unreadable;  // the byte ranges of the sectors found unreadable

struct disk_cache {
  disk_handle *inner;  // the wrapped disk, owned
  cache_line lines[CACHE_LINES];
  cache_line retried;  // the last failed request longer than a line, as its retry left it
  int newest;     // index of the line filled last
  u32 line_size;  // read-ahead size: 8192, 32768, 0, or what cache_set_read_ahead set
  int failures;   // consecutive reads that needed a retry; read-ahead is off while not 0
  bool borrowed;  // the wrapped disk stays its owner's: closing the cache leaves it alone
  cache_unreadable *unreadable;
};

// Returns a new record that reads `disk` through a cache and owns it. `flags`
// bit 4 asks for 8 KiB read-ahead, bit 8 for 32 KiB.
disk_handle *disk_cache_wrap(disk_handle *disk, int flags);
// The same over a disk the caller keeps owning: closing the cache (and
// freeing its record with free()) leaves `disk` as it was.
disk_handle *disk_cache_borrow(disk_handle *disk, int flags);

// The cache `disk` is, or reads through below read tallies and
// redirections; null when there is none.
disk_handle *disk_cache_below(disk_handle *disk);

// Makes the cache below `disk` (disk_cache_below) read ahead in lines of
// `line_size` bytes (0: none) and returns the size it read ahead in, to be
// given back when the reader is done; 0 and nothing changed when there is
// no cache. For a reader whose nearby reads lie further apart than sixteen
// lines of the listed size reach. Lines longer than the new size allows
// are emptied and their memory freed.
u32 cache_set_read_ahead(disk_handle *disk, u32 line_size);

// The first byte of [offset, offset + count) in a sector that reads through
// the cache `disk` found unreadable, or UINT64_MAX (also for a disk that is
// not a cache). Costs no lock while no read of the disk has failed.
u64 cache_next_unreadable(disk_handle *disk, u64 offset, u64 count);

// Sectors (of the disk's sector size, 512 while it is unknown) of
// [offset, offset + length) that reads through the cache `disk` found
// unreadable since it was made; 0 for a disk that is not a cache.
u64 cache_unreadable_sectors(disk_handle *disk, u64 offset, u64 length);
// Calls `visit` with the number of every such sector of the range, of
// `sector_size` bytes, in ascending order.
void cache_visit_unreadable(disk_handle *disk, u64 offset, u64 length, u32 sector_size, void (*visit)(u64, void *),
                            void *context);

const char *cache_description(disk_handle *disk);
const char *cache_short_description(disk_handle *disk);
const void *cache_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset);
int cache_pread(disk_handle *disk, void *buffer, u32 count, u64 offset);
int cache_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset);
int cache_flush(disk_handle *disk);
int cache_close(disk_handle *disk);
