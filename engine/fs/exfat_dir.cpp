// exFAT directory reader over the raw boot sector, FAT and entry sets, so
// that the sets of deleted files can be listed and read too.
#include "engine/fs/exfat_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat.h"
#include "engine/fs/exfat_sets.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"

int exfat_time_offset = 0;

namespace {

enum : u32 {
  ENTRY_SIZE = 32,
  IN_USE = 0x80,
  TYPE_FILE = 0x05,
  TYPE_UPCASE = 0x82,
  ATTR_READ_ONLY = 0x01,
  ATTR_DIR = 0x10,
  STREAM_NO_FAT_CHAIN = 0x02,
  NAME_MAX_UNITS = 255,
  // The format's own limit on a directory's size.
  DIR_MAX_BYTES = 256 * 1024 * 1024,
};

// What a listing told about a directory: how long it is, whether its
// clusters follow one another without a FAT chain, and whether a live set
// of a live folder names it (the root's own are such folders).
struct dir_info {
  u64 length;
  bool contiguous;
  bool live;
};

// The allocation bitmap, read when first needed: one bit per cluster from
// cluster 2 on, set while a file holds the cluster.
struct allocation_bitmap {
  bool tried = false;
  u32 first = 0;         // the bitmap's own first cluster
  std::vector<u8> bits;  // empty when the volume names no sound bitmap
  // Byte ranges [first, second) of `bits` that could not be read, in order:
  // whether their clusters are free is not known.
  std::vector<std::pair<size_t, size_t>> unread;
  // Whether the state of `cluster` was read; `*used` is then its bit.
  bool bit(u32 cluster, bool *used) const {
    if (cluster < 2 || (cluster - 2) / 8 >= bits.size())
      return false;
    const size_t byte = (cluster - 2) / 8;
    for (const auto &range : unread)
      if (byte >= range.first && byte < range.second)
        return false;
    *used = ((bits[byte] >> ((cluster - 2) % 8)) & 1) != 0;
    return true;
  }
};

// The clusters the live tree holds, walked once when a bit of the
// allocation bitmap cannot be read: the root, the bitmap and up-case table,
// and every live file and folder reached from the root through live sets
// of live folders, along their runs or FAT chains.
struct live_clusters {
  bool walked = false;
  // Every live folder, chain and run was read whole: a cluster none of them
  // holds is free.
  bool complete = true;
  cluster_bitmap used;
};

struct exfat_state {
  u8 boot[512];
  u32 cluster_size;
  u32 last_cluster;  // highest valid cluster; the first is 2
  u32 root_cluster;
  exfat_upcase *upcase;  // read when first needed
  fat_table_cache table;
  std::unordered_map<u32, dir_info> *dirs;
  allocation_bitmap *bitmap;
  // The later clusters of deleted folders whose chains are gone, as found
  // (folder_going_on): the cluster each went on in after a cluster, 0 where
  // none was found; and apart the clusters found so.
  std::unordered_map<u32, u32> *went_on;
  std::unordered_set<u32> *went_to;
  live_clusters *live;
  // What the files of the finished listing hold (fat_claim_listing); null
  // until then.
  listing_claims *claims;
};

exfat_state *state_of(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != exfat_read_dir)
    return nullptr;
  return static_cast<exfat_state *>(reader->fs_private);
}

// A time stamp of an entry set: the DOS-format time and date, the 10 ms
// increment (0 to 199), and the UTC offset byte (bit 7 set when valid, then
// a signed count of 15 minutes). Without a valid offset the time is local.
s64 entry_time(const u8 *e, u32 stamp_at, int increment_at, u32 offset_at) {
  s64 seconds = dos_time_to_seconds(get_le16(e + stamp_at), get_le16(e + stamp_at + 2));
  if (increment_at >= 0 && e[increment_at] < 200)
    seconds += e[increment_at] / 100;
  const u8 utc = e[offset_at];
  if (utc & 0x80) {
    const int quarters = (utc & 0x40) ? static_cast<int>(utc & 0x7F) - 128 : utc & 0x7F;
    return seconds - static_cast<s64>(quarters) * 15 * 60;
  }
  return seconds + exfat_time_offset;
}

// The name of an entry set that exfat_entry_set_length took.
void decode_name(file_entry *entry, const u8 *set, u32 entries) {
  u16 units[NAME_MAX_UNITS];
  const u32 count = exfat_entry_set_name(set, entries, units);
  text_from_utf16le(entry->name, sizeof(entry->name), units, count);
}

// The FAT's entry for a cluster into `*value`; false when it cannot be read.
bool fat_value_read(exfat_state *st, disk_handle *disk, u32 cluster, u32 *value) {
  u8 b[4];
  for (u32 i = 0; i < 4; i++)
    if (!fat_table_byte(&st->table, disk, static_cast<u64>(cluster) * 4 + i, &b[i]))
      return false;
  *value = get_le32(b);
  return true;
}

// The same for the listings, which take an entry that cannot be read for
// the end of a chain: 0.
u32 fat_value(exfat_state *st, disk_handle *disk, u32 cluster) {
  u32 value;
  return fat_value_read(st, disk, cluster, &value) ? value : 0;
}

bool valid_cluster(const exfat_state *st, u64 cluster) { return cluster >= 2 && cluster <= st->last_cluster; }

