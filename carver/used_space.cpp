// Used-space removal for free-space carving: reads the allocation information
// of a FAT12/16/32 (the FAT), exFAT (the allocation bitmap) or NTFS ($Bitmap)
// volume and cuts every allocated cluster out of the carver's search space,
// one deletion per run of consecutive clusters. Where the map cannot be read,
// its other copy and then the live files tell, as the volume's own check
// rebuilds it; a cluster no source tells stays in the space, unknown. Each
// remover returns the cluster size, which the carver takes as its block
// size.
#include "carver/used_space.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_table.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"

namespace {

// Consecutive allocated clusters collected so far; deleted from the space
// when the next allocated cluster does not follow on, and once at the end.
struct used_run {
  search_range *head;
  bool started;
  u64 start;
  u64 end;
};

void run_flush(used_run *run) {
  if (run->started)
    search_space_delete(run->head, run->start, run->end);
  run->started = false;
}

void run_add(used_run *run, u64 start, u64 length) {
  const u64 end = start + length - 1;
  if (run->started && start == run->end + 1) {
    run->end = end;
    return;
  }
  run_flush(run);
  run->started = true;
  run->start = start;
  run->end = end;
}

// Bits of one FAT entry.
u32 fat_entry_bits(u32 kind) { return kind == UP_FAT12 ? 12 : kind == UP_FAT16 ? 16 : 32; }

// The copies of the table after the first, where a sector of it cannot be
// read, and what none of them answers for.
struct fat_copies {
  u64 fat_size;  // sectors of one copy
  u32 count;     // copies on the volume
  bool *unknown;  // set when a cluster's state no source tells; may be null
  // Where no copy holds a sector, the live files of the volume at the
  // partition's start tell its clusters' state (fat_live_cluster_state).
  bool ask_live_files;
};

// A FAT reader on the volume, opened when the live files are first asked,
// and the guess at where the live files cut short go on.
struct live_files_reader {
  dir_data reader;
  bool tried = false;
  bool open = false;
  std::vector<fat_cut_chain> cut;  // by last cluster
  size_t next_cut = 0;
  u64 guess_at = 0;    // the next cluster the current guess takes
  u64 guess_left = 0;  // clusters it still takes
};

// The state of a cluster whose table entry no copy holds: 1 in use, 0 free,
// -1 unknown.
int live_files_state(live_files_reader *live, disk_handle *disk, const partition_rec *partition, u64 cluster) {
  if (!live->tried) {
    live->tried = true;
    memset(&live->reader, 0, sizeof(live->reader));
    live->open = dir_partition_fat_init(disk, partition, &live->reader, 0) == 0;
    if (live->open)
      live->cut = fat_live_cut_chains(disk, partition, &live->reader);
  }
  if (!live->open || cluster > 0xFFFFFFFFULL)
    return -1;
  return fat_live_cluster_state(disk, partition, &live->reader, static_cast<u32>(cluster));
}

// Whether `cluster`, whose state no source tells, goes on a live file cut
// short at a link no copy holds. The table gives each file the next free
// cluster, so a file that was written whole goes on right after the
// cluster where its chain is cut, for the clusters its size still needs.
// The guess is asked in cluster order and ends at the first cluster some
// source tells (another file's, or free) or that a deleted entry names as
// its first: past there the file was written in pieces, and where it goes
// on stays unknown.
bool goes_on_cut_chain(live_files_reader *live, disk_handle *disk, const partition_rec *partition, u64 cluster) {
  if (!live->open)
    return false;
  if (live->guess_left == 0 || live->guess_at != cluster) {
    live->guess_left = 0;
    while (live->next_cut < live->cut.size() && live->cut[live->next_cut].last < cluster) {
      const fat_cut_chain &c = live->cut[live->next_cut++];
      if (static_cast<u64>(c.last) + 1 == cluster) {
        live->guess_at = cluster;
        live->guess_left = c.missing;
      }
    }
  }
  if (live->guess_left == 0 || fat_deleted_entry_starts(disk, partition, &live->reader, static_cast<u32>(cluster))) {
    live->guess_left = 0;
    return false;
  }
  live->guess_at++;
  live->guess_left--;
  return true;
}

void fat_remove_used_space_kind(u32 kind, const char *name, disk_handle *disk, const partition_rec *partition,
                                search_range *head, u32 fat_start, u32 cluster_count, u64 data_start,
                                u32 sectors_per_cluster, u32 sector_size, const fat_copies &copies) {
  log_message(LVL_INFO, "%s\n", name);
  if (!image_disk_sector_size_ok(sector_size) || sectors_per_cluster == 0)
    return;
  const u64 part_sectors = partition->part_size / sector_size;
  // The reserved sectors, the FATs and a fixed root directory hold no file
  // data; cutting them also leaves the free space starting on the cluster
  // grid, from which the carver takes its block offset.
  const u64 area_sectors = data_start < part_sectors ? data_start : part_sectors;
  if (area_sectors > 0)
    search_space_delete(head, partition->part_offset, partition->part_offset + area_sectors * sector_size - 1);
  // Clusters past the partition's end are not in the space: walking them
  // would only read the FAT for nothing.
  u64 last = 0;
  if (data_start < part_sectors) {
    const u64 fitting = (part_sectors - data_start) / sectors_per_cluster;
    last = (cluster_count < fitting ? cluster_count : fitting) + 1;
  }
  const u64 cluster_bytes = static_cast<u64>(sectors_per_cluster) * sector_size;
  // A FAT12 entry can straddle two sectors, so two are read at a time.
  const u32 read_sectors = kind == UP_FAT12 ? 2 : 1;
  const u32 read_bytes = read_sectors * sector_size;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(read_bytes));
  u64 loaded = ~0ULL;
  bool loaded_unknown = false;
  bool some_unknown = false;
  live_files_reader live;
  used_run run = {head, false, 0, 0};
  for (u64 i = 2; i <= last; i++) {
    const u64 at = kind == UP_FAT12 ? i + i / 2 : i * (fat_entry_bits(kind) / 8);
    const u64 fat_sector = at / sector_size;
    if (fat_sector != loaded) {
      // Where a sector of the first copy cannot be read, the same sector of
      // the next copy answers. For one that no copy gives, the live files
      // tell, never the entries of the sector read before.
      loaded_unknown = true;
      for (u32 copy = 0; copy < (copies.count != 0 ? copies.count : 1) && loaded_unknown; copy++) {
        const u64 sector = fat_start + copy * copies.fat_size + fat_sector;
        loaded_unknown = disk_read_at(disk, buffer, read_bytes, partition->part_offset + sector * sector_size) !=
                         read_status::ok;
      }
      if (loaded_unknown) {
        memset(buffer, 0, read_bytes);
        log_message(LVL_ERROR, "No copy of FAT sector %llu can be read; the live files tell its clusters' state\n",
                    static_cast<unsigned long long>(fat_sector));
      }
      loaded = fat_sector;
    }
    bool in_use;
    if (loaded_unknown) {
      // A cluster no live file is known to hold is free only when the live
      // tree was read whole; else it stays in the space, unknown.
      const int state = copies.ask_live_files ? live_files_state(&live, disk, partition, i) : -1;
      in_use = state == 1 || (state < 0 && goes_on_cut_chain(&live, disk, partition, i));
      some_unknown = some_unknown || (state < 0 && !in_use);
    } else {
      const u32 byte = static_cast<u32>(at % sector_size);
      u32 entry;
      if (kind == UP_FAT12) {
        const u16 word = get_le16(buffer + byte);
        entry = (i & 1) != 0 ? word >> 4 : word & 0x0FFF;
      } else if (kind == UP_FAT16) {
        entry = get_le16(buffer + byte);
      } else {
        entry = get_le32(buffer + byte) & 0x0FFFFFFF;
      }
      in_use = entry != 0;
    }
    if (in_use)
      run_add(&run, partition->part_offset + (data_start + sectors_per_cluster * (i - 2)) * sector_size,
              cluster_bytes);
  }
  run_flush(&run);
  free(buffer);
  if (live.open)
    live.reader.close(&live.reader);
  if (some_unknown) {
    log_message(LVL_ERROR, "FAT: clusters whose state no source tells stay in the space.\n");
    if (copies.unknown != nullptr)
      *copies.unknown = true;
  }
}


}  // namespace

