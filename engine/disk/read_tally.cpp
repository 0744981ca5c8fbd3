// Read tally over a disk.
#include "engine/disk/read_tally.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/redirect.h"
#include "engine/disk/wrapper.h"

namespace {

// Sectors of one failed read tried again one by one.
constexpr u64 PROBE_LIMIT = 4096;

struct read_tally {
  disk_handle *inner;
  u64 offset;  // the range whose earlier failures count too
  u64 length;
  std::mutex lock;  // the carving pass reads from a thread of its own
  std::unordered_set<u64> unread;
  std::atomic<u64> failed_reads{0};
};

read_tally *tally_of(disk_handle *disk) { return static_cast<read_tally *>(disk->private_data); }

// A request that delivered less than the part of it before the disk's end
// failed; running into the end is no failure.
void count_failed(disk_handle *disk, u32 count, u64 offset, s64 delivered) {
  const u64 end = tally_of(disk)->inner->real_size;
  const u64 wanted = end == 0 ? count : offset >= end ? 0 : std::min<u64>(count, end - offset);
  if (wanted > 0 && (delivered < 0 || static_cast<u64>(delivered) < wanted))
    tally_of(disk)->failed_reads++;
}

// The sectors of [offset + delivered, offset + count) that cannot be read
// alone become unread: a failed read of many sectors is tried again sector
// by sector, so that one bad sector counts once, not with its neighbours.
void note_unread(disk_handle *disk, u32 count, u64 offset, u32 delivered) {
  const u32 sector = disk->sector_size != 0 ? disk->sector_size : 512;
  read_tally *tally = tally_of(disk);
  disk_handle *inner = tally->inner;
  const u64 first = (offset + delivered) / sector;
  const u64 end = (offset + count + sector - 1) / sector;
  std::vector<unsigned char> buffer(sector);
  std::vector<u64> unread;
  for (u64 s = first; s < end; s++) {
    // Past a bound every sector of the read counts, untried.
    const bool tried = s - first < PROBE_LIMIT && inner->pread != nullptr;
    if (!tried || inner->pread(inner, buffer.data(), sector, s * sector) != static_cast<int>(sector))
      unread.push_back(s);
  }
  std::lock_guard<std::mutex> guard(tally->lock);
  tally->unread.insert(unread.begin(), unread.end());
}

int tally_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  const int got = inner->pread != nullptr ? inner->pread(inner, buffer, count, offset) : -1;
  if (got < 0 || static_cast<u32>(got) < count) {
    count_failed(disk, count, offset, got);
    note_unread(disk, count, offset, got < 0 ? 0 : static_cast<u32>(got));
  }
  return got;
}

const void *tally_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  const void *data = inner->read_fast != nullptr ? inner->read_fast(inner, buffer, count, offset) : nullptr;
  if (data == nullptr) {
    // Of a request running past the disk's end, only the part before it
    // can fail.
    const u64 end = inner->real_size;
    const bool past = end != 0 && offset < end && count > end - offset && inner->pread != nullptr;
    count_failed(disk, count, offset, past ? inner->pread(inner, buffer, static_cast<u32>(end - offset), offset) : -1);
    note_unread(disk, count, offset, 0);
  }
  return data;
}

int tally_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  disk->write_used = 1;
  return inner->pwrite != nullptr ? inner->pwrite(inner, buffer, count, offset) : -1;
}

int tally_flush(disk_handle *disk) {
  disk_handle *inner = tally_of(disk)->inner;
  return inner->flush != nullptr ? inner->flush(inner) : 0;
}

const char *tally_description(disk_handle *disk) { return wrapper_text(disk, tally_of(disk)->inner, false); }

const char *tally_short_description(disk_handle *disk) { return wrapper_text(disk, tally_of(disk)->inner, true); }

int tally_close(disk_handle *disk) {
  delete tally_of(disk);
  disk->private_data = nullptr;
  return 0;
}

}  // namespace

disk_handle *read_tally_wrap(disk_handle *inner, u64 offset, u64 length) {
  if (inner == nullptr)
    return nullptr;
  auto *tally = new read_tally;
  tally->inner = inner;
  tally->offset = offset;
  tally->length = length;
  auto *wrapper = static_cast<disk_handle *>(malloc(sizeof(disk_handle)));
  if (wrapper == nullptr) {
    delete tally;
    return nullptr;
  }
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

namespace {

// The disk under the tally and redirection wrappers above it, down to the
// first record of another kind; null after too many.
disk_handle *unwrapped(disk_handle *disk, read_tally **tally) {
  for (int depth = 0; disk != nullptr && depth < 8; depth++) {
    if (disk->pread == tally_pread && disk->private_data != nullptr) {
      if (tally != nullptr && *tally == nullptr)
        *tally = tally_of(disk);
      disk = tally_of(disk)->inner;
    } else if (disk->pread == redir_pread && disk->private_data != nullptr) {
      disk = static_cast<redir_state *>(disk->private_data)->inner;
    } else {
      return disk;
    }
  }
  return nullptr;
}

}  // namespace

u64 read_tally_unread_sectors(disk_handle *disk) {
  read_tally *tally = nullptr;
  disk_handle *below = unwrapped(disk, &tally);
  if (tally == nullptr)
    return 0;
  std::lock_guard<std::mutex> guard(tally->lock);
  if (below == nullptr || tally->length == 0)
    return tally->unread.size();
  // The tally counts in the sectors of the disk it wraps.
  struct gathered {
    const std::unordered_set<u64> *own;
    u64 more;
  } counts = {&tally->unread, 0};
  cache_visit_unreadable(
      below, tally->offset, tally->length, below->sector_size != 0 ? below->sector_size : 512,
      [](u64 sector, void *context) {
        auto *c = static_cast<gathered *>(context);
        if (c->own->count(sector) == 0)
          c->more++;
      },
      &counts);
  return tally->unread.size() + counts.more;
}

u64 read_tally_failed_reads(disk_handle *disk) {
  read_tally *tally = nullptr;
  unwrapped(disk, &tally);
  return tally != nullptr ? tally->failed_reads.load() : 0;
}

u64 disk_known_unread_sectors(disk_handle *disk, u64 offset, u64 length) {
  return cache_unreadable_sectors(unwrapped(disk, nullptr), offset, length);
}