// The disk offset of a cluster; ~0 when it lies outside.
u64 exfat_source_offset_of(const exfat_state *st, const partition_rec *partition, u32 cluster) {
  const u64 offset = exfat_cluster_offset(st->boot, cluster);
  if (offset == EXFAT_BAD_OFFSET || offset > ~0ULL - partition->part_offset)
    return ~0ULL;
  return partition->part_offset + offset;
}

}  // namespace

s64 exfat_time_to_unix(u16 time, u16 date) { return dos_time_to_seconds(time, date) + exfat_time_offset; }

// Each entry set that exfat_entry_set_length takes under `rules`, whole;
// every other entry is passed over. Live sets that start at byte
// `checked_from` or later are checked as deleted ones are.
file_entry *exfat_parse_dir_entries(const u8 *buffer, u32 size, u32 list_flags, const exfat_set_rules &rules,
                                    u32 checked_from) {
  exfat_set_rules checked = rules;
  checked.live_sets_checked = true;
  file_entry *first = nullptr;
  file_entry *last = nullptr;
  for (u32 pos = 0; buffer != nullptr && size >= ENTRY_SIZE && pos <= size - ENTRY_SIZE; pos += ENTRY_SIZE) {
    const u8 *e = buffer + pos;
    const bool in_use = (e[0] & IN_USE) != 0;
    if (!in_use && (list_flags & DIR_LIST_DELETED) == 0)
      continue;
    const u32 entries = exfat_entry_set_length(e, (size - pos) / ENTRY_SIZE, pos < checked_from ? rules : checked);
    if (entries == 0)
      continue;
    const u8 *stream = e + ENTRY_SIZE;
    file_entry *entry = static_cast<file_entry *>(alloc_or_die(sizeof(file_entry)));
    decode_name(entry, e, entries);
    const u16 attributes = get_le16(e + 4);
    entry->mode = static_cast<u16>(((attributes & ATTR_DIR) ? FILE_MODE_DIR : FILE_MODE_FILE) |
                                   ((attributes & ATTR_READ_ONLY) ? 0555 : 0755));
    entry->ctime = entry_time(e, 8, 20, 22);
    entry->mtime = entry_time(e, 12, 21, 23);
    entry->atime = entry_time(e, 16, -1, 24);
    entry->status = in_use ? 0u : FILE_STATUS_DELETED;
    entry->size = get_le64(stream + 24);
    entry->inode = get_le32(stream + 20);
    entry->fs_flags = (stream[1] & STREAM_NO_FAT_CHAIN) ? FILE_FS_CONTIGUOUS : 0u;
    entry->dir_slot = pos / ENTRY_SIZE;
    file_list_link_after(last, entry);
    if (first == nullptr)
      first = entry;
    last = entry;
    pos += (entries - 1) * ENTRY_SIZE;
  }
  return first;
}

namespace {

std::vector<u8> read_chain(exfat_state *st, disk_handle *disk, const partition_rec *partition, u32 cluster, u64 limit);

// The volume's up-case table, read on the first call: empty when the root
// names none, or one that cannot be read whole or fails its checksum.
const exfat_upcase &volume_upcase(exfat_state *st, disk_handle *disk, const partition_rec *partition) {
  if (st->upcase != nullptr)
    return *st->upcase;
  st->upcase = new exfat_upcase();
  const std::vector<u8> root = read_chain(st, disk, partition, st->root_cluster, DIR_MAX_BYTES);
  for (size_t pos = 0; pos + ENTRY_SIZE <= root.size(); pos += ENTRY_SIZE) {
    const u8 *e = root.data() + pos;
    if (e[0] != TYPE_UPCASE)
      continue;
    const u64 length = get_le64(e + 24);
    if (length > 0 && length <= EXFAT_UPCASE_MAX_BYTES) {
      const std::vector<u8> table = read_chain(st, disk, partition, get_le32(e + 20), length);
      if (table.size() == length && exfat_table_checksum(table.data(), length) == get_le32(e + 4))
        exfat_upcase_expand(table.data(), length, st->upcase);
    }
    break;
  }
  // Every up-case table maps "a" to "z" to "A" to "Z" and those to
  // themselves. One that does not cannot be the volume's, whatever its
  // checksum: hashed over it every name would fail. Without it, ASCII names
  // are hashed over "a" to "z" and others taken on their set checksum, so
  // that intact files stay listed.
  for (u16 unit = 'a'; unit <= 'z' && !st->upcase->empty(); unit++)
    if ((*st->upcase)[unit] != unit - 'a' + 'A' || (*st->upcase)[unit - 'a' + 'A'] != unit - 'a' + 'A')
      st->upcase->clear();
  if (st->upcase->empty())
    log_message(LVL_ERROR, "exFAT: Can't read the up-case table; only a to z are up-cased in name hashes.\n");
  return *st->upcase;
}

// What the sets of a folder of the volume are checked against; with
// `table`, the up-case table too, read now when it was not yet.
exfat_set_rules set_rules(exfat_state *st, disk_handle *disk, const partition_rec *partition, bool table) {
  exfat_set_rules rules;
  rules.last_cluster = st->last_cluster;
  rules.cluster_size = st->cluster_size;
  if (table)
    rules.upcase = &volume_upcase(st, disk, partition);
  return rules;
}

u32 folder_going_on(exfat_state *st, disk_handle *disk, const partition_rec *partition, const std::vector<u8> &folder,
                    u32 cluster, const std::unordered_set<u64> &seen, folder_growth *growth, bool live);

}  // namespace

