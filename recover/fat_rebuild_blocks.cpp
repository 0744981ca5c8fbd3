// The layout each block the sweep recorded is taken again with when the
// volume holds folders of two layouts or more, and the old root directory
// of a layout as a node.
#include "recover/fat_rebuild_internal.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>
#include <vector>

#include "engine/fs/fat_dir.h"

using namespace fat_rebuild_internal;

namespace fat_rebuild_internal {

// The old root directory under the reader's layout, as a node: taken when
// it names a top folder the sweep met where the layout puts it; null
// otherwise.
dir_node *old_root_node(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        const fat_sweep_record &record) {
  fat_layout layout;
  if (!fat_reader_layout(reader, &layout))
    return nullptr;
  std::unordered_set<u64> tops;
  const folder_places met = places_met(partition, record, layout.bytes_per_sector);
  const cluster_grid grid = reader_grid(partition, reader);
  for (const folder_place &p : met.places)
    if (p.parent == 0 && grid_puts(grid, p.cluster, place_offset(met, p)))
      tops.insert(fat_reader_inode(reader, p.cluster));
  dir_node *root = dir_node_new(reader, "/", 0, DIR_NODE_PLACED, DIR_NODE_LIVE, 0);
  file_entry *listing = root->dir->read_dir(disk, partition, root->dir, 0);
  bool names_top = false;
  for (const file_entry *e = listing; e != nullptr && !names_top; e = e->next)
    names_top = file_entry_is_dir(e) && !dot_name(e->name) && tops.count(e->inode) != 0;
  free_file_list(listing);
  if (!names_top) {
    dir_node_list_free(root);
    return nullptr;
  }
  return root;
}

namespace {

// The layout a folder that the boot sector's layout places, and that the
// live tree does not hold, is read with: an old layout (its number in the
// readers after the boot sector's, 0) that places it and a folder tied to
// it by ".." entries (its parent, a child, one beside it in one folder)
// that the boot sector's does not, when the boot sector's places no tied
// folder that layout does not. A format with another cluster size may put
// an old folder's cluster where its own grid numbers it the same; the
// folders beside it tell whose it is.
template <typename Places>
size_t layout_of_tied_folder(const fat_sweep_record &record, const std::multimap<u32, size_t> &by_parent,
                             const std::multimap<u32, size_t> &by_cluster, size_t i, size_t layouts,
                             const Places &places) {
  if (layouts < 2)
    return 0;
  const swept_block &b = record.blocks[i];
  // A few of each tie tell: a folder beside thousands of others is not
  // set against each of them.
  constexpr size_t kTiesOfEachKind = 16;
  std::vector<size_t> tied;
  const auto take = [&](const std::multimap<u32, size_t> &by, u32 key) {
    const auto [from, to] = by.equal_range(key);
    size_t n = 0;
    for (auto it = from; it != to && n < kTiesOfEachKind; ++it)
      if (it->second != i) {
        tied.push_back(it->second);
        n++;
      }
  };
  take(by_parent, b.parent);   // beside it
  take(by_parent, b.cluster);  // its children
  if (b.parent >= 2)
    take(by_cluster, b.parent);  // its parent
  for (size_t k = 1; k < layouts; k++) {
    if (!places(k, b))
      continue;
    bool own = false;
    bool boot_own = false;
    for (const size_t j : tied) {
      const bool old = places(k, record.blocks[j]);
      const bool now = places(0, record.blocks[j]);
      own = own || (old && !now);
      boot_own = boot_own || (now && !old);
    }
    if (own && !boot_own)
      return k;
  }
  return 0;
}

}  // namespace

// The reader each recorded block is taken again with, when the volume holds
// folders of two layouts or more: a folder's first cluster with the layout
// that puts its cluster where it was found (the boot sector's first, then
// the old folders' in the order they were found), a later cluster with the
// layout of the nearest folder before it on the disk (an old root directory
// read counts), whose clusters it most likely follows, or after it when
// none is before, when one of that layout's clusters starts there. A later
// cluster whose nearest folder is one no layout places, or one of a layout
// no cluster of which starts there, has no proven layout. Null for a block
// no layout places, and for one in a cluster the volume's live tree holds
// now under any but the boot sector's layout. The folders each layout takes
// are counted in `layouts`.
std::vector<dir_data *> readers_of_blocks(disk_handle *disk, const partition_rec *partition,
                                          const fat_sweep_record &record, dir_data *boot,
                                          const std::vector<dir_data *> &olds,
                                          const std::map<u64, dir_data *> &roots, fat_formatted_layouts *layouts) {
  std::vector<dir_data *> readers(record.blocks.size(), nullptr);
  std::map<u64, dir_data *> folders = roots;  // by disk offset
  // What the volume's live tree holds now is its own: no block there is read
  // with another layout.
  fat_live_clusters live;
  const bool live_known = !olds.empty() && fat_live_tree(disk, partition, boot, &live);
  const auto live_now = [&](u64 offset) {
    if (!live_known)
      return false;
    const u32 cluster = fat_offset_to_cluster(disk, partition, boot, offset);
    return cluster != ~0U && live.reached.has(cluster);
  };
  std::vector<dir_data *> all = {boot};
  all.insert(all.end(), olds.begin(), olds.end());
  std::vector<cluster_grid> grids;
  for (const dir_data *r : all)
    grids.push_back(reader_grid(partition, r));
  // The folders by the cluster their ".." entry names, for the ties of a
  // folder two layouts place.
  std::multimap<u32, size_t> by_parent, by_cluster;
  for (size_t i = 0; i < record.blocks.size(); i++)
    if (!record.blocks[i].segment && record.blocks[i].cluster >= 2) {
      by_parent.emplace(record.blocks[i].parent, i);
      by_cluster.emplace(record.blocks[i].cluster, i);
    }
  const auto places = [&](size_t k, const swept_block &b) {
    return grid_puts(grids[k], b.cluster, b.offset) && (k == 0 || !live_now(b.offset));
  };
  for (size_t i = 0; i < record.blocks.size(); i++) {
    const swept_block &b = record.blocks[i];
    if (b.segment || b.cluster < 2)
      continue;
    const bool live_block = live_now(b.offset);
    size_t first = 0;
    if (!live_block && grid_puts(grids[0], b.cluster, b.offset))
      first = layout_of_tied_folder(record, by_parent, by_cluster, i, all.size(), places);
    for (size_t k = first; k < all.size(); k++) {
      dir_data *r = all[k];
      if (r != boot && live_block)
        break;
      if (grid_puts(grids[k], b.cluster, b.offset)) {
        readers[i] = r;
        folders.emplace(b.offset, r);
        (r == boot ? layouts->boot_layout_folders : layouts->folder_layout_folders)++;
        break;
      }
    }
    // What the live tree holds is the new volume's data, no folder.
    if (readers[i] == nullptr && !live_block)
      folders.emplace(b.offset, nullptr);
  }
  for (size_t i = 0; i < record.blocks.size(); i++) {
    const swept_block &b = record.blocks[i];
    if (!b.segment)
      continue;
    const bool live_block = live_now(b.offset);
    std::vector<dir_data *> starting;
    for (size_t k = 0; k < all.size(); k++)
      if ((all[k] == boot || !live_block) && grid_starts_cluster(grids[k], b.offset))
        starting.push_back(all[k]);
    // The folder it most likely goes on from: the nearest before it on the
    // disk, or after it when none is before. Without any folder met, the
    // boot sector's layout is the only one the volume has.
    const auto after = folders.upper_bound(b.offset);
    const auto near = after != folders.begin() ? std::prev(after) : after;
    if (near == folders.end())
      readers[i] = starting.empty() ? nullptr : starting[0];
    else if (std::find(starting.begin(), starting.end(), near->second) != starting.end())
      readers[i] = near->second;
  }
  return readers;
}

// Whether a later cluster that the sweep read with the boot sector's layout
// (one of its clusters starts there) is given no reader in `readers`.
bool boot_segments_unproven(const partition_rec *partition, const fat_sweep_record &record, const dir_data *boot,
                            const std::vector<dir_data *> &readers) {
  const cluster_grid grid = reader_grid(partition, boot);
  for (size_t i = 0; i < record.blocks.size() && i < readers.size(); i++)
    if (record.blocks[i].segment && !record.blocks[i].piece && readers[i] == nullptr &&
        grid_starts_cluster(grid, record.blocks[i].offset))
      return true;
  return false;
}

}  // namespace fat_rebuild_internal
