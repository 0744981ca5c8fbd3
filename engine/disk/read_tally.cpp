// Read tally over a disk.
#include "engine/disk/read_tally.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "engine/disk/redirect.h"
#include "engine/disk/wrapper.h"

namespace {

// Sectors of one failed read tried again one by one.
constexpr u64 PROBE_LIMIT = 4096;

struct read_tally {
  disk_handle *inner;
  std::mutex lock;  // the carving pass reads from a thread of its own
  std::unordered_set<u64> unread;
};

read_tally *tally_of(disk_handle *disk) { return static_cast<read_tally *>(disk->private_data); }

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
  if (got < 0 || static_cast<u32>(got) < count)
    note_unread(disk, count, offset, got < 0 ? 0 : static_cast<u32>(got));
  return got;
}

const void *tally_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = tally_of(disk)->inner;
  const void *data = inner->read_fast != nullptr ? inner->read_fast(inner, buffer, count, offset) : nullptr;
  if (data == nullptr)
    note_unread(disk, count, offset, 0);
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

disk_handle *read_tally_wrap(disk_handle *inner) {
  if (inner == nullptr)
    return nullptr;
  auto *tally = new read_tally;
  tally->inner = inner;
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

u64 read_tally_unread_sectors(disk_handle *disk) {
  // A redirection made over the tally keeps it as its inner disk.
  for (int depth = 0; disk != nullptr && depth < 8; depth++) {
    if (disk->pread == tally_pread) {
      read_tally *tally = tally_of(disk);
      std::lock_guard<std::mutex> guard(tally->lock);
      return tally->unread.size();
    }
    disk = disk->pread == redir_pread && disk->private_data != nullptr
               ? static_cast<redir_state *>(disk->private_data)->inner
               : nullptr;
  }
  return 0;
}
