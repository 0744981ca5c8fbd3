// FAT and exFAT directory reconstruction: the directory nodes, the recycle
// bin, the merge of listed and found directories, the path building and the
// two orders the scans run it in.
#include "recover/fat_rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/common/charset.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/recogniser.h"
#include "recover/content_owner.h"
#include "recover/fat_sweep.h"
#include "recover/result_names.h"

namespace {

constexpr size_t PATH_ROOM = sizeof(dir_data::current_dir);  // 1023 bytes and the terminator
constexpr u32 RECYCLE_PATH_START = 24;

// Copies `text` into a path buffer of PATH_ROOM bytes; a longer text is cut
// between UTF-8 characters.
void set_path(char *dst, const std::string &text) {
  const size_t n = utf8_cut(text, PATH_ROOM - 1);
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

bool ends_with_slash(const char *text) {
  const size_t n = strlen(text);
  return n > 0 && text[n - 1] == '/';
}

bool recycle_style_name(const char *name) { return strlen(name) == 7 && name[0] == '_'; }

bool in_recycle_bin(const dir_node *node) { return strstr(node->dir->current_dir, "$RECYCLE.BIN") != nullptr; }

// Reads a recycle-bin information record from a file's first cluster.
bool read_recycle_info(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 cluster,
                       u8 *record) {
  // Cluster 0 would name the root directory, and FAT clusters have 28 bits.
  const u64 number = cluster & ~FAT_LAYOUT_MARKS;
  if (number < 2 || number > 0x0FFFFFFF)
    return false;
  const u64 offset = fat_inode_offset(disk, partition, reader, cluster);
  return offset != ~0ULL && disk_read_at(disk, record, RECYCLE_INFO_SIZE, offset) == read_status::ok;
}

// The UTF-16LE text of the record from byte `from` to its end, with '\'
// turned into '/'.
std::string record_text(const u8 *record, u32 from) {
  if (from >= RECYCLE_INFO_SIZE)
    return std::string();
  char text[PATH_ROOM];
  text_from_utf16le(text, sizeof(text), record + from, (RECYCLE_INFO_SIZE - from) / 2);
  for (char *p = text; *p != '\0'; p++)
    if (*p == '\\')
      *p = '/';
  return text;
}

fat_result *find_by_inode(fat_result_list *results, u64 inode) {
  for (fat_result &r : results->items)
    if (r.inode == inode)
      return &r;
  return nullptr;
}

std::string dump_path(const char *folder, const char *name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + name;
}

// A directory met on a walk down the listings from the root.
struct tree_dir {
  u64 cluster;
  u64 parent;  // 0 for the root's own sub-directories
  std::string path;
  bool deleted;      // its own entry, or one of its parents', is deleted
  bool dot = false;  // its listing starts with a "." entry naming its own cluster
};

bool dot_name(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// The directories below `start` as the listings give them. First the live
// tree: live entries only, each first cluster taken once (`seen`). Then,
// when `with_deleted`, the deleted entry sets of every directory met,
// recursively, except those whose first cluster now belongs to a directory
// already met: their old contents are gone and what is there is the other
// directory's. Below a deleted directory everything counts as deleted.
std::vector<tree_dir> walk_dir_tree(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                                    const tree_dir &start, bool with_deleted, std::unordered_set<u64> *seen) {
  std::vector<tree_dir> dirs;
  dir_data dir = *reader;
  for (int phase = 0; phase < (with_deleted ? 2 : 1); phase++) {
    // Index -1 stands for `start`.
    for (long i = -1; i < static_cast<long>(dirs.size()); i++) {
      const tree_dir &at = i < 0 ? start : dirs[static_cast<size_t>(i)];
      const u64 cluster = at.cluster;
      const std::string path = at.path;
      const bool parent_deleted = at.deleted;
      const u64 parent = i < 0 && start.path.empty() ? 0 : cluster;
      if (phase == 0 && parent_deleted)
        continue;
      file_entry *first = dir.read_dir(disk, partition, &dir, cluster);
      if (i >= 0 && first != nullptr && strcmp(first->name, ".") == 0 && first->inode == cluster)
        dirs[static_cast<size_t>(i)].dot = true;
      for (const file_entry *e = first; e != nullptr; e = e->next) {
        if (!file_entry_is_dir(e) || dot_name(e->name) || e->inode < 2 || e->name[0] == '\0')
          continue;
        const bool deleted = parent_deleted || (e->status & FILE_STATUS_DELETED) != 0;
        if ((phase == 0) == deleted)
          continue;
        if (path.size() + 1 + strlen(e->name) >= PATH_ROOM || !seen->insert(e->inode).second)
          continue;
        dirs.push_back({e->inode, parent, path + "/" + e->name, deleted});
      }
      free_file_list(first);
    }
  }
  return dirs;
}

// Every exFAT directory the tree reaches, deleted ones included, then the
// lost ones: folders whose clusters still hold deleted entry sets though no
// entry set names them any more, each as /LOSTDIR/DIRn with what lies below.
std::vector<tree_dir> exfat_dir_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader) {
  std::unordered_set<u64> seen;
  seen.insert(reader->current_inode);
  const tree_dir root = {reader->current_inode, 0, std::string(), false};
  std::vector<tree_dir> dirs = walk_dir_tree(disk, partition, reader, root, true, &seen);
  std::unordered_set<u64> known(seen);
  const std::vector<u32> lost = exfat_lost_dir_clusters(disk, partition, reader, known);
  // A lost folder named in another lost folder's listing is reached from it.
  const std::unordered_set<u64> lost_set(lost.begin(), lost.end());
  std::unordered_set<u64> named;
  dir_data dir = *reader;
  for (u32 cluster : lost) {
    file_entry *first = dir.read_dir(disk, partition, &dir, cluster);
    for (const file_entry *e = first; e != nullptr; e = e->next)
      if (file_entry_is_dir(e) && e->inode != cluster && lost_set.count(e->inode) != 0)
        named.insert(e->inode);
    free_file_list(first);
  }
  unsigned long number = 1;
  for (int pass = 0; pass < 2; pass++) {
    for (u32 cluster : lost) {
      // The second pass takes what only a loop of lost folders names.
      if ((pass == 0 && named.count(cluster) != 0) || !seen.insert(cluster).second)
        continue;
      const tree_dir top = {cluster, 0, "/LOSTDIR/DIR" + std::to_string(number++), true};
      dirs.push_back(top);
      for (tree_dir &d : walk_dir_tree(disk, partition, reader, top, true, &seen))
        dirs.push_back(std::move(d));
    }
  }
  return dirs;
}

// Places the FAT directories the tree reaches. A live one is that live
// directory, whatever a deleted entry that once had its cluster called it:
// it keeps its live path and only its deleted entries are results; one the
// sweep did not find is added. A deleted folder whose entry survives in a
// live one, and whose cluster still starts with its own "." entry, is added
// when the sweep did not find it.
void place_walked_dirs(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *all_dirs) {
  std::unordered_set<u64> seen;
  seen.insert(reader->current_inode);
  const tree_dir root = {reader->current_inode, 0, std::string(), false};
  for (const tree_dir &d : walk_dir_tree(disk, partition, reader, root, true, &seen)) {
    bool known = false;
    for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
      if (n->dir->current_inode != d.cluster)
        continue;
      known = true;
      // The recycle bin's folders keep the names and places its own
      // handling gave them.
      if (d.deleted || in_recycle_bin(n) || n->deleted == DIR_NODE_RECYCLE_ORPHAN ||
          d.path.find("$RECYCLE.BIN") != std::string::npos)
        continue;
      set_path(n->dir->current_dir, d.path);
      n->state = DIR_NODE_PLACED;
      n->deleted = DIR_NODE_LIVE;
    }
    if (known || (d.deleted && !d.dot))
      continue;
    dir_node_append(all_dirs, dir_node_new(reader, d.path.c_str(), d.cluster, DIR_NODE_PLACED,
                                           d.deleted ? DIR_NODE_DELETED : DIR_NODE_LIVE, d.parent));
  }
}

// After the sweep, in either order of the rebuild: the sub-directories it
// listed go to the directories known by name.
void move_listed_nodes(dir_node *all_dirs, dir_node *root_dirs) {
  for (dir_node *n = all_dirs->next; n != nullptr;) {
    dir_node *next = n->next;
    if (n->state == DIR_NODE_LISTED) {
      dir_node_unlink(n);
      dir_node_append(root_dirs, n);
    }
    n = next;
  }
}

void handle_recycle_bin(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *root_dirs,
                        dir_node *all_dirs) {
  const long cluster = find_recycle_bin_cluster(disk, partition, reader, root_dirs, all_dirs);
  if (cluster <= 0)
    return;
  mark_recycle_bin_dir(static_cast<u64>(cluster), root_dirs, all_dirs);
  rename_recycled_dirs(disk, partition, static_cast<u64>(cluster), reader, root_dirs, all_dirs);
}

// The parent of each found folder, as its ".." entry gives it (the first
// folder found at a cluster counts).
class folder_parents {
 public:
  explicit folder_parents(const dir_node *all_dirs) {
    for (const dir_node *s = all_dirs->next; s != nullptr; s = s->next)
      parent_.emplace(s->dir->current_inode, s->parent);
  }
  // Whether a listing of folder `parent` that names folder `inode` closes a
  // cycle: `inode` is `parent` itself or a folder above it.
  bool closes_cycle(u64 parent, u64 inode) const {
    std::unordered_set<u64> met;
    for (u64 at = parent; at != 0 && met.insert(at).second;) {
      if (at == inode)
        return true;
      const auto up = parent_.find(at);
      if (up == parent_.end())
        break;
      at = up->second;
    }
    return false;
  }