void fat12_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size) {
  fat_remove_used_space_kind(UP_FAT12, "fat12_remove_used_space", disk, partition, head, fat_start, cluster_count,
                             data_start, sectors_per_cluster, sector_size, {0, 1, nullptr, false});
}

void fat16_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size) {
  fat_remove_used_space_kind(UP_FAT16, "fat16_remove_used_space", disk, partition, head, fat_start, cluster_count,
                             data_start, sectors_per_cluster, sector_size, {0, 1, nullptr, false});
}

void fat32_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, u32 fat_start,
                             u32 cluster_count, u64 data_start, u32 sectors_per_cluster, u32 sector_size) {
  fat_remove_used_space_kind(UP_FAT32, "fat32_remove_used_space", disk, partition, head, fat_start, cluster_count,
                             data_start, sectors_per_cluster, sector_size, {0, 1, nullptr, false});
}

u32 fat_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, bool *unknown) {
  const u32 disk_sector = disk->sector_size;
  if (disk_sector < 512 || disk_sector > 65536)
    return 0;
  u8 *boot = static_cast<u8 *>(alloc_or_die(3 * disk_sector));
  if (partition_read_at(disk, partition, boot, 3 * disk_sector, 0) != read_status::ok) {
    free(boot);
    return 0;
  }
  const u32 sector_size = get_le16(boot + 11);
  const u32 sectors_per_cluster = boot[13];
  const u32 reserved = get_le16(boot + 14);
  const u32 fat_count = boot[16];
  const u32 root_entries = get_le16(boot + 17);
  const u64 total = get_le16(boot + 19) != 0 ? get_le16(boot + 19) : get_le32(boot + 32);
  const u64 fat_size = get_le16(boot + 22) != 0 ? get_le16(boot + 22) : get_le32(boot + 36);
  free(boot);
  if (!image_disk_sector_size_ok(sector_size) || sectors_per_cluster == 0)
    return 0;
  const u64 root_sectors = (static_cast<u64>(root_entries) * 32 + sector_size - 1) / sector_size;
  const u64 data_start = reserved + fat_size * fat_count + root_sectors;
  u64 cluster_count = total > data_start ? (total - data_start) / sectors_per_cluster : 0;
  // Clusters 2 to cluster_count + 1 must have entries inside one FAT.
  const u32 kind = partition->upart_type;
  if (kind == UP_FAT12 || kind == UP_FAT16 || kind == UP_FAT32) {
    const u64 entries = fat_size * sector_size * 8 / fat_entry_bits(kind);
    const u64 usable = entries > 2 ? entries - 2 : 0;
    if (cluster_count > usable)
      cluster_count = usable;
  }
  if (cluster_count > 0xFFFFFFFEULL)
    cluster_count = 0xFFFFFFFEULL;
  const u32 count = static_cast<u32>(cluster_count);
  const fat_copies copies = {fat_size, fat_count, unknown, true};
  switch (kind) {
    case UP_FAT12:
      fat_remove_used_space_kind(UP_FAT12, "fat12_remove_used_space", disk, partition, head, reserved, count,
                                 data_start, sectors_per_cluster, sector_size, copies);
      break;
    case UP_FAT16:
      fat_remove_used_space_kind(UP_FAT16, "fat16_remove_used_space", disk, partition, head, reserved, count,
                                 data_start, sectors_per_cluster, sector_size, copies);
      break;
    case UP_FAT32:
      fat_remove_used_space_kind(UP_FAT32, "fat32_remove_used_space", disk, partition, head, reserved, count,
                                 data_start, sectors_per_cluster, sector_size, copies);
      break;
    default:
      break;
  }
  return sector_size * sectors_per_cluster;
}

