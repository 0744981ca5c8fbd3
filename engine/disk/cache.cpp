// Read cache over a disk: sixteen lines filled in turn, read-ahead while
// reads succeed, pointers into lines for read_fast, and a sector-by-sector
// retry that returns the readable prefix of a failing multi-sector read.
#include "engine/disk/cache.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"
#include "engine/disk/wrapper.h"

static disk_cache *cache_of(disk_handle *disk) { return static_cast<disk_cache *>(disk->private_data); }

// Bytes of the line that the inner read really delivered.
static u32 line_delivered(const cache_line *line) {
  if (line->result <= 0)
    return 0;
  return static_cast<u32>(line->result) < line->size ? static_cast<u32>(line->result) : line->size;
}

static cache_line *line_at(disk_cache *cache, int age) {
  return &cache->lines[(cache->newest - age + CACHE_LINES) % CACHE_LINES];
}

static bool line_holds(const cache_line *line, u64 offset) {
  return line->buffer != nullptr && line->size != 0 && offset >= line->offset && offset - line->offset < line->size;
}

disk_handle *disk_cache_wrap(disk_handle *disk, int flags) {
  disk_cache *cache = static_cast<disk_cache *>(alloc_or_die(sizeof(disk_cache)));
  cache->inner = disk;
  cache->newest = 0;
  cache->failures = 0;
  if (flags & DISK_CACHE_8K)
    cache->line_size = 8192;
  else if (flags & DISK_CACHE_32K)
    cache->line_size = 32768;
  else
    cache->line_size = 0;

  static const wrapper_ops ops = {.description = cache_description,
                                  .short_description = cache_short_description,
                                  .read_fast = cache_read_fast,
                                  .pread = cache_pread,
                                  .pwrite = cache_pwrite,
                                  .flush = cache_flush,
                                  .close = cache_close};
  disk_handle *wrapper = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  wrapper_stand_in(wrapper, disk, cache, ops);
  return wrapper;
}

// The texts are made by the inner disk from the geometry, which may have
// been changed on the wrapper since it was made.
static void cache_share_geometry(disk_handle *disk, disk_handle *inner) {
  inner->geom.cylinders = disk->geom.cylinders;
  inner->geom.heads_per_cylinder = disk->geom.heads_per_cylinder;
  inner->geom.sectors_per_head = disk->geom.sectors_per_head;
  inner->disk_size = disk->disk_size;
}

static const char *cache_text(disk_handle *disk, bool shorter) {
  disk_handle *inner = cache_of(disk)->inner;
  cache_share_geometry(disk, inner);
  return wrapper_text(disk, inner, shorter);
}

const char *cache_description(disk_handle *disk) { return cache_text(disk, false); }

const char *cache_short_description(disk_handle *disk) { return cache_text(disk, true); }