 private:
  std::unordered_map<u64, u64> parent_;
};

// The end of either order of the rebuild: the names kept by the recycle bin
// given back, the paths of directory segments resolved, and the lists freed.
void finish_rebuild(disk_handle *disk, const partition_rec *partition, fat_result_list *result_list,
                    dir_node *root_dirs, dir_node *all_dirs) {
  dir_node *recycle = nullptr;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (in_recycle_bin(n))
      recycle = n;
  if (recycle != nullptr)
    recover_recycle_bin_names(disk, partition, recycle, result_list);
  resolve_dir_seg_paths(all_dirs, result_list);
  dir_node_list_free(root_dirs);
  dir_node_list_free(all_dirs);
}

// A folder the sweep met at its first cluster: the sector it sits at,
// counted in the volume's sectors from the disk's start (a layout whose
// data area begins before the partition is one of another partition), and
// the clusters its "." and ".." entries name.
struct folder_place {
  u64 sector;
  u32 cluster;
  u32 parent;
};

// The folders the sweep met, and the partition's bounds in the same
// sectors: `first` its first sector, `end` the one after its last.
struct folder_places {
  std::vector<folder_place> places;
  u64 first = 0;
  u64 end = 0;
  u32 bytes_per_sector = 0;
};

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

// Where a layout puts its clusters on the disk: cluster 2 at disk byte
// `cluster2`, each `cluster_bytes` long, the last of them ending by disk
// byte `end`. All zero: no cluster.
struct cluster_grid {
  u64 cluster2 = 0;
  u64 cluster_bytes = 0;
  u64 end = 0;
};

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

// The layout most pairs of the places agree on, fitting two of them at
// least: each place with the next few on the disk whose cluster numbers and
// sectors one power-of-two cluster size relates gives a cluster size and a
// sector of cluster 2. Unlike the vote of the first places met, a pair of
// folders of two generations does not hide the layout of each.
bool pair_vote(const folder_places &met, const std::vector<const folder_place *> &places, u32 *sectors_per_cluster,
               u64 *cluster2) {
  std::map<std::pair<u32, u64>, u32> votes;
  for (size_t i = 0; i < places.size(); i++) {
    for (size_t j = i + 1; j < places.size() && j <= i + 16; j++) {
      const folder_place &a = *places[i];
      const folder_place &b = *places[j];
      if (b.cluster <= a.cluster || b.sector <= a.sector || a.cluster < 2)
        continue;
      const u64 sectors = b.sector - a.sector;
      const u64 clusters = b.cluster - a.cluster;
      if (sectors % clusters != 0 || !is_cluster_sectors(sectors / clusters))
        continue;
      const u32 spc = static_cast<u32>(sectors / clusters);
      const u64 before = static_cast<u64>(a.cluster - 2) * spc;
      if (a.sector >= before)
        votes[{spc, a.sector - before}]++;
    }
  }
  u32 best = 0;
  for (const auto &[layout, count] : votes) {
    if (count > best && places_fitting(met, layout.second, layout.first) >= 2) {
      best = count;
      *sectors_per_cluster = layout.first;
      *cluster2 = layout.second;
    }
  }
  return best != 0;
}

// The layout the old folders give, when the boot sector's layout does not
// fit them: a format by another tool moves the data area, or changes the
// cluster size, and leaves the old folders where the old layout put them.
// The folders no layout taken so far places (the boot sector's and those in
// `taken`) vote for a cluster size and the sector of cluster 2; the vote
// counts when at least two of them sit exactly where it puts them. Its FAT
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
  const cluster_grid boot = reader_grid(partition, reader);
  for (const folder_place &p : met.places) {
    bool placed = grid_puts(boot, p.cluster, place_offset(met, p));
    for (const cluster_grid &t : taken)
      placed = placed || grid_puts(t, p.cluster, place_offset(met, p));
    if (!placed)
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
  for (size_t i = 0; i < record.blocks.size(); i++) {
    const swept_block &b = record.blocks[i];
    if (b.segment || b.cluster < 2)
      continue;
    const bool live_block = live_now(b.offset);
    for (size_t k = 0; k < all.size(); k++) {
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
    if (record.blocks[i].segment && readers[i] == nullptr && grid_starts_cluster(grid, record.blocks[i].offset))
      return true;
  return false;
}

}  // namespace

dir_node *dir_node_list_new(void) { return static_cast<dir_node *>(alloc_or_die(sizeof(dir_node))); }

dir_node *dir_node_new(const dir_data *reader, const char *name, u64 inode, int state, u32 deleted, u64 parent) {
  dir_node *node = static_cast<dir_node *>(alloc_or_die(sizeof(dir_node)));
  node->dir = static_cast<dir_data *>(alloc_or_die(sizeof(dir_data)));
  *node->dir = *reader;
  set_path(node->dir->current_dir, name);
  node->dir->current_inode = inode;
  node->state = state;
  node->deleted = deleted;
  node->parent = parent;
  return node;
}

int dir_node_append(dir_node *list, dir_node *node) {
  if (list == nullptr || node == nullptr)
    return -1;
  dir_node *last = list;
  while (last->next != nullptr)
    last = last->next;
  last->next = node;
  node->prev = last;
  node->next = nullptr;
  return 0;
}

int dir_node_unlink(dir_node *node) {
  if (node == nullptr || node->prev == nullptr)
    return -1;
  node->prev->next = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  return 0;
}

void dir_node_list_free(dir_node *list) {
  while (list != nullptr) {
    dir_node *next = list->next;
    free(list->dir);
    free(list);
    list = next;
  }
}

int list_subdirs_into_nodes(disk_handle *disk, const partition_rec *partition, dir_data *dir, dir_node *list) {
  if (dir == nullptr || list == nullptr || dir->read_dir == nullptr)
    return -1;
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  const bool in_segment = strstr(dir->current_dir, "DIR_SEG") != nullptr;
  for (file_entry *e = first; e != nullptr; e = e->next) {
    if (!file_entry_is_dir(e) || strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
      continue;
    std::string name = e->name;
    if (in_segment)
      name = std::string(dir->current_dir) + (ends_with_slash(dir->current_dir) ? "" : "/") + e->name;
    dir_node_append(list, dir_node_new(dir, name.c_str(), e->inode, DIR_NODE_LISTED, e->status & FILE_STATUS_DELETED,
                                       dir->current_inode));
  }
  free_file_list(first);
  return 0;
}

int collect_dir_files(disk_handle *disk, const partition_rec *partition, dir_node *node, fat_result_list *result_list,
                      int deleted_only, int report) {
  if (node == nullptr || node->dir == nullptr || node->dir->read_dir == nullptr || result_list == nullptr)
    return -1;
  dir_data *dir = node->dir;
  // A size past what the volume holds names no file.
  fat_entry_limits limits;
  const bool fat = fat_entry_limits_of(dir, &limits);
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  for (file_entry *e = first; e != nullptr; e = e->next) {
    if (file_entry_is_dir(e) || (fat && e->size > limits.max_size))
      continue;
    if (deleted_only && node->deleted == DIR_NODE_LIVE && (e->status & FILE_STATUS_DELETED) == 0)
      continue;
    if (!ends_with_slash(dir->current_dir))
      set_path(dir->current_dir, std::string(dir->current_dir) + "/");
    const std::string path = std::string(dir->current_dir) + e->name;
    if (report != COLLECT_QUIET) {
      const bool listed = report != COLLECT_REPORT_DELETED || node->deleted != DIR_NODE_LIVE ||
                          (e->status & FILE_STATUS_DELETED) != 0;
      // Judged by the path, as the list judges it. A swept folder's place
      // is learnt only at the end: a name that may be a recycle-bin record
      // in it is left to the count the scan settles on.
      const bool placed = node->state >= DIR_NODE_PLACED;
      if (listed && !result_name_hidden(path) && (placed || !recycle_record_name(e->name)))
        gFoundCount++;
      status_add_file(e->name);
    }
    fat_results_add(result_list, e, path);
  }
  free_file_list(first);
  return 0;
}

int has_recycle_style_children(const dir_node *root_dirs, const dir_node *all_dirs, u64 cluster) {
  if (cluster == 0 || root_dirs == nullptr || all_dirs == nullptr)
    return 0;
  bool top_level = false;
  for (const dir_node *s = all_dirs->next; s != nullptr && !top_level; s = s->next)
    top_level = s->dir->current_inode == cluster && s->parent == 0;
  if (!top_level)
    return 0;
  int children = 0;
  for (const dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->parent != cluster)
      continue;
    if (!recycle_style_name(r->dir->current_dir))
      return 0;
    children++;
  }
  return children > 0;
}

long find_recycle_bin_cluster(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *root_dirs,
                              dir_node *all_dirs) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next)
    if (strcmp(r->dir->current_dir, "$RECYCLE.BIN") == 0 && r->parent == 0)
      return static_cast<long>(r->dir->current_inode);
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
      if (r->dir->current_inode != s->dir->current_inode)
        continue;
      if (has_recycle_style_children(root_dirs, all_dirs, r->parent))
        return r->parent;
      if (s->parent != r->parent && has_recycle_style_children(root_dirs, all_dirs, s->parent))
        return s->parent;
    }
  }
  return 0;
}

