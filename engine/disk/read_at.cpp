// The bounded reader and writer: checks a request, then passes it to the
// disk's pread or pwrite.
#include "engine/disk/read_at.h"

#include <cstring>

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
