// The bounded reader: checks a request, then reads it with the disk's pread.
#include "engine/disk/read_at.h"

read_status disk_read_at(disk_handle *disk, void *buffer, u64 count, u64 offset) {
  if (disk == nullptr || disk->pread == nullptr || count > READ_AT_MAX || offset > ~0ULL - count)
    return read_status::refused;
  if (count == 0)
    return read_status::ok;
  const int got = disk->pread(disk, buffer, static_cast<u32>(count), offset);
  if (got < 0)
    return read_status::error;
  return static_cast<u64>(got) == count ? read_status::ok : read_status::short_read;
}

read_status partition_read_at(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count, u64 offset) {
  if (partition == nullptr || offset > ~0ULL - count || offset > ~0ULL - partition->part_offset)
    return read_status::refused;
  if (partition->part_size != 0 && (offset > partition->part_size || count > partition->part_size - offset))
    return read_status::refused;
  return disk_read_at(disk, buffer, count, partition->part_offset + offset);
}

read_status partition_read_sectors(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count,
                                   u64 sector) {
  const u64 unit = disk != nullptr ? disk->sector_size : 0;
  if (unit == 0 || sector > ~0ULL / unit || count > READ_AT_MAX / unit)
    return read_status::refused;
  return partition_read_at(disk, partition, buffer, count * unit, sector * unit);
}
