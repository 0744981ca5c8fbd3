// A deleted folder's later clusters where its chain is gone: the search the
// FAT and exFAT readers share, and FAT's own tests of a cluster: where a cut
// long name goes on, or where its writer took the next free cluster.
#include "engine/fs/fat_dir_internal.h"

#include <algorithm>
#include <iterator>

#include "engine/common/byte_order.h"
#include "engine/disk/cache.h"
#include "engine/disk/read_at.h"

using namespace fat_dir_internal;

namespace {

// The long-name parts that end a folder's cluster with no short entry after
// them there: how many, at most a name's worth, of one checksum and all
// deleted or all live (back to the part flagged as the name's last); 0 when
// the cluster ends otherwise.
u32 long_name_tail(const u8 *bytes, u32 size) {
  const u32 count = size / ENTRY_SIZE;
  if (count == 0)
    return 0;
  const u8 *last = bytes + (count - 1) * ENTRY_SIZE;
  if (last[11] != ATTR_LONG_NAME)
    return 0;
  const bool deleted = last[0] == DELETED_MARK;
  u32 parts = 0;
  while (parts < count && parts < LFN_MAX_PARTS) {
    const u8 *e = bytes + (count - 1 - parts) * ENTRY_SIZE;
    if (e[11] != ATTR_LONG_NAME || e[13] != last[13] || (e[0] == DELETED_MARK) != deleted)
      break;
    parts++;
    if (!deleted && (e[0] & 0x40) != 0)
      break;
  }
  return parts;
}

// Whether `head` (the first `size` bytes of a cluster) begins with the rest
// of the long name whose first `parts` parts are at `tail`, and with its
// short entry: parts of the same checksum, then the short entry, which
// together make the name the parser takes (the live name's checksum, or the
// deleted name's restored short name).
bool long_name_goes_on(const u8 *tail, u32 parts, const u8 *head, u32 size) {
  const u32 count = size / ENTRY_SIZE;
  const bool deleted = tail[0] == DELETED_MARK;
  u32 lead = 0;
  while (lead < count && head[lead * ENTRY_SIZE + 11] == ATTR_LONG_NAME) {
    const u8 *e = head + lead * ENTRY_SIZE;
    if (e[13] != tail[13] || (e[0] == DELETED_MARK) != deleted || parts + lead == LFN_MAX_PARTS)
      return false;
    lead++;
  }
  if (lead == count)
    return false;
  std::vector<u8> joined(tail, tail + parts * ENTRY_SIZE);
  joined.insert(joined.end(), head, head + (lead + 1) * ENTRY_SIZE);
  long_name lfn;
  u32 pos = 0;
  const step s = deleted ? collect_deleted_chain(joined.data(), static_cast<u32>(joined.size()), &pos, &lfn)
                         : collect_live_chain(joined.data(), static_cast<u32>(joined.size()), &pos, &lfn);
  return s == step::next && lfn.present && pos == (parts + lead) * ENTRY_SIZE;
}

// The first cluster from `from` on that the FAT gives as free; past the last
// cluster when there is none. On a full volume that may be the rest of the
// table, and every folder the sweep finds before the same clusters in use
// looks past them (each as often as it is listed): a stretch a search
// passed is not walked again, so that the table is read once however many
// folders look.
u32 next_free_cluster(fat_state *st, disk_handle *disk, u32 from) {
  if (st->free_runs == nullptr)
    st->free_runs = new free_cluster_runs();
  std::map<u32, u32> &found = st->free_runs->found;
  auto after = found.upper_bound(from);
  if (after != found.begin() && std::prev(after)->second >= from)
    return std::prev(after)->second;
  u32 next = from;
  while (next <= st->last_cluster && fat_entry(st, disk, next) != 0) {
    next++;
    if (after != found.end() && after->first == next) {
      next = after->second;
      break;
    }
  }
  found[from] = next;
  return next;
}

// How many clusters the data of the file or folder a short entry names
// needs: at least one, a folder's first.
u64 entry_clusters(const fat_state *st, const u8 *e) {
  if (e[11] & ATTR_DIR)
    return 1;
  return std::max<u64>(1, (get_le32(e + 28) + u64{st->cluster_size} - 1) / st->cluster_size);
}

// The cluster past the data of a file in place that took `count` clusters
// from `first` on: its writer went around the clusters that held folders'
// entries then, so that every block of entries the sweep met inside that
// stretch (`around`, in order; null when none were given) puts its end one
// further. Those blocks still hold entries, so none of them holds the
// file's data. The kth block after `first` (from 0) lies inside when it
// lies before the end the k before it make, first + count + k: a search
// over the blocks, however many the stretch holds.
u64 in_place_data_end(const std::vector<u32> *around, u32 first, u64 count) {
  const u64 end = u64{first} + count;
  if (around == nullptr)
    return end;
  const size_t after = static_cast<size_t>(std::upper_bound(around->begin(), around->end(), first) - around->begin());
  // Each block lies past `first` and past the ones before it, so that the
  // kth lies at first + 1 + k or further: block - k never falls.
  size_t low = 0, high = around->size() - after;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if ((*around)[after + mid] - u64{mid} < end)
      low = mid + 1;
    else
      high = mid;
  }
  return end + low;
}