int dir_partition_exfat_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity) {
  exfat_time_offset = local_time_offset_now();
  exfat_state *st = static_cast<exfat_state *>(alloc_or_die(sizeof(exfat_state)));
  const read_status read = disk_read_at(disk, st->boot, sizeof(st->boot), partition->part_offset);
  if (read != read_status::ok) {
    log_message(LVL_ERROR, "Can't read exFAT boot sector.\n");
    free(st);
    return dir_open_unread(read);
  }
  const u8 *boot = st->boot;
  if (get_le16(boot + 510) != 0xAA55 || memcmp(boot + 3, "EXFAT   ", 8) != 0) {
    log_message(LVL_ERROR, "Not an exFAT boot sector.\n");
    free(st);
    return -1;
  }
  const u32 count = get_le32(boot + 92);
  const u32 fat_sector = get_le32(boot + 80);
  st->root_cluster = get_le32(boot + 96);
  // Geometry that makes no sense is a damaged file system, not an empty one.
  bool sound =
      exfat_cluster_offset(boot, 2) != EXFAT_BAD_OFFSET && count != 0 && count <= 0xFFFFFFF5 && fat_sector != 0;
  if (sound) {
    // Clusters past the partition's end are not walked, whatever the boot
    // sector claims.
    u64 held = count;
    const u64 heap = exfat_cluster_offset(boot, 2);
    if (partition->part_size != 0)
      held = partition->part_size > heap ? (partition->part_size - heap) >> (boot[108] + boot[109]) : 0;
    st->last_cluster = static_cast<u32>((held < count ? held : count) + 1);
    const u64 fat_rel = static_cast<u64>(fat_sector) << boot[108];
    sound = valid_cluster(st, st->root_cluster) && fat_rel <= ~0ULL - partition->part_offset;
    st->table.table_offset = partition->part_offset + fat_rel;
  }
  if (!sound) {
    log_message(LVL_ERROR, "exFAT: bad boot sector geometry.\n");
    free(st);
    return -1;
  }
  st->cluster_size = 1U << (boot[108] + boot[109]);
  st->dirs = new std::unordered_map<u32, dir_info>();
  st->bitmap = new allocation_bitmap();
  st->went_on = new std::unordered_map<u32, u32>();
  st->went_to = new std::unordered_set<u32>();
  st->live = new live_clusters();
  dir_reader_setup(reader, verbosity, DIR_LIST_DELETED, exfat_read_dir, dir_partition_exfat_close, st);
  return 0;
}

void dir_partition_exfat_close(dir_data *reader) {
  exfat_state *st = static_cast<exfat_state *>(reader->fs_private);
  if (st != nullptr) {
    delete st->upcase;
    delete st->dirs;
    delete st->bitmap;
    delete st->went_on;
    delete st->went_to;
    delete st->live;
    delete st->claims;
  }
  free(st);
  reader->fs_private = nullptr;
}

