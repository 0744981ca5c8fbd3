// The layouts a FAT reader reads with: the boot sector's, and those the old
// folders of a volume formatted over showed; offsets of clusters and inodes.
#include "engine/fs/fat_dir_internal.h"

#include <algorithm>

#include "engine/common/support.h"
#include "engine/fs/recogniser.h"

using namespace fat_dir_internal;

u64 fat_cluster_to_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u32 cluster) {
  const fat_state *st = state_of(reader);
  if (disk == nullptr || partition == nullptr || st == nullptr)
    return ~0ULL;
  u64 sector;
  if (cluster == 0 && st->kind != UP_FAT32) {
    sector = st->root_start;
  } else {
    if (cluster == 0)
      cluster = st->root_cluster;
    if (cluster < 2)
      return ~0ULL;
    sector = st->data_start + static_cast<u64>(cluster - 2) * st->sectors_per_cluster;
  }
  u64 offset;
  return partition_offset(partition, sector * st->bytes_per_sector, &offset) ? offset : ~0ULL;
}

u32 fat_offset_to_cluster(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 offset) {
  const fat_state *st = state_of(reader);
  if (disk == nullptr || partition == nullptr || st == nullptr)
    return ~0U;
  const u64 q = ((offset - partition->part_offset) / st->bytes_per_sector - st->data_start) / st->sectors_per_cluster;
  return q == 0 ? 0 : static_cast<u32>(q + 2);
}

bool fat_reader_layout(const dir_data *reader, fat_layout *layout) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || layout == nullptr)
    return false;
  *layout = {st->kind,       st->bytes_per_sector,   st->sectors_per_cluster, st->data_start,
             st->root_start, st->root_dir_sectors, st->root_cluster,        !st->table_known};
  return true;
}

bool fat_reader_folder_layout(const dir_data *reader, fat_layout *layout) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || layout == nullptr)
    return false;
  const fat_state *boot = static_cast<const fat_state *>(reader->fs_private);
  if (boot->folders == nullptr)
    return false;
  dir_data on_folders = *reader;
  on_folders.list_flags = layout_list_flags(on_folders.list_flags, 1);
  return fat_reader_layout(&on_folders, layout);
}

u64 fat_layout_head_sectors(u32 kind, u64 clusters, u32 bytes_per_sector) {
  if (bytes_per_sector == 0)
    return ~0ULL;
  // Every cluster has its entry, after the two the table starts with.
  const u64 entries = clusters + 2;
  const u64 bytes = kind == UP_FAT12 ? entries + (entries + 1) / 2 : kind == UP_FAT16 ? entries * 2 : entries * 4;
  return 1 + (bytes + bytes_per_sector - 1) / bytes_per_sector;
}