u32 exfat_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, bool *unknown) {
  u8 boot[512];
  if (partition_read_at(disk, partition, boot, sizeof(boot), 0) != read_status::ok) {
    log_message(LVL_ERROR, "Can't read exFAT boot sector.\n");
    return 0;
  }
  // exfat_cluster_offset refuses shifts the format does not allow.
  if (exfat_cluster_offset(boot, 2) == EXFAT_BAD_OFFSET) {
    log_message(LVL_ERROR, "exFAT: bad sector or cluster size.\n");
    return 0;
  }
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  if (dir_partition_exfat_init(disk, partition, &reader, 0) != 0)
    return 0;
  log_message(LVL_INFO, "exfat_remove_used_space\n");
  const u32 cluster_size = 1U << (boot[108] + boot[109]);
  // Each cluster's state comes from the allocation bitmap, or where that
  // cannot be read, from the live files; one no source tells stays in the
  // space. A volume of which nothing is known gives 0, as one without a map.
  const u32 last = exfat_last_cluster(&reader);
  bool any_known = false;
  bool some_unknown = false;
  used_run run = {head, false, 0, 0};
  for (u64 i = 2; i <= last; i++) {
    const int state = exfat_cluster_in_use(disk, partition, &reader, static_cast<u32>(i));
    any_known = any_known || state >= 0;
    some_unknown = some_unknown || state < 0;
    if (state == 1)
      run_add(&run, partition->part_offset + exfat_cluster_offset(boot, static_cast<u32>(i)), cluster_size);
  }
  reader.close(&reader);
  if (!any_known) {
    log_message(LVL_ERROR, "exFAT: Can't tell any cluster's state.\n");
    return 0;
  }
  run_flush(&run);
  if (some_unknown) {
    log_message(LVL_ERROR, "exFAT: clusters whose state no source tells stay in the space.\n");
    if (unknown != nullptr)
      *unknown = true;
  }
  return cluster_size;
}

