// NTFS tree rebuilding after a format: the raw scan of the old MFT records
// past the new MFT, the directory and file lists rebuilt into paths, and the
// copy-out of the selected results from their raw records.
#include "recover/ntfs_unformat.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/common/saturating.h"
#include "engine/common/support.h"
#include "engine/fs/fat.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "output/safe_path.h"
#include "recover/result_names.h"

const char ntfs_lost_dir_name[] = "丢失的目录";

namespace {

enum : u32 {
  SECTOR = 512,
  // mkntfs zeroes the record after its new MFT, and a format may zero a few
  // more: the scan goes on over this many records that are not MFT records
  // before it takes the old MFT to have ended.
  RECORD_GAP_MAX = 64,
};

// A joined path never grows past this (bytes, the terminator excluded).
constexpr size_t NAME_MAX_BYTES = PATH_MAX - 1;

// `extension`: a record that holds attributes of another, its base record;
// `past_end`: the record would lie past the volume's end; `unreadable`: the
// disk failed to read it.
enum class raw_status { ok, not_record, unreadable, extension, past_end };

// `text` cut between UTF-8 characters at the limit.
std::string within_limit(std::string text) {
  text.resize(utf8_cut(text, NAME_MAX_BYTES));
  return text;
}

// Replaces *name with `text`, cut at the limit.
void replace_name(char **name, const std::string &text) {
  free(*name);
  *name = dup_text(within_limit(text).c_str());
}

dirinfo *dirinfo_of(list_link *link) { return list_entry(link, dirinfo, list); }
pinfo *pinfo_of(list_link *link) { return list_entry(link, pinfo, list); }

void append_dirinfo(list_link *list, u32 parent, u32 inode, const char *name) {
  dirinfo *d = static_cast<dirinfo *>(alloc_or_die(sizeof(dirinfo)));
  d->parent = parent;
  d->inode = inode;
  d->name = dup_text(name);
  list_add_tail(&d->list, list);
}

dirinfo *first_with_inode(list_link *list, u32 inode) {
  for (list_link *l = list->next; l != list; l = l->next)
    if (dirinfo_of(l)->inode == inode)
      return dirinfo_of(l);
  return nullptr;
}

// The multi-sector fix-up of a raw record: the last two bytes of every
// sector hold the update sequence number, and the real bytes wait in the
// update sequence array. Sectors whose number does not match keep what
// they hold.
void apply_fixup(u8 *record, u32 size) {
  const u32 usa_offset = get_le16(record + 4);
  const u32 usa_count = get_le16(record + 6);
  if (usa_count < 2 || (usa_offset & 1) != 0 || usa_offset > size || usa_count * 2 > size - usa_offset ||
      (usa_count - 1) * SECTOR != size)
    return;
  const u8 *usa = record + usa_offset;
  for (u32 i = 1; i < usa_count; i++) {
    u8 *tail = record + i * SECTOR - 2;
    if (tail[0] == usa[0] && tail[1] == usa[1]) {
      tail[0] = usa[2 * i];
      tail[1] = usa[2 * i + 1];
    }
  }
}

// Bytes of the volume that its disk holds: a partition may run past the
// disk's end, and what lies there cannot be read.
u64 disk_holds(const ntfs_volume *volume) {
  const ntfs_device *device = volume->dev;
  if (device == nullptr || device->d_ops != &ntfs_device_dorvikon_io_ops || device->d_private == nullptr)
    return UINT64_MAX;
  const auto *priv = static_cast<const ntfs_device_private *>(device->d_private);
  const u64 end = priv->disk->real_size;
  const u64 start = priv->partition->part_offset;
  return end == 0 ? UINT64_MAX : end > start ? end - start : 0;
}

// Record `number` of the MFT's first extent, read from the device, its
// fix-up applied.
raw_status read_raw_bytes(ntfs_volume *volume, u64 number, std::vector<u8> *bytes) {
  if (volume == nullptr || volume->mft_na == nullptr || volume->dev == nullptr) {
    log_message(LVL_ERROR, "ERROR: Couldn't open $MFT/$DATA\n");
    return raw_status::unreadable;
  }
  const u64 size = volume->mft_record_size;
  const u64 cluster = volume->cluster_size;
  const u64 volume_bytes = std::min(ntfs_clusters_held(volume) * cluster, disk_holds(volume));
  const u64 mft_start = static_cast<u64>(volume->mft_lcn) * cluster;
  if (size == 0 || size > UINT32_MAX || volume->mft_lcn < 0 ||
      mft_start / cluster != static_cast<u64>(volume->mft_lcn) || number > (UINT64_MAX - mft_start) / size ||
      mft_start + number * size > volume_bytes || size > volume_bytes - (mft_start + number * size)) {
    log_message(LVL_ERROR, "ERROR: Couldn't read MFT Record %lld.\n", static_cast<long long>(number));
    return raw_status::past_end;
  }
  bytes->assign(size, 0);
  const s64 position = static_cast<s64>(mft_start + number * size);
  if (ntfs_pread(volume->dev, position, static_cast<s64>(size), bytes->data()) != static_cast<s64>(size)) {
    log_message(LVL_ERROR, "ERROR: Couldn't read MFT Record %lld.\n", static_cast<long long>(number));
    return raw_status::unreadable;
  }
  if (memcmp(bytes->data(), "FILE", 4) != 0) {
    log_message(LVL_DEBUG, "Not a MFT record start.\n");
    return raw_status::not_record;
  }
  apply_fixup(bytes->data(), static_cast<u32>(size));
  const u32 in_use = get_le32(bytes->data() + 24);
  bool end_marker = false;
  for (u32 at = in_use >= 8 ? in_use - 8 : 0; in_use >= 8 && in_use <= size && at + 4 <= in_use && !end_marker; at++)
    end_marker = get_le32(bytes->data() + at) == 0xFFFFFFFF;
  if (!end_marker) {
    log_message(LVL_DEBUG, "Not a MFT record end.\n");
    return raw_status::not_record;
  }
  return mft_extension_record(bytes->data(), static_cast<u32>(size)) ? raw_status::extension : raw_status::ok;
}

// Offset in the record of its first attribute of `type`, whose header and
// length fit the record; 0 when there is none.
size_t find_attribute(const std::vector<u8> &bytes, u32 type) {
  const size_t size = bytes.size();
  if (size < 24)
    return 0;
  size_t at = get_le16(bytes.data() + 0x14);
  if (at < 24)
    return 0;
  while (at + 24 <= size) {
    const u32 attr_type = get_le32(bytes.data() + at);
    const u32 attr_length = get_le32(bytes.data() + at + 4);
    if (attr_type == 0xFFFFFFFF || attr_length < 24 || attr_length > size - at)
      return 0;
    if (attr_type == type)
      return at;
    at += attr_length;
  }
  return 0;
}

// The record's attribute list: its value when resident, else its clusters,
// read through its run list when every run lies on the volume. Empty when
// it cannot be read.
std::vector<u8> attribute_list_bytes(ntfs_volume *volume, const std::vector<u8> &bytes) {
  // Attribute lists are at most 256 KiB.
  enum : u32 { ATTRIBUTE_LIST = 0x20, LIST_MAX = 256 * 1024, NON_RESIDENT_HEADER = 64 };
  const size_t at = find_attribute(bytes, ATTRIBUTE_LIST);
  if (at == 0)
    return {};
  const u8 *attr = bytes.data() + at;
  const u32 attr_length = get_le32(attr + 4);
  if (attr[8] == 0) {
    const u32 value_length = get_le32(attr + 16);
    const u32 value_offset = get_le16(attr + 20);
    if (value_offset > attr_length || value_length > attr_length - value_offset)
      return {};
    return std::vector<u8>(attr + value_offset, attr + value_offset + value_length);
  }
  // The data size lies in the non-resident header: read it only once the
  // attribute is known to hold that header.
  if (attr_length < NON_RESIDENT_HEADER || get_le64(attr + 16) != 0)
    return {};
  const u64 data_size = get_le64(attr + 48);
  if (data_size == 0 || data_size > LIST_MAX)
    return {};
  // An aligned copy of the attribute for the library's run decoder, which
  // stays within the attribute's length.
  std::vector<u64> copy((attr_length + 7) / 8);
  memcpy(copy.data(), attr, attr_length);
  runlist_element *runs =
      ntfs_mapping_pairs_decompress(volume, reinterpret_cast<const ATTR_RECORD *>(copy.data()), nullptr);
  if (runs == nullptr)
    return {};
  const u64 held = ntfs_clusters_held(volume);
  bool on_volume = true;
  for (const runlist_element *r = runs; r->length != 0 && on_volume; r++)
    on_volume = r->lcn < 0 || (r->length > 0 && static_cast<u64>(r->lcn) < held &&
                               static_cast<u64>(r->length) <= held - static_cast<u64>(r->lcn));
  std::vector<u8> list(data_size);
  if (!on_volume ||
      ntfs_rl_pread(volume, runs, 0, static_cast<s64>(data_size), list.data()) != static_cast<s64>(data_size))
    list.clear();
  free(runs);
  return list;
}

// A file whose record filled up may keep its names in extension records,
// found through its attribute list. Gives `info` the best of those names
// (the lowest name type, as for names in the base record) and its folder.
// Only extension records whose base reference names this record count.
void name_from_extensions(ntfs_volume *volume, u64 number, const std::vector<u8> &bytes, mft_file_info *info) {
  enum : u32 { FILE_NAME = 0x30, ENTRY_MIN = 26, RECORD_MASK_BITS = 48 };
  const std::vector<u8> entries = attribute_list_bytes(volume, bytes);
  const u8 *list = entries.data();
  const u32 list_length = static_cast<u32>(entries.size());
  const u64 record_mask = (u64{1} << RECORD_MASK_BITS) - 1;
  std::unordered_set<u64> read;
  const mft_name_entry *best = nullptr;
  std::vector<mft_file_info *> holders;
  for (u32 at = 0; list_length - at >= ENTRY_MIN;) {
    const u32 entry_length = get_le16(list + at + 4);
    if (entry_length < ENTRY_MIN || entry_length > list_length - at)
      break;
    const u64 holder = get_le64(list + at + 16) & record_mask;
    if (get_le32(list + at) == FILE_NAME && holder != number && read.insert(holder).second) {
      std::vector<u8> extension;
      if (read_raw_bytes(volume, holder, &extension) == raw_status::extension &&
          (get_le64(extension.data() + 0x20) & record_mask) == number) {
        mft_file_info *e = mft_info_from_bytes(nullptr, holder, extension.data(), static_cast<u32>(extension.size()),
                                               volume->cluster_size, nullptr);
        if (e != nullptr) {
          holders.push_back(e);
          for (const mft_name_entry *n = e->names; n != nullptr; n = n->next)
            if (best == nullptr || n->name_type < best->name_type)
              best = n;
        }
      }
    }
    at += entry_length;
  }
  if (best != nullptr && best->name != nullptr) {
    info->pref_name = dup_text(best->name);
    info->pref_path = best->parent_path != nullptr ? dup_text(best->parent_path) : nullptr;
    info->first_parent_ref = best->parent_ref;
  }
  for (mft_file_info *e : holders)
    free_mft_file_info(e);
}

// Record `number` as a file; an extension record is no file of its own.
raw_status read_raw(ntfs_volume *volume, u64 number, mft_file_info **out) {
  *out = nullptr;
  std::vector<u8> bytes;
  const raw_status status = read_raw_bytes(volume, number, &bytes);
  if (status != raw_status::ok)
    return status;
  // No volume for the record's parsing: it would name the folders through
  // the new MFT, whose records are not the old ones ("." for a root file
  // where the new root is not younger than it). The folders come from the
  // old tree once the scan has read it.
  *out =
      mft_info_from_bytes(nullptr, number, bytes.data(), static_cast<u32>(bytes.size()), volume->cluster_size, nullptr);
  if (*out == nullptr)
    return raw_status::not_record;
  if ((*out)->pref_name == nullptr && (*out)->attr_list)
    name_from_extensions(volume, number, bytes, *out);
  return raw_status::ok;
}

// The stream of the record that a result node stands for: the named one
// whose ":name" ends the node's name, else the unnamed one.
const mft_data_entry *node_stream(const mft_file_info *record, const char *node_name) {
  const size_t length = strlen(node_name);
  const mft_data_entry *unnamed = nullptr;
  for (const mft_data_entry *d = record->data; d != nullptr; d = d->next) {
    if (d->name == nullptr) {
      if (unnamed == nullptr)
        unnamed = d;
      continue;
    }
    const size_t stream = strlen(d->name);
    if (stream + 1 <= length && node_name[length - stream - 1] == ':' &&
        strcmp(node_name + length - stream, d->name) == 0)
      return d;
  }
  return unnamed;
}

}  // namespace