file_entry *exfat_read_dir(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode) {
  exfat_state *st = state_of(reader);
  if (st == nullptr)
    return nullptr;
  u64 cluster = inode < 2 ? st->root_cluster : inode;
  if (!valid_cluster(st, cluster))
    return nullptr;
  // A directory met in an earlier listing is read for its recorded length,
  // from consecutive clusters when it has no FAT chain; any other follows
  // its chain. A chain that comes back to a cluster already read ends.
  u64 limit = DIR_MAX_BYTES;
  bool follow = true;
  const auto known = st->dirs->find(static_cast<u32>(cluster));
  if (known != st->dirs->end()) {
    if (known->second.length > 0 && known->second.length < limit)
      limit = known->second.length;
    follow = !known->second.contiguous;
  }
  // The root, and the folders that live sets of such folders name, are the
  // volume's own. Any other (a deleted folder, one found in free space) may
  // hold another file's bytes by now: its live sets too are taken only when
  // they check.
  const bool live_folder = cluster == st->root_cluster || (known != st->dirs->end() && known->second.live);
  std::vector<u8> buffer;
  std::unordered_set<u64> seen;
  folder_growth growth;
  // Bytes of the directory walked, read or not.
  u64 walked = 0;
  // Where a live folder's bytes past its chain or run start: the sets there
  // are no longer the volume's own.
  u32 own_end = ~0U;
  while (walked < limit && valid_cluster(st, cluster) && seen.insert(cluster).second) {
    walked += st->cluster_size;
    const size_t at = buffer.size();
    buffer.resize(at + st->cluster_size);
    const int got = exfat_read_cluster(disk, partition, st->boot, buffer.data() + at, static_cast<u32>(cluster));
    if (got != static_cast<int>(st->cluster_size)) {
      // The entry sets of the clusters after it are still there: the walk
      // goes on, along the chain or to the next cluster.
      log_message(LVL_ERROR, "exFAT: Can't read directory cluster %u.\n", static_cast<u32>(cluster));
      buffer.resize(at);
    }
    // Past its chain or run, a live folder goes on only where the sets of
    // its last cluster prove it: a freed cluster's FAT entry is stale.
    u32 next = 0;
    if (own_end != ~0U)
      next = 0;
    else if (follow)
      next = fat_value(st, disk, static_cast<u32>(cluster));
    else if (walked < limit)
      next = static_cast<u32>(cluster + 1);
    // A deleted folder whose chain is gone goes on only where its entry
    // sets prove its next cluster. Its writer may not have recorded how far
    // it grew: such a cluster is read past its recorded length.
    const bool chain_gone = follow && next == 0 && !live_folder && known != st->dirs->end();
    // A live folder ends where its chain or run ends, unless its last
    // cluster is used to its end: a writer may have freed the clusters after
    // it once every entry there was deleted (the FUSE driver shrinks a
    // folder so, the root too), and its deleted sets lie on in them.
    const bool tail_freed = live_folder && !valid_cluster(st, next) && (reader->list_flags & DIR_LIST_DELETED) != 0 &&
                            buffer.size() >= ENTRY_SIZE && buffer[buffer.size() - ENTRY_SIZE] != 0;
    if ((chain_gone || tail_freed) && buffer.size() == walked) {
      next = folder_going_on(st, disk, partition, buffer, static_cast<u32>(cluster), seen, &growth, live_folder);
      if (valid_cluster(st, next) && walked >= limit && walked < DIR_MAX_BYTES)
        limit = walked + st->cluster_size;
      if (valid_cluster(st, next) && live_folder && own_end == ~0U)
        own_end = static_cast<u32>(buffer.size());
    }
    if (!valid_cluster(st, next))
      break;
    cluster = next;
  }
  if (buffer.empty())
    return nullptr;
  // The up-case table is read for the first set whose name hash is checked.
  bool hashed = !live_folder;
  for (size_t pos = 0; !hashed && (reader->list_flags & DIR_LIST_DELETED) != 0 && pos + ENTRY_SIZE <= buffer.size();
       pos += ENTRY_SIZE)
    hashed = buffer[pos] == TYPE_FILE;
  exfat_set_rules rules = set_rules(st, disk, partition, hashed);
  rules.live_sets_checked = !live_folder;
  file_entry *first =
      exfat_parse_dir_entries(buffer.data(), static_cast<u32>(buffer.size()), reader->list_flags, rules, own_end);
  // A folder cannot hold the root or itself: such an entry would close a
  // cycle, and the folder it names is read where it already stands.
  const u64 own = inode < 2 ? st->root_cluster : inode;
  for (file_entry *entry = first; entry != nullptr;) {
    file_entry *next = entry->next;
    entry->dir_cluster = static_cast<u32>(own);
    if (file_entry_is_dir(entry) && (entry->inode == own || entry->inode == st->root_cluster))
      first = file_list_drop(first, entry);
    entry = next;
  }
  // Only a live set of a live folder changes what is known of a cluster:
  // a live folder may have taken the cluster a deleted set names since.
  for (const file_entry *entry = first; entry != nullptr; entry = entry->next) {
    if (!file_entry_is_dir(entry) || !valid_cluster(st, entry->inode))
      continue;
    const u32 at = static_cast<u32>(entry->inode);
    const bool live = live_folder && (entry->status & FILE_STATUS_DELETED) == 0;
    if (!live && st->dirs->count(at) != 0)
      continue;
    (*st->dirs)[at] = {entry->size, (entry->fs_flags & FILE_FS_CONTIGUOUS) != 0, live};
  }
  return first;
}