namespace {

// Gives the reader the old folders' layout number `n`: the first replaces
// every one given before, a later one follows the last.
bool give_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout, bool more) {
  if (state_of(reader) == nullptr || partition == nullptr || !is_cluster_sectors(layout.sectors_per_cluster) ||
      (layout.kind != UP_FAT12 && layout.kind != UP_FAT16 && layout.kind != UP_FAT32))
    return false;
  fat_state *boot = static_cast<fat_state *>(reader->fs_private);
  // The old volume's own size went with its boot sector: its clusters stop
  // where the partition ends, or where the new boot sector's volume does on
  // a partition of unknown size.
  const u64 sectors = partition->part_size != 0 ? partition->part_size / boot->bytes_per_sector : boot->total_sectors;
  if (layout.data_start == 0 || layout.data_start >= sectors)
    return false;
  u64 clusters = (sectors - layout.data_start) / layout.sectors_per_cluster;
  if (layout.clusters != 0)
    clusters = std::min(clusters, layout.clusters);
  if (clusters == 0)
    return false;
  // A FAT volume holds its boot sector and its table before cluster 2 (and
  // a FAT12/16 one its root directory between the two): a layout that puts
  // cluster 2 where they would have to be was never a volume's.
  const u64 head = fat_layout_head_sectors(layout.kind, clusters, boot->bytes_per_sector);
  if (layout.data_start < head)
    return false;
  const u32 last_cluster = clusters > 0x0FFFFFF5 ? 0x0FFFFFF6 : static_cast<u32>(clusters + 1);
  if (layout.kind == UP_FAT32) {
    if (layout.root_cluster < 2 || layout.root_cluster > last_cluster)
      return false;
  } else if (layout.root_sectors != 0 &&
             (layout.root_start < head || layout.root_start >= layout.data_start ||
              layout.root_sectors > layout.data_start - layout.root_start ||
              layout.root_sectors > DIR_MAX_BYTES / boot->bytes_per_sector)) {
    return false;
  }
  fat_state *st = static_cast<fat_state *>(alloc_or_die(sizeof(fat_state)));
  *st = *boot;
  // Its clusters are numbered anew: what a listing holds is claimed in them
  // apart (fat_claim_listing).
  st->claims = nullptr;
  st->folders = nullptr;
  st->free_runs = nullptr;
  st->segments = nullptr;
  st->folder_cut = false;
  st->live_files = nullptr;
  st->later_folder_clusters = nullptr;
  st->folder_entry_clusters = nullptr;
  st->unread_folders_data = nullptr;
  st->layout = 1;
  st->kind = layout.kind;
  st->sectors_per_cluster = layout.sectors_per_cluster;
  st->cluster_size = layout.sectors_per_cluster * st->bytes_per_sector;
  st->data_start = layout.data_start;
  st->last_cluster = last_cluster;
  st->root_start = layout.kind == UP_FAT32 ? 0 : layout.root_start;
  st->root_dir_sectors = layout.kind == UP_FAT32 ? 0 : layout.root_sectors;
  st->root_cluster = layout.kind == UP_FAT32 ? layout.root_cluster : 0;
  st->table_known = false;
  st->table.block_length = 0;
  fat_state *last = boot;
  if (more) {
    while (last->folders != nullptr)
      last = last->folders;
    if (last->layout >= FAT_FOLDER_LAYOUTS_MAX) {
      free_state(st);
      return false;
    }
    st->layout = last->layout + 1;
  } else {
    for (fat_state *older = boot->folders; older != nullptr;) {
      fat_state *next = older->folders;
      free_state(older);
      older = next;
    }
  }
  last->folders = st;
  reader->list_flags = layout_list_flags(reader->list_flags & ~static_cast<u32>(DIR_FAT12 | DIR_FAT16), st->layout) |
                       (list_flags_of(layout.kind) & (DIR_FAT12 | DIR_FAT16));
  return true;
}

}  // namespace

bool fat_reader_use_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout) {
  return give_folder_layout(reader, partition, layout, false);
}

bool fat_reader_add_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout) {
  return give_folder_layout(reader, partition, layout, true);
}

bool fat_reader_folder_segments(dir_data *reader, const partition_rec *partition, const std::vector<u64> &offsets) {
  fat_state *st = state_of(reader);
  if (st == nullptr || partition == nullptr)
    return false;
  if (st->segments == nullptr)
    st->segments = new std::vector<u32>();
  const u64 unit = static_cast<u64>(st->bytes_per_sector) * st->sectors_per_cluster;
  for (const u64 offset : offsets) {
    if (offset < partition->part_offset || unit == 0)
      continue;
    const u64 sector = (offset - partition->part_offset) / st->bytes_per_sector;
    if ((offset - partition->part_offset) % st->bytes_per_sector != 0 || sector < st->data_start ||
        (sector - st->data_start) % st->sectors_per_cluster != 0)
      continue;
    const u64 cluster = (sector - st->data_start) / st->sectors_per_cluster + 2;
    if (cluster <= st->last_cluster)
      st->segments->push_back(static_cast<u32>(cluster));
  }
  std::sort(st->segments->begin(), st->segments->end());
  st->segments->erase(std::unique(st->segments->begin(), st->segments->end()), st->segments->end());
  return true;
}

bool fat_reader_folder_cut(const dir_data *reader) {
  const fat_state *st = state_of(reader);
  return st != nullptr && st->folder_cut;
}

u64 fat_reader_inode(const dir_data *reader, u64 cluster) {
  const fat_state *st = state_of(reader);
  return st != nullptr && !st->table_known && cluster != 0 ? cluster | static_cast<u64>(st->layout) << 32 : cluster;
}

u64 fat_inode_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 inode) {
  u64 cluster;
  if (state_of_inode(reader, inode, &cluster) == nullptr || cluster > 0xFFFFFFFF)
    return ~0ULL;
  dir_data numbered = *reader;
  // An unmarked inode is numbered in the layout the reader reads with.
  if ((inode & FAT_LAYOUT_MARKS) != 0)
    numbered.list_flags = layout_list_flags(numbered.list_flags, static_cast<u32>(inode >> 32));
  return fat_cluster_to_offset(disk, partition, &numbered, static_cast<u32>(cluster));
}
