// Read cache: a disk record that stands in for another one, keeps the data of
// its last sixteen reads, reads ahead in lines of 8 KiB or 32 KiB, and knows
// the sectors that could not be read.
//
// A line holds only bytes the disk delivered. When a read fails, every
// sector of the request is read again alone: each one that fails is
// remembered as unreadable, and the readable prefix is returned. This is the
// one place that retries a failed read; the cache is the one record of the
// sectors of its disk that could not be read, which the job's tally and the
// carving run ask for their range. A remembered sector is answered without
// asking the disk again (a dying disk may take seconds for each try); every
// other sector is always read from the disk or from a line that holds its
// bytes. Sectors past the end of the disk are its end, never unreadable.
#pragma once

#include "engine/common/types.h"

constexpr int CACHE_LINES = 16;
constexpr u32 CACHE_LINE_MIN_CAPACITY = 32768;

struct cache_line {
  unsigned char *buffer;
  u32 capacity;  // allocated size of buffer
  u32 size;      // bytes of disk data the line holds; 0 marks the line empty
  u64 offset;    // disk offset of the line's first byte
};

struct cache_unreadable;  // the byte ranges of the sectors found unreadable

struct disk_cache {
  disk_handle *inner;  // the wrapped disk, owned
  cache_line lines[CACHE_LINES];
  int newest;     // index of the line filled last
  u32 line_size;  // read-ahead size: 8192, 32768 or 0
  int failures;   // consecutive reads that needed the sector-by-sector retry; read-ahead is off while not 0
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