int mark_recycle_bin_dir(u64 cluster, dir_node *root_dirs, dir_node *all_dirs) {
  if (root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    if (s->dir->current_inode == cluster) {
      set_path(s->dir->current_dir, "/$RECYCLE.BIN");
      s->state = DIR_NODE_PLACED;
    }
  }
  for (dir_node *c = all_dirs->next; c != nullptr; c = c->next) {
    if (c->parent != cluster)
      continue;
    bool placed = false;
    for (dir_node *r = root_dirs->next; r != nullptr && !placed; r = r->next) {
      if (r->dir->current_inode == c->dir->current_inode && r->parent != cluster) {
        c->parent = r->parent;
        placed = true;
      }
    }
    if (!placed) {
      c->parent = 0;
      c->deleted = DIR_NODE_RECYCLE_ORPHAN;
    }
  }
  return 0;
}

int rename_recycled_dirs(disk_handle *disk, const partition_rec *partition, u64 cluster, dir_data *reader,
                         dir_node *root_dirs, dir_node *all_dirs) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  dir_node *bin = all_dirs->next;
  while (bin != nullptr && bin->dir->current_inode != cluster)
    bin = bin->next;
  if (bin == nullptr)
    return -1;
  file_entry *listing = bin->dir->read_dir(disk, partition, bin->dir, cluster);
  if (listing == nullptr)
    return -1;
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->parent != cluster || !recycle_style_name(r->dir->current_dir))
      continue;
    const file_entry *info = listing;
    while (info != nullptr && (file_entry_is_dir(info) || strcmp(info->name, r->dir->current_dir) != 0))
      info = info->next;
    if (info != nullptr &&
        name_dir_from_recycle_info(disk, partition, info->inode, reader, root_dirs, r) != 0)
      r->state = DIR_NODE_PLACED;
  }
  free_file_list(listing);
  return 0;
}

