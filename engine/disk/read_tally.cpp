// Read tally over a disk.
#include "engine/disk/read_tally.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "engine/disk/cache.h"
#include "engine/disk/redirect.h"
#include "engine/disk/wrapper.h"

namespace {

// Private data of a tally record; when a cache was borrowed, `inner` points at that cache rather
// than at the wrapped disk, so every read goes through a cache that remembers unreadable sectors.
struct read_tally {
  disk_handle *inner;
  disk_handle *own_cache;  // made when `inner` had no cache below it; null otherwise
  u64 offset;              // the range counted
  u64 length;
  // Atomic, so increments from reads made on more than one thread are not lost.
  std::atomic<u64> failed_reads{0};  // its own requests that delivered less than they could
};

read_tally *tally_of(disk_handle *disk) { return static_cast<read_tally *>(disk->private_data); }

// A request that delivered less than the part of it before the disk's end
// failed; running into the end is no failure.
void count_failed(disk_handle *disk, u32 count, u64 offset, s64 delivered) {
  // A real_size of 0 means the end is unknown, and the whole request counts: with end 1000, offset
  // 900 and count 200, wanted is 100, so delivering 100 is no failure; an offset at or past the
  // end gives wanted 0 and never counts.
  const u64 end = tally_of(disk)->inner->real_size;
  const u64 wanted = end == 0 ? count : offset >= end ? 0 : std::min<u64>(count, end - offset);
  if (wanted > 0 && (delivered < 0 || static_cast<u64>(delivered) < wanted))
    tally_of(disk)->failed_reads++;
}

int tally_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  // A missing pread is treated as a failed read of the whole request.
  const int got = inner->pread != nullptr ? inner->pread(inner, buffer, count, offset) : -1;
  // Only replies that are short or negative reach count_failed, which then discounts the part past
  // the disk's end.
  if (got < 0 || static_cast<u32>(got) < count)
    count_failed(disk, count, offset, got);
  return got;
}

const void *tally_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  const void *data = inner->read_fast != nullptr ? inner->read_fast(inner, buffer, count, offset) : nullptr;
  if (data == nullptr) {
    // Of a request running past the disk's end, only the part before it
    // can fail.
    const u64 end = inner->real_size;
    // A null from read_fast may only mean the request crossed the end, so the part before the end
    // is read again with pread and that result decides. With end 1000, offset 900 and count 200,
    // 100 bytes at 900 are read. Any other null counts as -1.
    const bool past = end != 0 && offset < end && count > end - offset && inner->pread != nullptr;
    count_failed(disk, count, offset, past ? inner->pread(inner, buffer, static_cast<u32>(end - offset), offset) : -1);
  }
  return data;
}

int tally_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  // Marks the wrapper record, even when the inner disk cannot write.
  disk->write_used = 1;
  return inner->pwrite != nullptr ? inner->pwrite(inner, buffer, count, offset) : -1;
}

int tally_flush(disk_handle *disk) {
  disk_handle *inner = tally_of(disk)->inner;
  // A disk without flush counts as flushed.
  return inner->flush != nullptr ? inner->flush(inner) : 0;
}

const char *tally_description(disk_handle *disk) { return wrapper_text(disk, tally_of(disk)->inner, false); }

const char *tally_short_description(disk_handle *disk) { return wrapper_text(disk, tally_of(disk)->inner, true); }

int tally_close(disk_handle *disk) {
  read_tally *tally = tally_of(disk);
  // Only the borrowed cache belongs to the tally; `inner` and the wrapper record itself are the
  // caller's to free.
  if (tally->own_cache != nullptr) {
    tally->own_cache->close(tally->own_cache);
    free(tally->own_cache);
  }
  delete tally;
  // Cleared so that tally_below and read_tally_inner no longer treat this record as a tally.
  disk->private_data = nullptr;
  return 0;
}

// The tally `disk` is, or lies below redirections; null when there is none.
read_tally *tally_below(disk_handle *disk) {
  // Wrappers are recognised by their pread function. The walk passes through at most 8 redirection
  // records, and any other kind of record ends it with null.
  for (int depth = 0; disk != nullptr && depth < 8; depth++) {
    if (disk->pread == tally_pread && disk->private_data != nullptr)
      return tally_of(disk);
    if (disk->pread != redir_pread || disk->private_data == nullptr)
      return nullptr;
    disk = static_cast<redir_state *>(disk->private_data)->inner;
  }
  return nullptr;
}

}  // namespace

disk_handle *read_tally_wrap(disk_handle *inner, u64 offset, u64 length) {
  if (inner == nullptr)
    return nullptr;
  // Allocated with malloc because the caller frees it with free(); the tally is made with new and
  // deleted by tally_close.
  auto *wrapper = static_cast<disk_handle *>(malloc(sizeof(disk_handle)));
  if (wrapper == nullptr)
    return nullptr;
  auto *tally = new read_tally;
  tally->own_cache = disk_cache_below(inner) == nullptr ? disk_cache_borrow(inner, 0) : nullptr;
  tally->inner = tally->own_cache != nullptr ? tally->own_cache : inner;
  tally->offset = offset;
  tally->length = length;
  static const wrapper_ops ops = {.description = tally_description,
                                  .short_description = tally_short_description,
                                  .read_fast = tally_read_fast,
                                  .pread = tally_pread,
                                  .pwrite = tally_pwrite,
                                  .flush = tally_flush,
                                  .close = tally_close};
  wrapper_stand_in(wrapper, inner, tally, ops);
  return wrapper;
}

disk_handle *read_tally_inner(disk_handle *disk) {
  return disk != nullptr && disk->pread == tally_pread && disk->private_data != nullptr ? tally_of(disk)->inner
                                                                                         : nullptr;
}

u64 read_tally_unread_sectors(disk_handle *disk) {
  read_tally *tally = tally_below(disk);
  if (tally == nullptr)
    return 0;
  disk_handle *cache = disk_cache_below(tally->inner);
  if (cache == nullptr)
    return 0;
  // A length of 0 stands for the whole disk; disk_known_unread_sectors then clips it to what lies
  // after `offset`.
  const u64 length = tally->length != 0 ? tally->length : cache->real_size;
  return disk_known_unread_sectors(cache, tally->offset, length);
}

u64 read_tally_failed_reads(disk_handle *disk) {
  read_tally *tally = tally_below(disk);
  return tally != nullptr ? tally->failed_reads.load() : 0;
}

u64 disk_known_unread_sectors(disk_handle *disk, u64 offset, u64 length) {
  disk_handle *cache = disk_cache_below(disk);
  if (cache == nullptr || offset >= cache->real_size)
    return 0;
  // What lies past the end of the disk is its end, never unread.
  const u64 room = cache->real_size - offset;
  // With real_size 1000, offset 800 and length 500, room is 200, so only bytes 800 to 999 are
  // counted.
  return cache_unreadable_sectors(cache, offset, length < room ? length : room);
}