// Takes the entries of `folder` read since the last call into `growth`:
// where the files they name have their data, each from its first cluster on
// for as many clusters as its size needs, whether one is live, and where
// the data of those the live ones name ends (in_place_data_end), and of
// those the deleted ones name (a block of entries inside a deleted file's
// stretch may have been written after it was deleted: that data is taken
// as one stretch). The entries end at the first whose first byte is 0.
void take_entries(const fat_state *st, const std::vector<u8> &folder, folder_growth *growth) {
  const fat_entry_limits limits = limits_of(st);
  size_t pos = growth->taken;
  for (; !growth->ended && pos <= folder.size() && folder.size() - pos >= ENTRY_SIZE; pos += ENTRY_SIZE) {
    const u8 *e = folder.data() + pos;
    if (e[0] == 0) {
      growth->ended = true;
      break;
    }
    if (e[0] != DELETED_MARK && e[0] != '.')
      growth->live = true;
    if (e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0 || e[0] == '.')
      continue;
    // A deleted entry still names the data its file had when the folder
    // grew: deleting a file clears its chain, not its entry's first cluster
    // and size.
    const u32 named = ((static_cast<u32>(get_le16(e + 20)) << 16) | get_le16(e + 26)) & limits.cluster_mask;
    const u64 held = (e[11] & ATTR_DIR) != 0 ? 0 : get_le32(e + 28);
    if (named >= 2 && named <= st->last_cluster) {
      const u64 clusters = held == 0 ? 1 : (held + st->cluster_size - 1) / st->cluster_size;
      if (e[0] != DELETED_MARK)
        growth->live_end = std::max(growth->live_end, in_place_data_end(st->segments, named, clusters));
      else
        growth->deleted_end = std::max<u64>(growth->deleted_end, named + clusters);
    }
    const u32 first = fat_entry_first_cluster(e, st->kind);
    if (first < 2 || first > st->last_cluster)
      continue;
    const u64 end = std::min<u64>(first + entry_clusters(st, e), u64{st->last_cluster} + 1);
    growth->add_run(first, static_cast<u32>(end));
  }
  growth->taken = pos;
}

// Whether the cluster `head` (`size` bytes, at `cluster`) goes on a folder
// whose last cluster read ends with a whole entry: its entries are deleted
// ones the volume can hold, from a deleted one on, and the data of the
// first file it names ends just before it or starts after it, as a writer
// takes a folder's next cluster right after or right before the data of the
// file whose entry needs it.
bool folder_goes_on_cleanly(const fat_state *st, const u8 *head, u32 size, u32 cluster) {
  if (size < ENTRY_SIZE || head[0] != DELETED_MARK || !fat_entries_valid(head, size, limits_of(st)))
    return false;
  for (u32 pos = 0; pos <= size - ENTRY_SIZE && head[pos] != 0; pos += ENTRY_SIZE) {
    const u8 *e = head + pos;
    if (e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0)
      continue;
    const u32 first = fat_entry_first_cluster(e, st->kind);
    return first > cluster || (first >= 2 && first + entry_clusters(st, e) == cluster);
  }
  return false;
}