namespace {

enum : u32 {
  TYPE_BITMAP = 0x81,
};

// Whether a cluster holds at least one deleted file's entry set that checks.
bool holds_deleted_entry_set(const u8 *cluster, u32 size, const exfat_set_rules &rules) {
  for (u32 pos = 0; size >= ENTRY_SIZE && pos <= size - ENTRY_SIZE; pos += ENTRY_SIZE) {
    const u8 *e = cluster + pos;
    if ((e[0] & IN_USE) == 0 && exfat_entry_set_length(e, (size - pos) / ENTRY_SIZE, rules) != 0)
      return true;
  }
  return false;
}

// The raw bytes of a live directory along its FAT chain, at most `limit`.
std::vector<u8> read_chain(exfat_state *st, disk_handle *disk, const partition_rec *partition, u32 cluster, u64 limit) {
  std::vector<u8> bytes;
  std::unordered_set<u32> seen;
  while (bytes.size() < limit && valid_cluster(st, cluster) && seen.insert(cluster).second) {
    const size_t at = bytes.size();
    bytes.resize(at + st->cluster_size);
    if (exfat_read_cluster(disk, partition, st->boot, bytes.data() + at, cluster) !=
        static_cast<int>(st->cluster_size)) {
      bytes.resize(at);
      break;
    }
    cluster = fat_value(st, disk, cluster);
  }
  if (bytes.size() > limit)
    bytes.resize(limit);
  return bytes;
}

// Reads the allocation bitmap named by the root's bitmap entry into
// `bitmap`, along its chain: what a cluster of it could not deliver, and
// all after a link that cannot be read, is left unread. Nothing is read
// when the root names no bitmap long enough for the volume.
void read_allocation_bitmap(exfat_state *st, disk_handle *disk, const partition_rec *partition,
                            allocation_bitmap *bitmap) {
  const std::vector<u8> root = read_chain(st, disk, partition, st->root_cluster, DIR_MAX_BYTES);
  const u64 needed = (static_cast<u64>(st->last_cluster) - 1 + 7) / 8;
  for (size_t pos = 0; pos + ENTRY_SIZE <= root.size(); pos += ENTRY_SIZE) {
    const u8 *e = root.data() + pos;
    // The first bitmap is the one of the first FAT, the only one we read.
    if (e[0] != TYPE_BITMAP || (e[1] & 1) != 0)
      continue;
    if (get_le64(e + 24) < needed)
      return;
    bitmap->bits.assign(needed, 0);
    std::unordered_set<u32> seen;
    u32 cluster = get_le32(e + 20);
    bitmap->first = cluster;
    u64 at = 0;
    while (at < needed && valid_cluster(st, cluster) && seen.insert(cluster).second) {
      const u32 length = needed - at < st->cluster_size ? static_cast<u32>(needed - at) : st->cluster_size;
      const u64 offset = exfat_source_offset_of(st, partition, cluster);
      std::vector<unread_piece> pieces;
      const u32 within =
          offset == ~0ULL ? 0 : disk_read_readable(disk, bitmap->bits.data() + at, length, offset, &pieces);
      for (const unread_piece &p : pieces)
        bitmap->unread.emplace_back(at + (p.offset - offset), at + (p.offset - offset) + p.length);
      if (within < length)
        bitmap->unread.emplace_back(at + within, at + length);
      at += length;
      if (at < needed && !fat_value_read(st, disk, cluster, &cluster))
        break;
    }
    if (at < needed)
      bitmap->unread.emplace_back(at, needed);
    return;
  }
}

// Marks in `live` the clusters of data `length` bytes long from `first`:
// consecutive ones for data without a FAT chain, else along the chain. Data
// the volume cannot hold, or a link that cannot be read, leaves the walk
// incomplete; a chain ends at a cluster already marked (a loop, or chains
// that join), so that no cluster is walked twice.
void mark_data(exfat_state *st, disk_handle *disk, u32 first, u64 length, bool contiguous, live_clusters *live) {
  if (length == 0)
    return;
  const u64 clusters = (length - 1) / st->cluster_size + 1;
  if (!valid_cluster(st, first) || clusters > static_cast<u64>(st->last_cluster) - first + 1) {
    if (contiguous || !valid_cluster(st, first))
      live->complete = false;
  }
  if (!valid_cluster(st, first))
    return;
  if (contiguous) {
    for (u64 c = first; c <= st->last_cluster && c - first < clusters; c++)
      live->used.set(c);
    return;
  }
  u32 cluster = first;
  for (u64 taken = 0; taken < clusters; taken++) {
    if (live->used.has(cluster))
      return;
    live->used.set(cluster);
    if (taken + 1 == clusters)
      return;
    u32 next;
    if (!fat_value_read(st, disk, cluster, &next) || !valid_cluster(st, next)) {
      live->complete = false;
      return;
    }
    cluster = next;
  }
}

// Walks the live tree once into st->live (live_clusters).
void walk_live_tree(exfat_state *st, disk_handle *disk, const partition_rec *partition) {
  live_clusters *live = st->live;
  live->walked = true;
  live->used.reset(st->last_cluster);
  struct pending {
    u32 cluster;
    u64 length;  // 0: the root, along its chain
    bool contiguous;
  };
  std::vector<pending> folders = {{st->root_cluster, 0, false}};
  std::unordered_set<u32> seen;
  while (!folders.empty()) {
    const pending folder = folders.back();
    folders.pop_back();
    if (!seen.insert(folder.cluster).second)
      continue;
    // The root (length 0) goes along its chain to the chain's end; any other
    // folder for its length, along its chain or its run.
    const u64 limit = folder.length == 0 || folder.length > DIR_MAX_BYTES ? u64{DIR_MAX_BYTES} : folder.length;
    std::vector<u8> bytes;
    std::unordered_set<u32> chain;
    u32 cluster = folder.cluster;
    u64 walked = 0;
    while (walked < limit && valid_cluster(st, cluster) && chain.insert(cluster).second) {
      live->used.set(cluster);
      walked += st->cluster_size;
      const size_t at = bytes.size();
      bytes.resize(at + st->cluster_size);
      if (exfat_read_cluster(disk, partition, st->boot, bytes.data() + at, cluster) !=
          static_cast<int>(st->cluster_size)) {
        live->complete = false;
        bytes.resize(at);
      }
      if (folder.contiguous) {
        cluster++;
        continue;
      }
      if (walked >= limit)
        break;
      u32 next;
      if (!fat_value_read(st, disk, cluster, &next)) {
        live->complete = false;
        break;
      }
      cluster = next;
    }
    // A folder shorter than its entry says has lost entry sets.
    if (folder.length != 0 && walked < limit)
      live->complete = false;
    for (size_t pos = 0; folder.length == 0 && pos + ENTRY_SIZE <= bytes.size(); pos += ENTRY_SIZE) {
      const u8 *e = bytes.data() + pos;
      if (e[0] == TYPE_BITMAP || e[0] == TYPE_UPCASE)
        mark_data(st, disk, get_le32(e + 20), get_le64(e + 24), false, live);
    }
    file_entry *first =
        exfat_parse_dir_entries(bytes.data(), static_cast<u32>(bytes.size()), 0, set_rules(st, disk, partition, false));
    for (const file_entry *entry = first; entry != nullptr; entry = entry->next) {
      const bool contiguous = (entry->fs_flags & FILE_FS_CONTIGUOUS) != 0;
      if (entry->inode > st->last_cluster) {
        if (entry->size > 0)
          live->complete = false;
        continue;
      }
      if (file_entry_is_dir(entry) && entry->size > 0)
        folders.push_back({static_cast<u32>(entry->inode), entry->size, contiguous});
      else
        mark_data(st, disk, static_cast<u32>(entry->inode), entry->size, contiguous, live);
    }
    free_file_list(first);
  }
  if (!live->complete)
    log_message(LVL_ERROR, "exFAT: Can't read the live tree whole; what it does not reach is not known to be free.\n");
}

// Whether the read bits of the bitmap can be what they say: the clusters of
// the root's first cluster and of the bitmap itself are in use whatever
// else is. A bitmap that marks either free is no map of this volume.
bool bitmap_plausible(const exfat_state *st, const allocation_bitmap &bitmap, u32 own_first) {
  for (u32 cluster : {st->root_cluster, own_first}) {
    bool used;
    if (bitmap.bit(cluster, &used) && !used)
      return false;
  }
  return true;
}

// The reader's allocation bitmap, read on the first call.
const allocation_bitmap &allocation_bits(exfat_state *st, disk_handle *disk, const partition_rec *partition) {
  if (!st->bitmap->tried) {
    st->bitmap->tried = true;
    read_allocation_bitmap(st, disk, partition, st->bitmap);
    if (!st->bitmap->bits.empty() && !bitmap_plausible(st, *st->bitmap, st->bitmap->first)) {
      log_message(LVL_ERROR, "exFAT: The allocation bitmap marks its own cluster or the root's free: not read.\n");
      st->bitmap->unread.assign(1, {0, st->bitmap->bits.size()});
    }
    if (st->bitmap->bits.empty() || !st->bitmap->unread.empty())
      log_message(LVL_ERROR, "exFAT: Can't read the allocation bitmap%s.\n", st->bitmap->bits.empty() ? "" : " whole");
  }
  return *st->bitmap;
}

// 1 when the cluster belongs to a file now, 0 when it is free, -1 when no
// source tells: the allocation bitmap where it was read, else the live tree,
// as the volume's own check rebuilds the bitmap.
int cluster_state(exfat_state *st, disk_handle *disk, const partition_rec *partition, u32 cluster) {
  bool used;
  if (allocation_bits(st, disk, partition).bit(cluster, &used))
    return used ? 1 : 0;
  if (!valid_cluster(st, cluster))
    return -1;
  if (!st->live->walked)
    walk_live_tree(st, disk, partition);
  if (st->live->used.has(cluster))
    return 1;
  return st->live->complete ? 0 : -1;
}

// The walk of exfat_file_clusters: the FAT gives the links, the allocation
// bitmap the clusters in use.
struct exfat_file_source {
  cluster_source base;
  exfat_state *st;
  disk_handle *disk;
  const partition_rec *partition;
};

u64 exfat_source_offset(cluster_source *source, u32 cluster) {
  const exfat_file_source *src = reinterpret_cast<exfat_file_source *>(source);
  return exfat_source_offset_of(src->st, src->partition, cluster);
}

bool exfat_source_link(cluster_source *source, u32 cluster, u32 *next) {
  exfat_file_source *src = reinterpret_cast<exfat_file_source *>(source);
  return fat_value_read(src->st, src->disk, cluster, next);
}

int exfat_source_in_use(cluster_source *source, u32 cluster) {
  exfat_file_source *src = reinterpret_cast<exfat_file_source *>(source);
  return cluster_state(src->st, src->disk, src->partition, cluster);
}

// The clusters a set's stream extension (`stream`) gives its data: from
// its first cluster on, as many as its data length needs; {0, 0} when it
// names none the volume holds.
std::pair<u32, u32> set_data_run(const exfat_state *st, const u8 *stream) {
  const u32 first = get_le32(stream + 20);
  const u64 length = get_le64(stream + 24);
  if (!valid_cluster(st, first) || length > (u64{st->last_cluster} - first + 1) * st->cluster_size)
    return {0, 0};
  const u64 clusters = std::max<u64>(1, (length + st->cluster_size - 1) / st->cluster_size);
  return {first, static_cast<u32>(first + clusters)};
}

// Takes the entry sets of `folder` read since the last call into `growth`:
// where the data of each file a set that checks names lies. The sets are
// taken up to one that the folder's last cluster ends inside of, if any:
// `*open_at` is where it starts and `*open_length` its entries (0 and the
// folder's end when there is none); it is taken when the next cluster is.
void take_sets(const exfat_state *st, const std::vector<u8> &folder, const exfat_set_rules &rules,
               folder_growth *growth, size_t *open_at, u32 *open_length) {
  *open_at = folder.size();
  *open_length = 0;
  size_t pos = growth->taken;
  while (pos <= folder.size() && folder.size() - pos >= ENTRY_SIZE) {
    const u8 *e = folder.data() + pos;
    const u32 available = static_cast<u32>((folder.size() - pos) / ENTRY_SIZE);
    if ((e[0] & ~IN_USE) == TYPE_FILE && e[1] >= 2 && e[1] <= 18 && available < 1U + e[1]) {
      *open_at = pos;
      *open_length = 1U + e[1];
      break;
    }
    const u32 length = (e[0] & ~IN_USE) == TYPE_FILE ? exfat_entry_set_length(e, available, rules) : 0;
    if (length == 0) {
      pos += ENTRY_SIZE;
      continue;
    }
    const std::pair<u32, u32> run = set_data_run(st, e + ENTRY_SIZE);
    if (run.first != 0)
      growth->add_run(run.first, run.second);
    pos += static_cast<size_t>(length) * ENTRY_SIZE;
  }
  growth->taken = pos;
}

// What an exFAT folder's search looks at the clusters with.
struct exfat_growth_look {
  exfat_state *st;
  disk_handle *disk;
  const partition_rec *partition;
  const allocation_bitmap *bitmap;
  const std::unordered_set<u64> *seen;
  const exfat_set_rules *rules;
  // The set the folder's last cluster ends inside of, its `tail` entries
  // there first, then room for the first `head_size` bytes of a cluster;
  // `open_length` its entries (0: the folder's last cluster ends with a
  // whole set, and `joined` holds the cluster's bytes alone).
  std::vector<u8> joined;
  u32 tail;
  u32 open_length;
  u32 head_size;
  // A live folder's next cluster is the first after its last one that holds
  // none of its files' data (`growth`): any other cluster there is another
  // file's, and ends the look.
  const folder_growth *growth;
  bool live;
};

u32 exfat_growth_next_free(void *context, u32 from) {
  const exfat_growth_look *look = static_cast<exfat_growth_look *>(context);
  const exfat_state *st = look->st;
  for (u32 c = from; valid_cluster(st, c); c++) {
    if (look->live) {
      const auto run = look->growth->runs.upper_bound(c);
      if (run != look->growth->runs.begin() && std::prev(run)->second > c) {
        c = std::prev(run)->second - 1;
        continue;
      }
    }
    bool used;
    if (look->bitmap->bit(c, &used) && !used && look->seen->count(c) == 0 && st->dirs->count(c) == 0)
      return c;
    if (look->live)
      break;
  }
  return st->last_cluster + 1;
}

bool exfat_growth_goes_on(void *context, u32 cluster) {
  exfat_growth_look *look = static_cast<exfat_growth_look *>(context);
  u8 *head = look->joined.data() + static_cast<size_t>(look->tail) * ENTRY_SIZE;
  const u64 offset = exfat_source_offset_of(look->st, look->partition, cluster);
  if (offset == ~0ULL || disk_read_at(look->disk, head, look->head_size, offset) != read_status::ok)
    return false;
  // The set the folder's last cluster ends inside of goes on here and
  // checks whole.
  if (look->open_length != 0)
    return exfat_entry_set_length(look->joined.data(), look->tail + look->head_size / ENTRY_SIZE, *look->rules) ==
           look->open_length;
  // A deleted set that checks starts here, and its data lies after it or
  // ends just before it, where its writer took it.
  const u32 length =
      head[0] == TYPE_FILE ? exfat_entry_set_length(head, look->head_size / ENTRY_SIZE, *look->rules) : 0;
  const std::pair<u32, u32> run = length != 0 ? set_data_run(look->st, head + ENTRY_SIZE) : std::make_pair(0U, 0U);
  return run.first != 0 && (run.first > cluster || run.second == cluster);
}

u32 folder_going_on(exfat_state *st, disk_handle *disk, const partition_rec *partition, const std::vector<u8> &folder,
                    u32 cluster, const std::unordered_set<u64> &seen, folder_growth *growth, bool live) {
  const auto cached = st->went_on->find(cluster);
  if (cached != st->went_on->end() && !live)
    return seen.count(cached->second) != 0 ? 0 : cached->second;
  u32 &found = (*st->went_on)[cluster];
  const allocation_bitmap &bitmap = allocation_bits(st, disk, partition);
  if (bitmap.bits.empty())
    return 0;
  const exfat_set_rules rules = set_rules(st, disk, partition, true);
  size_t open_at;
  u32 open_length;
  take_sets(st, folder, rules, growth, &open_at, &open_length);
  const u32 tail = static_cast<u32>((folder.size() - open_at) / ENTRY_SIZE);
  const u32 head_size = std::min<u32>(st->cluster_size, 19 * ENTRY_SIZE);
  exfat_growth_look look = {st,   disk, partition, &bitmap, &seen, &rules,
                            std::vector<u8>(folder.begin() + static_cast<std::ptrdiff_t>(open_at), folder.end()),
                            tail, open_length, head_size, growth, live};
  look.joined.resize(look.joined.size() + head_size);
  found = folder_growth_next(*growth, cluster,
                             {st->last_cluster, exfat_growth_next_free, exfat_growth_goes_on, &look, live ? 1U : 256U});
  if (found != 0)
    st->went_to->insert(found);
  return found;
}

}  // namespace