// The path is UTF-16LE: a '\\' is a whole code unit, never the byte 0x5C
// inside a character such as U+4F5C or U+5C0F.
u32 recycle_info_last_backslash(const u8 *record) {
  for (u32 i = RECYCLE_INFO_SIZE - 2; i >= RECYCLE_PATH_START; i -= 2)
    if (record[i] == '\\' && record[i + 1] == 0)
      return i;
  return 0;
}

int recycle_info_path_valid(const u8 *record) {
  if (record == nullptr)
    return 0;
  const u16 drive = static_cast<u16>(record[24] | record[25] << 8);
  if (drive < 'A' || drive > 'Z' || record[26] != ':' || record[27] != 0 || record[28] != '\\' || record[29] != 0)
    return 0;
  for (u32 i = RECYCLE_PATH_START; i < RECYCLE_INFO_SIZE; i += 2)
    if (record[i] == 0 && record[i + 1] != 0)
      return 0;
  return 1;
}

int name_dir_from_recycle_info(disk_handle *disk, const partition_rec *partition, u64 info_cluster, dir_data *reader,
                               dir_node *root_dirs, dir_node *target) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || target == nullptr)
    return -1;
  u8 record[RECYCLE_INFO_SIZE];
  if (!read_recycle_info(disk, partition, reader, info_cluster, record))
    return -1;
  const u32 backslash = recycle_info_last_backslash(record);
  if (backslash == 0 || !recycle_info_path_valid(record))
    return -1;
  const std::string name = record_text(record, backslash + 2);
  if (name.empty())
    return -1;
  set_path(target->dir->current_dir, name);
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next)
    if (r != target && r->dir->current_inode == target->dir->current_inode)
      set_path(r->dir->current_dir, name);
  return 0;
}