// What a FAT folder's search looks at the clusters with.
struct fat_growth_look {
  fat_state *st;
  disk_handle *disk;
  const partition_rec *partition;
  // The long-name parts that end the folder's last cluster read, and how
  // many (0: it ends with a whole entry).
  const u8 *tail;
  u32 parts;
  std::vector<u8> head;  // a cluster's first bytes, as many as are judged
};

u32 fat_growth_next_free(void *context, u32 from) {
  fat_growth_look *look = static_cast<fat_growth_look *>(context);
  return next_free_cluster(look->st, look->disk, from);
}

bool fat_growth_goes_on(void *context, u32 cluster) {
  fat_growth_look *look = static_cast<fat_growth_look *>(context);
  const u32 size = static_cast<u32>(look->head.size());
  u64 offset;
  return cluster_offset(look->st, look->partition, cluster, &offset) &&
         disk_read_at(look->disk, look->head.data(), size, offset) == read_status::ok &&
         (look->parts > 0 ? long_name_goes_on(look->tail, look->parts, look->head.data(), size)
                          : folder_goes_on_cleanly(look->st, look->head.data(), size, cluster));
}

}  // namespace

u32 folder_growth_next(const folder_growth &growth, u32 cluster, const folder_growth_look &look) {
  // The clusters looked at are bounded: a few hundred free clusters that
  // are none of the folder's files' data, where the data of the files
  // written while it grew lie.
  u32 next = cluster + 1;
  for (u32 looked = 0; looked < look.looks && next >= 2;) {
    next = look.next_free(look.context, next);
    if (next > look.last_cluster)
      return 0;
    const auto run = growth.runs.upper_bound(next);
    if (run != growth.runs.begin() && std::prev(run)->second > next) {
      next = std::prev(run)->second;
      continue;
    }
    looked++;
    if (look.goes_on(look.context, next))
      return next;
    next++;
  }
  return 0;
}

namespace fat_dir_internal {

// The cluster a folder whose chain is gone went on in after `cluster`; its
// entries so far are `folder`, the last `cluster_size` bytes of which are
// those of `cluster`, and what its entries before were found to name is in
// `growth`. Where a long name ends `cluster` unfinished, it is the first
// cluster where that name goes on, with its checksum, and its short entry;
// where `cluster` ends with a whole entry, the first that goes on as a
// folder cleanly (folder_goes_on_cleanly). 0 when none is found.
u32 cluster_going_on(fat_state *st, disk_handle *disk, const partition_rec *partition, const std::vector<u8> &folder,
                     u32 cluster, folder_growth *growth) {
  if (folder.size() < st->cluster_size)
    return 0;
  take_entries(st, folder, growth);
  const u8 *bytes = folder.data() + folder.size() - st->cluster_size;
  const u32 parts = long_name_tail(bytes, st->cluster_size);
  // Without a name to tie them, only a folder whose entries are all deleted
  // goes on into deleted entries: a live one's next cluster would hold live
  // ones.
  if (parts == 0 && growth->live)
    return 0;
  // A name's rest and its short entry are at most a name's worth of parts;
  // a clean start is judged on the whole cluster.
  const u32 size = parts > 0 ? std::min<u32>(st->cluster_size, (LFN_MAX_PARTS + 1) * ENTRY_SIZE) : st->cluster_size;
  fat_growth_look look = {st, disk, partition, bytes + st->cluster_size - parts * ENTRY_SIZE, parts,
                          std::vector<u8>(size)};
  return folder_growth_next(*growth, cluster, {st->last_cluster, fat_growth_next_free, fat_growth_goes_on, &look});
}

}  // namespace fat_dir_internal