int exfat_cluster_in_use(disk_handle *disk, const partition_rec *partition, dir_data *reader, u32 cluster) {
  exfat_state *st = state_of(reader);
  if (st == nullptr || !valid_cluster(st, cluster))
    return -1;
  return cluster_state(st, disk, partition, cluster);
}

u32 exfat_last_cluster(const dir_data *reader) {
  const exfat_state *st = state_of(reader);
  return st != nullptr ? st->last_cluster : 0;
}

cluster_source *exfat_file_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                    const file_entry *entry) {
  exfat_state *st = state_of(reader);
  if (st == nullptr || entry->inode > 0xFFFFFFFF)
    return nullptr;
  exfat_file_source *source = static_cast<exfat_file_source *>(alloc_or_die(sizeof(exfat_file_source)));
  // Data without a FAT chain lies in consecutive clusters. A deleted file
  // with a chain may have lost it: its clusters are free, and so are those
  // its other pieces still lie in.
  const bool contiguous = (entry->fs_flags & FILE_FS_CONTIGUOUS) != 0;
  const bool deleted = (entry->status & FILE_STATUS_DELETED) != 0;
  *source = {{st->cluster_size, st->last_cluster, 1U << st->boot[108], static_cast<u32>(entry->inode),
              contiguous ? cluster_source::RUN : cluster_source::FOLLOW, deleted && !contiguous,
              deleted && !contiguous, deleted, cluster_source::RAN_OUT, 0, false, st->claims, nullptr,
              exfat_source_offset, exfat_source_link, exfat_source_in_use},
             st,
             disk,
             partition};
  source->base.claim = owner_claim_of(st->claims, static_cast<u32>(entry->inode), entry);
  return &source->base;
}

