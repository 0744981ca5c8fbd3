// FAT12/16/32 directory reader over the raw boot sector, FAT and directory
// entries, so that deleted entries can be listed and read too: the reader's
// state and geometry, opening and closing, and the listing of a folder.
#include "engine/fs/fat_dir_internal.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat.h"
#include "engine/fs/recogniser.h"

using namespace fat_dir_internal;

int fat_time_offset = 0;

namespace {

// The old folders' layout `n` (1 the first) of the boot sector's state;
// null when there is none.
fat_state *folder_layout_state(fat_state *boot, u32 n) {
  fat_state *st = boot;
  for (u32 i = 0; i < n && st != nullptr; i++)
    st = st->folders;
  return n == 0 ? nullptr : st;
}

}  // namespace

namespace fat_dir_internal {

// The state the reader reads with: the boot sector's, or the old folders'
// for a reader given their layout (DIR_FAT_FOLDER_LAYOUT, its number in
// DIR_FAT_LAYOUT_NUMBER).
fat_state *state_of(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != fat_read_dir || reader->fs_private == nullptr)
    return nullptr;
  fat_state *st = static_cast<fat_state *>(reader->fs_private);
  if ((reader->list_flags & DIR_FAT_FOLDER_LAYOUT) == 0)
    return st;
  return folder_layout_state(st, ((reader->list_flags & DIR_FAT_LAYOUT_NUMBER) >> DIR_FAT_LAYOUT_SHIFT) + 1);
}

// The state that numbers `inode`, and its cluster: the old folders' for an
// inode that carries the mark of their layout, whatever the reader reads
// with.
fat_state *state_of_inode(const dir_data *reader, u64 inode, u64 *cluster) {
  *cluster = inode & ~FAT_LAYOUT_MARKS;
  fat_state *st = state_of(reader);
  if (st == nullptr || (inode & FAT_LAYOUT_MARKS) == 0)
    return st;
  return folder_layout_state(static_cast<fat_state *>(reader->fs_private), static_cast<u32>(inode >> 32));
}

// The list flags of a reader that reads with old folders' layout `n`.
u32 layout_list_flags(u32 list_flags, u32 n) {
  list_flags &= ~(DIR_FAT_FOLDER_LAYOUT | DIR_FAT_LAYOUT_NUMBER);
  return n == 0 ? list_flags : list_flags | DIR_FAT_FOLDER_LAYOUT | ((n - 1) << DIR_FAT_LAYOUT_SHIFT);
}

void free_state(fat_state *st) {
  if (st != nullptr) {
    delete st->claims;
    delete st->free_runs;
    delete st->segments;
    delete st->live_files;
    delete st->later_folder_clusters;
    delete st->folder_entry_clusters;
    delete st->unread_folders_data;
  }
  free(st);
}

}  // namespace fat_dir_internal

namespace {

// The boot sector's geometry, checked before anything is derived from it.
// The kind is the recogniser's, else what the boot sector's fields and
// cluster count give; the clusters walked stop where the partition ends,
// whatever the boot sector claims.
bool read_geometry(const u8 *boot, const partition_rec *partition, fat_state *st) {
  const u32 upart_type = partition->upart_type;
  st->bytes_per_sector = get_le16(boot + 11);
  st->sectors_per_cluster = boot[13];
  st->reserved = get_le16(boot + 14);
  st->fats = boot[16];
  const u32 root_entries = get_le16(boot + 17);
  const u16 sectors16 = get_le16(boot + 19);
  const u64 total = sectors16 != 0 ? sectors16 : get_le32(boot + 32);
  const u16 fat16 = get_le16(boot + 22);
  st->sectors_per_fat = fat16 != 0 ? fat16 : get_le32(boot + 36);
  st->root_cluster = get_le32(boot + 44);
  if (!image_disk_sector_size_ok(st->bytes_per_sector) || !is_cluster_sectors(st->sectors_per_cluster) ||
      st->reserved == 0 || st->fats == 0 || st->sectors_per_fat == 0)
    return false;
  st->root_dir_sectors =
      (static_cast<u64>(root_entries) * ENTRY_SIZE + st->bytes_per_sector - 1) / st->bytes_per_sector;
  st->root_start = st->reserved + static_cast<u64>(st->fats) * st->sectors_per_fat;
  st->data_start = st->root_start + st->root_dir_sectors;
  st->total_sectors = total;
  st->table_known = true;
  if (st->data_start >= total)
    return false;
  const u64 clusters = (total - st->data_start) / st->sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5)
    return false;
  u64 held = clusters;
  if (partition->part_size != 0) {
    const u64 sectors = partition->part_size / st->bytes_per_sector;
    held = sectors > st->data_start ? (sectors - st->data_start) / st->sectors_per_cluster : 0;
    if (held > clusters)
      held = clusters;
  }
  st->last_cluster = static_cast<u32>(held + 1);
  st->cluster_size = st->sectors_per_cluster * st->bytes_per_sector;
  if (upart_type == UP_FAT12 || upart_type == UP_FAT16 || upart_type == UP_FAT32)
    st->kind = upart_type;
  else
    st->kind = fat_kind_of_boot(boot, clusters);
  return true;
}

}  // namespace