void ntfs_unformat_lists_init(list_link *dirinfo_list, list_link *pinfo_list) {
  list_init(dirinfo_list);
  list_init(pinfo_list);
  append_dirinfo(dirinfo_list, 0, NTFS_ROOT_RECORD, "/");
  append_dirinfo(dirinfo_list, NTFS_ROOT_RECORD, NTFS_LOST_DIR_RECORD, ntfs_lost_dir_name);
}

mft_file_info *read_raw_record(ntfs_volume *volume, u64 number) {
  mft_file_info *record = nullptr;
  read_raw(volume, number, &record);
  return record;
}

void free_raw_record(mft_file_info *record) { free_mft_file_info(record); }

int add_dirinfo_list(const mft_file_info *record, list_link *dirinfo_list) {
  if (record == nullptr || dirinfo_list == nullptr) {
    log_message(LVL_ERROR, "From add_dirinfo_list: invalid pointer.\n");
    return -1;
  }
  append_dirinfo(dirinfo_list, static_cast<u32>(record->first_parent_ref), static_cast<u32>(record->record),
                 record->pref_name);
  return 0;
}

int add_pinfo_list(ntfs_file_node *node, list_link *pinfo_list, u32 parent) {
  if (node == nullptr || pinfo_list == nullptr) {
    log_message(LVL_ERROR, "From add_pinfo_list: invalid pointer.\n");
    return -1;
  }
  pinfo *p = static_cast<pinfo *>(alloc_or_die(sizeof(pinfo)));
  p->parent = parent;
  p->node = node;
  list_add_tail(&p->list, pinfo_list);
  return 0;
}