namespace {

// Whether the root folder's first cluster can be read.
bool root_readable(exfat_state *st, disk_handle *disk, const partition_rec *partition) {
  std::vector<u8> first(st->cluster_size);
  return exfat_read_cluster(disk, partition, st->boot, first.data(), st->root_cluster) ==
         static_cast<int>(st->cluster_size);
}

}  // namespace

bool exfat_root_unreadable(disk_handle *disk, const partition_rec *partition, const dir_data *reader) {
  exfat_state *st = state_of(reader);
  return st != nullptr && !root_readable(st, disk, partition);
}

std::vector<u32> exfat_lost_dir_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                         const std::unordered_set<u64> &known) {
  std::vector<u32> lost;
  exfat_state *st = state_of(reader);
  if (st == nullptr)
    return lost;
  std::vector<u8> cluster(st->cluster_size);
  const bool root_lost = !root_readable(st, disk, partition);
  for (u32 c = 2; c <= st->last_cluster && c >= 2; c++) {
    // Only a cluster known to be free can hold a lost folder; or, where the
    // root cannot be read, one that no source tells, which may hold a live
    // folder the root named.
    const int state = cluster_state(st, disk, partition, c);
    if (state != 0 && !(root_lost && state < 0))
      continue;
    if (known.count(c) != 0)
      continue;
    // A folder's first entry set starts its cluster; one read of the first
    // entry passes over the clusters that cannot be such a folder.
    u8 head[ENTRY_SIZE];
    const u64 offset = exfat_source_offset_of(st, partition, c);
    if (offset == ~0ULL || disk_read_at(disk, head, sizeof(head), offset) != read_status::ok)
      continue;
    if ((head[0] != TYPE_FILE && head[0] != (TYPE_FILE | IN_USE)) || st->went_to->count(c) != 0)
      continue;
    if (exfat_read_cluster(disk, partition, st->boot, cluster.data(), c) != static_cast<int>(st->cluster_size))
      continue;
    if (!holds_deleted_entry_set(cluster.data(), st->cluster_size, set_rules(st, disk, partition, true)))
      continue;
    // Read as one cluster: its length and chain are no longer known.
    (*st->dirs)[c] = {st->cluster_size, true, false};
    lost.push_back(c);
  }
  return lost;
}

