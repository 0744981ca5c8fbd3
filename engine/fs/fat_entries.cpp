// FAT directory entries turned into listings, and the judgement of entries
// found by sweeping: what a directory of a volume can hold.
#include "engine/fs/fat_dir_internal.h"

#include <cstring>
#include <ctime>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"

using namespace fat_dir_internal;

namespace {

struct listing {
  file_entry *first = nullptr;
  file_entry *last = nullptr;
  u32 count = 0;
};

void append(listing *list, file_entry *entry) {
  file_list_link_after(list->last, entry);
  if (list->first == nullptr)
    list->first = entry;
  list->last = entry;
  list->count++;
}

bool short_entry_valid(const u8 *e, const fat_entry_limits &limits) {
  const u8 attr = e[11];
  // Bits 6 and 7 are reserved.
  if ((attr & 0xC0) != 0 || !short_name_allowed(e))
    return false;
  // A deleted one-letter name looks like a deleted ".": only a live dot
  // entry must be a folder.
  if (e[0] == '.' && (attr & ATTR_DIR) == 0)
    return false;
  const u32 kind = limits.cluster_mask > 0xFFFF ? UP_FAT32 : UP_FAT16;
  const u32 cluster = fat_entry_first_cluster(e, kind) & limits.cluster_mask;
  if (cluster == 1 || cluster > limits.last_cluster)
    return false;
  const u32 size = get_le32(e + 28);
  // A deleted file's chain is gone: its data lies in clusters from its
  // first on. More than the volume holds from there is no file of it.
  if (e[0] == 0xE5 && (attr & ATTR_DIR) == 0 && size > 0 && cluster >= 2 && limits.cluster_size != 0 &&
      (size - 1) / limits.cluster_size >= static_cast<u64>(limits.last_cluster) - cluster + 1)
    return false;
  return (attr & ATTR_DIR) ? size == 0 : size <= limits.max_size;
}

file_entry *make_entry(const u8 *e, u32 cluster, bool deleted) {
  file_entry *entry = static_cast<file_entry *>(alloc_or_die(sizeof(file_entry)));
  entry->inode = cluster;
  entry->mode = static_cast<u16>(((e[11] & ATTR_DIR) ? FILE_MODE_DIR : FILE_MODE_FILE) |
                                 ((e[11] & ATTR_READ_ONLY) ? 0555 : 0755));
  entry->size = get_le32(e + 28);
  const s64 when = dos_time_to_seconds(get_le16(e + 22), get_le16(e + 24)) + fat_time_offset;
  entry->atime = when;
  entry->mtime = when;
  // The creation time orders the entries that claim one cluster
  // (cluster_owner.h); a writer that leaves it out leaves its date 0.
  const u16 created_date = get_le16(e + 16);
  entry->ctime = created_date == 0
                     ? when
                     : dos_time_to_seconds(get_le16(e + 14), created_date) + e[13] / 100 + fat_time_offset;
  entry->status = deleted ? FILE_STATUS_DELETED : 0u;
  return entry;
}

}  // namespace

s64 dos_time_to_seconds(u16 time, u16 date) {
  static const int month_days[16] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0, 0, 0, 0};
  const int year = date >> 9;
  const int month = ((date >> 5) - 1) & 15;
  const int leap = (year % 4 == 0 && month < 2) ? 1 : 0;
  const s64 days = (date & 31) - 1 + month_days[month] + year / 4 + 365 * year - leap + 3653;
  return 2 * (time & 31) + 60 * ((time >> 5) & 63) + 3600 * (time >> 11) + 86400 * days;
}

int local_time_offset_now(void) {
  tzset();
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return static_cast<int>(timezone) - (local.tm_isdst > 0 ? 3600 : 0);
}

