// The layouts of the old folders after a format: where the folders the
// sweep met sit on the disk, and the cluster size and data area they vote
// for, generation by generation, when the boot sector's layout does not
// put them where they are.
#include "recover/fat_rebuild_internal.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <vector>

#include "engine/disk/read_at.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/recogniser.h"

using namespace fat_rebuild_internal;

namespace fat_rebuild_internal {

folder_places places_met(const partition_rec *partition, const fat_sweep_record &record, u32 bytes_per_sector) {
  folder_places met;
  if (bytes_per_sector == 0 || partition->part_offset % bytes_per_sector != 0)
    return met;
  met.first = partition->part_offset / bytes_per_sector;
  if (partition->part_size / bytes_per_sector > ~0ULL - met.first)
    return met;
  met.end = met.first + partition->part_size / bytes_per_sector;
  met.bytes_per_sector = bytes_per_sector;
  for (const swept_block &b : record.blocks) {
    if (b.segment || b.offset < partition->part_offset || (b.offset - partition->part_offset) % bytes_per_sector != 0)
      continue;
    met.places.push_back({b.offset / bytes_per_sector, b.cluster, b.parent});
  }
  return met;
}

// Whether the layout puts cluster `cluster` at disk byte `offset`, whole
// inside its clusters: does a folder found there, its "." entry naming that
// cluster, sit where this layout puts it. The vote on the old folders'
// layout, the choice of the layout each swept block is read with and the
// clusters a later block may start all ask it here.
bool grid_puts(const cluster_grid &grid, u64 cluster, u64 offset) {
  if (cluster < 2 || grid.cluster_bytes == 0 || offset < grid.cluster2 || offset >= grid.end ||
      grid.end - offset < grid.cluster_bytes)
    return false;
  const u64 from = offset - grid.cluster2;
  return from % grid.cluster_bytes == 0 && from / grid.cluster_bytes == cluster - 2;
}

// Whether a cluster of the layout starts at disk byte `offset`.
bool grid_starts_cluster(const cluster_grid &grid, u64 offset) {
  return grid.cluster_bytes != 0 && offset >= grid.cluster2 &&
         grid_puts(grid, (offset - grid.cluster2) / grid.cluster_bytes + 2, offset);
}

// The clusters of the FAT reader's layout, up to its volume's last cluster;
// none when `reader` is no FAT reader.
cluster_grid reader_grid(const partition_rec *partition, const dir_data *reader) {
  cluster_grid grid;
  fat_layout layout;
  fat_entry_limits limits;
  if (!fat_reader_layout(reader, &layout) || !fat_entry_limits_of(reader, &limits) || limits.last_cluster < 2 ||
      layout.bytes_per_sector == 0 || layout.data_start > (~0ULL - partition->part_offset) / layout.bytes_per_sector)
    return grid;
  grid.cluster2 = partition->part_offset + layout.data_start * layout.bytes_per_sector;
  grid.cluster_bytes = static_cast<u64>(layout.sectors_per_cluster) * layout.bytes_per_sector;
  const u64 clusters = limits.last_cluster - 1;
  grid.end = grid.cluster_bytes != 0 && clusters > (~0ULL - grid.cluster2) / grid.cluster_bytes
                 ? ~0ULL
                 : grid.cluster2 + clusters * grid.cluster_bytes;
  return grid;
}

// The disk byte of a folder met.
u64 place_offset(const folder_places &met, const folder_place &place) { return place.sector * met.bytes_per_sector; }

}  // namespace fat_rebuild_internal

