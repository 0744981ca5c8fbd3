// Readers (and one writer) of the file allocation table of a FAT12, FAT16 or
// FAT32 partition, straight from the disk.
#include "engine/fs/fat_table.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"

namespace {

// Where an entry lies: the FAT sector that holds it (relative to the
// partition), how many sectors to read (two for FAT12, whose entries can
// straddle a sector boundary) and its byte position in what is read.
struct entry_place {
  u64 sector;
  u32 sectors;
  u32 byte;
};

bool locate_entry(u32 kind, u32 sector_size, u32 fat_start, u32 cluster, entry_place *place) {
  switch (kind) {
    case UP_FAT12: {
      // A FAT12 entry starts at 1.5 bytes per cluster. Example: cluster 5 is at byte 7 and cluster
      // 4 at byte 6, and two sectors are read so that the 16-bit word at the last byte of a sector
      // is whole.
      const u64 b = static_cast<u64>(cluster) + cluster / 2;
      place->sector = fat_start + b / sector_size;
      place->sectors = 2;
      place->byte = static_cast<u32>(b % sector_size);
      return true;
    }
    case UP_FAT16:
      place->sector = fat_start + static_cast<u64>(cluster / (sector_size / 2));
      place->sectors = 1;
      place->byte = 2 * (cluster % (sector_size / 2));
      return true;
    case UP_FAT32:
      place->sector = fat_start + static_cast<u64>(cluster / (sector_size / 4));
      place->sectors = 1;
      place->byte = 4 * (cluster % (sector_size / 4));
      return true;
    default:
      return false;
  }
}

// Walks the FAT32 entries of clusters 2 to cluster_count + 1 in order, one
// sector at a time, calling `visit` until it returns true. -1 on a read
// error, 1 when `visit` stopped the walk, 0 at the end.
template <typename Visit>
int walk_fat32(disk_handle *disk, const partition_rec *partition, u32 fat_start, u32 cluster_count, Visit visit) {
  // Sector size comes from the disk, and each FAT sector holds ss / 4 entries.
  const u32 ss = disk->sector_size;
  const u32 per_sector = ss / 4;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(ss));
  int result = 0;
  const u64 last = static_cast<u64>(cluster_count) + 1;
  for (u64 i = 2; i <= last; i++) {
    // A FAT sector is read when the walk starts and each time i enters a new sector. Cluster 2
    // lies in the first sector, at entry 2.
    if (i == 2 || i % per_sector == 0) {
      if (partition_read_sectors(disk, partition, buffer, 1, fat_start + i / per_sector) != read_status::ok) {
        result = -1;
        break;
      }
    }
    // The top four bits are dropped, so callers compare bare cluster numbers.
    const u32 entry = get_le32(buffer + 4 * (i % per_sector)) & 0x0FFFFFFF;
    if (visit(static_cast<u32>(i), entry)) {
      result = 1;
      break;
    }
  }
  free(buffer);
  return result;
}

}  // namespace

// Returns the 12-, 16- or 28-bit entry of cluster. On an unknown kind, a bad sector size or a read
// error it returns 0, the same value as a free entry.
u32 get_next_cluster(disk_handle *disk, const partition_rec *partition, u32 kind, u32 fat_start, u32 cluster) {
  const u32 ss = disk->sector_size;
  entry_place place;
  if (!image_disk_sector_size_ok(ss) || !locate_entry(kind, ss, fat_start, cluster, &place)) {
    log_message(LVL_CRITICAL, "fat.c get_next_cluster unknown fat type\n");
    return 0;
  }
  u8 *buffer = static_cast<u8 *>(alloc_or_die(2 * ss));
  // value stays 0 if the read fails.
  u32 value = 0;
  if (partition_read_sectors(disk, partition, buffer, place.sectors, place.sector) != read_status::ok) {
    log_message(LVL_ERROR, "get_next_cluster read error\n");
  } else if (kind == UP_FAT12) {
    const u16 word = get_le16(buffer + place.byte);
    value = (cluster & 1) != 0 ? word >> 4 : word & 0x0FFF;
  } else if (kind == UP_FAT16) {
    value = get_le16(buffer + place.byte);
  } else {
    value = get_le32(buffer + place.byte) & 0x0FFFFFFF;
  }
  free(buffer);
  return value;
}