namespace {

// What decide_cluster_owners walks the volume's files with.
struct exfat_owner_walk {
  disk_handle *disk;
  const partition_rec *partition;
  dir_data *reader;
};

cluster_source *exfat_owner_walk_of(void *context, const fat_result &result) {
  exfat_owner_walk *walk = static_cast<exfat_owner_walk *>(context);
  file_entry entry;
  fat_result_entry(&result, &entry);
  return exfat_file_clusters(walk->disk, walk->partition, walk->reader, &entry);
}

}  // namespace

bool exfat_claim_listing(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                         const fat_result_list *results) {
  exfat_state *st = state_of(reader);
  if (st == nullptr || results == nullptr)
    return false;
  if (st->claims == nullptr)
    st->claims = new listing_claims();
  listing_claims *claims = st->claims;
  claim_listed_files(&claims->held, st->cluster_size, st->last_cluster, results);
  claims->contested.reset(st->last_cluster);
  exfat_owner_walk walk = {disk, partition, reader};
  decide_cluster_owners(&claims->owners, results, 0, st->last_cluster, st->cluster_size, exfat_owner_walk_of, &walk);
  // A deleted file with a chain whose walk, as its copy would make it,
  // comes to another file's cluster short of its size goes on past it (the
  // decision made that walk). The marks are made apart and given to the
  // record at the end, so that no copy before sees them.
  cluster_bitmap contested;
  contested.reset(st->last_cluster);
  for (const fat_result &r : results->items) {
    if ((r.status & FILE_STATUS_DELETED) != 0 && (r.fs_flags & FILE_FS_CONTIGUOUS) == 0 && r.size > st->cluster_size &&
        (r.mode & FILE_MODE_TYPE) != FILE_MODE_DIR && r.inode <= 0xFFFFFFFF) {
      const u32 cut = claims->owners.cut_at(claims->owners.find(r));
      if (cut != 0 && claims->held.has(cut))
        contested.set(cut);
    }
  }
  claims->contested = std::move(contested);
  return true;
}