int merge_dir_node(dir_node *found, const dir_node *listed) {
  if (found == nullptr || listed == nullptr)
    return 1;
  if (found->state == DIR_NODE_PLACED || found->state == DIR_NODE_JOINED)
    return 1;
  const char *name = listed->dir->current_dir;
  if (found->state == DIR_NODE_NAMED && (strstr(name, ".tmp") != nullptr || strstr(name, "MSI") != nullptr ||
                                         strstr(name, "DIR_SEG") != nullptr || recycle_style_name(name)))
    return 1;
  memcpy(found->dir->current_dir, name, PATH_ROOM);
  found->state = DIR_NODE_NAMED;
  if (found->deleted == DIR_NODE_LIVE)
    found->deleted = listed->deleted;
  else
    found->deleted = DIR_NODE_DELETED;
  return 0;
}

int merge_dir_lists(dir_node *root_dirs, dir_node *all_dirs) {
  if (root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  const folder_parents parents(all_dirs);
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->state != DIR_NODE_LISTED)
      continue;
    for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
      if (s->dir->current_inode == r->dir->current_inode && !parents.closes_cycle(r->parent, s->dir->current_inode) &&
          merge_dir_node(s, r) == 0) {
        r->state = DIR_NODE_NAMED;
        break;
      }
    }
  }
  // A deleted FAT32 entry often lost the high half of its first cluster.
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    if (s->state != DIR_NODE_FOUND)
      continue;
    for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
      if (r->state == DIR_NODE_LISTED && (r->dir->current_inode & 0xFFFF) == (s->dir->current_inode & 0xFFFF) &&
          !parents.closes_cycle(r->parent, s->dir->current_inode) && merge_dir_node(s, r) == 0) {
        r->state = DIR_NODE_NAMED;
        break;
      }
    }
  }
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next)
    if (s->state == DIR_NODE_FOUND)
      s->state = DIR_NODE_NAMED;
  return 0;
}