namespace {

// The clusters of a layout the folders vote for, whose cluster 2 starts at
// sector `data_start` (counted as the places are): its volume's size is not
// known yet, and its clusters may go on to the partition's end.
cluster_grid voted_grid(const folder_places &met, u64 data_start, u32 sectors_per_cluster) {
  cluster_grid grid;
  const u64 bytes = met.bytes_per_sector;
  if (bytes == 0 || data_start > ~0ULL / bytes || met.end > ~0ULL / bytes)
    return grid;
  return {data_start * bytes, sectors_per_cluster * bytes, met.end * bytes};
}

size_t places_fitting(const folder_places &met, u64 data_start, u32 sectors_per_cluster) {
  const cluster_grid grid = voted_grid(met, data_start, sectors_per_cluster);
  size_t n = 0;
  for (const folder_place &p : met.places)
    n += grid_puts(grid, p.cluster, place_offset(met, p)) ? 1 : 0;
  return n;
}

// What the old folders tell of the layout they were written with.
enum class folder_evidence {
  none,              // nothing another layout than the boot sector's fits
  layout,            // a layout of this partition
  before_partition,  // a layout of a volume that began before the partition
};

// The first cluster a short entry holds, both its words.
u32 entry_first_cluster(const u8 *entry) {
  return (static_cast<u32>(entry[20] | entry[21] << 8) << 16 | static_cast<u32>(entry[26] | entry[27] << 8)) &
         0x0FFFFFFF;
}

// What the folders that sit where a layout (cluster 2 at `data_start`, in
// the places' sectors) puts them tell of their own volume: whether an entry
// of theirs names a cluster with a high word, which only FAT32 stores, and
// the highest cluster they name. Each folder's first block is read.
struct folder_clusters {
  bool high_words = false;
  u64 highest = 0;
};

folder_clusters clusters_named(disk_handle *disk, const folder_places &met, u64 data_start, u32 sectors_per_cluster,
                               u32 bytes_per_sector) {
  folder_clusters named;
  const fat_entry_limits loose = fat_format_limits(0);
  std::vector<u8> block(std::min<u32>(sectors_per_cluster * bytes_per_sector, 4096));
  const cluster_grid grid = voted_grid(met, data_start, sectors_per_cluster);
  for (const folder_place &p : met.places) {
    if (!grid_puts(grid, p.cluster, place_offset(met, p)))
      continue;
    named.highest = std::max<u64>(named.highest, std::max(p.cluster, p.parent));
    if (disk_read_at(disk, block.data(), static_cast<u32>(block.size()), place_offset(met, p)) != read_status::ok)
      continue;
    const u32 valid = fat_valid_entry_run(block.data(), static_cast<u32>(block.size()), loose);
    for (u32 i = 0; i < valid; i++) {
      const u8 *e = block.data() + static_cast<size_t>(i) * 32;
      if (e[11] == 0x0F || e[0] == 0xE5 || (e[11] & 0x08) != 0)
        continue;
      const u32 first = entry_first_cluster(e);
      named.high_words = named.high_words || (e[20] | e[21]) != 0;
      if (e[0] != 0x2E)
        named.highest = std::max<u64>(named.highest, first);
    }
  }
  return named;
}

// Whether the root directory of a FAT32 layout, at cluster `root` with
// cluster 2 at `data_start`, names a top folder met where that layout puts
// it: the old volume's own root, which only a volume that began where the
// layout counts from has there.
bool old_root_names_top_folder(disk_handle *disk, const folder_places &met, u64 data_start, u32 sectors_per_cluster,
                               u32 bytes_per_sector, u32 root) {
  if (root < 2)
    return false;
  const u64 sector = data_start + static_cast<u64>(root - 2) * sectors_per_cluster;
  if (sector >= met.end || sector > ~0ULL / bytes_per_sector)
    return false;
  std::vector<u8> block(static_cast<size_t>(sectors_per_cluster) * bytes_per_sector);
  if (disk_read_at(disk, block.data(), static_cast<u32>(block.size()), sector * bytes_per_sector) != read_status::ok)
    return false;
  std::unordered_set<u32> tops;
  const cluster_grid grid = voted_grid(met, data_start, sectors_per_cluster);
  for (const folder_place &p : met.places)
    if (p.parent == 0 && grid_puts(grid, p.cluster, place_offset(met, p)))
      tops.insert(p.cluster);
  const fat_entry_limits loose = fat_format_limits(0);
  file_entry *listing = fat_parse_dir_entries(block.data(), static_cast<u32>(block.size()), 0, &loose);
  bool names_top = false;
  for (const file_entry *e = listing; e != nullptr && !names_top; e = e->next)
    names_top = file_entry_is_dir(e) && !dot_name(e->name) && tops.count(static_cast<u32>(e->inode)) != 0;
  free_file_list(listing);
  return names_top;
}

// Whether the new format wrote where the root directory of a FAT32 layout
// (at cluster `root`, cluster 2 at sector `data_start`, counted as the
// places are) lay: before the data area of the boot sector's layout (its
// boot sector and tables) or in its root directory's first cluster, which
// the format empties. Such a root tells nothing of the old volume either
// way.
bool old_root_written_over(disk_handle *disk, const partition_rec *partition, const dir_data *boot,
                           const folder_places &met, u64 data_start, u32 sectors_per_cluster, u32 root) {
  const cluster_grid now = reader_grid(partition, boot);
  const u64 bytes = met.bytes_per_sector;
  if (root < 2 || now.cluster_bytes == 0 || bytes == 0)
    return false;
  const u64 sector = data_start + static_cast<u64>(root - 2) * sectors_per_cluster;
  if (sector > ~0ULL / bytes || static_cast<u64>(sectors_per_cluster) * bytes > ~0ULL - sector * bytes)
    return false;
  const u64 from = sector * bytes;
  const u64 to = from + static_cast<u64>(sectors_per_cluster) * bytes;
  if (from < now.cluster2)
    return true;
  fat_layout layout;
  const u64 new_root = fat_cluster_to_offset(disk, partition, boot, 0);
  return fat_reader_layout(boot, &layout) && layout.kind == UP_FAT32 && new_root != ~0ULL &&
         new_root <= ~0ULL - now.cluster_bytes && from < new_root + now.cluster_bytes && new_root < to;
}

// Whether a folder that sat in the root directory (its ".." entry names
// the root) is among those a layout (cluster 2 at sector `data_start`)
// puts where they sit: the folders of a volume of their own.
bool top_folder_placed(const folder_places &met, u64 data_start, u32 sectors_per_cluster) {
  const cluster_grid grid = voted_grid(met, data_start, sectors_per_cluster);
  for (const folder_place &p : met.places)
    if (p.parent == 0 && grid_puts(grid, p.cluster, place_offset(met, p)))
      return true;
  return false;
}

// The votes of pairs of folders: by cluster size and sector of cluster 2,
// how many pairs gave them.
using layout_votes = std::map<std::pair<u32, u64>, u32>;

// The layout two folders give, `b` past `a` both on the disk and in its
// cluster numbers, when one power-of-two cluster size relates them.
void vote_pair(const folder_place &a, const folder_place &b, layout_votes *votes) {
  if (b.cluster <= a.cluster || b.sector <= a.sector || a.cluster < 2)
    return;
  const u64 sectors = b.sector - a.sector;
  const u64 clusters = b.cluster - a.cluster;
  if (sectors % clusters != 0 || !is_cluster_sectors(sectors / clusters))
    return;
  const u32 spc = static_cast<u32>(sectors / clusters);
  const u64 before = static_cast<u64>(a.cluster - 2) * spc;
  if (a.sector >= before)
    (*votes)[{spc, a.sector - before}]++;
}

// The layout most pairs voted for among those that fit two places at least
// and that `fits` takes.
template <typename Fits>
bool best_vote(const folder_places &met, const layout_votes &votes, const Fits &fits, u32 *sectors_per_cluster,
               u64 *cluster2) {
  u32 best = 0;
  for (const auto &[layout, count] : votes) {
    if (count > best && fits(layout.first, layout.second) && places_fitting(met, layout.second, layout.first) >= 2) {
      best = count;
      *sectors_per_cluster = layout.first;
      *cluster2 = layout.second;
    }
  }
  return best != 0;
}

// The layout most pairs of the places agree on, fitting two of them at
// least: each place with the next few on the disk whose cluster numbers and
// sectors one power-of-two cluster size relates gives a cluster size and a
// sector of cluster 2. Unlike the vote of the first places met, a pair of
// folders of two generations does not hide the layout of each.
bool pair_vote(const folder_places &met, const std::vector<const folder_place *> &places, u32 *sectors_per_cluster,
               u64 *cluster2) {
  layout_votes votes;
  for (size_t i = 0; i < places.size(); i++)
    for (size_t j = i + 1; j < places.size() && j <= i + 16; j++)
      vote_pair(*places[i], *places[j], &votes);
  return best_vote(met, votes, [](u32, u64) { return true; }, sectors_per_cluster, cluster2);
}

// Whether two folders met are tied by their ".." entries: one holds the
// other, or both sit in one folder (the root, for two top folders).
bool folders_related(const folder_place &a, const folder_place &b) {
  return a.parent == b.cluster || b.parent == a.cluster || a.parent == b.parent;
}

// The layout a folder no layout places agrees on with folders the boot
// sector's layout places by chance: a format with another cluster size may
// put one old folder's cluster where its own grid numbers it the same. Such
// a folder is counted only when the new volume's live tree does not hold
// its cluster (it is no folder of the new volume), and a pair only when its
// two folders are tied by their ".." entries; the layout most pairs give,
// placing two folders or more and not the boot sector's own, is taken.
bool vote_with_placed(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                      const folder_places &met, const std::vector<const folder_place *> &left,
                      const std::vector<const folder_place *> &placed, u32 *sectors_per_cluster, u64 *cluster2) {
  if (left.empty() || placed.empty())
    return false;
  fat_live_clusters live;
  if (!fat_live_tree(disk, partition, reader, &live))
    return false;
  const cluster_grid boot = reader_grid(partition, reader);
  layout_votes votes;
  // Each folder left is paired with a few of the placed ones tied to it,
  // as each place is with a few others in the vote of pairs.
  constexpr size_t kPartnersMax = 16;
  for (size_t i = 0; i < left.size() && i < CLUSTER_SAMPLE_MAX; i++) {
    size_t partners = 0;
    for (size_t k = 0; k < placed.size() && partners < kPartnersMax; k++) {
      const folder_place *q = placed[k];
      if (live.reached.has(q->cluster) || !folders_related(*left[i], *q))
        continue;
      partners++;
      vote_pair(left[i]->cluster < q->cluster ? *left[i] : *q, left[i]->cluster < q->cluster ? *q : *left[i],
                &votes);
    }
  }
  const auto not_boot = [&](u32 spc, u64 data_start) {
    const cluster_grid grid = voted_grid(met, data_start, spc);
    return grid.cluster2 != boot.cluster2 || grid.cluster_bytes != boot.cluster_bytes;
  };
  return best_vote(met, votes, not_boot, sectors_per_cluster, cluster2);
}

// The layout the old folders give, when the boot sector's layout does not
// fit them: a format by another tool moves the data area, or changes the
// cluster size, and leaves the old folders where the old layout put them.
// The folders no layout taken so far places (the boot sector's and those in
// `taken`) vote for a cluster size and the sector of cluster 2; the vote
// counts when at least two of them sit exactly where it puts them. When
// they do not agree among themselves, one of them may with old folders the
// boot sector's layout places by chance (vote_with_placed). Its FAT
// kind is the old volume's own: FAT32 when an entry of those folders names
// a cluster with a high word, else the one its cluster count gives on the
// partition; a FAT32 root keeps the boot sector's root cluster (2 when the
// boot sector is no FAT32 one). A vote whose volume would begin before the
// partition (cluster 2 before its start, or too close after it for a boot
// sector and the table the clusters need) is no layout of this partition:
// the disk was partitioned again over an older one (`*voted_clusters` gets its
// clusters, so that its folders can be left out of the next vote). A FAT32
// volume that began where the partition does but was smaller than the
// partition is now (the partition made larger over it, or merged with the
// next) has a smaller table: the clusters its room before cluster 2 numbers
// are enough when they hold every cluster its folders name, and its own
// root directory lies at its root cluster naming one of them, or, where the
// new format wrote over that root, one of its folders sat in the root.
folder_evidence old_folder_layout(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                                  const fat_sweep_record &record, const std::vector<cluster_grid> &taken,
                                  fat_layout *old, cluster_grid *voted_clusters) {
  fat_layout now;
  if (!fat_reader_layout(reader, &now) || partition->part_size == 0)
    return folder_evidence::none;
  const folder_places met = places_met(partition, record, now.bytes_per_sector);
  if (met.end <= met.first)
    return folder_evidence::none;
  // The vote's samples count 32 bits of sectors from a base: the
  // partition's start first, then, when no layout of the partition comes
  // out, up to 2^31 sectors before it.
  u32 sectors_per_cluster = 0;
  u64 cluster2 = 0;
  bool voted = false;
  // The folders no layout taken so far places: the boot sector's and
  // those of the generations already found.
  std::vector<const folder_place *> left;
  std::vector<const folder_place *> boot_placed;
  const cluster_grid boot = reader_grid(partition, reader);
  for (const folder_place &p : met.places) {
    bool taken_by_old = false;
    for (const cluster_grid &t : taken)
      taken_by_old = taken_by_old || grid_puts(t, p.cluster, place_offset(met, p));
    if (taken_by_old)
      continue;
    if (grid_puts(boot, p.cluster, place_offset(met, p)))
      boot_placed.push_back(&p);
    else
      left.push_back(&p);
  }
  for (const u64 base : {met.first, met.first - std::min<u64>(met.first, 1ULL << 31)}) {
    std::vector<cluster_sample> misplaced;
    for (const folder_place *p : left)
      if (misplaced.size() < CLUSTER_SAMPLE_MAX && p->sector - base <= 0xFFFFFFFFULL)
        misplaced.push_back({static_cast<u32>(p->sector - base), p->cluster});
    u64 voted_cluster2 = 0;
    if (find_sectors_per_cluster_aux(misplaced.data(), static_cast<unsigned>(misplaced.size()), &sectors_per_cluster,
                                     &voted_cluster2, 0, met.end - base) != 0 &&
        places_fitting(met, base + voted_cluster2, sectors_per_cluster) >= 2) {
      cluster2 = base + voted_cluster2;
      voted = true;
      break;
    }
    if (base == 0)
      break;
  }
  // The vote of the first places met may be won by a pair of folders of two
  // generations, whose layout fits neither: the pairs are counted instead.
  if (!voted)
    voted = pair_vote(met, left, &sectors_per_cluster, &cluster2);
  if (!voted)
    voted = vote_with_placed(disk, partition, reader, met, left, boot_placed, &sectors_per_cluster, &cluster2);
  if (!voted)
    return folder_evidence::none;
  *voted_clusters = voted_grid(met, cluster2, sectors_per_cluster);
  if (cluster2 < met.first)
    return folder_evidence::before_partition;
  const u64 sectors = met.end - met.first;
  const u64 data_start = cluster2 - met.first;
  if (data_start >= sectors)
    return folder_evidence::none;
  u64 clusters = (sectors - data_start) / sectors_per_cluster;
  const folder_clusters named = clusters_named(disk, met, cluster2, sectors_per_cluster, now.bytes_per_sector);
  const u32 kind = named.high_words ? static_cast<u32>(UP_FAT32) : fat_type_from_clusters(clusters);
  const u32 root_cluster = now.kind == UP_FAT32 ? now.root_cluster : 2;
  if (data_start < fat_layout_head_sectors(kind, clusters, now.bytes_per_sector)) {
    // One table's entries after the boot sector, the two reserved ones off.
    const u64 room = (data_start - 1) * now.bytes_per_sector / 4;
    if (kind != UP_FAT32 || data_start < 2 || room < 2 || room - 2 < named.highest)
      return folder_evidence::before_partition;
    const bool root_gone =
        old_root_written_over(disk, partition, reader, met, cluster2, sectors_per_cluster, root_cluster);
    if (root_gone ? !top_folder_placed(met, cluster2, sectors_per_cluster)
                  : !old_root_names_top_folder(disk, met, cluster2, sectors_per_cluster, now.bytes_per_sector,
                                               root_cluster))
      return folder_evidence::before_partition;
    clusters = std::min(clusters, room - 2);
  }
  *old = now;
  old->kind = kind;
  old->sectors_per_cluster = sectors_per_cluster;
  old->data_start = data_start;
  old->root_start = 0;
  old->root_sectors = 0;
  old->root_cluster = root_cluster;
  old->from_folders = true;
  old->clusters = clusters;
  return folder_evidence::layout;
}

// The next layout of this partition the folders no layout in `taken`
// places agree on: a vote whose volume began before the partition sets
// `*before` and leaves its folders out of the next vote, so that folders of
// an older partition do not hide those of an old volume of this one (two
// partitions merged into one: the first began before the second's folders).
// Each such vote takes two folders or more away; at most a few are held.
folder_evidence next_folder_layout(disk_handle *disk, const partition_rec *partition, const dir_data *boot,
                                   const fat_sweep_record &record, std::vector<cluster_grid> *taken, bool *before,
                                   fat_layout *layout) {
  for (u32 votes = 0; votes < 2 * FAT_FOLDER_LAYOUTS_MAX; votes++) {
    cluster_grid voted;
    const folder_evidence evidence = old_folder_layout(disk, partition, boot, record, *taken, layout, &voted);
    if (evidence != folder_evidence::before_partition)
      return evidence;
    *before = true;
    taken->push_back(voted);
  }
  return folder_evidence::none;
}

}  // namespace