unformat_walk unformat_scan_disk(ntfs_volume *volume, ntfs_file_node *result_list, list_link *pinfo_list,
                                 list_link *dirinfo_list, const std::atomic<bool> *stop) {
  unformat_walk walk;
  if (volume == nullptr || volume->mft_na == nullptr) {
    log_message(LVL_ERROR, "From unformat_scan_disk: vol is NULL.\n");
    return walk;
  }
  if (result_list == nullptr || pinfo_list == nullptr || dirinfo_list == nullptr)
    return walk;
  const u64 first = static_cast<u64>(volume->mft_na->data_size) >> volume->mft_record_size_bits;
  log_message(LVL_INFO, "MFT size %lld, first old record %llu, MFT cluster %lld\n",
              static_cast<long long>(volume->mft_na->data_size), static_cast<unsigned long long>(first),
              static_cast<long long>(volume->mft_lcn));
  u32 gap = 0;
  u64 files = 0;
  for (u64 number = first;; number++) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    mft_file_info *record = nullptr;
    const raw_status status = read_raw(volume, number, &record);
    if (status == raw_status::past_end)
      break;
    // A record that cannot be read tells nothing of where the old MFT ends:
    // the walk goes on past it, however long the unreadable stretch, to the
    // end of the volume at most.
    if (status == raw_status::unreadable) {
      walk.unreadable++;
      continue;
    }
    if (status == raw_status::not_record) {
      if (++gap >= RECORD_GAP_MAX)
        break;
      continue;
    }
    gap = 0;
    walk.records++;
    // An extension record is part of its base file, not a file of its own.
    if (status == raw_status::extension)
      continue;
    files++;
    if (record->directory) {
      add_dirinfo_list(record, dirinfo_list);
    } else {
      for (const mft_data_entry *d = record->data; d != nullptr; d = d->next) {
        ntfs_file_node *node = ntfs_node_from_record(result_list, record, d);
        add_pinfo_list(node, pinfo_list, static_cast<u32>(record->first_parent_ref));
        // The folders are put together after the scan: only the name can
        // tell a hidden result yet.
        const std::string path = ntfs_node_path(node);
        if (!result_name_hidden(path))
          gFoundCount++;
        status_add_file(path.c_str());
      }
    }
    free_raw_record(record);
  }
  log_message(LVL_INFO, "%llu old MFT records read, %llu unreadable\n", static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(walk.unreadable));
  list_merge_sort(&result_list->list, compare_ntfs_nodes);
  return walk;
}