int build_dir_paths(dir_node *all_dirs) {
  if (all_dirs == nullptr)
    return -1;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    if (n->parent == 0 && n->state == DIR_NODE_NAMED) {
      n->state = DIR_NODE_PLACED;
      if (n->dir->current_dir[0] != '/')
        set_path(n->dir->current_dir, std::string("/") + n->dir->current_dir);
    }
  }
  // Every pass turns at least one placed node into a joined one, and nodes
  // are placed only once, so the passes end.
  bool placed_any = true;
  while (placed_any) {
    placed_any = false;
    for (dir_node *p = all_dirs->next; p != nullptr; p = p->next) {
      if (p->state != DIR_NODE_PLACED)
        continue;
      placed_any = true;
      const char *path = p->dir->current_dir;
      for (dir_node *c = all_dirs->next; c != nullptr; c = c->next) {
        if (c->state != DIR_NODE_NAMED || c->parent != p->dir->current_inode)
          continue;
        const char *name = c->dir->current_dir;
        const bool slash = name[0] != '/' && !ends_with_slash(path);
        set_path(c->dir->current_dir, std::string(path) + (slash ? "/" : "") + name);
        c->state = DIR_NODE_PLACED;
        if (p->deleted == DIR_NODE_DELETED || p->deleted == DIR_NODE_RECYCLE_ORPHAN)
          c->deleted = DIR_NODE_DELETED;
      }
      p->state = DIR_NODE_JOINED;
    }
  }
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    if (n->state != DIR_NODE_NAMED)
      continue;
    const char *name = n->dir->current_dir;
    set_path(n->dir->current_dir, std::string("/LOSTDIR") + (name[0] == '/' ? "" : "/") + name);
  }
  return 0;
}

int recover_recycle_bin_names(disk_handle *disk, const partition_rec *partition, dir_node *recycle_node,
                              fat_result_list *result_list) {
  if (disk == nullptr || partition == nullptr || recycle_node == nullptr || result_list == nullptr)
    return -1;
  if (!in_recycle_bin(recycle_node))
    return -2;
  dir_data *dir = recycle_node->dir;
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  if (first == nullptr)
    return -1;
  std::vector<file_entry *> entries;
  for (file_entry *e = first; e != nullptr; e = e->next)
    entries.push_back(e);
  size_t i = 1;
  while (i < entries.size()) {
    file_entry *a = entries[i];
    const char *dot = strchr(a->name, '.');
    if (file_entry_is_dir(a) || dot == nullptr || dot - a->name != 7) {
      i++;
      continue;
    }
    size_t j = i + 1;
    for (; j < entries.size(); j++) {
      const file_entry *b = entries[j];
      if (b->inode != a->inode && strncmp(a->name, b->name, strlen(b->name)) == 0 &&
          (a->size == RECYCLE_INFO_SIZE || b->size == RECYCLE_INFO_SIZE))
        break;
    }
    if (j == entries.size()) {
      i++;
      continue;
    }
    size_t info_at = j, data_at = i;
    if (entries[j]->size != RECYCLE_INFO_SIZE && a->size == RECYCLE_INFO_SIZE) {
      info_at = i;
      data_at = j;
    }
    const file_entry *info = entries[info_at];
    const file_entry *data = entries[data_at];
    u8 record[RECYCLE_INFO_SIZE];
    const bool read = read_recycle_info(disk, partition, dir, info->inode, record);
    const u32 backslash = read ? recycle_info_last_backslash(record) : 0;
    fat_result *known = find_by_inode(result_list, data->inode);
    if (backslash != 0 && recycle_info_path_valid(record)) {
      if (known != nullptr) {
        fat_result_set_path(result_list, known, fat_result_folder(known) + record_text(record, backslash + 2));
      } else {
        // The original path without its drive: from the '\' after "X:".
        fat_results_add(result_list, data, record_text(record, 28));
      }
    } else if (known == nullptr) {
      fat_results_add(result_list, data, std::string("/LOSTFILE/") + data->name);
    }
    i = data_at + 1;
  }
  free_file_list(first);
  return 0;
}