u32 ntfs_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, bool *unknown) {
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  if (dir_partition_ntfs_init(disk, partition, &reader, 0) != 0) {
    if (partition->scheme != nullptr)
      log_partition_size(disk, partition);
    log_message(LVL_ERROR, "Can't open filesystem. Filesystem seems damaged.\n");
    return 0;
  }
  log_message(LVL_INFO, "ntfs_remove_used_space\n");
  u8 *boot = static_cast<u8 *>(alloc_or_die(512));
  const bool boot_read = partition_read_at(disk, partition, boot, 512, 0) == read_status::ok;
  // Above 128 the field holds a negative power of two: 0xF8 is 256 sectors.
  const u32 spc_field = boot[13];
  const u32 sectors_per_cluster = spc_field <= 128 ? spc_field : spc_field >= 240 ? 1U << (256 - spc_field) : 0;
  const u32 cluster_size = get_le16(boot + 11) * sectors_per_cluster;
  const u64 total_sectors = get_le64(boot + 40);
  free(boot);
  if (!boot_read || cluster_size == 0) {
    reader.close(&reader);
    return 0;
  }
  u64 cluster_count = total_sectors / sectors_per_cluster;
  // Clusters past the partition's end are not in the space.
  if (cluster_count > partition->part_size / cluster_size)
    cluster_count = partition->part_size / cluster_size;

  // Each cluster's state comes from $Bitmap, or where that cannot be read
  // or cannot be the volume's, from the runs of the MFT records in use; one
  // no source tells stays in the space. A volume of which nothing is known
  // gives 0, as one without a map.
  ntfs_volume *volume = ntfs_reader_volume(&reader);
  bool any_known = false;
  bool some_unknown = false;
  used_run run = {head, false, 0, 0};
  for (u64 i = 0; volume != nullptr && i < cluster_count; i++) {
    const cluster_census state = ntfs_cluster_census(volume, i, 1);
    any_known = any_known || state.unknown == 0;
    some_unknown = some_unknown || state.unknown != 0;
    if (state.in_use != 0)
      run_add(&run, partition->part_offset + i * cluster_size, cluster_size);
  }
  // Where only the volume's own records could not be read, the clusters no
  // source tells are free or hold its own data: no file of the user's is
  // carved with them.
  const bool files_unknown = some_unknown && ntfs_unknown_may_hold_files(volume);
  reader.close(&reader);
  if (!any_known) {
    log_message(LVL_ERROR, "Couldn't tell the state of any cluster\n");
    return 0;
  }
  run_flush(&run);
  if (some_unknown) {
    log_message(LVL_ERROR, "Clusters whose state no source tells stay in the space%s\n",
                files_unknown ? "" : "; only the volume's own records could not be read");
    if (unknown != nullptr && files_unknown)
      *unknown = true;
  }
  return cluster_size;
}

bool has_free_space_map(const partition_rec *partition) {
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
    case UP_EXFAT:
    case UP_NTFS:
      return true;
    default:
      return false;
  }
}

u32 remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head, bool *unknown) {
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
      return fat_remove_used_space(disk, partition, head, unknown);
    case UP_EXFAT:
      return exfat_remove_used_space(disk, partition, head, unknown);
    case UP_NTFS:
      return ntfs_remove_used_space(disk, partition, head, unknown);
    default:
      return 0;
  }
}