int ntfs_unformat_scan(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *result_list,
                       list_link *pinfo_list, list_link *dirinfo_list, const std::atomic<bool> *stop,
                       unformat_walk *walk) {
  const int result = dir_partition_ntfs_init(disk, partition, reader, 0);
  reader->reserved = 0;
  if (result == -2)
    log_message(LVL_ERROR, "NTFS NOT supported.\n");
  else if (result == -1)
    log_message(LVL_ERROR, "File system damaged.\n");
  else if (result == DIR_OPEN_READ_FAILED)
    log_message(LVL_ERROR, "File system unreadable.\n");
  if (result != 0)
    return result;
  const unformat_walk walked =
      unformat_scan_disk(ntfs_reader_volume(reader), result_list, pinfo_list, dirinfo_list, stop);
  if (walk != nullptr)
    *walk = walked;
  return 0;
}

namespace {

// Record numbers of the folders listed so far.
std::unordered_set<u32> listed_folders(list_link *dirinfo_list) {
  std::unordered_set<u32> known;
  for (list_link *l = dirinfo_list->next; l != dirinfo_list; l = l->next)
    known.insert(dirinfo_of(l)->inode);
  return known;
}

// Lists the folder `parent` below the lost-directory folder unless it is
// listed already.
void list_lost_parent(list_link *dirinfo_list, std::unordered_set<u32> *known, u32 parent) {
  if (known->insert(parent).second)
    append_dirinfo(dirinfo_list, NTFS_LOST_DIR_RECORD, parent, nullptr);
}

}  // namespace