int resolve_dir_seg_paths(dir_node *all_dirs, fat_result_list *result_list) {
  if (all_dirs == nullptr || result_list == nullptr)
    return -1;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    char *path = n->dir->current_dir;
    char *seg = strstr(path, "/DIR_SEG");
    if (seg == nullptr || seg == path)
      continue;
    char *word_end = strchr(seg + 1, '/');
    if (word_end == nullptr)
      continue;
    const std::string word(seg + 1, word_end);
    const std::string before(path, seg);
    const std::string own = "/" + word + "/";
    for (fat_result &r : result_list->items) {
      // `own` ends with '/' and a result's own name holds none: a path
      // that contains it contains it in its folder.
      if (strstr(fat_result_folder(&r), own.c_str()) == nullptr)
        continue;
      const std::string name = fat_result_path(&r);
      const size_t at = name.find(own);
      const std::string start = at == 0 ? before : name.substr(0, at);
      fat_result_set_path(result_list, &r, start + name.substr(at + 1 + word.size()));
    }
    set_path(path, before + word_end);
  }
  return 0;
}

int dump_dir_nodes(const dir_node *list, const char *path) {
  if (list == nullptr)
    return -1;
  FILE *out = path != nullptr ? fopen(path, "wt") : nullptr;
  if (out == nullptr)
    return -2;
  fprintf(out, "NAME\tPINODE\tINODE\tDELETED\tRENAMED\n");
  for (const dir_node *n = list->next; n != nullptr; n = n->next)
    fprintf(out, "%s\t%lx\t%lx\t%d\t%d\n", n->dir->current_dir, static_cast<unsigned long>(n->parent),
            static_cast<unsigned long>(n->dir->current_inode), static_cast<int>(n->deleted), n->state);
  fclose(out);
  return 0;
}

u32 fat_sweep_block_size(disk_handle *disk, const partition_rec *partition) {
  if (disk == nullptr || partition == nullptr)
    return 0;
  u8 boot[512];
  if (disk_read_at(disk, boot, sizeof(boot), partition->part_offset) != read_status::ok)
    return 0;
  // Clusters are counted in the volume's own sectors, whatever the disk's.
  const u32 sector_size = fat_sector_size(boot);
  return image_disk_sector_size_ok(sector_size) ? static_cast<u32>(boot[13]) * sector_size : 0;
}

int fat_rebuild_deleted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        fat_result_list *result_list, const char *temp_folder, u32 block_size,
                        const std::atomic<bool> *stop) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || result_list == nullptr ||
      temp_folder == nullptr || reader->read_dir == nullptr)
    return -1;
  dir_node *root = dir_node_new(reader, "/", reader->current_inode, DIR_NODE_PLACED, DIR_NODE_LIVE, 0);
  // Every file of the root is taken, so that the sweep knows their
  // clusters; only the deleted ones are found.
  collect_dir_files(disk, partition, root, result_list, 0, COLLECT_REPORT_DELETED);
  set_path(root->dir->current_dir, "/");
  dir_node *root_dirs = dir_node_list_new();
  dir_node *all_dirs = dir_node_list_new();
  list_subdirs_into_nodes(disk, partition, root->dir, root_dirs);
  int sweep = 0;
  if (reader->read_dir == exfat_read_dir) {
    // exFAT directories have no "." and ".." entries for the sweep to find,
    // but every entry set names its folder: the tree is walked instead,
    // deleted folders whose entry sets survive included.
    // The files found are counted and shown as each folder is met.
    fat_result_list found;
    for (const tree_dir &d : exfat_dir_tree(disk, partition, reader)) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed))
        break;
      dir_node *node = dir_node_new(reader, d.path.c_str(), d.cluster, DIR_NODE_JOINED,
                                    d.deleted ? DIR_NODE_DELETED : DIR_NODE_LIVE, d.parent);
      dir_node_append(all_dirs, node);
      if (!in_recycle_bin(node))
        collect_dir_files(disk, partition, node, &found, 1, COLLECT_REPORT);
      fat_results_clear(&found);
    }
  } else {
    sweep = run_fat_dir_sweep(disk, partition, 0, temp_folder, 1, all_dirs, reader, result_list, block_size,
                              COLLECT_REPORT_DELETED, stop);
    move_listed_nodes(all_dirs, root_dirs);
    handle_recycle_bin(disk, partition, reader, root_dirs, all_dirs);
  }
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "2root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "2all_dir.txt").c_str());
  merge_dir_lists(root_dirs, all_dirs);
  if (reader->read_dir != exfat_read_dir)
    place_walked_dirs(disk, partition, reader, all_dirs);
  build_dir_paths(all_dirs);
  fat_results_clear(result_list);
  collect_dir_files(disk, partition, root, result_list, 1, COLLECT_QUIET);
  dir_node_list_free(root);
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (!in_recycle_bin(n))
      collect_dir_files(disk, partition, n, result_list, 1, COLLECT_QUIET);
  finish_rebuild(disk, partition, result_list, root_dirs, all_dirs);
  claim_listing_by_content(disk, partition, reader, result_list);
  if (stop != nullptr && stop->load(std::memory_order_relaxed))
    return PASS_STOPPED;
  return sweep;
}

