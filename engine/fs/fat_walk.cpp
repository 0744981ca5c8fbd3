// The FAT live tree and the cluster walk of a file's data, along the chain,
// the free clusters or consecutive clusters, shared with exFAT.
#include "engine/fs/fat_dir_internal.h"

#include <cstring>

#include "engine/common/support.h"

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
};

u64 fat_source_offset(cluster_source *source, u32 cluster) {
  const fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  u64 offset;
  return cluster_offset(src->st, src->partition, cluster, &offset) ? offset : ~0ULL;
}

bool fat_source_link(cluster_source *source, u32 cluster, u32 *next) {
  fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  return fat_entry_read(src->st, src->disk, cluster, next);
}

int fat_source_in_use(cluster_source *source, u32 cluster) {
  fat_file_source *src = reinterpret_cast<fat_file_source *>(source);
  u32 value;
  if (!fat_entry_read(src->st, src->disk, cluster, &value))
    return -1;
  return value != 0 ? 1 : 0;
}

// Whether a deleted file's walk may take `cluster`: not when the table says
// another file holds it, nor when what the table says there cannot be read.
// A cluster outside the volume is left to the caller's range check.
bool still_its_own(cluster_source *source, u32 cluster) {
  if (!source->deleted || cluster < 2 || cluster > source->last_cluster)
    return true;
  const int used = source->in_use(source, cluster);
  if (used == 0)
    return true;
  source->ended = used > 0 ? cluster_source::OVERWRITTEN : cluster_source::UNREADABLE;
  source->stopped_at = cluster;
  return false;
}

// Whether a guessed step may take `cluster`: not when another file of the
// listing is known to hold it (such a file was deleted with this one or
// after it: the guess has run into its data), nor at all for a file in
// pieces whose first cluster another deleted file's data goes on past
// (its gaps may hold that data).
bool unclaimed(cluster_source *source, u32 cluster) {
  const listing_claims *claims = source->claims;
  if (claims == nullptr)
    return true;
  // Another file's first cluster is passed where the decision on whose it
  // is lets this walk go on (cluster_owners::walk_passes).
  if (!(source->in_pieces && claims->contested.has(source->first)) &&
      (!claims->held.has(cluster) || claims->owners.walk_passes(source->claim, cluster)))
    return true;
  source->ended = cluster_source::CLAIMED;
  source->stopped_at = cluster;
  return false;
}

}  // namespace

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
    // whatever cluster came next would be a guess made on no evidence.
    if (!source->link(source, cluster, &value)) {
      source->ended = cluster_source::UNREADABLE;
      return 0;
    }
    // A link of a deleted file to a cluster in use is another file's chain:
    // it took the deleted file's clusters and wrote its own links there.
    if (value >= 2 && value <= source->last_cluster)
      return still_its_own(source, value) ? value : 0;
    const bool gone = value == 0 && cluster == source->first && source->chain_may_be_gone;
    source->mode = gone ? cluster_source::FREE_SPACE : cluster_source::CONSECUTIVE;
  }
  if (source->mode == cluster_source::FREE_SPACE) {
    // The walk stops where it cannot tell a free cluster from one in use.
    bool passed_used = false;
    for (u32 next = cluster + 1; next >= 2 && next <= source->last_cluster; next++) {
      const int used = source->in_use(source, next);
      if (used < 0) {
        source->ended = cluster_source::UNREADABLE;
        return 0;
      }
      if (used == 0) {
        // A run that another file's entry states is that file's own.
        const u32 past = source->claims != nullptr ? source->claims->owners.run_past(next) : 0;
        if (past > next) {
          next = past - 1;
          continue;
        }
        return unclaimed(source, next) ? next : 0;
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
  *source = {{st->cluster_size, st->last_cluster, st->bytes_per_sector, static_cast<u32>(first),
              cluster_source::FOLLOW, true, false, (entry->status & FILE_STATUS_DELETED) != 0,
              cluster_source::RAN_OUT, 0, st->claims, nullptr, fat_source_offset, fat_source_link,
              fat_source_in_use},
             st,
             disk,
             partition};
  source->base.claim = owner_claim_of(st->claims, static_cast<u32>(first), entry);
  return &source->base;
}