int dir_from_file(list_link *dirinfo_list, list_link *pinfo_list) {
  if (dirinfo_list == nullptr || pinfo_list == nullptr) {
    log_message(LVL_ERROR, "From dir_from_file: invalid list.\n");
    return -1;
  }
  std::unordered_set<u32> known = listed_folders(dirinfo_list);
  for (list_link *l = pinfo_list->next; l != pinfo_list; l = l->next)
    list_lost_parent(dirinfo_list, &known, pinfo_of(l)->parent);
  return 0;
}

int dir_from_dir(list_link *dirinfo_list) {
  if (dirinfo_list == nullptr) {
    log_message(LVL_ERROR, "From dir_from_dir: invalid list.\n");
    return -1;
  }
  std::unordered_set<u32> known = listed_folders(dirinfo_list);
  // Entries appended here are visited too; each is a new record number, so
  // the walk ends.
  for (list_link *l = dirinfo_list->next; l != dirinfo_list; l = l->next) {
    const u32 parent = dirinfo_of(l)->parent;
    if (parent != 0 && parent != NTFS_LOST_DIR_RECORD && parent != NTFS_ROOT_RECORD)
      list_lost_parent(dirinfo_list, &known, parent);
  }
  return 0;
}

int rename_dir_list(list_link *dirinfo_list) {
  if (dirinfo_list == nullptr) {
    log_message(LVL_ERROR, "From rename_dir_list: invalid list.\n");
    return -1;
  }
  int counter = 0;
  for (list_link *l = dirinfo_list->next; l != dirinfo_list; l = l->next) {
    dirinfo *d = dirinfo_of(l);
    if (d->name == nullptr)
      d->name = dup_text(("DIR" + std::to_string(counter++)).c_str());
  }
  // Every round joins one entry, so the rounds end; a directory caught in a
  // loop of parents never reaches the root and keeps a relative name.
  while (true) {
    dirinfo *r = nullptr;
    for (list_link *l = dirinfo_list->next; l != dirinfo_list && r == nullptr; l = l->next)
      if (dirinfo_of(l)->parent == 0 && !dirinfo_of(l)->joined)
        r = dirinfo_of(l);
    if (r == nullptr)
      break;
    r->joined = 1;
    if (r->inode == 0 || (r->inode >= 2 && r->inode <= 4)) {
      log_message(LVL_ERROR, "From rename_dir_list_aux: invalid pinode.\n");
      continue;
    }
    const dirinfo *p = first_with_inode(dirinfo_list, r->inode);
    const std::string prefix = strcmp(p->name, "/") == 0 ? "/" : std::string(p->name) + "/";
    for (list_link *l = dirinfo_list->next; l != dirinfo_list; l = l->next) {
      dirinfo *s = dirinfo_of(l);
      if (s == p || s->parent != r->inode)
        continue;
      replace_name(&s->name, prefix + s->name);
      s->parent = p->parent;
    }
  }
  return 0;
}