fat_entry_limits fat_format_limits(u32 list_flags) {
  if (list_flags & DIR_FAT12)
    return {0xFFF, 0xFF6, 0xFFFFFFFF, 0};
  if (list_flags & DIR_FAT16)
    return {0xFFFF, 0xFFF6, 0xFFFFFFFF, 0};
  return {0xFFFFFFFF, 0x0FFFFFF6, 0xFFFFFFFF, 0};
}

u32 fat_valid_entry_run(const u8 *entries, u32 size, const fat_entry_limits &limits) {
  if (entries == nullptr)
    return 0;
  const u32 count = size / ENTRY_SIZE;
  // A live long name being read: the order number its next part must carry
  // (0: its short entry comes next) and its checksum.
  bool open = false;
  u32 expect = 0;
  u8 checksum = 0;
  u32 name_start = 0;
  u32 i = 0;
  for (; i < count; i++) {
    const u8 *e = entries + i * ENTRY_SIZE;
    // The end of the directory inside a long name leaves its parts without
    // a short entry: they are no entries.
    if (e[0] == 0)
      return open ? name_start : i;
    if (e[11] == ATTR_LONG_NAME) {
      if (e[12] != 0 || get_le16(e + 26) != 0)
        break;
      // A deleted part lost its order number: nothing to count it against.
      if (e[0] == DELETED_MARK) {
        if (open)
          break;
        continue;
      }
      const u32 order = e[0] & ~0x40u;
      if ((e[0] & 0x80) != 0 || order < 1 || order > LFN_MAX_PARTS)
        break;
      if (e[0] & 0x40) {
        if (open)
          break;
      } else if (open) {
        if (order != expect || e[13] != checksum)
          break;
      } else if (i != 0) {
        // Only where the entries start can a name have begun before them.
        break;
      }
      if (!open)
        name_start = i;
      open = true;
      expect = order - 1;
      checksum = e[13];
      continue;
    }
    if (open && expect != 0)
      break;
    if (!short_entry_valid(e, limits))
      break;
    // The first byte of a deleted short name is lost, and with it the sum.
    if (open && e[0] != DELETED_MARK && fat_short_name_checksum(e) != checksum)
      break;
    open = false;
  }
  return i;
}

bool fat_entries_valid(const u8 *entries, u32 size, const fat_entry_limits &limits) {
  const u32 run = fat_valid_entry_run(entries, size, limits);
  return run > 0 && (run == size / ENTRY_SIZE || entries[run * ENTRY_SIZE] == 0);
}

bool fat_begins_as_folder(const u8 *bytes, u32 size) {
  return bytes != nullptr && size >= 2 * ENTRY_SIZE && memcmp(bytes, ".          ", 11) == 0 &&
         (bytes[11] & ATTR_DIR) != 0 && memcmp(bytes + ENTRY_SIZE, "..         ", 11) == 0 &&
         (bytes[ENTRY_SIZE + 11] & ATTR_DIR) != 0;
}

bool fat_folder_start_sound(const u8 *entries, u32 size, const fat_entry_limits &limits) {
  const u32 count = size / ENTRY_SIZE;
  if (entries == nullptr || count < 2 || entries[0] != '.' || entries[ENTRY_SIZE] != '.' ||
      fat_valid_entry_run(entries, 2 * ENTRY_SIZE, limits) != 2)
    return false;
  // Runs of entries the volume can hold, each ended by one it cannot. A
  // file or folder counts once, by its short entry, with its long name.
  u32 sound = 0;
  u32 unsound = 0;
  for (u32 i = 2; i < count;) {
    const u32 run = fat_valid_entry_run(entries + i * ENTRY_SIZE, (count - i) * ENTRY_SIZE, limits);
    for (u32 k = i; k < i + run; k++)
      sound += entries[k * ENTRY_SIZE + 11] != ATTR_LONG_NAME ? 1 : 0;
    i += run;
    if (i >= count || entries[i * ENTRY_SIZE] == 0)
      break;
    unsound++;
    i++;
  }
  return unsound == 0 || sound > unsound;
}