int fat_rebuild_formatted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                          fat_result_list *result_list, const char *temp_folder, const std::atomic<bool> *stop,
                          fat_formatted_layouts *layouts, const std::function<void()> &count_again) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || result_list == nullptr ||
      temp_folder == nullptr || reader->read_dir == nullptr)
    return -1;
  fat_formatted_layouts used;
  dir_node *root_dirs = dir_node_list_new();
  dir_node *all_dirs = dir_node_list_new();
  fat_sweep_record record;
  const int sweep = run_fat_dir_sweep(disk, partition, 0, temp_folder, 1, all_dirs, reader, result_list, 0,
                                      COLLECT_REPORT, stop, &record);
  const bool stopped = stop != nullptr && stop->load(std::memory_order_relaxed);
  // The walk read only the folders that the boot sector's layout puts where
  // they sit. When the others agree on the old layout, every folder met is
  // taken again with the layout it fits: a card used again after a format
  // holds folders of both. The old root directory comes first, so that the
  // walk knows its files.
  dir_data old_reader = *reader;
  std::vector<dir_data> older;
  older.reserve(FAT_FOLDER_LAYOUTS_MAX);
  std::vector<cluster_grid> refused;
  // The old root directories in the data areas are folders of their
  // layouts too, for the later clusters that follow them. The boot sector's
  // own root is none: its clusters are the live tree's, along its chain.
  std::map<u64, dir_data *> roots;
  if (sweep == 0 && !stopped &&
      use_old_folder_layout(disk, partition, record, &old_reader, &used.folders_before_partition, &refused)) {
    use_older_folder_layouts(disk, partition, record, reader, old_reader, refused, &used.folders_before_partition,
                             &older);
    std::vector<dir_data *> olds = {&old_reader};
    for (dir_data &r : older)
      olds.push_back(&r);
    dir_node_list_free(all_dirs);
    all_dirs = dir_node_list_new();
    if (count_again)
      count_again();
    std::vector<u64> segments;
    for (const swept_block &b : record.blocks)
      if (b.segment)
        segments.push_back(b.offset);
    // Each old generation's root directory, when it names one of its
    // folders; the first generation's root is read under /, the older
    // ones' folders are placed by their own listings.
    for (dir_data *old : olds) {
      fat_reader_folder_segments(old, partition, segments);
      dir_node *root = old_root_node(disk, partition, old, record);
      if (root == nullptr)
        continue;
      roots[fat_cluster_to_offset(disk, partition, old, 0)] = old;
      if (old == &old_reader) {
        list_subdirs_into_nodes(disk, partition, root->dir, root_dirs);
        collect_dir_files(disk, partition, root, result_list, 0, COLLECT_REPORT);
      }
      dir_node_list_free(root);
    }
    roots.erase(~0ULL);
    retake_swept_blocks(disk, partition, record, all_dirs,
                        readers_of_blocks(disk, partition, record, reader, olds, roots, &used), result_list,
                        COLLECT_REPORT, stop);
  } else {
    const std::vector<dir_data *> readers = readers_of_blocks(disk, partition, record, reader, {}, {}, &used);
    // The walk read the later clusters that the boot sector's layout
    // starts; those that go on from a folder it does not place are no
    // proven part of its folders: the blocks are taken again without them.
    if (sweep == 0 && !stopped && boot_segments_unproven(partition, record, reader, readers)) {
      dir_node_list_free(all_dirs);
      all_dirs = dir_node_list_new();
      if (count_again)
        count_again();
      retake_swept_blocks(disk, partition, record, all_dirs, readers, result_list, COLLECT_REPORT, stop);
    }
  }
  if (layouts != nullptr)
    *layouts = used;
  move_listed_nodes(all_dirs, root_dirs);
  handle_recycle_bin(disk, partition, reader, root_dirs, all_dirs);
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "2F_root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "2F_all_dir.txt").c_str());
  merge_dir_lists(root_dirs, all_dirs);
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "3F_root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "3F_all_dir.txt").c_str());
  build_dir_paths(all_dirs);
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (!in_recycle_bin(n))
      collect_dir_files(disk, partition, n, result_list, 0, COLLECT_QUIET);
  finish_rebuild(disk, partition, result_list, root_dirs, all_dirs);
  claim_listing_by_content(disk, partition, reader, result_list);
  return sweep;
}
