// Read cache over a disk: sixteen lines filled in turn, read-ahead while
// reads succeed, pointers into lines for read_fast, and a sector-by-sector
// retry after every failed read that finds the sectors really unreadable.
#include "engine/disk/cache.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/common/support.h"
#include "engine/disk/read_tally.h"
#include "engine/disk/redirect.h"
#include "engine/disk/wrapper.h"

// Unreadable byte ranges by start, each the whole sector a failed read
// touched; ranges never overlap or touch. The lock lets another thread ask
// for the count while a scan reads; `any` lets the reads of a disk none of
// whose reads failed pass without it.
struct cache_unreadable {
  std::mutex lock;
  std::map<u64, u64> ranges;  // start -> end (exclusive)
  std::atomic<bool> any{false};
};

namespace {

disk_cache *cache_of(disk_handle *disk) { return static_cast<disk_cache *>(disk->private_data); }

cache_line *line_at(disk_cache *cache, int age) {
  return &cache->lines[(cache->newest - age + CACHE_LINES) % CACHE_LINES];
}

bool line_holds(const cache_line *line, u64 offset) {
  return line->buffer != nullptr && line->size != 0 && offset >= line->offset && offset - line->offset < line->size;
}

u32 sector_of(const disk_handle *disk) { return disk->sector_size != 0 ? disk->sector_size : 512; }

// The first unreadable byte of [offset, offset + count), or UINT64_MAX.
u64 first_unreadable(disk_cache *cache, u64 offset, u64 count) {
  cache_unreadable *known = cache->unreadable;
  if (!known->any.load(std::memory_order_acquire))
    return UINT64_MAX;
  std::lock_guard<std::mutex> guard(known->lock);
  if (known->ranges.empty())
    return UINT64_MAX;
  auto next = known->ranges.upper_bound(offset);
  if (next != known->ranges.begin()) {
    auto before = std::prev(next);
    if (before->second > offset)
      return offset;
  }
  if (next != known->ranges.end() && next->first - offset < count)
    return next->first;
  return UINT64_MAX;
}

// Remembers the sector holding byte `at` as unreadable; a byte past the end
// of the disk is its end, not an unreadable sector.
void note_unreadable(disk_handle *disk, u64 at) {
  if (at >= cache_of(disk)->inner->real_size)
    return;
  const u32 sector = sector_of(disk);
  u64 start = at - at % sector;
  u64 end = start <= UINT64_MAX - sector ? start + sector : UINT64_MAX;
  cache_unreadable *known = cache_of(disk)->unreadable;
  std::lock_guard<std::mutex> guard(known->lock);
  known->any.store(true, std::memory_order_release);
  auto next = known->ranges.upper_bound(start);
  if (next != known->ranges.begin() && std::prev(next)->second >= start)
    next = std::prev(next);
  while (next != known->ranges.end() && next->first <= end) {
    start = start < next->first ? start : next->first;
    end = end > next->second ? end : next->second;
    next = known->ranges.erase(next);
  }
  known->ranges.emplace(start, end);
}

// A successful write makes the sectors it wrote readable again (a disk
// replaces a bad sector when it is written).
void forget_unreadable(disk_cache *cache, u64 offset, u64 count) {
  cache_unreadable *known = cache->unreadable;
  if (!known->any.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> guard(known->lock);
  const u64 end = offset <= UINT64_MAX - count ? offset + count : UINT64_MAX;
  auto it = known->ranges.upper_bound(offset);
  if (it != known->ranges.begin())
    it = std::prev(it);
  while (it != known->ranges.end() && it->first < end) {
    if (it->second <= offset) {
      ++it;
      continue;
    }
    const u64 start = it->first;
    const u64 stop = it->second;
    it = known->ranges.erase(it);
    if (start < offset)
      known->ranges.emplace(start, offset);
    if (stop > end)
      it = known->ranges.emplace(end, stop).first;
  }
}

// Reads [offset, offset + count) into `buffer` one sector at a time, the
// pieces aligned to sectors, up to the end of the disk or the first sector
// the disk delivers short (its end). Every sector that fails is remembered
// as unreadable and reads as zeros, and the sectors after it are still
// tried, so that the record holds every unreadable sector the request
// touched, not only the first. The bytes read before the first failed
// sector, or -1 when the first sector itself failed.
int read_by_sector(disk_handle *disk, unsigned char *buffer, u32 count, u64 offset) {
  disk_handle *inner = cache_of(disk)->inner;
  const u32 sector = sector_of(disk);
  u32 done = 0;
  u32 prefix = 0;
  bool failed = false;
  while (done < count && offset + done < inner->real_size) {
    const u64 at = offset + done;
    const u32 into_sector = static_cast<u32>(at % sector);
    const u32 piece = count - done < sector - into_sector ? count - done : sector - into_sector;
    int got = -1;
    if (first_unreadable(cache_of(disk), at, piece) == UINT64_MAX) {
      got = inner->pread(inner, buffer + done, piece, at);
      if (got < 0)
        note_unreadable(disk, at);
    }
    if (got < 0) {
      memset(buffer + done, 0, piece);
      failed = true;
      done += piece;
      continue;
    }
    const u32 delivered = static_cast<u32>(got) < piece ? static_cast<u32>(got) : piece;
    done += delivered;
    if (!failed)
      prefix = done;
    if (delivered < piece)
      break;
  }
  if (!failed)
    return static_cast<int>(done);
  return prefix != 0 ? static_cast<int>(prefix) : -1;
}

// Reads `n` bytes at `offset` into a fresh line for a request of `count`
// of them: a failed read, or one short of the request (short anywhere but
// at the end of the disk), is read again sector by sector, the whole of
// what the disk was asked, so that the line holds the readable prefix and
// every unreadable sector the disk was asked for is known. The line's
// bytes, or -1 when its first sector failed.
int fill_line(disk_handle *disk, cache_line *line, u32 n, u32 count, u64 offset) {
  disk_cache *cache = cache_of(disk);
  disk_handle *inner = cache->inner;
  if (line->capacity < n) {
    free(line->buffer);
    line->buffer = nullptr;
  }
  if (line->buffer == nullptr) {
    line->capacity = n > CACHE_LINE_MIN_CAPACITY ? n : CACHE_LINE_MIN_CAPACITY;
    line->buffer = static_cast<unsigned char *>(alloc_or_die(line->capacity));
  }
  line->offset = offset;
  line->size = 0;
  int r = inner->pread(inner, line->buffer, n, offset);
  if (r > static_cast<int>(n))
    r = static_cast<int>(n);
  const bool at_end = r >= 0 && offset + static_cast<u32>(r) >= inner->real_size;
  if (r == static_cast<int>(n) || at_end) {
    cache->failures = 0;
  } else if (r >= static_cast<int>(count)) {
    // Short only in what was read ahead, with no sector failing: the
    // request has its bytes.
    cache->failures++;
  } else {
    cache->failures++;
    // A request that failed within one sector is that sector: trying it
    // again alone would only ask the disk twice.
    const u32 sector = sector_of(disk);
    if (r < 0 && offset % sector + n <= sector)
      note_unreadable(disk, offset);
    else
      r = read_by_sector(disk, line->buffer, n, offset);
  }
  line->size = r > 0 ? static_cast<u32>(r) : 0;
  return r;
}

int cache_pread_lines(disk_handle *disk, unsigned char *buffer, u32 count, u64 offset, bool read_ahead) {
  disk_cache *cache = cache_of(disk);
  disk_handle *inner = cache->inner;

  for (int age = 0; age < CACHE_LINES; age++) {
    const cache_line *line = line_at(cache, age);
    if (!line_holds(line, offset))
      continue;
    const u32 skip = static_cast<u32>(offset - line->offset);
    const u32 avail = line->size - skip;
    if (count <= avail) {
      memcpy(buffer, line->buffer + skip, count);
      return static_cast<int>(count);
    }
    memcpy(buffer, line->buffer + skip, avail);
    const int rest = cache_pread_lines(disk, buffer + avail, count - avail, offset + avail, read_ahead);
    return static_cast<int>(avail) + (rest > 0 ? rest : 0);
  }

  // Sectors known to be unreadable are not asked for again: the read ends
  // before the first of them.
  const u64 bad = first_unreadable(cache, offset, count);
  if (bad == offset) {
    memset(buffer, 0, count);
    return -1;
  }
  if (bad != UINT64_MAX) {
    const u32 before = static_cast<u32>(bad - offset);
    const int got = cache_pread_lines(disk, buffer, before, offset, read_ahead);
    memset(buffer + before, 0, count - before);
    return got;
  }

  // A request larger than a line goes straight into the caller's buffer:
  // through a line it would only cost a copy, and a line that large.
  if (count > CACHE_LINE_MIN_CAPACITY) {
    int r = inner->pread(inner, buffer, count, offset);
    if (r > static_cast<int>(count))
      r = static_cast<int>(count);
    const bool at_end = r >= 0 && offset + static_cast<u32>(r) >= inner->real_size;
    if (r == static_cast<int>(count) || at_end) {
      cache->failures = 0;
    } else {
      cache->failures++;
      r = read_by_sector(disk, buffer, count, offset);
    }
    const u32 good = r > 0 ? static_cast<u32>(r) : 0;
    memset(buffer + good, 0, count - good);
    return r;
  }

  u32 n = count;
  if (read_ahead && count < cache->line_size && inner->real_size > cache->line_size &&
      offset < inner->real_size - cache->line_size) {
    n = cache->line_size;
    // Read-ahead stops before a sector known to be unreadable.
    const u64 stop = first_unreadable(cache, offset, n);
    if (stop != UINT64_MAX)
      n = static_cast<u32>(stop - offset);
  }
  cache->newest = (cache->newest + 1) % CACHE_LINES;
  cache_line *line = &cache->lines[cache->newest];
  const int r = fill_line(disk, line, n, count, offset);
  if (r >= static_cast<int>(count)) {
    memcpy(buffer, line->buffer, count);
    return static_cast<int>(count);
  }
  const u32 good = r > 0 ? static_cast<u32>(r) : 0;
  memcpy(buffer, line->buffer, good);
  memset(buffer + good, 0, count - good);
  return r;
}

// Requests whose result would not fit the int result, or whose end lies past
// the end of the address space, are refused.
bool request_valid(u32 count, u64 offset) { return count <= INT_MAX && offset <= UINT64_MAX - count; }

// The cache record of `disk` when it is a cache, or null.
disk_cache *cache_under(disk_handle *disk) {
  return disk != nullptr && disk->pread == cache_pread && disk->private_data != nullptr ? cache_of(disk) : nullptr;
}

disk_handle *cache_wrap(disk_handle *disk, int flags, bool borrowed) {
  disk_cache *cache = static_cast<disk_cache *>(alloc_or_die(sizeof(disk_cache)));
  memset(cache->lines, 0, sizeof(cache->lines));
  cache->inner = disk;
  cache->newest = 0;
  cache->failures = 0;
  cache->borrowed = borrowed;
  cache->unreadable = new cache_unreadable;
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

}  // namespace

disk_handle *disk_cache_wrap(disk_handle *disk, int flags) { return cache_wrap(disk, flags, false); }

disk_handle *disk_cache_borrow(disk_handle *disk, int flags) { return cache_wrap(disk, flags, true); }

disk_handle *disk_cache_below(disk_handle *disk) {
  for (int depth = 0; disk != nullptr && depth < 8; depth++) {
    if (cache_under(disk) != nullptr)
      return disk;
    if (disk->pread == redir_pread && disk->private_data != nullptr)
      disk = static_cast<redir_state *>(disk->private_data)->inner;
    else
      disk = read_tally_inner(disk);
  }
  return nullptr;
}

u64 cache_next_unreadable(disk_handle *disk, u64 offset, u64 count) {
  disk_cache *cache = cache_under(disk);
  return cache != nullptr ? first_unreadable(cache, offset, count) : UINT64_MAX;
}

void cache_visit_unreadable(disk_handle *disk, u64 offset, u64 length, u32 sector_size, void (*visit)(u64, void *),
                            void *context) {
  disk_cache *cache = cache_under(disk);
  if (cache == nullptr || sector_size == 0 || length == 0 || !cache->unreadable->any.load(std::memory_order_acquire))
    return;
  const u64 end = offset <= UINT64_MAX - length ? offset + length : UINT64_MAX;
  cache_unreadable *known = cache->unreadable;
  std::lock_guard<std::mutex> guard(known->lock);
  auto it = known->ranges.upper_bound(offset);
  if (it != known->ranges.begin())
    it = std::prev(it);
  u64 last = UINT64_MAX;
  for (; it != known->ranges.end() && it->first < end; ++it) {
    const u64 from = it->first > offset ? it->first : offset;
    const u64 to = it->second < end ? it->second : end;
    if (from >= to)
      continue;
    for (u64 s = from / sector_size; s <= (to - 1) / sector_size; s++) {
      // Ranges of other sizes may share a sector.
      if (s != last)
        visit(s, context);
      last = s;
    }
  }
}

u64 cache_unreadable_sectors(disk_handle *disk, u64 offset, u64 length) {
  u64 count = 0;
  if (cache_under(disk) != nullptr)
    cache_visit_unreadable(disk, offset, length, sector_of(disk), [](u64, void *n) { ++*static_cast<u64 *>(n); },
                           &count);
  return count;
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
    // A range ending exactly at the line's end is copied, not pointed to.
    const u32 skip = static_cast<u32>(offset - line->offset);
    if (count < line->size - skip)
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
  const int written = inner->pwrite(inner, buffer, count, offset);
  if (written == static_cast<int>(count) && count != 0)
    forget_unreadable(cache, offset, count);
  return written;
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
  if (!cache->borrowed && inner->close != nullptr)
    inner->close(inner);
  for (cache_line &line : cache->lines)
    free(line.buffer);
  if (!cache->borrowed)
    free(inner);
  delete cache->unreadable;
  free(cache);
  disk->private_data = nullptr;
  return 0;
}
