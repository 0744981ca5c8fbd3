// The carving passes' disk reader: clamped to the end of the run's bytes, a
// failed read read around the sectors the cache found unreadable, those
// left as zeros; and the block window of the main pass over it.
#include "carver/read_area.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/disk/read_at.h"

// The run's view: the read cache that records what could not be read, and
// the end of the run's bytes.
struct unread_ranges {
  disk_handle *cache;      // the cache below the run's disk; null when none could be made
  disk_handle *own_cache;  // made over a disk without one; null otherwise
  disk_handle *disk;       // what the run reads through
  u64 end;                 // past the run's last byte
};

unread_ranges *unread_ranges_new(disk_handle *disk, u64 offset, u64 length) {
  unread_ranges *ranges = new unread_ranges;
  ranges->own_cache = disk_cache_below(disk) == nullptr ? disk_cache_borrow(disk, 0) : nullptr;
  ranges->disk = ranges->own_cache != nullptr ? ranges->own_cache : disk;
  ranges->cache = disk_cache_below(ranges->disk);
  ranges->end = length != 0 && offset <= UINT64_MAX - length ? offset + length : UINT64_MAX;
  return ranges;
}

void unread_ranges_free(unread_ranges *ranges) {
  if (ranges == nullptr)
    return;
  if (ranges->own_cache != nullptr) {
    ranges->own_cache->close(ranges->own_cache);
    free(ranges->own_cache);
  }
  delete ranges;
}

disk_handle *unread_ranges_disk(const unread_ranges *ranges) { return ranges->disk; }

bool unread_ranges_touch(const unread_ranges *ranges, u64 start, u64 end) {
  if (ranges == nullptr || end < start)
    return false;
  const u64 count = end - start < UINT64_MAX ? end - start + 1 : UINT64_MAX;
  return cache_next_unreadable(ranges->cache, start, count) != UINT64_MAX;
}

// The disk is asked through disk_read_readable rather than disk_read_at:
// the request is already clamped to the end here, and a failed read is not
// refused but read around the sectors the cache found unreadable.
bool read_disk_area(disk_handle *disk, u8 *buffer, u32 count, u64 offset, const unread_ranges *unread) {
  u64 end = disk->real_size;
  if (unread != nullptr && unread->end < end)
    end = unread->end;
  u32 wanted = 0;
  if (offset < end)
    wanted = end - offset < count ? static_cast<u32>(end - offset) : count;
  memset(buffer + wanted, 0, count - wanted);
  if (wanted == 0)
    return true;
  std::vector<unread_piece> pieces;
  disk_read_readable(disk, buffer, wanted, offset, &pieces);
  for (const unread_piece &piece : pieces)
    log_message(LVL_ERROR, "read_disk_area: cannot read %u bytes at %llu\n", piece.length,
                static_cast<unsigned long long>(piece.offset));
  return pieces.empty();
}