int rename_file_list(list_link *dirinfo_list, list_link *pinfo_list) {
  if (dirinfo_list == nullptr || pinfo_list == nullptr) {
    log_message(LVL_ERROR, "From rename_file_list: invalid list.\n");
    return -1;
  }
  std::unordered_map<u32, const dirinfo *> first;
  for (list_link *l = dirinfo_list->next; l != dirinfo_list; l = l->next)
    first.emplace(dirinfo_of(l)->inode, dirinfo_of(l));
  for (list_link *l = pinfo_list->next; l != pinfo_list; l = l->next) {
    pinfo *p = pinfo_of(l);
    const auto found = first.find(p->parent);
    if (found == first.end() || found->second->name == nullptr)
      continue;
    const char *folder = found->second->name;
    const std::string prefix = strcmp(folder, "/") == 0 ? "/" : std::string(folder) + "/";
    ntfs_node_set_path(p->node, within_limit(prefix + ntfs_node_path(p->node)).c_str());
  }
  return 0;
}

void free_dirinfo_list(list_link *dirinfo_list) {
  if (dirinfo_list == nullptr)
    return;
  while (!list_is_empty(dirinfo_list)) {
    list_link *l = dirinfo_list->next;
    list_unlink(l);
    free(dirinfo_of(l)->name);
    free(dirinfo_of(l));
  }
}

void free_pinfo_list(list_link *pinfo_list) {
  if (pinfo_list == nullptr)
    return;
  while (!list_is_empty(pinfo_list)) {
    list_link *l = pinfo_list->next;
    list_unlink(l);
    free(pinfo_of(l));
  }
}

namespace {

// The clusters that the old records in use at the format held, read from
// those records at the first file that needs them: sorted, merged runs
// [first, end). A record that was not in use at the format is a file
// deleted before it; where its runs meet these, another file, written after
// the deletion and alive at the format, holds its clusters.
class live_clusters {
 public:
  // Gathers the runs once, walking the old records as the scan does; false
  // when `stop` (may be null) or the thread's copy stop ended the walk.
  bool gather(ntfs_volume *volume, const std::atomic<bool> *stop) {
    if (gathered_ || volume->mft_na == nullptr)
      return true;
    const u64 first = static_cast<u64>(volume->mft_na->data_size) >> volume->mft_record_size_bits;
    u32 gap = 0;
    std::vector<u8> bytes;
    for (u64 number = first;; number++) {
      if ((stop != nullptr && stop->load(std::memory_order_relaxed)) || copy_stop_requested()) {
        runs_.clear();
        return false;
      }
      const raw_status status = read_raw_bytes(volume, number, &bytes);
      if (status == raw_status::past_end)
        break;
      if (status == raw_status::unreadable)
        continue;
      if (status == raw_status::not_record) {
        if (++gap >= RECORD_GAP_MAX)
          break;
        continue;
      }
      gap = 0;
      // The record's flags: bit 0 set while it was in use. Extension
      // records in use hold the later runs of their base file.
      if ((get_le16(bytes.data() + 0x16) & 1) != 0)
        add_runs(volume, bytes);
    }
    std::sort(runs_.begin(), runs_.end());
    size_t kept = 0;
    for (size_t i = 0; i < runs_.size(); i++) {
      if (kept > 0 && runs_[i].first <= runs_[kept - 1].second)
        runs_[kept - 1].second = std::max(runs_[kept - 1].second, runs_[i].second);
      else
        runs_[kept++] = runs_[i];
    }
    runs_.resize(kept);
    gathered_ = true;
    return true;
  }

  // Clusters of `d` below its data size (whole compression units for a
  // compressed stream), as a copy reads them, that the live records held.
  u64 taken(const ntfs_volume *volume, const mft_data_entry *d) const {
    enum : u32 { UNIT_BITS_MAX = 16 };
    const u64 cluster = volume->cluster_size;
    u64 limit = d->data_size;
    if (d->compressed && d->compression_unit <= UNIT_BITS_MAX) {
      const u64 unit = cluster << d->compression_unit;
      limit = saturated_mul(limit / unit + (limit % unit != 0), unit);
    }
    u64 count = 0, start = 0;
    for (u32 i = 0; i < d->run_count && start < limit; i++) {
      const mft_run &r = d->runs[i];
      if (r.length <= 0)
        continue;
      const u64 length = static_cast<u64>(r.length);
      if (r.lcn >= 0) {
        const u64 below = (limit - start - 1) / cluster + 1;
        count = saturated_add(count, overlap(static_cast<u64>(r.lcn), std::min(length, below)));
      }
      start = saturated_add(start, saturated_mul(length, cluster));
    }
    return count;
  }