namespace {

// Whether the disk bytes from `offset` on, `size` of them, lie in clusters
// the boot sector's table gives as free: a cluster in use now holds the
// data of the volume's own files, not an old folder's entries.
bool free_in_boot_table(const dir_data *reader, disk_handle *disk, const partition_rec *partition, u64 offset,
                        u32 size) {
  fat_state *boot = static_cast<fat_state *>(reader->fs_private);
  if (!boot->table_known || size == 0)
    return true;
  const u64 unit = static_cast<u64>(boot->bytes_per_sector) * boot->sectors_per_cluster;
  const u64 data = partition->part_offset + boot->data_start * boot->bytes_per_sector;
  if (offset < data || unit == 0)
    return false;
  for (u64 c = (offset - data) / unit + 2; c <= (offset - data + size - 1) / unit + 2; c++) {
    u32 value;
    if (c > boot->last_cluster)
      return true;
    if (!fat_entry_read(boot, disk, static_cast<u32>(c), &value) || value != 0)
      return false;
  }
  return true;
}

// Whether the first files or folders whose short entries `bytes` hold
// (`size` of them) have their data one after another from cluster `from`
// on, up to just before `to`: a writer that wrote their data before it took
// the cluster for their entries, going around the blocks of entries in its
// way (in_place_data_end). The live entries name them, or, with `deleted`,
// the deleted ones as well (a folder whose files were all deleted; a
// deleted file's data is taken as one stretch, as take_entries does).
bool data_fills(const fat_state *st, const u8 *bytes, size_t size, const fat_entry_limits &limits, u32 from, u32 to,
                bool deleted) {
  u64 next = from;
  for (size_t at = 0; at < size && size - at >= ENTRY_SIZE; at += ENTRY_SIZE) {
    const u8 *e = bytes + at;
    if (e[0] == 0)
      return false;
    if ((e[0] == DELETED_MARK && !deleted) || e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0)
      continue;
    const bool in_place = e[0] != DELETED_MARK;
    const u32 first = ((static_cast<u32>(get_le16(e + 20)) << 16) | get_le16(e + 26)) & limits.cluster_mask;
    // The data of a file in place starts past any blocks of entries there.
    if (in_place && st->segments != nullptr)
      while (next < first && next < to && std::binary_search(st->segments->begin(), st->segments->end(), next))
        next++;
    if (first != next)
      return false;
    const u64 held = (e[11] & ATTR_DIR) != 0 ? 0 : get_le32(e + 28);
    const u64 clusters = held == 0 ? 1 : (held + st->cluster_size - 1) / st->cluster_size;
    next = in_place ? in_place_data_end(st->segments, first, clusters) : first + clusters;
    if (next == to)
      return true;
  }
  return false;
}

// Where a folder found by sweeping after a format went on is not found
// among the blocks looked at, which end before `looked_to`: where a sector
// could not be read past the files' data, up to there or as far as a
// search for a folder's next cluster looks (FOLDER_GROWTH_LOOKS), the
// folder may have gone on in its cluster (the read cache keeps which
// failed), and the files its entries there named had their data from
// `after`, past the data of the files listed, up to that cluster. That
// stretch is kept (fat_state::unread_folders_data).
void note_unread_folder_data(fat_state *st, disk_handle *disk, const partition_rec *partition, u32 after,
                             u32 looked_to) {
  disk_handle *cache = disk_cache_below(disk);
  const u32 to = static_cast<u32>(
      std::min<u64>(std::max<u64>(looked_to, u64{after} + FOLDER_GROWTH_LOOKS), u64{st->last_cluster} + 1));
  u64 from, last;
  if (cache == nullptr || to <= after || !cluster_offset(st, partition, after, &from) ||
      !cluster_offset(st, partition, to - 1, &last))
    return;
  const u64 bad = cache_next_unreadable(cache, from, last + st->cluster_size - from);
  if (bad == UINT64_MAX || bad < from)
    return;
  const u32 unread = after + static_cast<u32>((bad - from) / st->cluster_size);
  if (unread <= after)
    return;
  if (st->unread_folders_data == nullptr)
    st->unread_folders_data = new std::vector<std::pair<u32, u32>>();
  st->unread_folders_data->push_back({after, unread});
}

// Whether the cluster `head` (at `cluster`) may be the next of a folder
// whose last cluster ends with the `parts` long-name parts at `tail` (0: with
// a whole entry). A long name that crosses into a cluster ties the two by
// its checksum: the folder's unfinished name must go on there, and a
// cluster that starts with the rest of a name begun in the cluster before
// it on the disk continues that one, not this folder. Where the folder ends
// with a whole entry, the cluster must start with a whole name: a short
// entry, or the parts of a name and its short entry. `before` is room for
// one cluster.
bool continues_folder(fat_state *st, disk_handle *disk, const partition_rec *partition, const u8 *tail, u32 parts,
                      const std::vector<u8> &head, u32 cluster, std::vector<u8> *before) {
  const u32 size = std::min<u32>(st->cluster_size, (LFN_MAX_PARTS + 1) * ENTRY_SIZE);
  if (parts > 0)
    return long_name_goes_on(tail, parts, head.data(), size);
  if (head[11] == ATTR_LONG_NAME) {
    long_name lfn;
    u32 pos = 0;
    const step s = head[0] == DELETED_MARK ? collect_deleted_chain(head.data(), size, &pos, &lfn)
                                           : collect_live_chain(head.data(), size, &pos, &lfn);
    if (s != step::next || !lfn.present)
      return false;
  }
  u64 offset;
  if (cluster <= 2 || !cluster_offset(st, partition, cluster - 1, &offset) ||
      disk_read_at(disk, before->data(), st->cluster_size, offset) != read_status::ok)
    return true;
  const u32 cut = long_name_tail(before->data(), st->cluster_size);
  return cut == 0 ||
         !long_name_goes_on(before->data() + st->cluster_size - cut * ENTRY_SIZE, cut, head.data(), size);
}

}  // namespace

