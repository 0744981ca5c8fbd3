// Read cache: a disk record that stands in for another one, keeps the data of
// its last sixteen reads, reads ahead in lines of 8 KiB or 32 KiB and falls
// back to sector-by-sector reading when a multi-sector read fails.
#pragma once

#include "engine/common/types.h"

constexpr int CACHE_LINES = 16;
constexpr u32 CACHE_LINE_MIN_CAPACITY = 32768;

struct cache_line {
  unsigned char *buffer;
  u32 capacity;  // allocated size of buffer
  u32 size;      // bytes the line stands for; 0 marks the line empty
  u64 offset;    // disk offset of the line's first byte
  int result;    // what the inner pread returned when the line was filled
};

struct disk_cache {
  disk_handle *inner;  // the wrapped disk, owned
  cache_line lines[CACHE_LINES];
  int newest;     // index of the line filled last
  u32 line_size;  // read-ahead size: 8192, 32768 or 0
  int failures;   // consecutive failed reads; read-ahead is off while not 0
};

// Returns a new record that reads `disk` through a cache and owns it. `flags`
// bit 4 asks for 8 KiB read-ahead, bit 8 for 32 KiB.
disk_handle *disk_cache_wrap(disk_handle *disk, int flags);

const char *cache_description(disk_handle *disk);
const char *cache_short_description(disk_handle *disk);
const void *cache_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset);
int cache_pread(disk_handle *disk, void *buffer, u32 count, u64 offset);
int cache_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset);
int cache_flush(disk_handle *disk);
int cache_close(disk_handle *disk);