 private:
  // Adds the runs of every non-resident attribute of the record that lie
  // on the volume.
  void add_runs(ntfs_volume *volume, const std::vector<u8> &bytes) {
    enum : u32 { NON_RESIDENT_HEADER = 64 };
    const size_t size = bytes.size();
    const u64 held = ntfs_clusters_held(volume);
    size_t at = get_le16(bytes.data() + 0x14);
    // Every attribute is at least 24 bytes long, so the walk ends within
    // the record.
    while (at >= 24 && at <= size && size - at >= 24) {
      const u8 *attr = bytes.data() + at;
      const u32 attr_length = get_le32(attr + 4);
      if (get_le32(attr) == 0xFFFFFFFF || attr_length < 24 || attr_length > size - at)
        break;
      if (attr[8] != 0 && attr_length >= NON_RESIDENT_HEADER) {
        // An aligned copy for the library's run decoder, which stays within
        // the attribute's length.
        std::vector<u64> copy((attr_length + 7) / 8);
        memcpy(copy.data(), attr, attr_length);
        runlist_element *runs =
            ntfs_mapping_pairs_decompress(volume, reinterpret_cast<const ATTR_RECORD *>(copy.data()), nullptr);
        for (const runlist_element *r = runs; r != nullptr && r->length != 0; r++)
          if (r->lcn >= 0 && r->length > 0 && static_cast<u64>(r->lcn) < held)
            runs_.emplace_back(static_cast<u64>(r->lcn),
                               static_cast<u64>(r->lcn) +
                                   std::min(static_cast<u64>(r->length), held - static_cast<u64>(r->lcn)));
        free(runs);
      }
      at += attr_length;
    }
  }

  // Clusters of [lcn, lcn + length) inside the runs.
  u64 overlap(u64 lcn, u64 length) const {
    const u64 end = length <= UINT64_MAX - lcn ? lcn + length : UINT64_MAX;
    u64 count = 0;
    // The runs are merged: those that meet the range follow the last one
    // that starts at or before it.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), std::make_pair(lcn, UINT64_MAX));
    if (it != runs_.begin())
      --it;
    for (; it != runs_.end() && it->first < end; ++it)
      if (it->second > lcn)
        count += std::min(end, it->second) - std::max(lcn, it->first);
    return count;
  }

  bool gathered_ = false;
  std::vector<std::pair<u64, u64>> runs_;
};

// The runs of the old records in use, kept with the reader: every preview
// and every recovery of one scan asks the same, and the walk over the old
// MFT is made once. Null when the reader keeps nothing.
live_clusters *kept_live(dir_data *reader) {
  if (void *kept = ntfs_reader_kept(reader))
    return static_cast<live_clusters *>(kept);
  auto *live = new live_clusters();
  if (!ntfs_reader_keep(reader, live, [](void *kept) { delete static_cast<live_clusters *>(kept); })) {
    delete live;
    return nullptr;
  }
  return live;
}

}  // namespace