namespace fat_dir_internal {

// The next cluster of a folder found by sweeping after a format (read with
// the old folders' layout, or with the boot sector's where the format kept
// it; the chain is gone either way), after `cluster`, whose entries and
// those before are `buffer` (what was taken of them in `growth`): one of
// the blocks of entries the sweep met on that layout, free now, that does
// not begin another folder and goes on from this one (continues_folder),
// where the folder's writer took it. A writer takes the next free cluster:
// right past the data of the files listed so far, or, when it wrote the
// data of the next files before their entries (one file, or the several
// files of one copy), right past their data, those files' entries coming
// first in the new cluster. The files are those the live entries name, or,
// in a folder whose files were all deleted, those its deleted entries name.
// 0 when none is.
u32 cluster_going_on_after_files(const dir_data *reader, fat_state *st, disk_handle *disk,
                                 const partition_rec *partition, const std::vector<u8> &buffer, u32 cluster,
                                 folder_growth *growth) {
  if (st->segments == nullptr) {
    st->folder_cut = true;
    return 0;
  }
  const fat_entry_limits limits = limits_of(st);
  if (buffer.size() < st->cluster_size)
    return 0;
  take_entries(st, buffer, growth);
  // The cluster past the data of the files the folder's live entries name;
  // of those its deleted entries name, when it has no live one (its files
  // were deleted before the format, their entries still say where their
  // data lay).
  const u64 end = growth->live ? growth->live_end : growth->deleted_end;
  const u32 after = end <= st->last_cluster ? static_cast<u32>(end) : 0;
  if (after <= cluster)
    return 0;
  // A long name that the folder's last cluster ends in goes on in its next.
  const u8 *tail = buffer.data() + buffer.size() - st->cluster_size;
  const u32 parts = long_name_tail(tail, st->cluster_size);
  tail += st->cluster_size - parts * ENTRY_SIZE;
  std::vector<u8> head(st->cluster_size);
  std::vector<u8> before(st->cluster_size);
  // The nearest few blocks after the files' data are looked at.
  int tries = 0;
  u32 looked_to = after;
  for (auto it = std::lower_bound(st->segments->begin(), st->segments->end(), after);
       it != st->segments->end() && tries < 4; ++it, tries++) {
    const u32 next = *it;
    looked_to = next + 1;
    u64 offset;
    if (!cluster_offset(st, partition, next, &offset) ||
        !free_in_boot_table(reader, disk, partition, offset, st->cluster_size) ||
        disk_read_at(disk, head.data(), st->cluster_size, offset) != read_status::ok || head[0] == '.' ||
        !fat_entries_valid(head.data(), st->cluster_size, limits) ||
        !continues_folder(st, disk, partition, tail, parts, head, next, &before))
      continue;
    if (next == after || data_fills(st, head.data(), head.size(), limits, after, next, !growth->live))
      return next;
  }
  note_unread_folder_data(st, disk, partition, after, looked_to);
  return 0;
}

}  // namespace fat_dir_internal