namespace {

// The window's areas and the kept bytes are large and walked through once
// per pass: made of huge pages where the system allows, they cost a few
// page faults instead of thousands, and the header look-up's reads of
// every block miss the address cache far less (those misses were most of
// its time). Freed with free().
constexpr size_t HUGE_PAGE = size_t{2} << 20;

size_t area_rounded(size_t size) { return (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

u8 *area_alloc(size_t size) {
  if (size < HUGE_PAGE)
    return static_cast<u8 *>(alloc_or_die(size));
  const size_t rounded = area_rounded(size);
  void *area = nullptr;
  if (posix_memalign(&area, HUGE_PAGE, rounded) != 0)
    return static_cast<u8 *>(alloc_or_die(size));
  madvise(area, rounded, MADV_HUGEPAGE);
  return static_cast<u8 *>(area);
}

}  // namespace

// Pieces as they were read, one after another from the start of one buffer
// of `capacity` bytes; by disk offset, none overlapping another.
struct held_bytes {
  struct piece {
    u64 at;  // in `bytes`
    u32 length;
  };
  u64 capacity = 0;
  u8 *bytes = nullptr;  // made at the first piece
  u64 size = 0;
  u64 end = 0;  // past the last byte kept
  std::map<u64, piece> pieces;
  // Disk bytes [first, second) that the pass read whole and found to be
  // zeros, or to be bytes the run looks at for nothing (held_bytes_pass_over),
  // in chunks of ZERO_CHUNK bytes, none touching another: the main pass
  // takes them as zeros and does not read them again.
  std::map<u64, u64> zeros;
  bool (*may_start)(void *, const u8 *, u32) = nullptr;
  void *context = nullptr;
  u32 reach = 0;
  // The bytes up to `keep_until` lie within `reach` of a chunk that may
  // start something; `noted_end` is where the last noted read ended.
  u64 keep_until = 0;
  u64 noted_end = ~0ULL;
};

held_bytes *held_bytes_new(u64 capacity) {
  held_bytes *held = new held_bytes;
  held->capacity = capacity;
  return held;
}

void held_bytes_free(held_bytes *held) {
  if (held == nullptr)
    return;
  free(held->bytes);
  delete held;
}

u64 held_bytes_size(const held_bytes *held) { return held != nullptr ? held->size : 0; }

u64 held_bytes_room(const held_bytes *held) { return held != nullptr ? held->capacity - held->size : 0; }

void held_bytes_pass_over(held_bytes *held, bool (*may_start)(void *context, const u8 *chunk, u32 size),
                          void *context, u32 reach) {
  if (held == nullptr)
    return;
  held->may_start = may_start;
  held->context = context;
  held->reach = reach;
}

namespace {

// The block-size pass keeps what follows the pieces already kept, until the
// buffer is full: it reads forward, and the main pass starts where it
// started.
void held_bytes_keep(held_bytes *held, const u8 *bytes, u32 count, u64 offset) {
  if (offset + count <= held->end || held->size >= held->capacity)
    return;
  const u64 skip = offset < held->end ? held->end - offset : 0;
  const u64 room = held->capacity - held->size;
  const u32 take = static_cast<u32>(count - skip < room ? count - skip : room);
  if (held->bytes == nullptr)
    held->bytes = area_alloc(static_cast<size_t>(held->capacity));
  memcpy(held->bytes + held->size, bytes + skip, take);
  held->pieces.emplace(offset + skip, held_bytes::piece{held->size, take});
  held->size += take;
  held->end = offset + skip + take;
}

// Zeros are noted by sector (the passes read whole sectors, from any
// sector on), in at most ZERO_RANGES ranges: past that, a volume of
// scattered data is read again where it is not noted, rather than its
// notes growing with the disk.
enum : u32 { ZERO_CHUNK = 512, ZERO_RANGES = 65536 };

bool all_zero(const u8 *bytes, u32 count) {
  return count == 0 || (bytes[0] == 0 && memcmp(bytes, bytes + 1, count - 1) == 0);
}

// Notes [start, end) as zeros, joined with the ranges it meets.
void held_zeros_add(held_bytes *held, u64 start, u64 end) {
  bool joined = false;
  auto next = held->zeros.upper_bound(start);
  if (next != held->zeros.begin()) {
    const auto before = std::prev(next);
    if (before->second >= start) {
      start = before->first;
      end = std::max(end, before->second);
      held->zeros.erase(before);
      joined = true;
    }
  }
  next = held->zeros.lower_bound(start);
  while (next != held->zeros.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = held->zeros.erase(next);
    joined = true;
  }
  if (joined || held->zeros.size() < ZERO_RANGES)
    held->zeros.emplace(start, end);
}

// The end of the bytes the run's checks may read from a block at `offset`.
u64 within_reach(const held_bytes *held, u64 offset) {
  return offset > UINT64_MAX - held->reach ? UINT64_MAX : offset + held->reach;
}

// Notes the chunks of zeros among `count` bytes read whole at `offset`,
// and those the run passes over.
void held_zeros_note(held_bytes *held, const u8 *bytes, u32 count, u64 offset) {
  if (count < ZERO_CHUNK || offset > UINT64_MAX - count - ZERO_CHUNK)
    return;
  const u64 end = offset + count;
  // What came before a read that does not follow the last one is not
  // known: a chunk there may start something that reaches into this read.
  if (held->may_start != nullptr && offset != held->noted_end)
    held->keep_until = std::max(held->keep_until, within_reach(held, offset));
  // A chunk cut by the end of the read is not looked at: the next read
  // does not follow on.
  held->noted_end = end % ZERO_CHUNK == 0 ? end : ~0ULL;
  u64 at = offset % ZERO_CHUNK == 0 ? offset : offset - offset % ZERO_CHUNK + ZERO_CHUNK;
  u64 run = 0;
  bool in_run = false;
  for (; at + ZERO_CHUNK <= end; at += ZERO_CHUNK) {
    const u8 *chunk = bytes + (at - offset);
    bool zero = all_zero(chunk, ZERO_CHUNK);
    if (!zero && held->may_start != nullptr) {
      if (held->may_start(held->context, chunk, ZERO_CHUNK))
        held->keep_until = std::max(held->keep_until, within_reach(held, at));
      zero = at >= held->keep_until;
    }
    if (zero && !in_run)
      run = at;
    else if (!zero && in_run)
      held_zeros_add(held, run, at);
    in_run = zero;
  }
  if (in_run)
    held_zeros_add(held, run, at);
}

// The end of the noted zeros that hold `offset`, or 0 when none do; in
// `next_start`, where the next noted zeros after `offset` begin (~0: none).
u64 held_zeros_at(const held_bytes *held, u64 offset, u64 *next_start) {
  auto next = held->zeros.upper_bound(offset);
  *next_start = next != held->zeros.end() ? next->first : UINT64_MAX;
  if (next == held->zeros.begin())
    return 0;
  const auto range = std::prev(next);
  return offset < range->second ? range->second : 0;
}

// read_disk_area, with the bytes `held` has taken from there, and zeros
// where it read zeros.
void read_held(disk_handle *disk, const held_bytes *held, u8 *buffer, u32 count, u64 offset,
               const unread_ranges *unread) {
  while (count > 0) {
    auto next = held->pieces.upper_bound(offset);
    u32 n = count;
    if (next != held->pieces.begin()) {
      const auto piece = std::prev(next);
      const u64 piece_end = piece->first + piece->second.length;
      if (offset < piece_end) {
        n = piece_end - offset < count ? static_cast<u32>(piece_end - offset) : count;
        memcpy(buffer, held->bytes + piece->second.at + (offset - piece->first), n);
        buffer += n;
        offset += n;
        count -= n;
        continue;
      }
    }
    u64 zeros_next = UINT64_MAX;
    const u64 zeros_end = held_zeros_at(held, offset, &zeros_next);
    if (zeros_end != 0) {
      n = zeros_end - offset < count ? static_cast<u32>(zeros_end - offset) : count;
      if (next != held->pieces.end() && next->first - offset < n)
        n = static_cast<u32>(next->first - offset);
      memset(buffer, 0, n);
      buffer += n;
      offset += n;
      count -= n;
      continue;
    }
    if (next != held->pieces.end() && next->first - offset < n)
      n = static_cast<u32>(next->first - offset);
    if (zeros_next - offset < n)
      n = static_cast<u32>(zeros_next - offset);
    read_disk_area(disk, buffer, n, offset, unread);
    buffer += n;
    offset += n;
    count -= n;
  }
}

// The window's one way to the disk. What it read is kept, or held, like
// any other bytes where a sector could not be read: the zeros there stand
// for sectors the read cache knows, which the run judges its files
// against, and a second read would only ask the disk again for the rest.
void window_disk_read(const block_window *w, u8 *buffer, u32 count, u64 offset) {
  if (w->held == nullptr) {
    read_disk_area(w->disk, buffer, count, offset, w->noted);
  } else if (!w->keeping) {
    read_held(w->disk, w->held, buffer, count, offset, w->noted);
  } else {
    // Only bytes read whole are noted as zeros: zeros standing for a sector
    // that could not be read are left for the main pass's own read.
    if (read_disk_area(w->disk, buffer, count, offset, w->noted))
      held_zeros_note(w->held, buffer, count, offset);
    held_bytes_keep(w->held, buffer, count, offset);
  }
}

// The length of the run of disk bytes from `offset` on that the frame holds
// unchanged, 0 when it does not hold the byte at `offset`; then `next` is
// where the next such run starts after `offset` (or ~0).
u64 frame_run(const block_frame *f, u32 blocksize, u64 offset, u64 *next) {
  *next = ~0ULL;
  if (f->buffer == nullptr || offset >= f->high || f->low >= f->high)
    return 0;
  bool held = offset >= f->low;
  if (!held)
    *next = f->low;
  u64 end = f->high;
  for (u32 i = 0; i < f->altered_count; i++) {
    const u64 altered = f->altered[i];
    if (altered <= offset && offset < altered + blocksize) {
      held = false;
      if (altered + blocksize < f->high && altered + blocksize < *next)
        *next = altered + blocksize;
    } else if (altered > offset && altered < end) {
      end = altered;
    }
  }
  return held ? end - offset : 0;
}

// Reads disk bytes [offset, offset + count) into one of the window's areas,
// taking what its other areas hold unchanged from there, so that a pass
// walking on from an earlier area into bytes a later one read does not read
// them again. The reader looks at the other areas under `frames_lock`, as
// the pass may change them while it reads; the bytes it copies from there
// are ones the pass leaves alone until the reader has stopped.
void area_fill(const block_window *w, u8 *buffer, u32 count, u64 offset, std::mutex *disk_lock,
               std::mutex *frames_lock) {
  while (count > 0) {
    u64 next = offset + count;
    const u8 *from = nullptr;
    u32 n = 0;
    std::unique_lock<std::mutex> frames;
    if (frames_lock != nullptr)
      frames = std::unique_lock<std::mutex>(*frames_lock);
    for (const block_frame &f : w->others) {
      u64 f_next;
      const u64 run = frame_run(&f, w->blocksize, offset, &f_next);
      if (run > 0) {
        n = run < count ? static_cast<u32>(run) : count;
        from = f.buffer + (offset - f.base);
        break;
      }
      if (f_next < next)
        next = f_next;
    }
    if (frames_lock != nullptr)
      frames.unlock();
    if (from != nullptr) {
      memcpy(buffer, from, n);
    } else {
      n = static_cast<u32>(next - offset);
      std::unique_lock<std::mutex> reading;
      if (disk_lock != nullptr)
        reading = std::unique_lock<std::mutex>(*disk_lock);
      window_disk_read(w, buffer, n, offset);
    }
    buffer += n;
    offset += n;
    count -= n;
  }
}

}  // namespace

// The read-ahead thread of a block window. It reads the disk bytes from
// `filled` up to `target` into the buffer of one of the window's areas at
// `fill_at`, a piece at a time; the pass takes what is read by moving that
// area's `high` up to `filled`. While the reader has work, the buffer from
// `filled` on is the reader's; the pass changes that buffer's layout only
// after stopping it (reader_stop), and gives it work again from its own
// `high`. The pass changes the window's other areas under `lock` while the
// reader runs.
struct window_reader {
  // Its disk and kept bytes, which do not change while it reads, and its
  // areas, whose records the pass changes only under `lock` meanwhile.
  const block_window *window = nullptr;
  std::mutex lock;               // guards the fields below
  std::condition_variable work;  // the reader waits for work or the end
  std::condition_variable done;  // the pass waits for a piece
  std::mutex disk_lock;          // one read of the disk at a time
  std::atomic<u64> filled{0};    // also read without the lock, by a pass waiting for it
  u64 target = 0;
  u8 *fill_at = nullptr;
  bool busy = false;
  bool quit = false;
  bool spin = true;  // the pass's last wait was short: it spins first
  std::thread thread;
  std::thread populate;  // faults the areas' pages in ahead of their first use
};

namespace {

// Reads ahead in steps of this much at least, so that a pass walking on
// after a jump does not read block by block.
enum : u32 { WINDOW_READ_STEP = 131072 };
// The reader's reads, and the most it reads ahead of the pass's need: a
// jump elsewhere waits for one piece at most and throws away at most this
// lead.
constexpr u32 READER_PIECE = 262144;
constexpr u32 READER_MAX_LEAD = 6291456;
// The reader starts once the pass walked on this far since it last jumped:
// shorter walks, the most after a jump back, are read in the pass's own
// thread as they go, without waiting on the reader or reading ahead for
// nothing.
enum : u32 { READER_START = 1048576 };
// A pass that waits for the piece the reader is reading from memory (tens
// of microseconds) spins this long before it sleeps: being put to sleep and
// woken again costs about as much as the wait itself. From a disk a piece
// takes longer, and the pass sleeps at once until a wait is short again.
constexpr auto READER_SPIN = std::chrono::microseconds(200);

static_assert(WINDOW_FRAMES >= 2, "a jump needs an area to go on in");

// Position of disk offset `offset` in the buffer; offsets below `base` wrap
// and come out above the buffer's size.
u64 window_position(const block_window *w, u64 offset) { return offset - w->base; }

void reader_loop(window_reader *r) {
  std::unique_lock<std::mutex> hold(r->lock);
  for (;;) {
    r->work.wait(hold, [r] { return r->quit || r->filled < r->target; });
    if (r->quit)
      return;
    const u64 offset = r->filled;
    const u32 count = r->target - offset < READER_PIECE ? static_cast<u32>(r->target - offset) : READER_PIECE;
    u8 *at = r->fill_at;
    r->busy = true;
    hold.unlock();
    area_fill(r->window, at, count, offset, &r->disk_lock, &r->lock);
    hold.lock();
    r->busy = false;
    r->filled += count;
    r->fill_at += count;
    r->done.notify_all();
  }
}

// Whether the reader runs in an area other than the one the pass is in.
bool reader_away(const block_window *w) {
  return w->reader != nullptr && !w->reader_idle && w->reading_in != w->buffer;
}

// The area the running reader fills.
block_frame *reader_frame(block_window *w) {
  if (w->reading_in == w->buffer)
    return w;
  for (block_frame &f : w->others)
    if (f.buffer == w->reading_in)
      return &f;
  return nullptr;  // not reached: the reader's area is one of them
}

// Takes what the reader read so far into its area; under the reader's lock.
void reader_take(block_window *w, window_reader *r) {
  reader_frame(w)->high = r->filled;
}

// Stops the reader after the piece it is reading and takes what it read:
// its whole area is the pass's until the next read-ahead.
void reader_stop(block_window *w) {
  window_reader *r = w->reader;
  if (r == nullptr || w->reader_idle)
    return;
  std::unique_lock<std::mutex> hold(r->lock);
  r->target = r->filled;
  r->done.wait(hold, [r] { return !r->busy; });
  reader_take(w, r);
  w->reader_idle = true;
}

// Takes what a reader running in another area read so far into that area,
// so that the pass sees all it holds.
void reader_sync(block_window *w) {
  if (!reader_away(w))
    return;
  std::lock_guard<std::mutex> hold(w->reader->lock);
  reader_take(w, w->reader);
}

// Waits until the reader has read up to `need`, under the reader's lock.
void wait_filled(window_reader *r, std::unique_lock<std::mutex> &hold, u64 need) {
  if (r->filled >= need)
    return;
  const auto until = std::chrono::steady_clock::now() + READER_SPIN;
  if (r->spin) {
    hold.unlock();
    for (u32 spins = 1; r->filled.load(std::memory_order_acquire) < need; spins++) {
      __builtin_ia32_pause();
      if (spins % 64 == 0 && std::chrono::steady_clock::now() > until)
        break;
    }
    hold.lock();
  }
  if (r->filled >= need)
    return;
  r->done.wait(hold, [r, need] { return r->filled >= need; });
  r->spin = std::chrono::steady_clock::now() <= until;
}

// Whether the running reader, in the window's own area, was asked to read
// past `offset`.
bool reader_reaches(const block_window *w, u64 offset) {
  return w->reader != nullptr && !w->reader_idle && w->reading_in == w->buffer && offset >= w->low &&
         offset < w->requested;
}

// Waits until the reader in the window's own area has read up to `need`,
// and takes what it read.
void reader_wait(block_window *w, u64 need) {
  window_reader *r = w->reader;
  std::unique_lock<std::mutex> hold(r->lock);
  wait_filled(r, hold, need);
  reader_take(w, r);
}

// How far ahead of the pass's need the reader reads: as far as the pass
// walked on since it jumped, within bounds.
u64 reader_lead(const block_window *w, u64 need) {
  const u64 walked = need - w->walk_from;
  return walked < READER_MAX_LEAD ? walked : READER_MAX_LEAD;
}

// The reader's share of window_read_ahead: asks it to read on as far as
// its lead, and waits until the look-up window at `need` is read.
void reader_read_ahead(block_window *w, u64 need) {
  window_reader *r = w->reader;
  const u64 room_end = w->base + w->size;
  std::unique_lock<std::mutex> hold(r->lock);
  if (w->reader_idle) {
    // The pass changed the buffer: the reader goes on from what it holds.
    r->filled = w->high;
    r->target = w->high;
    r->fill_at = w->buffer + window_position(w, w->high);
    w->reader_idle = false;
    w->reading_in = w->buffer;
  }
  u64 end = need + reader_lead(w, need);
  if (end > room_end)
    end = room_end;
  if (end > r->target) {
    r->target = end;
    r->work.notify_one();
  }
  w->requested = r->target;
  wait_filled(r, hold, need);
  reader_take(w, r);
}

// Reads the disk's bytes [offset, offset + count) into their place in the
// window's area, in the pass's thread.
void window_fill(block_window *w, u64 offset, u32 count) {
  area_fill(w, w->buffer + window_position(w, offset), count, offset,
            w->reader != nullptr ? &w->reader->disk_lock : nullptr, nullptr);
}

// Reads on at the end of what the window holds so that the look-up window
// of the block at `offset` is complete; the caller made sure it fits.
void window_read_ahead(block_window *w, u64 offset) {
  const u64 need = offset + w->lookahead;
  if (reader_away(w)) {
    if (w->high >= need)
      return;
    // The pass reads on here: the reader leaves the area it was in.
    reader_stop(w);
  }
  if (w->reader != nullptr && (!w->reader_idle || need - w->walk_from >= READER_START)) {
    // The reader is asked again only when what is held runs short or half
    // its lead is used up, so that it reads in large pieces and is woken
    // seldom.
    if (w->high >= need && !w->reader_idle &&
        (w->requested >= need + reader_lead(w, need) / 2 || w->requested == w->base + w->size))
      return;
    reader_read_ahead(w, need);
    return;
  }
  if (w->high >= need)
    return;
  const u64 room_end = w->base + w->size;
  u64 end = w->high + WINDOW_READ_STEP > need ? w->high + WINDOW_READ_STEP : need;
  if (end > room_end)
    end = room_end;
  window_fill(w, w->high, static_cast<u32>(end - w->high));
  w->high = end;
}

bool lookahead_fits(const block_window *w, u64 offset) { return window_position(w, offset) <= w->size - w->lookahead; }

// Whether disk bytes [offset, offset + count) are in the frame's buffer
// unchanged.
bool frame_holds(const block_frame *f, u32 blocksize, u64 offset, u64 count) {
  if (f->buffer == nullptr || offset < f->low || offset > f->high || count > f->high - offset)
    return false;
  for (u32 i = 0; i < f->altered_count; i++)
    if (f->altered[i] < offset + count && offset < f->altered[i] + blocksize)
      return false;
  return true;
}

// Where one of the window's areas holds disk bytes [offset, offset + count)
// unchanged, or null.
const u8 *window_bytes(const block_window *w, u64 offset, u64 count) {
  if (frame_holds(w, w->blocksize, offset, count))
    return w->buffer + window_position(w, offset);
  for (const block_frame &f : w->others)
    if (frame_holds(&f, w->blocksize, offset, count))
      return f.buffer + (offset - f.base);
  return nullptr;
}

// Whether the frame holds the block at `offset` with room for its previous
// block before it.
bool frame_holds_block(const block_frame *f, u32 blocksize, u64 offset) {
  return f->buffer != nullptr && offset >= f->low && offset < f->high && offset - f->base >= blocksize;
}

// The window goes on in its other area `i`; the area it leaves becomes the
// one used last. A reader still running goes on in its own area, which the
// window goes on in again when `i` is that area.
void switch_frame(block_window *w, u32 i) {
  std::unique_lock<std::mutex> hold;
  if (w->reader != nullptr && !w->reader_idle)
    hold = std::unique_lock<std::mutex>(w->reader->lock);
  const block_frame left = *w;
  static_cast<block_frame &>(*w) = w->others[i];
  for (; i > 0; i--)
    w->others[i] = w->others[i - 1];
  w->others[0] = left;
  if (hold.owns_lock() && w->reading_in == w->buffer) {
    reader_take(w, w->reader);
    w->requested = w->reader->target;
  }
}

// Whether a running reader may read on in its own area while the window
// goes on in its other area `i` at `offset`: back in the reader's own area,
// when the reader is to read the block's look-up window; elsewhere, when
// the area holds the look-up window already (the pass reads nothing there),
// holds none of the bytes the reader is still to read (which it may copy
// from there while the pass changes them).
bool reader_may_go_on(block_window *w, u32 i, u64 offset) {
  window_reader *r = w->reader;
  if (r == nullptr || w->reader_idle)
    return false;
  const block_frame *f = &w->others[i];
  const u64 need = offset + w->lookahead;
  if (offset - f->base > w->size - w->lookahead)
    return false;
  std::lock_guard<std::mutex> hold(r->lock);
  if (f->buffer == w->reading_in)
    return need <= r->target;
  if (f->high < need)
    return false;
  return f->high <= r->filled || f->low >= r->target;
}

// Notes that the block at `offset` of [low, high) no longer holds the
// disk's bytes; past the room for such notes, the window holds only what
// follows it.
void mark_altered(block_window *w, u64 offset) {
  for (u32 i = 0; i < w->altered_count; i++)
    if (w->altered[i] == offset)
      return;
  if (w->altered_count < sizeof(w->altered) / sizeof(w->altered[0])) {
    w->altered[w->altered_count++] = offset;
    return;
  }
  w->low = offset + w->blocksize;
  w->altered_count = 0;
}

// Reads again the altered blocks at or after `offset`, which the pass is
// about to walk over.
void repair_from(block_window *w, u64 offset) {
  u32 kept = 0;
  for (u32 i = 0; i < w->altered_count; i++) {
    const u64 at = w->altered[i];
    if (at + w->blocksize > offset)
      window_fill(w, at, w->blocksize);
    else
      w->altered[kept++] = at;
  }
  w->altered_count = kept;
}

}  // namespace

void block_window_init(block_window *w, disk_handle *disk, u32 blocksize, u32 lookahead, u32 capacity) {
  if (capacity < 2 * lookahead)
    capacity = 2 * lookahead;
  w->disk = disk;
  w->blocksize = blocksize;
  w->lookahead = lookahead;
  w->size = blocksize + capacity;
  for (block_frame &f : w->others) {
    f.buffer = nullptr;
    f.base = 0;
    f.low = 0;
    f.high = 0;
    f.altered_count = 0;
  }
  w->buffer = area_alloc(w->size);
  w->scratch = static_cast<u8 *>(alloc_or_die(blocksize));
  w->base = 0;
  w->low = 0;
  w->high = 0;
  w->altered_count = 0;
  w->reader = nullptr;
  w->held = nullptr;
  w->noted = nullptr;
  w->keeping = false;
  w->reader_idle = true;
  w->reading_in = nullptr;
  w->requested = 0;
  w->walk_from = 0;
}

void block_window_keep(block_window *w, held_bytes *held) {
  w->held = held;
  w->keeping = true;
}

void block_window_take(block_window *w, held_bytes *held) {
  w->held = held;
  w->keeping = false;
}

void block_window_note_unread(block_window *w, unread_ranges *unread) {
  w->noted = unread;
  if (unread != nullptr)
    w->disk = unread->disk;
}

bool block_window_start_reader(block_window *w) {
  if (w->reader != nullptr)
    return true;
  window_reader *r = new window_reader;
  r->window = w;
  try {
    r->thread = std::thread(reader_loop, r);
  } catch (const std::system_error &) {
    delete r;
    return false;
  }
  w->reader = r;
  w->reader_idle = true;
  // The areas are made now and their pages faulted in by a thread of their
  // own, so that neither the reader nor the pass waits at a first write to
  // fresh memory, which the system clears first. Only the pages are mapped:
  // what the areas hold is not touched.
  std::vector<u8 *> areas{w->buffer};
  for (block_frame &f : w->others) {
    if (f.buffer == nullptr)
      f.buffer = area_alloc(w->size);
    areas.push_back(f.buffer);
  }
  if (w->size >= HUGE_PAGE) {
    const size_t size = area_rounded(w->size);
    try {
      r->populate = std::thread([areas, size] {
        for (u8 *area : areas)
          madvise(area, size, MADV_POPULATE_WRITE);
      });
    } catch (const std::system_error &) {
      // The pages are faulted in at their first use then.
    }
  }
  return true;
}

void block_window_read(block_window *w, u8 *buffer, u32 count, u64 offset) {
  if (w->reader == nullptr) {
    window_disk_read(w, buffer, count, offset);
    return;
  }
  std::lock_guard<std::mutex> reading(w->reader->disk_lock);
  window_disk_read(w, buffer, count, offset);
}

void block_window_fetch(block_window *w, u8 *buffer, u32 count, u64 offset) {
  // [low, high) only moves in the pass's thread, and the reader fills only
  // past high.
  if (const u8 *held = window_bytes(w, offset, count)) {
    memcpy(buffer, held, count);
    return;
  }
  block_window_read(w, buffer, count, offset);
}

void block_window_free(block_window *w) {
  if (w->reader != nullptr) {
    {
      std::lock_guard<std::mutex> hold(w->reader->lock);
      w->reader->quit = true;
    }
    w->reader->work.notify_one();
    w->reader->thread.join();
    if (w->reader->populate.joinable())
      w->reader->populate.join();
    delete w->reader;
    w->reader = nullptr;
  }
  free(w->buffer);
  for (block_frame &f : w->others) {
    free(f.buffer);
    f.buffer = nullptr;
  }
  free(w->scratch);
  w->buffer = nullptr;
  w->scratch = nullptr;
}

u8 *block_window_step(block_window *w, const u8 *current, u64 offset) {
  const u64 position = window_position(w, offset);
  if (offset < w->low || offset > w->high || position < w->blocksize || !lookahead_fits(w, offset) ||
      current + w->blocksize != w->buffer + position)
    return nullptr;
  window_read_ahead(w, offset);
  return w->buffer + position;
}

u8 *block_window_move(block_window *w, const u8 *previous, u64 offset, bool zero_previous) {
  const u32 blocksize = w->blocksize;
  // The previous block may lie anywhere in the buffer, also where bytes are
  // about to move: it waits aside.
  const bool copy_previous = previous != nullptr && !zero_previous;
  if (copy_previous && previous != w->scratch)
    memcpy(w->scratch, previous, blocksize);
  bool held = frame_holds_block(w, blocksize, offset);
  if (!held && reader_reaches(w, offset)) {
    // The reader is on its way there: it reads on while the pass waits.
    reader_wait(w, offset + 1);
    held = frame_holds_block(w, blocksize, offset);
  }
  if (!held) {
    reader_sync(w);
    u32 i = 0;
    while (i < WINDOW_FRAMES - 1 && !frame_holds_block(&w->others[i], blocksize, offset))
      i++;
    if (i == WINDOW_FRAMES - 1 || !reader_may_go_on(w, i, offset))
      reader_stop(w);
    if (i < WINDOW_FRAMES - 1) {
      // The pass comes back to what another area holds: it goes on there,
      // as though it had walked there from the area's first byte.
      switch_frame(w, i);
      w->walk_from = w->low;
      held = true;
    }
  }
  u64 position = window_position(w, offset);
  const bool fits = held && lookahead_fits(w, offset);
  if (!fits)
    reader_stop(w);
  if (held)
    repair_from(w, offset);
  // The previous block already in its place needs no copy.
  bool in_place = false;
  if (!held) {
    // Nothing of the block is held: the window starts again at it in the
    // area used longest ago, and what it held stays for a pass that comes
    // back.
    switch_frame(w, WINDOW_FRAMES - 2);
    if (w->buffer == nullptr)
      w->buffer = area_alloc(w->size);
    w->walk_from = offset;
    w->base = offset - blocksize;
    w->high = offset;
    position = blocksize;
    w->low = offset;
    w->altered_count = 0;
  } else if (!fits) {
    // The window goes on in the area used longest ago, with the bytes held
    // from the block on at its front; the area it leaves keeps what it
    // holds, so that a pass sent back to a header behind it finds the bytes
    // up to there without reading them again.
    const u8 *from = w->buffer + position;
    const u64 count = w->high - offset;
    switch_frame(w, WINDOW_FRAMES - 2);
    if (w->buffer == nullptr)
      w->buffer = area_alloc(w->size);
    memcpy(w->buffer + blocksize, from, static_cast<size_t>(count));
    w->base = offset - blocksize;
    position = blocksize;
    w->low = offset;
    w->high = offset + count;
    w->altered_count = 0;
  } else {
    in_place = copy_previous && previous == w->buffer + position - blocksize;
    // The bytes before the block stay held, but for the previous block's
    // place.
    if (!in_place && offset > w->low)
      mark_altered(w, offset - blocksize);
  }
  u8 *block = w->buffer + position;
  if (copy_previous && !in_place)
    memcpy(block - blocksize, w->scratch, blocksize);
  else if (!copy_previous)
    memset(block - blocksize, 0, blocksize);
  window_read_ahead(w, offset);
  return block;
}

u8 *block_window_move_after(block_window *w, u64 previous, u64 offset) {
  if (const u8 *held = window_bytes(w, previous, w->blocksize))
    return block_window_move(w, held, offset, false);
  block_window_read(w, w->scratch, w->blocksize, previous);
  return block_window_move(w, w->scratch, offset, false);
}

void block_window_changed(block_window *w, u64 offset) {
  if (offset + w->blocksize > w->low)
    w->low = offset + w->blocksize;
  u32 kept = 0;
  for (u32 i = 0; i < w->altered_count; i++)
    if (w->altered[i] >= w->low)
      w->altered[kept++] = w->altered[i];
  w->altered_count = kept;
  if (w->high < w->low) {
    reader_stop(w);
    w->high = w->low;
  }
}