namespace fat_dir_internal {

// The reader's listing flags for a FAT kind: deleted entries listed, and
// cluster numbers cut to the kind's width.
u32 list_flags_of(u32 kind) {
  return kind == UP_FAT12 ? DIR_LIST_DELETED | DIR_FAT12
         : kind == UP_FAT16 ? DIR_LIST_DELETED | DIR_FAT16
                            : DIR_LIST_DELETED;
}

// What the directory entries of the volume read with `st` may name.
fat_entry_limits limits_of(const fat_state *st) {
  fat_entry_limits limits = fat_format_limits(list_flags_of(st->kind));
  limits.last_cluster = st->last_cluster;
  // No file is larger than the data area the partition holds.
  limits.max_size = static_cast<u64>(st->last_cluster - 1) * st->cluster_size;
  limits.cluster_size = st->cluster_size;
  return limits;
}

bool end_of_chain(u32 kind, u32 value) {
  switch (kind) {
    case UP_FAT12:
      return (value & 0xFF8) == 0xFF8;
    case UP_FAT16:
      return (value & 0xFFF8) == 0xFFF8;
    default:
      return (value & 0x0FFFFFF8) == 0x0FFFFFF8;
  }
}

// Disk offset of `rel` bytes into the partition; false when it overflows.
bool partition_offset(const partition_rec *partition, u64 rel, u64 *offset) {
  if (rel > ~0ULL - partition->part_offset)
    return false;
  *offset = partition->part_offset + rel;
  return true;
}

bool cluster_offset(const fat_state *st, const partition_rec *partition, u32 cluster, u64 *offset) {
  if (cluster < 2 || cluster > st->last_cluster)
    return false;
  const u64 sector = st->data_start + static_cast<u64>(cluster - 2) * st->sectors_per_cluster;
  return partition_offset(partition, sector * st->bytes_per_sector, offset);
}

}  // namespace fat_dir_internal

bool fat_entry_limits_of(const dir_data *reader, fat_entry_limits *limits) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || limits == nullptr)
    return false;
  *limits = limits_of(st);
  return true;
}

int dir_partition_fat_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity) {
  fat_state *st = static_cast<fat_state *>(alloc_or_die(sizeof(fat_state)));
  const read_status read = disk_read_at(disk, st->boot, sizeof(st->boot), partition->part_offset);
  if (read != read_status::ok) {
    log_message(LVL_ERROR, "Can't read FAT boot sector.\n");
    free(st);
    return dir_open_unread(read);
  }
  // A boot sector whose geometry makes no sense cannot be listed: that is a
  // damaged file system, not an empty one.
  if (!read_geometry(st->boot, partition, st)) {
    log_message(LVL_ERROR, "FAT: bad boot sector geometry.\n");
    free(st);
    return -1;
  }
  if (!partition_offset(partition, static_cast<u64>(st->reserved) * st->bytes_per_sector, &st->table.table_offset)) {
    free(st);
    return -1;
  }
  st->table.copies = st->fats;
  st->table.copy_bytes = static_cast<u64>(st->sectors_per_fat) * st->bytes_per_sector;
  fat_time_offset = local_time_offset_now();
  dir_reader_setup(reader, verbosity, list_flags_of(st->kind), fat_read_dir, dir_partition_fat_close, st);
  return 0;
}