file_entry *fat_parse_dir_entries(const u8 *buffer, u32 size, u32 list_flags, const fat_entry_limits *limits) {
  listing list;
  if (buffer == nullptr || size < ENTRY_SIZE)
    return nullptr;
  long_name lfn;
  u32 pos = 0;
  while (pos <= size - ENTRY_SIZE) {
    if (pos > 0 && buffer[pos] == 0)
      break;
    lfn.present = false;
    if (buffer[pos + 11] == ATTR_LONG_NAME) {
      const bool deleted_chain = buffer[pos] == DELETED_MARK && (list_flags & DIR_LIST_DELETED);
      const step s = deleted_chain ? collect_deleted_chain(buffer, size, &pos, &lfn)
                                   : collect_live_chain(buffer, size, &pos, &lfn);
      if (s == step::end)
        break;
      if (s == step::again)
        continue;
      // A cluster found by sweeping may begin inside a deleted long name
      // whose first parts lay in a cluster before it. Unless the parts here
      // begin with the one that ends the name, the name may be cut: the
      // short name is listed.
      if (deleted_chain && (list_flags & DIR_FAT_SWEPT) && lfn.present &&
          pos == lfn.length / LFN_UNITS * ENTRY_SIZE && !long_name_ends(lfn))
        lfn.present = false;
    }
    const u8 *e = buffer + pos;
    pos += ENTRY_SIZE;
    if (e[11] & ATTR_VOLUME)
      continue;
    // A row must name a file: no entry whose name FAT does not allow, nor
    // one whose cluster or size the volume cannot hold.
    if (e[0] != 0 && (!short_name_allowed(e) || (limits != nullptr && !short_entry_valid(e, *limits))))
      continue;
    const u32 kind = (list_flags & DIR_FAT12) ? UP_FAT12 : (list_flags & DIR_FAT16) ? UP_FAT16 : UP_FAT32;
    const u32 cluster =
        fat_entry_first_cluster(e, kind) & (kind == UP_FAT12 ? 0xFFF : kind == UP_FAT16 ? 0xFFFF : 0x0FFFFFFF);
    bool deleted = false;
    char name[sizeof(file_entry::name)];
    if (lfn.present) {
      if (lfn.units[0] == 0)
        break;
      if (!long_name_allowed(lfn.units, lfn.length))
        continue;
      deleted = e[0] == DELETED_MARK;
      text_from_utf16le(name, sizeof(name), lfn.units, lfn.length);
    } else {
      if (e[0] == 0)
        break;
      u8 raw[11];
      memcpy(raw, e, 11);
      if (e[0] == DELETED_MARK) {
        bool restorable = cluster != 0 && (list_flags & DIR_LIST_DELETED);
        for (u32 i = 1; i < 8; i++)
          restorable = restorable && e[i] != 0;
        // A deleted entry that cannot be restored is not listed.
        if (!restorable)
          continue;
        u8 text[13];
        const u32 length = short_name_bytes(raw, text);
        const bool dot_entry = (e[11] & ATTR_DIR) &&
                               ((list.count == 0 && length == 1) || (list.count == 1 && length == 2 && text[1] == '.'));
        raw[0] = dot_entry ? '.' : '_';
        deleted = true;
      } else if (e[0] == KANJI_MARK) {
        raw[0] = DELETED_MARK;
      }
      apply_case_flags(raw, e[12]);
      u8 text[13];
      const u32 length = short_name_bytes(raw, text);
      text_from_cp936(name, sizeof(name), text, length);
    }
    file_entry *entry = make_entry(e, cluster, deleted);
    memcpy(entry->name, name, sizeof(name));
    entry->dir_slot = static_cast<u32>((e - buffer) / ENTRY_SIZE);
    append(&list, entry);
  }
  return list.first;
}

u32 fat_entry_first_cluster(const u8 *entry, u32 kind) {
  const u32 low = get_le16(entry + 26);
  return kind == UP_FAT32 ? static_cast<u32>(get_le16(entry + 20)) << 16 | low : low;
}
