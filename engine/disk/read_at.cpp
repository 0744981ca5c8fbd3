// The bounded reader and writer: checks a request, then passes it to the
// disk's pread or pwrite.
#include "engine/disk/read_at.h"

#include <cstdlib>
#include <cstring>

#include "engine/disk/cache.h"

read_status disk_read_at(disk_handle *disk, void *buffer, u64 count, u64 offset, u64 *delivered) {
  *delivered = 0;
  if (disk == nullptr || disk->pread == nullptr || count > READ_AT_MAX || offset > ~0ULL - count)
    return read_status::refused;
  if (count == 0)
    return read_status::ok;
  const int got = disk->pread(disk, buffer, static_cast<u32>(count), offset);
  if (got < 0)
    return read_status::error;
  *delivered = static_cast<u64>(got) < count ? static_cast<u64>(got) : count;
  return *delivered == count ? read_status::ok : read_status::short_read;
}

read_status disk_read_at(disk_handle *disk, void *buffer, u64 count, u64 offset) {
  u64 delivered = 0;
  return disk_read_at(disk, buffer, count, offset, &delivered);
}

namespace {

void add_unread(std::vector<unread_piece> *unread, u64 offset, u32 length) {
  if (!unread->empty() && unread->back().offset + unread->back().length == offset)
    unread->back().length += length;
  else
    unread->push_back({offset, length});
}

// The rest of a failed read, from byte `pos` of the request on: the read
// cache `cache` below `reader` knows the sectors that failed and holds the
// others its retry read.
void read_around_unreadable(disk_handle *reader, disk_handle *cache, u8 *buffer, u32 pos, u32 wanted, u64 offset,
                            std::vector<unread_piece> *unread) {
  const u32 sector = reader->sector_size != 0 ? reader->sector_size : 512;
  while (pos < wanted) {
    const u64 at = offset + pos;
    const u64 bad = cache_next_unreadable(cache, at, wanted - pos);
    if (bad != at) {
      const u32 gap = bad == UINT64_MAX ? wanted - pos : static_cast<u32>(bad - at);
      const int got = reader->pread(reader, buffer + pos, gap, at);
      if (got > 0) {
        // A prefix ends where the cache met a sector it now knows.
        pos += static_cast<u32>(got) < gap ? static_cast<u32>(got) : gap;
        continue;
      }
      if (cache_next_unreadable(cache, at, 1) == at)
        continue;
    }
    // A known unreadable sector is still asked of the wrappers above the
    // cache, which answers it without the disk: a redirection may give its
    // bytes from elsewhere. A sector that delivered nothing for another
    // reason is unread too.
    const u32 piece = wanted - pos < sector - at % sector ? wanted - pos : static_cast<u32>(sector - at % sector);
    const int got = bad == at ? reader->pread(reader, buffer + pos, piece, at) : -1;
    if (got < 0 || static_cast<u32>(got) != piece) {
      memset(buffer + pos, 0, piece);
      add_unread(unread, at, piece);
    }
    pos += piece;
  }
}

// A request inside the partition (one without a size yet bounds only the
// arithmetic); on success `at` is its byte offset on the disk.
bool inside_partition(const partition_rec *partition, u64 count, u64 offset, u64 *at) {
  if (partition == nullptr || offset > ~0ULL - count || offset > ~0ULL - partition->part_offset)
    return false;
  if (partition->part_size != 0 && (offset > partition->part_size || count > partition->part_size - offset))
    return false;
  *at = partition->part_offset + offset;
  return true;
}

}  // namespace

read_status partition_read_at(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count, u64 offset) {
  u64 at = 0;
  if (!inside_partition(partition, count, offset, &at))
    return read_status::refused;
  return disk_read_at(disk, buffer, count, at);
}

read_status partition_read_sectors(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count,
                                   u64 sector) {
  const u64 unit = disk != nullptr ? disk->sector_size : 0;
  if (unit == 0 || sector > ~0ULL / unit || count > READ_AT_MAX / unit)
    return read_status::refused;
  return partition_read_at(disk, partition, buffer, count * unit, sector * unit);
}

bool disk_write_at(disk_handle *disk, const void *buffer, u64 count, u64 offset) {
  if (disk == nullptr || disk->pwrite == nullptr || count > READ_AT_MAX || offset > ~0ULL - count)
    return false;
  if (count == 0)
    return true;
  return disk->pwrite(disk, buffer, static_cast<u32>(count), offset) == static_cast<int>(count);
}

bool partition_write_at(disk_handle *disk, const partition_rec *partition, const void *buffer, u64 count, u64 offset) {
  u64 at = 0;
  return inside_partition(partition, count, offset, &at) && disk_write_at(disk, buffer, count, at);
}

bool partition_write_checked(disk_handle *disk, const partition_rec *partition, const void *buffer, u64 count,
                             u64 offset, void *scratch) {
  return partition_write_at(disk, partition, buffer, count, offset) && disk->flush(disk) == 0 &&
         partition_read_at(disk, partition, scratch, count, offset) == read_status::ok &&
         memcmp(scratch, buffer, count) == 0;
}

u32 disk_read_readable(disk_handle *disk, void *buffer, u32 count, u64 offset, std::vector<unread_piece> *unread) {
  u8 *bytes = static_cast<u8 *>(buffer);
  if (disk == nullptr || disk->pread == nullptr || count > READ_AT_MAX || offset > ~0ULL - count) {
    memset(bytes, 0, count);
    return 0;
  }
  const u32 wanted = offset >= disk->real_size             ? 0
                     : disk->real_size - offset < count ? static_cast<u32>(disk->real_size - offset)
                                                        : count;
  memset(bytes + wanted, 0, count - wanted);
  if (wanted == 0)
    return 0;
  // A disk without a cache below it is read through one of its own for the
  // call, from the first read on: the cache retries a failed read once.
  disk_handle *cache = disk_cache_below(disk);
  disk_handle *own = cache == nullptr ? disk_cache_borrow(disk, 0) : nullptr;
  disk_handle *reader = own != nullptr ? own : disk;
  const int got = reader->pread(reader, bytes, wanted, offset);
  if (got < 0 || static_cast<u32>(got) < wanted)
    read_around_unreadable(reader, own != nullptr ? own : cache, bytes, got > 0 ? static_cast<u32>(got) : 0, wanted,
                           offset, unread);
  if (own != nullptr) {
    own->close(own);
    free(own);
  }
  return wanted;
}