void dir_partition_fat_close(dir_data *reader) {
  fat_state *st = static_cast<fat_state *>(reader->fs_private);
  while (st != nullptr) {
    fat_state *older = st->folders;
    free_state(st);
    st = older;
  }
  reader->fs_private = nullptr;
}

namespace {

// Lists the folder at `cluster` (0: the root) with the layout of `st`.
file_entry *list_dir(disk_handle *disk, const partition_rec *partition, const dir_data *reader, fat_state *st,
                     u32 cluster) {
  // Cluster numbers are cut to the width of the layout's FAT kind.
  const u32 widths = DIR_FAT12 | DIR_FAT16;
  const u32 list_flags = (reader->list_flags & ~widths) | (list_flags_of(st->kind) & widths);
  if (cluster == 0 && st->kind != UP_FAT32) {
    const u64 size = st->root_dir_sectors * st->bytes_per_sector;
    if (size == 0 || size > DIR_MAX_BYTES)
      return nullptr;
    if (reader->verbosity > 1)
      log_message(LVL_TRACE, "fat1x_rootdir root_size=%u sectors\n", static_cast<u32>(st->root_dir_sectors));
    u64 offset;
    const u64 rel = st->root_start * st->bytes_per_sector;
    if (!partition_offset(partition, rel, &offset))
      return nullptr;
    std::vector<u8> buffer(size);
    std::vector<unread_piece> unread;
    const u32 within = disk_read_readable(disk, buffer.data(), static_cast<u32>(size), offset, &unread);
    // A root directory with unreadable sectors still lists the entries of
    // the others: those sectors are passed over, as are those past the end
    // of the disk.
    const u32 unit = st->bytes_per_sector;
    u32 got = 0;
    if (unread.empty() && within == size) {
      got = within;
    } else {
      if (!unread.empty())
        log_message(LVL_ERROR, "FAT 1x: Can't read root directory whole.\n");
      size_t next = 0;
      for (u32 at = 0; unit != 0 && at < within && within - at >= unit; at += unit) {
        const u64 from = offset + at;
        while (next < unread.size() && unread[next].offset + unread[next].length <= from)
          next++;
        if (next < unread.size() && unread[next].offset < from + unit)
          continue;
        memmove(buffer.data() + got, buffer.data() + at, unit);
        got += unit;
      }
    }
    return fat_parse_dir_entries(buffer.data(), got, list_flags);
  }
  if (cluster == 0) {
    cluster = st->root_cluster;
    if (cluster < 2) {
      log_message(LVL_ERROR, "FAT32: Can't list files, bad root cluster.\n");
      return nullptr;
    }
  }
  const u32 own = cluster;
  const bool swept = (reader->list_flags & DIR_FAT_SWEPT) != 0;
  const fat_entry_limits limits = limits_of(st);
  std::vector<u8> buffer;
  std::unordered_set<u32> seen;
  folder_growth growth;
  bool follow = true;
  // A directory is read whole, along its chain; a chain that comes back to a
  // cluster already read, or passes the format's limit (counted in bytes
  // walked, read or not), ends there.
  u64 walked = 0;
  while (!end_of_chain(st->kind, cluster) && cluster >= 2 && cluster <= st->last_cluster && walked < DIR_MAX_BYTES &&
         seen.insert(cluster).second) {
    walked += st->cluster_size;
    u64 offset;
    if (!cluster_offset(st, partition, cluster, &offset))
      break;
    log_message(LVL_INFO, "FAT: cluster=%u(0x%x), pos=%llu\n", cluster, cluster,
                static_cast<unsigned long long>(offset / st->bytes_per_sector));
    const size_t at = buffer.size();
    buffer.resize(at + st->cluster_size);
    const bool got = disk_read_at(disk, buffer.data() + at, st->cluster_size, offset) == read_status::ok;
    if (!got) {
      // The entries of the clusters after it are still there: the walk goes
      // on along the chain, which the FAT gives.
      log_message(LVL_ERROR, "FAT: Can't read directory cluster %u.\n", cluster);
      buffer.resize(at);
    } else {
      if (cluster == own && st->kind != UP_FAT32 &&
          (buffer[at] != '.' || buffer[at + ENTRY_SIZE] != '.' || buffer[at + ENTRY_SIZE + 1] != '.'))
        return nullptr;
      // The chain of a folder found by sweeping may lead into any file: it
      // goes on only through clusters of entries this volume can hold.
      if (swept && cluster != own && !fat_entries_valid(buffer.data() + at, st->cluster_size, limits)) {
        buffer.resize(at);
        break;
      }
      if (swept && cluster != own) {
        if (st->later_folder_clusters == nullptr)
          st->later_folder_clusters = new std::set<u32>();
        st->later_folder_clusters->insert(cluster);
      }
      if (swept && (cluster != own || fat_begins_as_folder(buffer.data() + at, st->cluster_size))) {
        if (st->folder_entry_clusters == nullptr) {
          st->folder_entry_clusters = new cluster_bitmap();
          st->folder_entry_clusters->reset(st->last_cluster);
        }
        st->folder_entry_clusters->set(cluster);
      }
      // The entries end at the first one whose first byte is 0: clusters
      // after it would never be looked at.
      bool ended = false;
      for (size_t e = at; e < buffer.size() && !ended; e += ENTRY_SIZE)
        ended = buffer[e] == 0;
      if (ended)
        break;
    }
    if (follow) {
      const u32 value = fat_entry(st, disk, cluster);
      if ((value >= 2 && value <= st->last_cluster) || end_of_chain(st->kind, value)) {
        cluster = value;
        continue;
      }
      if (value == 0) {
        // The chain is gone: a folder found by sweeping goes on only where
        // its entries prove its next cluster.
        const u32 at_cluster = cluster;
        cluster = swept && got ? cluster_going_on(st, disk, partition, buffer, cluster, &growth) : 0;
        // After a format (the old folders' layout, or the boot sector's
        // where the format kept it) a folder's next cluster is where its
        // writer took the next free one: past its files' data.
        if (cluster == 0 && swept && got)
          cluster = cluster_going_on_after_files(reader, st, disk, partition, buffer, at_cluster, &growth);
        if (cluster == 0)
          break;
        continue;
      }
      follow = false;
    }
    cluster++;
  }
  if (buffer.empty())
    return nullptr;
  file_entry *first = fat_parse_dir_entries(buffer.data(), static_cast<u32>(buffer.size()), list_flags,
                                            swept ? &limits : nullptr);
  // Besides "." and "..", a folder cannot hold itself or the root: such an
  // entry would close a cycle, and the folder it names is read where it
  // already stands.
  for (file_entry *entry = first; entry != nullptr;) {
    file_entry *next = entry->next;
    entry->dir_cluster = own;
    const bool dot = strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0;
    if (file_entry_is_dir(entry) && !dot &&
        (entry->inode == own || (st->kind == UP_FAT32 && entry->inode == st->root_cluster)))
      first = file_list_drop(first, entry);
    entry = next;
  }
  return first;
}

// The entries of a folder read with the old folders' layout name clusters
// of that layout: their inodes carry its mark, so that they are never taken
// for the boot sector's clusters of the same numbers.
file_entry *mark_layout(const fat_state *st, file_entry *first) {
  if (st->table_known)
    return first;
  for (file_entry *e = first; e != nullptr; e = e->next)
    if (e->inode != 0)
      e->inode |= static_cast<u64>(st->layout) << 32;
  return first;
}

}  // namespace

file_entry *fat_read_dir(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode) {
  u64 cluster;
  fat_state *st = state_of_inode(reader, inode, &cluster);
  if (st == nullptr || cluster > 0xFFFFFFFF)
    return nullptr;
  return mark_layout(st, list_dir(disk, partition, reader, st, static_cast<u32>(cluster)));
}
