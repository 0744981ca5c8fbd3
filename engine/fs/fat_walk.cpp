// The FAT live tree and the cluster walk of a file's data, along the chain,
// the free clusters or consecutive clusters, shared with exFAT.
#include "engine/fs/fat_dir_internal.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/common/support.h"
#include "engine/disk/read_at.h"

using namespace fat_dir_internal;

namespace {

// Marks the clusters of the chain from `cluster`; every cluster is marked
// once, so the walks of a whole tree take at most one step per cluster.
void mark_chain(fat_state *st, disk_handle *disk, u32 cluster, cluster_bitmap *reached) {
  while (cluster >= 2 && cluster <= st->last_cluster && !reached->has(cluster)) {
    reached->set(cluster);
    cluster = fat_entry(st, disk, cluster);
  }
}

}  // namespace

bool fat_live_tree(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                   fat_live_clusters *live) {
  fat_state *st = state_of(reader);
  if (st == nullptr || live == nullptr)
    return false;
  live->reached.reset(st->last_cluster);
  live->folders.reset(st->last_cluster);
  // The live tree is read through its parents, whatever the reader was
  // lent for.
  dir_data plain = *reader;
  plain.list_flags &= ~DIR_FAT_SWEPT;
  std::vector<u32> folders = {0};
  if (st->kind == UP_FAT32) {
    mark_chain(st, disk, st->root_cluster, &live->reached);
    live->folders.set(st->root_cluster);
  }
  // Each folder is listed once, whatever entries name it.
  for (size_t i = 0; i < folders.size(); i++) {
    file_entry *listing = fat_read_dir(disk, partition, &plain, folders[i]);
    for (const file_entry *e = listing; e != nullptr; e = e->next) {
      if ((e->status & FILE_STATUS_DELETED) != 0 || strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
        continue;
      if (e->inode < 2 || e->inode > st->last_cluster)
        continue;
      const u32 first = static_cast<u32>(e->inode);
      mark_chain(st, disk, first, &live->reached);
      // A folder is listed even when a damaged entry's chain reached its
      // first cluster before it.
      if (file_entry_is_dir(e) && !live->folders.has(first)) {
        live->folders.set(first);
        folders.push_back(first);
      }
    }
    free_file_list(listing);
  }
  return true;
}

namespace {

// The walk of fat_file_clusters: the FAT gives the links, and a cluster
// whose entry is not 0 is in use.
struct fat_file_source {
  cluster_source base;
  fat_state *st;
  disk_handle *disk;
  const partition_rec *partition;
  const dir_data *reader;
  // The file's entry is live: the file was in place when the tree was last
  // whole (a file of an old folders' layout too, whose walk is a deleted
  // file's).
  bool in_place;
};

// Marks in `live` the `clusters` clusters of a live file or folder along
// its chain from `first` (a folder: to its chain's end, 0). A link it needs
// that no copy of the table holds readable, or that names no cluster of the
// volume, leaves the walk incomplete; a chain that comes to a cluster
// already marked (a loop, or chains that join) ends there, so that no
// cluster is walked twice.
void mark_live_chain(fat_state *st, disk_handle *disk, u32 first, u64 clusters, fat_live_files *live) {
  u32 cluster = first;
  for (u64 taken = 0; clusters == 0 || taken < clusters; taken++) {
    if (cluster < 2 || cluster > st->last_cluster) {
      live->complete = false;
      return;
    }
    if (live->used.has(cluster))
      return;
    live->used.set(cluster);
    if (clusters != 0 && taken + 1 == clusters)
      return;
    u32 next;
    if (!fat_entry_read(st, disk, cluster, &next)) {
      live->complete = false;
      if (clusters != 0)
        live->cut.push_back({cluster, clusters - taken - 1});
      return;
    }
    // A chain that ends before its file's size has no more clusters.
    if (end_of_chain(st->kind, next))
      return;
    cluster = next;
  }
}

// Whether the clusters of a live folder from `first` can all be read: a
// folder cut by a cluster that cannot be read may name files the walk
// never sees. The FAT12/16 root (0) is read from its own area.
bool folder_readable(fat_state *st, disk_handle *disk, const partition_rec *partition, u32 first) {
  if (first == 0 && st->kind != UP_FAT32) {
    const u64 size = st->root_dir_sectors * st->bytes_per_sector;
    u64 offset;
    if (size == 0 || size > DIR_MAX_BYTES ||
        !partition_offset(partition, st->root_start * st->bytes_per_sector, &offset))
      return size == 0;
    std::vector<u8> root(size);
    return disk_read_at(disk, root.data(), static_cast<u32>(size), offset) == read_status::ok;
  }
  std::vector<u8> bytes(st->cluster_size);
  std::unordered_set<u32> chain;
  u64 walked = 0;
  for (u32 cluster = first; cluster >= 2 && cluster <= st->last_cluster && walked < DIR_MAX_BYTES &&
                            chain.insert(cluster).second;) {
    walked += st->cluster_size;
    u64 offset;
    u32 next;
    if (!cluster_offset(st, partition, cluster, &offset) ||
        disk_read_at(disk, bytes.data(), st->cluster_size, offset) != read_status::ok ||
        !fat_entry_read(st, disk, cluster, &next))
      return false;
    cluster = next;
  }
  return true;
}

// Walks the live tree once into st->live_files: from the root, through the
// entries that are not deleted, every folder along its chain and every
// file for the clusters its size needs.
void walk_live_files(fat_file_source *src) {
  fat_state *st = src->st;
  st->live_files = new fat_live_files();
  fat_live_files *live = st->live_files;
  live->used.reset(st->last_cluster);
  live->named_by_deleted.reset(st->last_cluster);
  // The live tree is read through its parents with the boot sector's
  // layout, whatever the reader was lent for.
  dir_data plain = *src->reader;
  plain.list_flags = layout_list_flags(plain.list_flags & ~DIR_FAT_SWEPT, 0);
  std::vector<u32> folders = {0};
  std::unordered_set<u32> listed = {0};
  if (st->kind == UP_FAT32)
    mark_live_chain(st, src->disk, st->root_cluster, 0, live);
  for (size_t i = 0; i < folders.size(); i++) {
    const u32 first = folders[i] == 0 && st->kind == UP_FAT32 ? st->root_cluster : folders[i];
    if (!folder_readable(st, src->disk, src->partition, first))
      live->complete = false;
    file_entry *listing = fat_read_dir(src->disk, src->partition, &plain, folders[i]);
    for (const file_entry *e = listing; e != nullptr; e = e->next) {
      if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
        continue;
      if ((e->status & FILE_STATUS_DELETED) != 0) {
        if (e->inode >= 2 && e->inode <= st->last_cluster)
          live->named_by_deleted.set(static_cast<u32>(e->inode));
        continue;
      }
      const bool folder = file_entry_is_dir(e);
      if (e->inode == 0 && (folder || e->size == 0))
        continue;
      const u64 clusters = folder ? 0 : std::max<u64>(1, (e->size + st->cluster_size - 1) / st->cluster_size);
      mark_live_chain(st, src->disk, e->inode <= st->last_cluster ? static_cast<u32>(e->inode) : 0, clusters, live);
      if (folder && listed.insert(static_cast<u32>(e->inode)).second)
        folders.push_back(static_cast<u32>(e->inode));
    }
    free_file_list(listing);
  }
  if (!live->complete)
    log_message(LVL_ERROR, "FAT: Can't read the live tree whole; what it does not reach is not known to be free.\n");
}

// Whether `cluster`, whose table entry no copy holds readable, belongs to a
// file now, as the live files tell: 1 when one of them holds it, 0 when
// none does and the live tree was read whole, else -1. A layout taken from
// old folders has no table and never asks.
int live_files_state(fat_file_source *src, u32 cluster) {
  if (src->reader == nullptr || !src->st->table_known || cluster < 2 || cluster > src->st->last_cluster)
    return -1;
  if (src->st->live_files == nullptr)
    walk_live_files(src);
  if (src->st->live_files->used.has(cluster))
    return 1;
  return src->st->live_files->complete ? 0 : -1;
}

u64 fat_source_offset(cluster_source *source, u32 cluster) {
  const fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  u64 offset;
  return cluster_offset(src->st, src->partition, cluster, &offset) ? offset : ~0ULL;
}

bool fat_source_link(cluster_source *source, u32 cluster, u32 *next) {
  fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  if (fat_entry_read(src->st, src->disk, cluster, next))
    return true;
  // No copy of the table holds the link: a cluster no live file holds has
  // a free entry, as the volume's own check rebuilds it.
  if (live_files_state(src, cluster) != 0)
    return false;
  *next = 0;
  return true;
}

// Whether the bytes of `cluster` of an old folders' layout hold data of the
// volume as it is now: where its boot sector's layout keeps its boot
// sector and tables (the format wrote there), or in a cluster of that
// layout that its table, or where the table cannot be read its live files,
// give to a file; -1 where that cannot be told.
int held_by_the_volume_now(fat_file_source *src, u32 cluster) {
  fat_state *boot = static_cast<fat_state *>(src->reader->fs_private);
  u64 offset, data;
  if (!cluster_offset(src->st, src->partition, cluster, &offset) ||
      !partition_offset(src->partition, boot->data_start * boot->bytes_per_sector, &data) || boot->cluster_size == 0)
    return -1;
  if (offset < data)
    return 1;
  fat_file_source now = *src;
  now.st = boot;
  int state = 0;
  const u64 last = (offset - data + src->st->cluster_size - 1) / boot->cluster_size + 2;
  for (u64 c = (offset - data) / boot->cluster_size + 2; c <= last && c <= boot->last_cluster; c++) {
    u32 value;
    const int held = fat_entry_read(boot, src->disk, static_cast<u32>(c), &value)
                         ? (value != 0 ? 1 : 0)
                         : live_files_state(&now, static_cast<u32>(c));
    if (held > 0)
      return 1;
    state = std::min(state, held);
  }
  return state;
}

int fat_source_in_use(cluster_source *source, u32 cluster) {
  fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  // A file in place went around the clusters that still hold a folder's
  // entries: its data would be there otherwise. Where its chain is gone
  // (after a format) its guess passes over them as its writer did. A
  // deleted file's may have been written over by the folder since.
  if (src->in_place && src->st->folder_entry_clusters != nullptr && src->st->folder_entry_clusters->has(cluster))
    return 1;
  if (!src->st->table_known)
    return src->reader != nullptr ? held_by_the_volume_now(src, cluster) : 0;
  u32 value;
  if (!fat_entry_read(src->st, src->disk, cluster, &value))
    return live_files_state(src, cluster);
  return value != 0 ? 1 : 0;
}

// Whether a deleted file's walk may take `cluster`: not when the table says
// another file holds it. Where no source can tell, the cluster may still be
// the file's own: it is taken, and the copy is not confirmed. A cluster
// outside the volume is left to the caller's range check.
bool still_its_own(cluster_source *source, u32 cluster) {
  if (!source->deleted || cluster < 2 || cluster > source->last_cluster)
    return true;
  const int used = source->in_use(source, cluster);
  if (used < 0)
    source->unsure = true;
  if (used <= 0)
    return true;
  source->ended = cluster_source::OVERWRITTEN;
  source->stopped_at = cluster;
  return false;
}

// Whether a guessed step may take `cluster`. The walk of a listed file goes
// as far as the decision on whose the clusters are found it goes
// (cluster_owners::walk_passes): it ends where it came to what another
// file owns. Any other walk takes no cluster another file of the listing
// holds, but the first cluster of files all written over. A file in
// pieces whose first cluster another deleted file's data goes on past
// guesses nothing (its gaps may hold that data).
bool unclaimed(cluster_source *source, u32 cluster) {
  const listing_claims *claims = source->claims;
  if (claims == nullptr)
    return true;
  const bool passes = source->claim != nullptr
                          ? claims->owners.walk_passes(source->claim, cluster)
                          : !claims->held.has(cluster) || claims->owners.walk_passes(nullptr, cluster);
  if (!(source->in_pieces && claims->contested.has(source->first)) && passes)
    return true;
  source->ended = cluster_source::CLAIMED;
  source->stopped_at = cluster;
  return false;
}

}  // namespace

int fat_live_cluster_state(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u32 cluster) {
  fat_state *st = state_of(reader);
  if (st == nullptr)
    return -1;
  fat_file_source src = {};
  src.st = st;
  src.disk = disk;
  src.partition = partition;
  src.reader = reader;
  return live_files_state(&src, cluster);
}

namespace {

// The live files' walk of a FAT reader with a table, made when first asked;
// null for any other reader.
const fat_live_files *walked_live_files(disk_handle *disk, const partition_rec *partition, const dir_data *reader) {
  fat_state *st = state_of(reader);
  if (st == nullptr || !st->table_known)
    return nullptr;
  if (st->live_files == nullptr) {
    fat_file_source src = {};
    src.st = st;
    src.disk = disk;
    src.partition = partition;
    src.reader = reader;
    walk_live_files(&src);
  }
  return st->live_files;
}

}  // namespace

std::vector<fat_cut_chain> fat_live_cut_chains(disk_handle *disk, const partition_rec *partition,
                                               const dir_data *reader) {
  const fat_live_files *live = walked_live_files(disk, partition, reader);
  if (live == nullptr)
    return {};
  std::vector<fat_cut_chain> cut = live->cut;
  std::sort(cut.begin(), cut.end(), [](const fat_cut_chain &a, const fat_cut_chain &b) { return a.last < b.last; });
  return cut;
}

bool fat_deleted_entry_starts(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                              u32 cluster) {
  const fat_live_files *live = walked_live_files(disk, partition, reader);
  return live != nullptr && live->named_by_deleted.has(cluster);
}

bool cluster_source_start(cluster_source *source) {
  // A newer file's entry names the first cluster, or its walk took it.
  if (source->claim != nullptr && source->claim->verdict == OWNER_OVERWRITTEN) {
    source->ended = cluster_source::OVERWRITTEN;
    source->stopped_at = source->first;
    return false;
  }
  return still_its_own(source, source->first);
}

u32 cluster_source_next(cluster_source *source, u32 cluster) {
  if (source->mode == cluster_source::FOLLOW) {
    u32 value;
    // Where a chain goes on cannot be told past a link that cannot be read:
    // whatever cluster came next would be a guess made on no evidence. Only
    // the first link of a file whose chain may be gone, where no source
    // tells the first cluster's state either (as with both FAT copies
    // unreadable there), is taken for the cleared link it may be: a deleted
    // file's, or that of a file of the old tree of a formatted volume, whose
    // first cluster the live tree does not hold.
    const bool first_of_gone = cluster == source->first && source->chain_may_be_gone;
    if (!source->link(source, cluster, &value)) {
      // A deleted file's first cluster was judged as its walk began.
      const bool state_unknown =
          first_of_gone && (source->deleted ? source->unsure : source->in_use(source, cluster) < 0);
      if (!state_unknown) {
        source->ended = cluster_source::UNREADABLE;
        return 0;
      }
      source->unsure = true;
      value = 0;
    }
    // A link of a deleted file to a cluster in use is another file's chain:
    // it took the deleted file's clusters and wrote its own links there.
    if (value >= 2 && value <= source->last_cluster)
      return still_its_own(source, value) ? value : 0;
    const bool gone = value == 0 && first_of_gone;
    source->mode = gone ? cluster_source::FREE_SPACE : cluster_source::CONSECUTIVE;
  }
  if (source->mode == cluster_source::FREE_SPACE) {
    // Clusters known in use are passed over; one whose state no source
    // can tell may be the file's: it is taken, and the copy not confirmed.
    bool passed_used = false;
    for (u32 next = cluster + 1; next >= 2 && next <= source->last_cluster; next++) {
      const int used = source->in_use(source, next);
      if (used <= 0) {
        // A run that another file's entry states, and that no newer walk
        // passed, is that file's own.
        const u32 past = source->claims != nullptr ? source->claims->owners.run_past(next) : 0;
        if (past > next) {
          next = past - 1;
          continue;
        }
        if (!unclaimed(source, next))
          return 0;
        if (used < 0)
          source->unsure = true;
        return next;
      }
      passed_used = true;
    }
    // The rest of a deleted file lay in clusters that other files hold now.
    if (source->deleted && passed_used)
      source->ended = cluster_source::OVERWRITTEN;
    return 0;
  }
  const u32 next = cluster + 1;
  if (!still_its_own(source, next))
    return 0;
  return source->mode == cluster_source::RUN || unclaimed(source, next) ? next : 0;
}

cluster_source *fat_file_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                  const file_entry *entry) {
  u64 first;
  fat_state *st = state_of_inode(reader, entry->inode, &first);
  if (st == nullptr || first > 0xFFFFFFFF)
    return nullptr;
  fat_file_source *source = static_cast<fat_file_source *>(alloc_or_die(sizeof(fat_file_source)));
  // A file of an old folders' layout lies in a volume formatted over: like
  // a deleted file's, a cluster of it that the volume now holds is not its
  // own.
  const bool deleted = (entry->status & FILE_STATUS_DELETED) != 0 || !st->table_known;
  *source = {{st->cluster_size, st->last_cluster, st->bytes_per_sector, static_cast<u32>(first),
              cluster_source::FOLLOW, true, false, deleted,
              cluster_source::RAN_OUT, 0, false, st->claims, nullptr, fat_source_offset, fat_source_link,
              fat_source_in_use},
             st,
             disk,
             partition,
             reader,
             (entry->status & FILE_STATUS_DELETED) == 0};
  source->base.claim = owner_claim_of(st->claims, static_cast<u32>(first), entry);
  return &source->base;
}