static int cache_pread_lines(disk_handle *disk, unsigned char *buffer, u32 count, u64 offset, int read_ahead) {
  disk_cache *cache = cache_of(disk);
  disk_handle *inner = cache->inner;

  for (int age = 0; age < CACHE_LINES; age++) {
    const cache_line *line = line_at(cache, age);
    if (!line_holds(line, offset))
      continue;
    const u32 skip = static_cast<u32>(offset - line->offset);
    const u32 avail = line->size - skip;
    const u32 delivered = line_delivered(line);
    const u32 good = delivered > skip ? delivered - skip : 0;
    if (count <= avail || good < avail) {
      // Only what the inner read delivered is data; a line that stops short
      // ends the read there.
      const u32 n = count < good ? count : good;
      memcpy(buffer, line->buffer + skip, n);
      memset(buffer + n, 0, count - n);
      return static_cast<int>(n);
    }
    memcpy(buffer, line->buffer + skip, avail);
    const int rest = cache_pread_lines(disk, buffer + avail, count - avail, offset + avail, read_ahead);
    return static_cast<int>(avail) + (rest > 0 ? rest : 0);
  }

  u32 n = count;
  if (read_ahead && count < cache->line_size && inner->real_size > cache->line_size &&
      offset < inner->real_size - cache->line_size)
    n = cache->line_size;
  cache->newest = (cache->newest + 1) % CACHE_LINES;
  cache_line *line = &cache->lines[cache->newest];
  if (line->capacity < n) {
    free(line->buffer);
    line->buffer = nullptr;
  }
  if (line->buffer == nullptr) {
    line->capacity = n > CACHE_LINE_MIN_CAPACITY ? n : CACHE_LINE_MIN_CAPACITY;
    line->buffer = static_cast<unsigned char *>(alloc_or_die(line->capacity));
  }
  line->size = n;
  line->offset = offset;
  int r = inner->pread(inner, line->buffer, n, offset);
  if (r > static_cast<int>(n))
    r = static_cast<int>(n);
  line->result = r;
  // Bytes the inner disk did not deliver are never served as data.
  const u32 delivered = line_delivered(line);
  memset(line->buffer + delivered, 0, n - delivered);

  if (r >= static_cast<int>(count)) {
    cache->failures = 0;
    memcpy(buffer, line->buffer, count);
    return static_cast<int>(count);
  }
  cache->failures++;
  const u32 ss = disk->sector_size;
  if (ss >= count || ss == 0 || cache->failures > 1) {
    memcpy(buffer, line->buffer, count);
    return r;
  }
  // First failure of a multi-sector read: find the readable prefix sector by
  // sector. Every failing piece raises `failures`, so this never nests.
  line->size = 0;
  memset(buffer, 0, count);
  for (u32 done = 0; done < count;) {
    const u32 piece = count - done < ss ? count - done : ss;
    const int got = cache_pread_lines(disk, buffer + done, piece, offset + done, 0);
    if (got < static_cast<int>(piece))
      return static_cast<int>(done) + (got > 0 ? got : 0);
    done += piece;
  }
  return static_cast<int>(count);
}

// Requests whose result would not fit the int result, or whose end lies past
// the end of the address space, are refused.
static bool request_valid(u32 count, u64 offset) { return count <= INT_MAX && offset <= UINT64_MAX - count; }

int cache_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  if (!request_valid(count, offset))
    return -1;
  if (count == 0)
    return 0;
  disk_cache *cache = cache_of(disk);
  return cache_pread_lines(disk, static_cast<unsigned char *>(buffer), count, offset, cache->failures == 0);
}

const void *cache_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_cache *cache = cache_of(disk);
  for (int age = 0; age < CACHE_LINES; age++) {
    const cache_line *line = line_at(cache, age);
    if (!line_holds(line, offset))
      continue;
    const u32 skip = static_cast<u32>(offset - line->offset);
    // A range ending exactly at the line's end is copied, not pointed to.
    const u32 delivered = line_delivered(line);
    if (count < line->size - skip && skip < delivered && count <= delivered - skip)
      return line->buffer + skip;
  }
  if (cache_pread(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

int cache_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_cache *cache = cache_of(disk);
  for (cache_line &line : cache->lines) {
    if (line.size == 0 || count == 0)
      continue;
    const bool overlaps = line.offset <= offset ? offset - line.offset < line.size : line.offset - offset < count;
    if (overlaps)
      line.size = 0;
  }
  disk->write_used = 1;
  disk_handle *inner = cache->inner;
  if (inner->pwrite == nullptr)
    return -1;
  return inner->pwrite(inner, buffer, count, offset);
}

int cache_flush(disk_handle *disk) {
  disk_handle *inner = cache_of(disk)->inner;
  return inner->flush != nullptr ? inner->flush(inner) : 0;
}

int cache_close(disk_handle *disk) {
  disk_cache *cache = cache_of(disk);
  if (cache == nullptr)
    return 0;
  disk_handle *inner = cache->inner;
  if (inner->close != nullptr)
    inner->close(inner);
  for (cache_line &line : cache->lines)
    free(line.buffer);
  free(inner);
  free(cache);
  disk->private_data = nullptr;
  return 0;
}
