// FAT directory sweep: the carver's walk over a FAT or exFAT partition with
// only the "FAT subdirectory" kind enabled; hooks on the main pass add the
// directories it meets to the reconstruction's list of found directories.
#include "recover/fat_sweep.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_dir.h"

namespace {

enum : u32 { ENTRY_SIZE = 32 };

const u8 dot_entry_name[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

struct sweep_names {
  unsigned long root = 1;
  unsigned long dir = 1;
  unsigned long segments = 0;
};

struct sweep_state {
  disk_handle *disk = nullptr;
  const partition_rec *partition = nullptr;
  dir_node *all_dirs = nullptr;
  dir_data *reader = nullptr;
  // What the volume's directory entries may name; the format's own limits
  // when the reader is no FAT reader.
  fat_entry_limits limits = fat_format_limits(0);
  // Disk offset of the first data cluster; ~0 when the reader is no FAT
  // reader.
  u64 data_start = ~0ULL;
  // What the live tree reaches; empty when the reader is no FAT reader.
  fat_live_clusters live;
  fat_result_list scratch;  // files being reported, until their clusters are known
  int report = COLLECT_REPORT;
  std::unordered_set<u64> known;  // first clusters of the listed files and the scratch list
  // The same files by their first cluster as the entry holds it, whatever
  // layout numbers it, and their size (place_key): shared by the states of
  // one walk over several layouts, so that a block of entries already
  // listed through one layout is not listed again through another.
  std::unordered_set<u64> own_places;
  std::unordered_set<u64> *places = &own_places;
  // The numbers of the names given to found folders; shared by the sweeps
  // of one walk over the volume's two layouts.
  sweep_names own_names;
  sweep_names *names = &own_names;
  // What the walk met, for a second look under another layout; may be null.
  fat_sweep_record *record = nullptr;
  // The format's own limits, whatever the volume's layout and kind, that
  // the blocks kept in `record` are judged by.
  const fat_entry_limits loose = fat_format_limits(0);
};

// A file by its first cluster without the layout's mark, and its size.
u64 place_key(u64 inode, u64 size) { return (inode & 0x0FFFFFFF) | (size & 0xFFFFFFFF) << 28; }

// The node's files go to the scratch list, counted and reported, and their
// clusters become known.
void collect_reported(sweep_state *st, dir_node *node) {
  collect_dir_files(st->disk, st->partition, node, &st->scratch, 0, st->report);
  for (const fat_result &r : st->scratch.items) {
    st->known.insert(r.inode);
    st->places->insert(place_key(r.inode, r.size));
  }
  fat_results_clear(&st->scratch);
}

// A new node for a folder the sweep found: its reader does not trust the
// folder's chain beyond the clusters that hold directory entries.
dir_node *swept_node(const dir_data *reader, const char *name, u64 cluster, int state, u32 deleted, u64 parent) {
  dir_node *node = dir_node_new(reader, name, cluster, state, deleted, parent);
  node->dir->list_flags |= DIR_FAT_SWEPT;
  return node;
}

// The cluster that holds the block at disk offset `offset`; 0 where there
// is none (no FAT reader, before the data area, past the last cluster).
u32 block_cluster(const sweep_state *st, u64 offset) {
  if (st->data_start == ~0ULL || offset < st->data_start || st->limits.cluster_size == 0)
    return 0;
  const u64 cluster = (offset - st->data_start) / st->limits.cluster_size + 2;
  return cluster <= st->limits.last_cluster ? static_cast<u32>(cluster) : 0;
}

// A directory at its first cluster: "." names it, ".." its parent.
void take_directory_block(sweep_state *st, const u8 *block, u32 window, u64 offset) {
  // A cluster of the live tree is never a deleted folder. A live folder's
  // first cluster is that folder, whose chain and entries its parent vouches
  // for; any other cluster the tree reaches (a file's data, a later cluster
  // of a folder) holds no folder of its own.
  const u32 cluster = block_cluster(st, offset);
  const bool live_folder = cluster != 0 && st->live.folders.has(cluster);
  if (cluster != 0 && st->live.reached.has(cluster) && !live_folder)
    return;
  // The cluster must be a folder's, judged entry by entry: an entry the
  // volume cannot hold is left out of its listing, not the folder with its
  // sound entries. A cluster is at least 512 bytes when its size is not
  // known.
  const u32 cluster_size = st->limits.cluster_size != 0 ? st->limits.cluster_size : 512;
  if (!live_folder && !fat_folder_start_sound(block, cluster_size < window ? cluster_size : window, st->limits))
    return;
  file_entry *entries = fat_parse_dir_entries(block, window, 0);
  if (entries == nullptr)
    return;
  // A folder is read where its "." entry puts it in the reader's layout:
  // one found elsewhere belongs to another layout, and read through this
  // one it would list whatever lies at its cluster here.
  if (!live_folder && st->data_start != ~0ULL &&
      (entries->inode > 0xFFFFFFFF ||
       fat_cluster_to_offset(st->disk, st->partition, st->reader, static_cast<u32>(entries->inode)) != offset)) {
    free_file_list(entries);
    return;
  }
  const u64 parent = fat_reader_inode(st->reader, entries->next != nullptr ? entries->next->inode : 0);
  char name[32];
  if (parent == 0)
    snprintf(name, sizeof(name), "/ROOT_DIR%lu", st->names->root++);
  else
    snprintf(name, sizeof(name), "/DIR%lu", st->names->dir++);
  dir_node *node =
      live_folder ? dir_node_new(st->reader, name, cluster, DIR_NODE_FOUND, DIR_NODE_LIVE, parent)
                  : swept_node(st->reader, name, fat_reader_inode(st->reader, entries->inode), DIR_NODE_FOUND,
                               DIR_NODE_LIVE, parent);
  dir_node_append(st->all_dirs, node);
  list_subdirs_into_nodes(st->disk, st->partition, node->dir, st->all_dirs);
  collect_reported(st, node);
  free_file_list(entries);
}

// The first cluster a directory entry names, read as wide as any layout
// reads it: the layout that will read the block is not known yet.
u32 entry_cluster(const u8 *entry) { return fat_entry_first_cluster(entry, UP_FAT32) & 0x0FFFFFFF; }

void take_directory(void *context, const file_recovery *rec, const u8 *block, u32 window) {
  sweep_state *st = static_cast<sweep_state *>(context);
  if (rec->stats == nullptr || rec->stats->kind != &file_kind_fatdir)
    return;
  // Kept when its first sector is a folder's of the FAT kind, whatever the
  // layout says of its clusters.
  const u32 first = window < 512 ? window : 512;
  if (st->record != nullptr && fat_folder_start_sound(block, first, st->loose))
    st->record->blocks.push_back(
        {rec->location.start, entry_cluster(block), entry_cluster(block + ENTRY_SIZE), false});
  take_directory_block(st, block, window, rec->location.start);
}

// A later cluster of some directory whose entries are not known yet, at a
// block that passed the segment test.
void take_segment_at(sweep_state *st, u64 offset) {
  disk_handle *disk = st->disk;
  const partition_rec *partition = st->partition;
  // Only the FAT reader knows the geometry that turns an offset into a
  // cluster (an exFAT reader answers ~0), and blocks before the data area
  // have no cluster at all.
  const u64 data_start = fat_cluster_to_offset(disk, partition, st->reader, 2);
  if (data_start == ~0ULL || offset < data_start)
    return;
  const u32 cluster = fat_offset_to_cluster(disk, partition, st->reader, offset);
  // Its entries are read from its cluster's start: a block elsewhere is a
  // cluster of another layout.
  if (cluster == 0 || cluster == ~0U || st->live.reached.has(cluster) ||
      fat_cluster_to_offset(disk, partition, st->reader, cluster) != offset)
    return;
  dir_data *reader = st->reader;
  file_entry *listing = reader->read_dir(disk, partition, reader, cluster);
  if (listing == nullptr)
    return;
  // A segment holds no "." entry: its first entry is known like the rest
  // (a folder's last cluster may hold a single entry).
  bool known = false;
  for (const file_entry *e = listing; e != nullptr && !known; e = e->next)
    known = st->known.count(e->inode) > 0 || (e->inode != 0 && st->places->count(place_key(e->inode, e->size)) > 0);
  free_file_list(listing);
  if (known)
    return;
  char name[32];
  snprintf(name, sizeof(name), "/DIR_SEG%lu", ++st->names->segments);
  // Whose folder a segment was is not known, nor whether that folder was
  // deleted: its entries speak for themselves, and a deleted-files scan
  // takes only those marked deleted.
  dir_node *node = swept_node(reader, name, fat_reader_inode(reader, cluster), DIR_NODE_PLACED, DIR_NODE_LIVE, 0);
  dir_node_append(st->all_dirs, node);
  list_subdirs_into_nodes(disk, partition, node->dir, st->all_dirs);
  collect_reported(st, node);
}

// The size of the pieces of a block that may each start a later cluster of
// a folder: the smallest cluster, whatever layout the volume's old folders
// turn out to have.
constexpr u32 PIECE_SIZE = 512;

void take_segment(void *context, const u8 *block, u32 blocksize, u64 offset) {
  sweep_state *st = static_cast<sweep_state *>(context);
  const bool candidate = fat_block_is_segment_candidate(block, blocksize, st->limits);
  if (st->record != nullptr) {
    st->record->block_size = blocksize;
    const bool whole = candidate || fat_block_is_segment_candidate(block, blocksize, st->loose);
    if (whole)
      st->record->blocks.push_back({offset, 0, 0, true});
    // The walk's blocks are as large as the clusters of the first folders
    // it met, or larger when those lay far apart, and a folder's later
    // cluster may start inside one, beside a file's data: each piece that
    // holds entries is kept as a place where a folder may go on (never
    // read as a segment of its own: where it starts inside a long name, its
    // first names would be cut).
    if (blocksize > PIECE_SIZE && blocksize % PIECE_SIZE == 0)
      for (u32 at = whole ? PIECE_SIZE : 0; at < blocksize; at += PIECE_SIZE)
        if (fat_block_is_segment_candidate(block + at, PIECE_SIZE, st->loose))
          st->record->blocks.push_back({offset + at, 0, 0, true, true});
  }
  if (candidate)
    take_segment_at(st, offset);
}

// Whether a chunk may begin a block the sweep takes: a folder's first
// cluster starts with a first sector the header check takes; a block that
// passes the segment test, by the volume's limits or the format's own,
// starts with a chunk that passes it too (its entries go on to the chunk's
// end, or end there and zeros follow).
bool chunk_may_hold_entries(void *context, const u8 *chunk, u32 size) {
  const sweep_state *st = static_cast<const sweep_state *>(context);
  return fat_folder_start_sound(chunk, size, st->loose) || fat_block_is_segment_candidate(chunk, size, st->limits) ||
         fat_block_is_segment_candidate(chunk, size, st->loose);
}

// A sweep's state over the volume as the reader now reads it; with
// `live_tree`, the clusters its live tree reaches are left out.
void start_state(sweep_state *st, disk_handle *disk, const partition_rec *partition, dir_node *all_dirs,
                 dir_data *reader, const fat_result_list *known, int report, bool live_tree) {
  st->disk = disk;
  st->partition = partition;
  st->all_dirs = all_dirs;
  st->reader = reader;
  st->report = report;
  if (reader != nullptr && fat_entry_limits_of(reader, &st->limits) && live_tree) {
    st->data_start = fat_cluster_to_offset(disk, partition, reader, 2);
    fat_live_tree(disk, partition, reader, &st->live);
  }
  if (known != nullptr)
    for (const fat_result &r : known->items) {
      st->known.insert(r.inode);
      st->places->insert(place_key(r.inode, r.size));
    }
}

}  // namespace

bool fat_block_is_segment_candidate(const u8 *block, u32 size, const fat_entry_limits &limits) {
  if (block == nullptr)
    return false;
  const u32 count = size / ENTRY_SIZE;
  // Entries a directory can hold, each with the attributes of a long-name
  // part, a file or a folder, up to a clean end.
  const u32 valid = fat_valid_entry_run(block, size, limits);
  u32 i = 0;
  for (; i < valid; i++) {
    const u8 attr = block[i * ENTRY_SIZE + 11];
    const u32 high = attr >> 4;
    if (!(attr == 0x0F || ((attr & 0x08) == 0 && (high == 1 || high == 2))))
      return false;
  }
  if (i == 0)
    return false;
  if (i < count) {
    const u8 *stop = block + i * ENTRY_SIZE;
    for (const u8 *p = stop; p < block + count * ENTRY_SIZE; p++)
      if (*p != 0)
        return false;
    const u8 *before = stop - ENTRY_SIZE;
    for (u32 k = 8; k < 11; k++)
      if (!((before[k] >= 'A' && before[k] <= 'Z') || before[k] == ' '))
        return false;
  }
  return memcmp(block, dot_entry_name, sizeof(dot_entry_name)) != 0;
}

int run_fat_dir_sweep(disk_handle *disk, const partition_rec *partition, int free_space_only, const char *folder,
                      int check_level, dir_node *all_dirs, dir_data *reader, const fat_result_list *known,
                      u32 block_size, int report, const std::atomic<bool> *stop, fat_sweep_record *record) {
  if (disk == nullptr || partition == nullptr || folder == nullptr)
    return 0;
  // The sweep's own kind set: only directories are looked for, whatever the
  // user chose for a deep scan.
  kind_set kinds = kind_set_make(false);
  for (file_kind_entry &row : kinds)
    row.enable = row.kind == &file_kind_fatdir ? 1 : 0;

  sweep_state state;
  start_state(&state, disk, partition, all_dirs, reader, known, report, true);
  if (record != nullptr && all_dirs != nullptr && reader != nullptr)
    state.record = record;

  // The sweep lists a folder at every directory cluster it meets and frees
  // the listing again: a few megabytes at the top of the heap, each time.
  // The allocator's default gives that back to the system on every free and
  // faults it in again on the next listing, which made the sweep of a volume
  // of 100,000 files ten times slower; keep up to 256 MiB of freed memory.
  static const bool kept_freed = mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
  (void)kept_freed;

  carve_hooks hooks = {};
  hooks.context = &state;
  if (all_dirs != nullptr) {
    hooks.header_taken = take_directory;
    if (reader != nullptr)
      hooks.block_visited = take_segment;
  }
  hooks.pass_title = "搜索FAT目录...";
  hooks.announce_block_size = true;
  hooks.keep_outputs = true;
  hooks.kinds = kinds.data();
  hooks.stop = stop;
  hooks.keep_block_grid = true;
  hooks.chunk_may_start = chunk_may_hold_entries;
  const int result =
      carve_run_hooked(disk, partition, free_space_only, folder, check_level, nullptr, block_size, &hooks);
  return result > 0 ? result : 0;
}

int retake_swept_blocks(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                        dir_node *all_dirs, const std::vector<dir_data *> &readers, const fat_result_list *known,
                        int report, const std::atomic<bool> *stop) {
  if (disk == nullptr || partition == nullptr || all_dirs == nullptr || readers.size() != record.blocks.size())
    return -1;
  // One state per layout. Under the old folders' layout every cluster reads
  // as free: there is no live tree to leave out.
  sweep_names names;
  std::unordered_set<u64> places;
  std::map<dir_data *, std::unique_ptr<sweep_state>> states;
  std::vector<u8> block;
  for (size_t i = 0; i < record.blocks.size(); i++) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    dir_data *reader = readers[i];
    fat_layout layout;
    if (reader == nullptr || !fat_reader_layout(reader, &layout))
      continue;
    std::unique_ptr<sweep_state> &st = states[reader];
    if (st == nullptr) {
      st = std::make_unique<sweep_state>();
      st->places = &places;
      start_state(st.get(), disk, partition, all_dirs, reader, known, report, !layout.from_folders);
      st->names = &names;
    }
    const u32 cluster_size = st->limits.cluster_size;
    const swept_block &b = record.blocks[i];
    if (b.piece)
      continue;
    if (b.segment) {
      if (record.block_size == 0)
        continue;
      block.resize(record.block_size);
      if (disk_read_at(disk, block.data(), record.block_size, b.offset) == read_status::ok &&
          fat_block_is_segment_candidate(block.data(), record.block_size, st->limits))
        take_segment_at(st.get(), b.offset);
      continue;
    }
    // A folder at another place than the layout gives its cluster is not
    // that cluster: it is read nowhere.
    if (b.cluster < 2 || cluster_size == 0 || fat_cluster_to_offset(disk, partition, reader, b.cluster) != b.offset)
      continue;
    block.resize(cluster_size);
    if (disk_read_at(disk, block.data(), cluster_size, b.offset) == read_status::ok)
      take_directory_block(st.get(), block.data(), cluster_size, b.offset);
  }
  return 0;
}