namespace fat_rebuild_internal {

// Gives `old_reader`, a copy of the volume's reader, the old folders'
// layout, with the FAT12/16 root directory found right before its data
// area: false when no such layout was taken. `*before` tells whether
// folders showed a layout of an older partition; `taken` receives the
// clusters of such layouts, whose folders no later vote counts.
bool use_old_folder_layout(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                           dir_data *old_reader, bool *before, std::vector<cluster_grid> *taken) {
  fat_layout layout;
  *before = false;
  if (next_folder_layout(disk, partition, old_reader, record, taken, before, &layout) != folder_evidence::layout ||
      !fat_reader_use_folder_layout(old_reader, partition, layout))
    return false;
  if (layout.kind == UP_FAT32)
    return true;
  // The root directory's entries are judged by the limits of the layout
  // just taken.
  fat_entry_limits limits;
  u64 root_start = 0;
  const u64 root_sectors = fat_entry_limits_of(old_reader, &limits)
                               ? fat_root_before_data(disk, partition, layout.bytes_per_sector, layout.data_start,
                                                      limits, &root_start)
                               : 0;
  if (root_sectors != 0) {
    layout.root_start = root_start;
    layout.root_sectors = root_sectors;
    fat_reader_use_folder_layout(old_reader, partition, layout);
  }
  return true;
}

// The layouts of older generations, after the one `first` reads with: each
// that two or more of the folders no layout taken so far places agree on
// (of this partition), each in a copy of `first` added to `olds`. `taken`
// holds the clusters of the layouts of older partitions met so far
// (use_old_folder_layout); `*before` is set when one more is met.
void use_older_folder_layouts(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                              const dir_data *boot, const dir_data &first, std::vector<cluster_grid> taken,
                              bool *before, std::vector<dir_data> *olds) {
  taken.push_back(reader_grid(partition, &first));
  fat_layout layout;
  while (olds->size() + 1 < FAT_FOLDER_LAYOUTS_MAX) {
    dir_data next = first;
    if (next_folder_layout(disk, partition, boot, record, &taken, before, &layout) != folder_evidence::layout ||
        !fat_reader_add_folder_layout(&next, partition, layout))
      return;
    taken.push_back(reader_grid(partition, &next));
    olds->push_back(next);
  }
}

}  // namespace fat_rebuild_internal