int ntfs_copy_selected_unformat(ntfs_file_node *result_list, dir_data *reader, const char *target,
                                copy_tally *failures, const std::atomic<bool> *stop) {
  if (target == nullptr) {
    printf("Invalid path.\n");
    return -1;
  }
  ntfs_volume *volume = ntfs_reader_volume(reader);
  if (result_list == nullptr || volume == nullptr)
    return -1;
  gProgressDone = 0;
  int good = 0, bad = 0;
  live_clusters unkept;
  live_clusters *live = kept_live(reader);
  if (live == nullptr)
    live = &unkept;
  for (const ntfs_file_node *node = ntfs_list_first(result_list); node != nullptr;
       node = ntfs_list_next(result_list, node)) {
    if (!ntfs_node_selected(node))
      continue;
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    // The name joins the target through the safe join only.
    const std::string name = ntfs_node_path(node);
    mft_file_info *record = read_raw_record(volume, node->inode);
    bool ok = false;
    std::string made;
    // A record that cannot be read, or holds no such stream, has no data
    // to give back.
    copy_failure_note(COPY_FAILED_READ);
    if (record == nullptr || record->buffer == nullptr) {
      log_message(LVL_ERROR, "Can't read info from mft record %lld.\n", static_cast<long long>(node->inode));
    } else if (record->data == nullptr) {
      log_message(LVL_ERROR, "File has no data.  There is nothing to recover.\n");
    } else {
      const mft_data_entry *stream = node_stream(record, name.c_str());
      // A record deleted before the format whose clusters a live file took
      // holds that file's bytes.
      if (stream != nullptr && !record->in_use && !stream->resident) {
        // Stopped while gathering: a recovery ends before this file, a
        // cancelled preview fails it (the stop notes why).
        if (!live->gather(volume, stop)) {
          if (!copy_stop_requested()) {
            free_raw_record(record);
            break;
          }
          stream = nullptr;
        } else if (const u64 taken = live->taken(volume, stream); taken > 0) {
          copy_failure_note(COPY_FAILED_OVERWRITTEN);
          log_message(LVL_ERROR, "%llu of the stream's clusters held a file in use at the format.\n",
                      static_cast<unsigned long long>(taken));
          stream = nullptr;
        }
      }
      ok = stream != nullptr &&
           write_stream(volume, record, stream, target, name.c_str(), stream_check::none, census_files::any, &made);
    }
    free_raw_record(record);
    if (ok && copy_failure_noted() != COPY_WRITTEN_UNCONFIRMED) {
      good++;
    } else {
      // Written but not confirmed: kept, and named by the path it was
      // written at (the join cleans or renames a path read from disk).
      if (ok && failures != nullptr) {
        failures->unconfirmed.push_back(made);
        failures->unconfirmed_results.push_back(node);
      }
      bad++;
      copy_failure_count(failures);
    }
    gProgressDone++;
  }
  log_message(LVL_INFO, "bad:%d\n", bad);
  return good;
}

bool ntfs_records_past_mft(const dir_data *reader) {
  ntfs_volume *volume = ntfs_reader_volume(reader);
  if (volume == nullptr || volume->mft_na == nullptr)
    return false;
  const u64 first = static_cast<u64>(volume->mft_na->data_size) >> volume->mft_record_size_bits;
  for (u64 number = first; number - first < RECORD_GAP_MAX; number++) {
    mft_file_info *record = nullptr;
    const raw_status status = read_raw(volume, number, &record);
    free_raw_record(record);
    if (status == raw_status::past_end)
      break;
    if (status == raw_status::ok || status == raw_status::extension)
      return true;
  }
  return false;
}

bool ntfs_fat_left_over(const dir_data *reader) {
  // A FAT32's tables start within its reserved sectors, the second right
  // after the first, and its first folders follow them: 64 MiB hold the
  // second table's start of FAT32 volumes up to hundreds of GiB, where a
  // format with NTFS writes its MFT over the first.
  constexpr u64 LOOK_BYTES = 64 << 20;
  constexpr u64 PIECE = 64 * 1024;
  ntfs_volume *volume = ntfs_reader_volume(reader);
  if (volume == nullptr || volume->dev == nullptr || volume->cluster_size == 0)
    return false;
  const u64 cluster = volume->cluster_size;
  const u64 held = ntfs_clusters_held(volume);
  const u64 volume_bytes = held <= UINT64_MAX / cluster ? held * cluster : UINT64_MAX;
  const u64 end = std::min({LOOK_BYTES, volume_bytes, disk_holds(volume)});
  std::vector<u8> piece(PIECE);
  for (u64 at = 0; at < end; at += PIECE) {
    const u64 want = std::min(PIECE, end - at);
    // A piece that cannot be read shows nothing.
    if (ntfs_pread(volume->dev, static_cast<s64>(at), static_cast<s64>(want), piece.data()) != static_cast<s64>(want))
      continue;
    // What the NTFS uses it wrote itself: only its free clusters keep what
    // was there before.
    for (u64 sector = 0; want - sector >= SECTOR; sector += SECTOR)
      if (fat_structure_start(piece.data() + sector) && ntfs_free_clusters(volume, (at + sector) / cluster, 1) == 1)
        return true;
  }
  return false;
}
