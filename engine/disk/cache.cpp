// Read cache over a disk: sixteen lines filled in turn, read-ahead while
// reads succeed, pointers into lines for read_fast, and a retry of every
// failed read, in pieces and then sector by sector, that finds the sectors
// really unreadable and keeps what it read.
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

// A write makes what the cache knew of the sectors it covered stale: one
// that succeeded makes them readable again (a disk replaces a bad sector
// when it is written), and one that failed may have put some of its bytes
// there. Either way the next read asks the disk.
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

// A failed request of more than this many sectors is read again in pieces
// first; pieces are never smaller.
constexpr u64 PIECE_MIN_SECTORS = 16;

// Sectors in each piece of a failed request of `sectors` sectors: the
// smallest power of two whose square reaches them, so that one bad range
// costs about as many pieces as sectors of its piece.
u64 piece_sectors(u64 sectors) {
  u64 piece = PIECE_MIN_SECTORS;
  while (piece * piece < sectors)
    piece *= 2;
  return piece;
}

// What the retry of a failed request left in its buffer: the first `held`
// bytes are the disk's (zeros for the sectors found unreadable), up to the
// disk's end or a read the disk delivered short; the first `readable` of
// them lie before the first unreadable sector.
struct retry_result {
  u32 held = 0;
  u32 readable = 0;
  bool unreadable = false;
  bool stopped = false;  // a read delivered short: nothing after it is held
};

// The bytes a read delivered of the `wanted`, or -1 when it failed.
int delivered(int got, u32 wanted) {
  return got < 0 ? -1 : static_cast<u32>(got) < wanted ? got : static_cast<int>(wanted);
}

// Reads [at, at + length), the part of a failed request from its byte
// `into` on, sector by sector into `to` (the first and last pieces follow
// the sector bounds). A sector that fails is remembered as unreadable and
// reads as zeros; one the record knows already is not asked for.
void retry_by_sector(disk_handle *disk, unsigned char *to, u32 length, u64 at, u32 into, retry_result *result) {
  disk_handle *inner = cache_of(disk)->inner;
  const u32 sector = sector_of(disk);
  u32 done = 0;
  while (done < length) {
    const u64 here = at + done;
    const u32 left = length - done;
    const u32 n = left < sector - here % sector ? left : static_cast<u32>(sector - here % sector);
    int got = -1;
    if (first_unreadable(cache_of(disk), here, n) == UINT64_MAX) {
      got = delivered(inner->pread(inner, to + done, n, here), n);
      if (got < 0)
        note_unreadable(disk, here);
    }
    if (got < 0) {
      memset(to + done, 0, n);
      if (!result->unreadable)
        result->readable = into + done;
      result->unreadable = true;
      done += n;
      continue;
    }
    done += static_cast<u32>(got);
    if (static_cast<u32>(got) < n) {
      result->stopped = true;
      break;
    }
  }
  result->held = into + done;
}

// Reads a request of `count` bytes at `offset` again after the disk failed
// it (or delivered only its first `start` bytes, which stay): in pieces
// aligned to their size on the disk when it is long, each piece that fails
// sector by sector, so that every sector it touched before the disk's end
// is either in `buffer` or known unreadable.
retry_result retry_request(disk_handle *disk, unsigned char *buffer, u32 count, u64 offset, u32 start) {
  const u64 end = cache_of(disk)->inner->real_size;
  const u32 within = offset >= end ? 0 : end - offset < count ? static_cast<u32>(end - offset) : count;
  retry_result result;
  result.held = start < within ? start : within;
  if (result.held >= within) {
    result.readable = result.held;
    return result;
  }
  const u64 sector = sector_of(disk);
  const u64 first = (offset + result.held) / sector;
  const u64 sectors = (offset + within - 1) / sector - first + 1;
  if (sectors <= PIECE_MIN_SECTORS) {
    retry_by_sector(disk, buffer + result.held, within - result.held, offset + result.held, result.held, &result);
  } else {
    disk_handle *inner = cache_of(disk)->inner;
    const u64 piece = piece_sectors(sectors) * sector;
    while (result.held < within && !result.stopped) {
      const u64 at = offset + result.held;
      const u32 left = within - result.held;
      const u32 n = left < piece - at % piece ? left : static_cast<u32>(piece - at % piece);
      const int got = first_unreadable(cache_of(disk), at, n) == UINT64_MAX
                          ? delivered(inner->pread(inner, buffer + result.held, n, at), n)
                          : -1;
      if (got == static_cast<int>(n)) {
        result.held += n;
        continue;
      }
      // What a piece delivered before it fell short was read well.
      const u32 kept = got > 0 ? static_cast<u32>(got) : 0;
      retry_by_sector(disk, buffer + result.held + kept, n - kept, at + kept, result.held + kept, &result);
    }
  }
  if (!result.unreadable)
    result.readable = result.held;
  return result;
}

// The answer to a request from what its retry left: the readable bytes
// before the first unreadable sector, or -1 when its first sector is one.
int retry_answer(const retry_result &result) {
  return result.unreadable && result.readable == 0 ? -1 : static_cast<int>(result.readable);
}