int set_next_cluster(disk_handle *disk, const partition_rec *partition, u32 kind, u32 fat_start, u32 cluster,
                     u32 value) {
  const u32 ss = disk->sector_size;
  entry_place place;
  if (!image_disk_sector_size_ok(ss) || !locate_entry(kind, ss, fat_start, cluster, &place)) {
    log_message(LVL_CRITICAL, "fat.c set_next_cluster unknown fat type\n");
    return 1;
  }
  u8 *buffer = static_cast<u8 *>(alloc_or_die(2 * ss));
  if (partition_read_sectors(disk, partition, buffer, place.sectors, place.sector) != read_status::ok) {
    log_message(LVL_ERROR, "set_next_cluster read error\n");
    free(buffer);
    return 1;
  }
  u8 *entry = buffer + place.byte;
  if (kind == UP_FAT12) {
    u16 word = get_le16(entry);
    // Read-modify-write: an odd cluster keeps the low nibble of its word, which belongs to the
    // previous entry, and an even cluster keeps the high nibble.
    if ((cluster & 1) != 0)
      word = static_cast<u16>((word & 0x000F) | (value << 4));
    else
      word = static_cast<u16>((word & 0xF000) | (value & 0x0FFF));
    put_le16(entry, word);
  } else if (kind == UP_FAT16) {
    put_le16(entry, static_cast<u16>(value));
  } else {
    put_le32(entry, value);
  }
  int result = 0;
  // The one or two sectors read are written back whole, at the same partition-relative position.
  if (!partition_write_at(disk, partition, buffer, static_cast<u64>(place.sectors) * ss, place.sector * ss)) {
    log_message(LVL_ERROR, "Write error: set_next_cluster write error\n");
    result = 1;
  }
  free(buffer);
  return result;
}

// Returns the first cluster in 2 .. cluster_count + 1 whose FAT32 entry links to cluster, or 0
// when none does or a read fails.
u32 fat32_get_prev_cluster(disk_handle *disk, const partition_rec *partition, u32 fat_start, u32 cluster,
                           u32 cluster_count) {
  if (!image_disk_sector_size_ok(disk->sector_size))
    return 0;
  u32 found = 0;
  const int r = walk_fat32(disk, partition, fat_start, cluster_count, [&](u32 i, u32 entry) {
    if (entry != cluster)
      return false;
    found = i;
    return true;
  });
  if (r < 0) {
    log_message(LVL_ERROR, "fat32_get_prev_cluster error\n");
    return 0;
  }
  return found;
}

// Counts entries equal to 0 and records the first such cluster. The walk never stops early because
// visit always returns false.
int fat32_free_info(disk_handle *disk, const partition_rec *partition, u32 fat_start, u32 cluster_count, u32 *next_free,
                    u32 *free_count) {
  *next_free = 0;
  *free_count = 0;
  if (!image_disk_sector_size_ok(disk->sector_size))
    return 1;
  const int r = walk_fat32(disk, partition, fat_start, cluster_count, [&](u32 i, u32 entry) {
    if (entry == 0) {
      if (*free_count == 0)
        *next_free = i;
      (*free_count)++;
    }
    return false;
  });
  if (r < 0) {
    log_message(LVL_ERROR, "fat32_free_info read error\n");
    *next_free = 0xFFFFFFFF;
    *free_count = 0xFFFFFFFF;
    return 1;
  }
  log_message(LVL_INFO, "next_free %u, free_count %u\n", *next_free, *free_count);
  return 0;
}

// Compares the first copy with the one that follows it directly, over at most their first 1,000
// sectors. Returns 1 at the first differing piece or read failure.
int comp_FAT(disk_handle *disk, const partition_rec *partition, u64 fat_length, u64 fat_start, u32 sector_size) {
  const u32 ss = sector_size;
  // Sector numbers of at most 2^52 keep every byte offset below 2^64.
  if (!image_disk_sector_size_ok(ss) || fat_start > ~0ULL - fat_length || fat_start + fat_length > (1ULL << 52))
    return 1;
  constexpr u32 PIECE = 16;
  u8 *first = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(PIECE) * ss));
  u8 *second = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(PIECE) * ss));
  const u64 total = fat_length < 1000 ? fat_length : 1000;
  int result = 0;
  for (u64 done = 0; done < total;) {
    // Works in pieces of at most 16 sectors. Example: fat_length 9 is a single 9-sector piece, and
    // 1000 sectors are 62 pieces of 16 plus one of 8.
    const u32 n = total - done < PIECE ? static_cast<u32>(total - done) : PIECE;
    const u64 bytes = static_cast<u64>(n) * ss;
    if (partition_read_at(disk, partition, first, bytes, (fat_start + done) * ss) != read_status::ok) {
      log_message(LVL_ERROR, "comp_FAT: can't read FAT1\n");
      result = 1;
      break;
    }
    // The second copy starts fat_length sectors after the first.
    if (partition_read_at(disk, partition, second, bytes, (fat_start + fat_length + done) * ss) != read_status::ok) {
      log_message(LVL_ERROR, "comp_FAT: can't read FAT2\n");
      result = 1;
      break;
    }
    if (memcmp(first, second, static_cast<size_t>(n) * ss) != 0) {
      log_message(LVL_ERROR, "FAT differs, FAT sectors=%lu-%lu/%lu\n", static_cast<unsigned long>(done),
                  static_cast<unsigned long>(done + n), static_cast<unsigned long>(fat_length));
      result = 1;
      break;
    }
    done += n;
  }
  free(first);
  free(second);
  return result;
}