// Reads `n` bytes at `offset` into a fresh line for a request of its first
// bytes: a failed read, or a short one (short anywhere but at the end of
// the disk), is retried, so that the line holds what the disk delivered of
// what it was asked, with zeros for the sectors that failed, and every
// unreadable sector among them is known. A read short only in what was
// read ahead is retried too: the disk stopped at a sector it could not
// read, and the next request reaching that sector would ask for it once
// more before its two tries. The readable bytes before the first
// unreadable sector, or -1 when it is the first.
int fill_line(disk_handle *disk, cache_line *line, u32 n, u64 offset) {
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
  line->holed = false;
  int r = delivered(inner->pread(inner, line->buffer, n, offset), n);
  const bool at_end = r >= 0 && offset + static_cast<u32>(r) >= inner->real_size;
  if (r == static_cast<int>(n) || at_end) {
    cache->failures = 0;
  } else {
    cache->failures++;
    // A request that failed within one sector is that sector: trying it
    // again alone would only ask the disk twice.
    const u32 sector = sector_of(disk);
    if (r < 0 && offset % sector + n <= sector) {
      note_unreadable(disk, offset);
      return -1;
    }
    const retry_result retry = retry_request(disk, line->buffer, n, offset, r > 0 ? static_cast<u32>(r) : 0);
    line->size = retry.held;
    line->holed = retry.unreadable;
    return retry_answer(retry);
  }
  line->size = r > 0 ? static_cast<u32>(r) : 0;
  return r;
}

// The line at `index`: the sixteen from the newest back, then the retried
// request.
cache_line *candidate(disk_cache *cache, int index) {
  return index < CACHE_LINES ? line_at(cache, index) : &cache->retried;
}

int cache_pread_lines(disk_handle *disk, unsigned char *buffer, u32 count, u64 offset, bool read_ahead) {
  disk_cache *cache = cache_of(disk);
  disk_handle *inner = cache->inner;

  for (int index = 0; index <= CACHE_LINES; index++) {
    const cache_line *line = candidate(cache, index);
    if (!line_holds(line, offset))
      continue;
    const u32 skip = static_cast<u32>(offset - line->offset);
    u32 avail = line->size - skip;
    if (line->holed) {
      // The line's zeros for unreadable sectors are no data: it serves the
      // bytes before them, and a read of one finds it known below.
      const u64 bad = first_unreadable(cache, offset, count < avail ? count : avail);
      if (bad == offset)
        break;
      if (bad != UINT64_MAX)
        avail = static_cast<u32>(bad - offset);
    }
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
  // through a line it would only cost a copy, and a line that large. When
  // it fails, what its retry read is kept aside for the reads around its
  // bad sectors that follow.
  if (count > CACHE_LINE_MIN_CAPACITY) {
    int r = delivered(inner->pread(inner, buffer, count, offset), count);
    const bool at_end = r >= 0 && offset + static_cast<u32>(r) >= inner->real_size;
    if (r == static_cast<int>(count) || at_end) {
      cache->failures = 0;
    } else {
      cache->failures++;
      const retry_result retry = retry_request(disk, buffer, count, offset, r > 0 ? static_cast<u32>(r) : 0);
      cache_line *kept = &cache->retried;
      if (kept->capacity < retry.held) {
        free(kept->buffer);
        kept->buffer = static_cast<unsigned char *>(alloc_or_die(retry.held));
        kept->capacity = retry.held;
      }
      if (retry.held != 0)
        memcpy(kept->buffer, buffer, retry.held);
      kept->offset = offset;
      kept->size = retry.held;
      kept->holed = retry.unreadable;
      r = retry_answer(retry);
    }
    const u32 good = r > 0 ? static_cast<u32>(r) : 0;
    memset(buffer + good, 0, count - good);
    return r;
  }

  // Read-ahead stops at the end of the disk, and before a sector known to
  // be unreadable.
  u32 n = count;
  if (read_ahead && count < cache->line_size && offset < inner->real_size) {
    const u64 room = inner->real_size - offset;
    n = room < cache->line_size ? static_cast<u32>(room) : cache->line_size;
    if (n < count)
      n = count;
    const u64 stop = first_unreadable(cache, offset, n);
    if (stop != UINT64_MAX)
      n = static_cast<u32>(stop - offset);
  }
  cache->newest = (cache->newest + 1) % CACHE_LINES;
  cache_line *line = &cache->lines[cache->newest];
  const int r = fill_line(disk, line, n, offset);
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
  memset(&cache->retried, 0, sizeof(cache->retried));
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

u32 cache_set_read_ahead(disk_handle *disk, u32 line_size) {
  disk_handle *below = disk_cache_below(disk);
  if (below == nullptr)
    return 0;
  disk_cache *cache = cache_of(below);
  const u32 before = cache->line_size;
  cache->line_size = line_size;
  // Lines grown for longer read-ahead are given back.
  const u32 keep = line_size > CACHE_LINE_MIN_CAPACITY ? line_size : CACHE_LINE_MIN_CAPACITY;
  for (cache_line &line : cache->lines) {
    if (line.capacity > keep) {
      free(line.buffer);
      line = cache_line{};
    }
  }
  return before;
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
  // What lies past the end of the disk is its end: the disk is not asked.
  const u64 end = cache->inner->real_size;
  if (end != 0 && offset >= end) {
    memset(buffer, 0, count);
    return 0;
  }
  return cache_pread_lines(disk, static_cast<unsigned char *>(buffer), count, offset, cache->failures == 0);
}

const void *cache_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_cache *cache = cache_of(disk);
  for (int index = 0; index <= CACHE_LINES; index++) {
    const cache_line *line = candidate(cache, index);
    if (!line_holds(line, offset))
      continue;
    // A range ending exactly at the line's end is copied, not pointed to.
    const u32 skip = static_cast<u32>(offset - line->offset);
    if (count < line->size - skip && (!line->holed || first_unreadable(cache, offset, count) == UINT64_MAX))
      return line->buffer + skip;
  }
  if (cache_pread(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

int cache_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_cache *cache = cache_of(disk);
  for (int index = 0; index <= CACHE_LINES; index++) {
    cache_line &line = *candidate(cache, index);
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
  if (count != 0)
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
  free(cache->retried.buffer);
  if (!cache->borrowed)
    free(inner);
  delete cache->unreadable;
  free(cache);
  disk->private_data = nullptr;
  return 0;
}
