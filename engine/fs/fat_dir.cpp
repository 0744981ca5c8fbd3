// FAT12/16/32 directory reader over the raw boot sector, FAT and directory
// entries, so that deleted entries can be listed and read too.
#include "engine/fs/fat_dir.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_results.h"
#include "engine/fs/recogniser.h"

int fat_time_offset = 0;

namespace {

enum : u32 {
  ENTRY_SIZE = 32,
  ATTR_READ_ONLY = 0x01,
  ATTR_VOLUME = 0x08,
  ATTR_DIR = 0x10,
  ATTR_LONG_NAME = 0x0F,
  DELETED_MARK = 0xE5,
  // A live short name whose first byte really is 0xE5 (a double-byte lead
  // byte in code page 936) stores 0x05 there.
  KANJI_MARK = 0x05,
  LFN_UNITS = 13,
  LFN_MAX_PARTS = 20,
  // The FAT format's own limit: 65536 entries of 32 bytes per directory.
  DIR_MAX_BYTES = 65536 * 32,
};

// The stretches the searches for a free cluster passed: for each cluster a
// search started at, the free cluster it found (past the last cluster when
// none was), every cluster between the two in use.
struct free_cluster_runs {
  std::map<u32, u32> found;
};

struct fat_state {
  u8 boot[512];
  u32 kind;  // UP_FAT12, UP_FAT16 or UP_FAT32
  u32 bytes_per_sector;
  u32 sectors_per_cluster;
  u32 reserved;
  u32 fats;
  u32 sectors_per_fat;
  u32 root_cluster;
  u64 root_dir_sectors;
  u64 root_start;  // FAT12/16: first sector of the root directory
  u64 data_start;  // sectors from the partition start
  u64 total_sectors;  // the boot sector's
  u32 cluster_size;
  u32 last_cluster;  // highest valid cluster; the first is 2
  // False in the state of a layout that came from the old folders: the
  // allocation table on the volume is another layout's, and every cluster
  // reads as free.
  bool table_known;
  // One block of the FAT, read on demand.
  fat_table_cache table;
  // What the files of the finished listing hold (fat_claim_listing); null
  // until then.
  listing_claims *claims;
  // The boot sector's state: the first layout the old folders of a volume
  // formatted over showed, as a state of its own; an old folders' state:
  // the next such layout (an older generation's). Null when there is none.
  fat_state *folders;
  // 0 for the boot sector's layout, n for the nth of the old folders'.
  u32 layout;
  // What next_free_cluster found so far; null until its first search.
  free_cluster_runs *free_runs;
  // The old folders' layout only: the clusters that blocks of entries the
  // sweep met start (fat_reader_folder_segments); null when none were given.
  std::set<u32> *segments;
};

// The old folders' layout `n` (1 the first) of the boot sector's state;
// null when there is none.
fat_state *folder_layout_state(fat_state *boot, u32 n) {
  fat_state *st = boot;
  for (u32 i = 0; i < n && st != nullptr; i++)
    st = st->folders;
  return n == 0 ? nullptr : st;
}

// The state the reader reads with: the boot sector's, or the old folders'
// for a reader given their layout (DIR_FAT_FOLDER_LAYOUT, its number in
// DIR_FAT_LAYOUT_NUMBER).
fat_state *state_of(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != fat_read_dir || reader->fs_private == nullptr)
    return nullptr;
  fat_state *st = static_cast<fat_state *>(reader->fs_private);
  if ((reader->list_flags & DIR_FAT_FOLDER_LAYOUT) == 0)
    return st;
  return folder_layout_state(st, ((reader->list_flags & DIR_FAT_LAYOUT_NUMBER) >> DIR_FAT_LAYOUT_SHIFT) + 1);
}

// The state that numbers `inode`, and its cluster: the old folders' for an
// inode that carries the mark of their layout, whatever the reader reads
// with.
fat_state *state_of_inode(const dir_data *reader, u64 inode, u64 *cluster) {
  *cluster = inode & ~FAT_LAYOUT_MARKS;
  fat_state *st = state_of(reader);
  if (st == nullptr || (inode & FAT_LAYOUT_MARKS) == 0)
    return st;
  return folder_layout_state(static_cast<fat_state *>(reader->fs_private), static_cast<u32>(inode >> 32));
}

// The list flags of a reader that reads with old folders' layout `n`.
u32 layout_list_flags(u32 list_flags, u32 n) {
  list_flags &= ~(DIR_FAT_FOLDER_LAYOUT | DIR_FAT_LAYOUT_NUMBER);
  return n == 0 ? list_flags : list_flags | DIR_FAT_FOLDER_LAYOUT | ((n - 1) << DIR_FAT_LAYOUT_SHIFT);
}

void free_state(fat_state *st) {
  if (st != nullptr) {
    delete st->claims;
    delete st->free_runs;
    delete st->segments;
  }
  free(st);
}

// The boot sector's geometry, checked before anything is derived from it.
// The kind is the recogniser's, else what the boot sector's fields and
// cluster count give; the clusters walked stop where the partition ends,
// whatever the boot sector claims.
bool read_geometry(const u8 *boot, const partition_rec *partition, fat_state *st) {
  const u32 upart_type = partition->upart_type;
  st->bytes_per_sector = get_le16(boot + 11);
  st->sectors_per_cluster = boot[13];
  st->reserved = get_le16(boot + 14);
  st->fats = boot[16];
  const u32 root_entries = get_le16(boot + 17);
  const u16 sectors16 = get_le16(boot + 19);
  const u64 total = sectors16 != 0 ? sectors16 : get_le32(boot + 32);
  const u16 fat16 = get_le16(boot + 22);
  st->sectors_per_fat = fat16 != 0 ? fat16 : get_le32(boot + 36);
  st->root_cluster = get_le32(boot + 44);
  if (!image_disk_sector_size_ok(st->bytes_per_sector) || !is_cluster_sectors(st->sectors_per_cluster) ||
      st->reserved == 0 || st->fats == 0 || st->sectors_per_fat == 0)
    return false;
  st->root_dir_sectors =
      (static_cast<u64>(root_entries) * ENTRY_SIZE + st->bytes_per_sector - 1) / st->bytes_per_sector;
  st->root_start = st->reserved + static_cast<u64>(st->fats) * st->sectors_per_fat;
  st->data_start = st->root_start + st->root_dir_sectors;
  st->total_sectors = total;
  st->table_known = true;
  if (st->data_start >= total)
    return false;
  const u64 clusters = (total - st->data_start) / st->sectors_per_cluster;
  if (clusters == 0 || clusters > 0x0FFFFFF5)
    return false;
  u64 held = clusters;
  if (partition->part_size != 0) {
    const u64 sectors = partition->part_size / st->bytes_per_sector;
    held = sectors > st->data_start ? (sectors - st->data_start) / st->sectors_per_cluster : 0;
    if (held > clusters)
      held = clusters;
  }
  st->last_cluster = static_cast<u32>(held + 1);
  st->cluster_size = st->sectors_per_cluster * st->bytes_per_sector;
  if (upart_type == UP_FAT12 || upart_type == UP_FAT16 || upart_type == UP_FAT32)
    st->kind = upart_type;
  else
    st->kind = fat_kind_of_boot(boot, clusters);
  return true;
}

// The reader's listing flags for a FAT kind: deleted entries listed, and
// cluster numbers cut to the kind's width.
u32 list_flags_of(u32 kind) {
  return kind == UP_FAT12 ? DIR_LIST_DELETED | DIR_FAT12
         : kind == UP_FAT16 ? DIR_LIST_DELETED | DIR_FAT16
                            : DIR_LIST_DELETED;
}

// What the directory entries of the volume read with `st` may name.
fat_entry_limits limits_of(const fat_state *st) {
  fat_entry_limits limits = fat_format_limits(list_flags_of(st->kind));
  limits.last_cluster = st->last_cluster;
  // No file is larger than the data area the partition holds.
  limits.max_size = static_cast<u64>(st->last_cluster - 1) * st->cluster_size;
  limits.cluster_size = st->cluster_size;
  return limits;
}

bool end_of_chain(u32 kind, u32 value) {
  switch (kind) {
    case UP_FAT12:
      return (value & 0xFF8) == 0xFF8;
    case UP_FAT16:
      return (value & 0xFFF8) == 0xFFF8;
    default:
      return (value & 0x0FFFFFF8) == 0x0FFFFFF8;
  }
}

// Disk offset of `rel` bytes into the partition; false when it overflows.
bool partition_offset(const partition_rec *partition, u64 rel, u64 *offset) {
  if (rel > ~0ULL - partition->part_offset)
    return false;
  *offset = partition->part_offset + rel;
  return true;
}

// The FAT's entry for a cluster (the next cluster of its chain) into
// `*value`; false when no copy of the table holds it readable. A volume
// read with the old folders' layout has no table: every entry is free.
bool fat_entry_read(fat_state *st, disk_handle *disk, u32 cluster, u32 *value) {
  *value = 0;
  if (!st->table_known)
    return true;
  u8 b[4] = {0, 0, 0, 0};
  switch (st->kind) {
    case UP_FAT12: {
      const u64 at = static_cast<u64>(cluster) + cluster / 2;
      if (!fat_table_byte(&st->table, disk, at, &b[0]) || !fat_table_byte(&st->table, disk, at + 1, &b[1]))
        return false;
      const u32 pair = get_le16(b);
      *value = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
      return true;
    }
    case UP_FAT16:
      for (u32 i = 0; i < 2; i++)
        if (!fat_table_byte(&st->table, disk, static_cast<u64>(cluster) * 2 + i, &b[i]))
          return false;
      *value = get_le16(b);
      return true;
    default:
      for (u32 i = 0; i < 4; i++)
        if (!fat_table_byte(&st->table, disk, static_cast<u64>(cluster) * 4 + i, &b[i]))
          return false;
      *value = get_le32(b) & 0x0FFFFFFF;
      return true;
  }
}

// The same for the listings, which take an entry that cannot be read for
// the end of a chain: 0.
u32 fat_entry(fat_state *st, disk_handle *disk, u32 cluster) {
  u32 value;
  return fat_entry_read(st, disk, cluster, &value) ? value : 0;
}

bool cluster_offset(const fat_state *st, const partition_rec *partition, u32 cluster, u64 *offset) {
  if (cluster < 2 || cluster > st->last_cluster)
    return false;
  const u64 sector = st->data_start + static_cast<u64>(cluster - 2) * st->sectors_per_cluster;
  return partition_offset(partition, sector * st->bytes_per_sector, offset);
}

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

void copy_lfn_part(const u8 *e, u16 *units) {
  for (u32 i = 0; i < 5; i++)
    units[i] = get_le16(e + 1 + 2 * i);
  for (u32 i = 0; i < 6; i++)
    units[5 + i] = get_le16(e + 14 + 2 * i);
  for (u32 i = 0; i < 2; i++)
    units[11 + i] = get_le16(e + 28 + 2 * i);
}

bool live_short_entry(const u8 *e) {
  return e[11] != ATTR_LONG_NAME && e[0] != 0 && e[0] != DELETED_MARK && (e[11] & ATTR_VOLUME) == 0;
}

enum class step { next, again, end };

// The long name that precedes a short entry, as the parser found it.
struct long_name {
  bool present = false;
  u32 length = 0;  // units
  u16 units[LFN_MAX_PARTS * LFN_UNITS + 1];
};

bool short_name_byte_allowed(u8 c);

// The first byte of a deleted short name, which deleting overwrote: the one
// value that gives the checksum its long name carries with the ten bytes
// left (each step of the sum is a rotation and an addition, both undone).
u8 restored_first_byte(const u8 *name11, u8 checksum) {
  u8 sum = checksum;
  for (u32 i = 10; i >= 1; i--) {
    sum = static_cast<u8>(sum - name11[i]);
    sum = static_cast<u8>(sum << 1 | sum >> 7);
  }
  return sum;
}

// The short-name byte that writers make of an ASCII character of a long
// name: letters in capitals, the characters a short name cannot hold but a
// long one can as '_'; 0 for one no name holds.
u8 short_form(u16 unit) {
  if (unit >= 'a' && unit <= 'z')
    return static_cast<u8>(unit - 'a' + 'A');
  if (memchr("+,;=[]", unit, 6) != nullptr)
    return '_';
  return short_name_byte_allowed(static_cast<u8>(unit)) ? static_cast<u8>(unit) : 0;
}

// Deleted long-name parts, in directory order (the last part of the name
// first), hold one name: the first holds its end, a zero unit followed by
// padding only, unless the name fills it; the others are full. Where the run
// began right after a part of another checksum, its first part must show
// that end: a full one there is as likely the middle of a name whose other
// parts were overwritten.
bool deleted_parts_agree(const u16 (*parts)[LFN_UNITS], u32 count, bool after_other) {
  bool first_ended = false;
  for (u32 p = 0; p < count; p++) {
    bool ended = false;
    for (u32 i = 0; i < LFN_UNITS; i++) {
      const u16 u = parts[p][i];
      if (ended) {
        if (u != 0 && u != 0xFFFF)
          return false;
      } else if (u == 0xFFFF || (u == 0 && p != 0)) {
        return false;
      } else if (u == 0) {
        ended = true;
      }
    }
    if (p == 0)
      first_ended = ended;
  }
  return first_ended || !after_other;
}

// Whether a short name whose first byte was restored is a legal one that a
// writer makes for the long name `units`. Writers that number every short
// name ("~1", "~2"...) tell nothing of the long name. Others make its base
// of the long name up to its last dot, spaces and dots left out, and its
// extension of what follows that dot: the first two characters of the base
// (which stay where a hash replaces the rest) and the extension must be
// theirs. A character beyond ASCII is written in the volume's code page, or
// as '_', or as the letter it comes from: the comparison stops there.
bool restored_name_fits(const u8 *name11, const u16 *units, u32 length) {
  u8 first = name11[0];
  if (first == KANJI_MARK)
    first = DELETED_MARK;
  else if (first == DELETED_MARK || first == ' ' || !short_name_byte_allowed(first) || (first >= 'a' && first <= 'z'))
    return false;
  u32 digits = 0;
  while (digits < 7 && name11[1 + digits] >= '0' && name11[1 + digits] <= '9')
    digits++;
  if (first == '~' && digits > 0 && memcmp(name11 + 1 + digits, "          ", 10 - digits) == 0)
    return true;
  u32 end = 0;
  while (end < length && units[end] != 0)
    end++;
  // The extension starts after the last dot that has a character other
  // than dots and spaces before it.
  u32 dot = end;
  for (u32 i = end; i-- > 0;)
    if (units[i] == '.') {
      dot = i;
      break;
    }
  bool base_before_dot = false;
  for (u32 i = 0; i < dot && i < end; i++)
    base_before_dot = base_before_dot || (units[i] != '.' && units[i] != ' ');
  if (!base_before_dot)
    dot = end;
  u32 compared = 0;
  for (u32 i = 0; i < dot && compared < 2; i++) {
    const u16 u = units[i];
    if (u == ' ' || u == '.')
      continue;
    const u8 stored = compared == 0 ? first : name11[compared];
    compared++;
    if (u >= 0x80) {
      if (compared == 1 && stored < 0x80 && stored != '_' && (stored < 'A' || stored > 'Z'))
        return false;
      break;
    }
    // A basis of one character is followed by the numeric tail.
    if (compared == 2 && stored == '~')
      break;
    if (short_form(u) != stored)
      return false;
  }
  // A long name of dots and spaces only has no short name made of it.
  if (compared == 0)
    return false;
  u32 at = dot + 1;
  for (u32 k = 8; k < 11 && name11[k] != ' '; k++) {
    while (at < end && units[at] == ' ')
      at++;
    if (at >= end)
      return false;
    if (units[at] >= 0x80)
      break;
    if (short_form(units[at]) != name11[k])
      return false;
    at++;
  }
  return true;
}

// Whether the name's last part (the first one stored) holds its end mark.
bool long_name_ends(const long_name &lfn) {
  for (u32 i = lfn.length >= LFN_UNITS ? lfn.length - LFN_UNITS : 0; i < lfn.length; i++)
    if (lfn.units[i] == 0)
      return true;
  return false;
}

// Deleted long-name parts lost their sequence numbers: they are taken in
// directory order, as long as they carry one checksum, and the name is
// accepted when they agree as parts of one name and the short name whose
// lost first byte that checksum restores is one written for it. `*pos`
// ends at that short entry (step::next) or where processing goes on.
step collect_deleted_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn) {
  u8 checksum = buffer[*pos + 13];
  u32 parts = 0;
  bool after_other = false;
  bool sound = true;
  u16 collected[LFN_MAX_PARTS][LFN_UNITS];
  while (true) {
    if (*pos > size - ENTRY_SIZE)
      return step::end;
    const u8 *e = buffer + *pos;
    if (e[0] != DELETED_MARK)
      return step::again;
    if (e[11] != ATTR_LONG_NAME)
      break;
    if (e[13] != checksum || parts == LFN_MAX_PARTS) {
      checksum = e[13];
      parts = 0;
      after_other = true;
      sound = true;
    }
    // Deleting leaves a part's type and cluster fields at zero.
    sound = sound && e[12] == 0 && get_le16(e + 26) == 0;
    copy_lfn_part(e, collected[parts++]);
    *pos += ENTRY_SIZE;
  }
  const u8 *short_entry = buffer + *pos;
  if (short_entry[11] & ATTR_VOLUME)
    return step::next;
  // The first part found holds the end of the name.
  lfn->length = 0;
  for (u32 p = parts; p-- > 0;)
    for (u32 i = 0; i < LFN_UNITS; i++)
      lfn->units[lfn->length++] = collected[p][i];
  u8 name[11];
  memcpy(name, short_entry, 11);
  name[0] = restored_first_byte(name, checksum);
  lfn->present = sound && deleted_parts_agree(collected, parts, after_other) &&
                 restored_name_fits(name, lfn->units, lfn->length);
  return step::next;
}

// A live long name: parts numbered down from the one flagged 0x40, then the
// short entry whose checksum they carry.
step collect_live_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn) {
  const u8 *e = buffer + *pos;
  const u32 sequence = e[0] & ~0x40u;
  if ((e[0] & 0x40) == 0 || sequence < 1 || sequence > LFN_MAX_PARTS) {
    *pos += ENTRY_SIZE;
    return step::again;
  }
  const u8 checksum = e[13];
  lfn->length = sequence * LFN_UNITS;
  copy_lfn_part(e, lfn->units + (sequence - 1) * LFN_UNITS);
  *pos += ENTRY_SIZE;
  for (u32 expected = sequence - 1; expected >= 1; expected--) {
    if (*pos > size - ENTRY_SIZE)
      return step::end;
    e = buffer + *pos;
    if (e[11] != ATTR_LONG_NAME)
      return step::again;
    if ((e[0] & ~0x40u) != expected || e[13] != checksum)
      return step::again;
    copy_lfn_part(e, lfn->units + (expected - 1) * LFN_UNITS);
    *pos += ENTRY_SIZE;
  }
  if (*pos > size - ENTRY_SIZE)
    return step::end;
  e = buffer + *pos;
  if (e[11] == ATTR_LONG_NAME)
    return step::again;
  lfn->present = live_short_entry(e) && fat_short_name_checksum(e) == checksum;
  return step::next;
}

// Base name (up to the first blank), '.', extension (up to the first blank).
u32 short_name_bytes(const u8 *name11, u8 *out) {
  u32 n = 0;
  for (u32 i = 0; i < 8 && name11[i] != ' '; i++)
    out[n++] = name11[i];
  if (name11[8] != ' ') {
    out[n++] = '.';
    for (u32 i = 8; i < 11 && name11[i] != ' '; i++)
      out[n++] = name11[i];
  }
  out[n] = 0;
  return n;
}

// Windows and the Linux driver store a name such as "old" or "flv1_mp3.flv"
// as a short entry in capitals with flags in byte 12: bit 3 for a lower-case
// base name, bit 4 for a lower-case extension. Only the letters A to Z
// change; the second byte of a code page 936 character is left alone.
void apply_case_flags(u8 *name11, u8 flags) {
  for (u32 part = 0; part < 2; part++) {
    if ((flags & (part == 0 ? 0x08 : 0x10)) == 0)
      continue;
    const u32 from = part == 0 ? 0 : 8;
    const u32 to = part == 0 ? 8 : 11;
    for (u32 i = from; i < to; i++) {
      if (name11[i] >= 0x81 && name11[i] != 0xFF) {
        i++;
        continue;
      }
      if (name11[i] >= 'A' && name11[i] <= 'Z')
        name11[i] = static_cast<u8>(name11[i] - 'A' + 'a');
    }
  }
}

// A byte a short name may hold: no control byte, none of the characters
// FAT keeps out of short names ("." only in the "." and ".." entries).
bool short_name_byte_allowed(u8 c) {
  if (c < 0x20 || c == 0x7F)
    return false;
  static const char forbidden[] = "\"*+,./:;<=>?[\\]|";
  return memchr(forbidden, c, sizeof(forbidden) - 1) == nullptr;
}

// "." or "..", live or deleted.
bool dot_entry_name(const u8 *e) {
  static const u8 dots[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  if (e[0] != '.' && e[0] != DELETED_MARK)
    return false;
  return memcmp(e + 2, dots + 2, 9) == 0 && (e[1] == '.' || e[1] == ' ');
}

// The 11 name bytes of a short entry are a name FAT allows: the first byte
// is no space (a name never starts with one) and no control byte but the
// 0x05 marker; 0xE5 marks a deleted entry.
bool short_name_allowed(const u8 *e) {
  if (dot_entry_name(e))
    return true;
  if (e[0] != KANJI_MARK && e[0] != DELETED_MARK && (e[0] == ' ' || !short_name_byte_allowed(e[0])))
    return false;
  for (u32 i = 1; i < 11; i++)
    if (e[i] != ' ' && !short_name_byte_allowed(e[i]))
      return false;
  return true;
}

// A long name as it can name a file: no control character, none of those
// no FAT name holds, and not only spaces.
bool long_name_allowed(const u16 *units, u32 length) {
  bool only_spaces = true;
  for (u32 i = 0; i < length && units[i] != 0; i++) {
    const u16 u = units[i];
    if (u < 0x20 || u == 0x7F || (u < 0x80 && strchr("\"*/:<>?\\|", static_cast<char>(u)) != nullptr))
      return false;
    only_spaces = only_spaces && u == ' ';
  }
  return !only_spaces;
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

namespace {

constexpr u32 TABLE_PIECE = 512;
static_assert(sizeof(fat_table_cache::block) / TABLE_PIECE <= 8, "fat_table_cache::unread has a bit per piece");

// The pieces of a block read at `offset` that the read could not deliver,
// as a mask of fat_table_cache::unread; those past `within` (the disk's
// end) too when `past_end` is set.
u8 unread_pieces(const std::vector<unread_piece> &unread, u64 offset, u32 within, bool past_end) {
  u8 mask = 0;
  for (u32 i = 0; i < sizeof(fat_table_cache::block) / TABLE_PIECE; i++) {
    const u64 from = offset + static_cast<u64>(i) * TABLE_PIECE;
    bool missing = past_end && within < (i + 1) * TABLE_PIECE;
    for (const unread_piece &p : unread)
      missing = missing || (p.offset < from + TABLE_PIECE && from < p.offset + p.length);
    if (missing)
      mask = static_cast<u8>(mask | 1u << i);
  }
  return mask;
}

// Reads the block of the table at `start`: from the first copy, then each
// piece it could not deliver from the next copies, in order, until none is
// missing or no copy is left. A table cut short by the end of the disk
// still answers for the bytes before it.
void read_table_block(fat_table_cache *cache, disk_handle *disk, u64 start) {
  cache->block_start = start;
  cache->block_length = 0;
  cache->unread = 0;
  const u32 copies = cache->copies == 0 ? 1 : cache->copies;
  u8 spare[sizeof(cache->block)];
  for (u32 copy = 0; copy < copies; copy++) {
    if (copy > 0 && (cache->copy_bytes > (~0ULL - start) / copy || cache->unread == 0))
      break;
    const u64 rel = start + static_cast<u64>(copy) * cache->copy_bytes;
    if (rel > ~0ULL - cache->table_offset)
      break;
    const u64 offset = cache->table_offset + rel;
    std::vector<unread_piece> unread;
    u8 *into = copy == 0 ? cache->block : spare;
    const u32 within = disk_read_readable(disk, into, sizeof(cache->block), offset, &unread);
    if (copy == 0) {
      cache->block_length = within;
      cache->unread = unread_pieces(unread, offset, within, false);
      continue;
    }
    const u8 missing = unread_pieces(unread, offset, within, true);
    for (u32 i = 0; i < 8; i++) {
      const u8 bit = static_cast<u8>(1u << i);
      if ((cache->unread & bit) == 0 || (missing & bit) != 0)
        continue;
      memcpy(cache->block + i * TABLE_PIECE, spare + i * TABLE_PIECE, TABLE_PIECE);
      cache->unread = static_cast<u8>(cache->unread & ~bit);
    }
  }
}

}  // namespace

bool fat_table_byte(fat_table_cache *cache, disk_handle *disk, u64 rel, u8 *out) {
  const u64 start = rel - rel % sizeof(cache->block);
  if (cache->block_length == 0 || cache->block_start != start)
    read_table_block(cache, disk, start);
  if (rel - start >= cache->block_length || ((cache->unread >> ((rel - start) / TABLE_PIECE)) & 1) != 0) {
    log_message(LVL_ERROR, "Can't read the allocation table at byte %llu.\n", static_cast<unsigned long long>(rel));
    return false;
  }
  *out = cache->block[rel - start];
  return true;
}

s64 dos_time_to_seconds(u16 time, u16 date) {
  static const int month_days[16] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 0, 0, 0, 0};
  const int year = date >> 9;
  const int month = ((date >> 5) - 1) & 15;
  const int leap = (year % 4 == 0 && month < 2) ? 1 : 0;
  const s64 days = (date & 31) - 1 + month_days[month] + year / 4 + 365 * year - leap + 3653;
  return 2 * (time & 31) + 60 * ((time >> 5) & 63) + 3600 * (time >> 11) + 86400 * days;
}

u8 fat_short_name_checksum(const u8 *name) {
  u8 sum = 0;
  for (u32 i = 0; i < 11; i++)
    sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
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

bool fat_entry_limits_of(const dir_data *reader, fat_entry_limits *limits) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || limits == nullptr)
    return false;
  *limits = limits_of(st);
  return true;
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
    append(&list, entry);
  }
  return list.first;
}

u32 fat_entry_first_cluster(const u8 *entry, u32 kind) {
  const u32 low = get_le16(entry + 26);
  return kind == UP_FAT32 ? static_cast<u32>(get_le16(entry + 20)) << 16 | low : low;
}

int dir_partition_fat_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity) {
  fat_state *st = static_cast<fat_state *>(alloc_or_die(sizeof(fat_state)));
  const read_status read = disk_read_at(disk, st->boot, sizeof(st->boot), partition->part_offset);
  if (read != read_status::ok) {
    log_message(LVL_ERROR, "Can't read FAT boot sector.\n");
    free(st);
    return dir_open_unread(read);
  }
  // A boot sector whose geometry makes no sense cannot be listed: that is a
  // damaged file system, not an empty one.
  if (!read_geometry(st->boot, partition, st)) {
    log_message(LVL_ERROR, "FAT: bad boot sector geometry.\n");
    free(st);
    return -1;
  }
  if (!partition_offset(partition, static_cast<u64>(st->reserved) * st->bytes_per_sector, &st->table.table_offset)) {
    free(st);
    return -1;
  }
  st->table.copies = st->fats;
  st->table.copy_bytes = static_cast<u64>(st->sectors_per_fat) * st->bytes_per_sector;
  fat_time_offset = local_time_offset_now();
  dir_reader_setup(reader, verbosity, list_flags_of(st->kind), fat_read_dir, dir_partition_fat_close, st);
  return 0;
}

void dir_partition_fat_close(dir_data *reader) {
  fat_state *st = static_cast<fat_state *>(reader->fs_private);
  while (st != nullptr) {
    fat_state *older = st->folders;
    free_state(st);
    st = older;
  }
  reader->fs_private = nullptr;
}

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

// Where the files a folder's entries `bytes` name have their data, as runs
// [first, end) of clusters sorted by their first, each taken from its first
// cluster on for as many clusters as its size needs.
std::vector<std::pair<u32, u32>> data_runs_named(const fat_state *st, const u8 *bytes, size_t size) {
  std::vector<std::pair<u32, u32>> runs;
  for (size_t pos = 0; size >= ENTRY_SIZE && pos <= size - ENTRY_SIZE; pos += ENTRY_SIZE) {
    const u8 *e = bytes + pos;
    if (e[0] == 0)
      break;
    if (e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0 || e[0] == '.')
      continue;
    const u32 first = fat_entry_first_cluster(e, st->kind);
    if (first < 2 || first > st->last_cluster)
      continue;
    const u64 end = std::min<u64>(first + entry_clusters(st, e), u64{st->last_cluster} + 1);
    runs.emplace_back(first, static_cast<u32>(end));
  }
  std::sort(runs.begin(), runs.end());
  return runs;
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

// The cluster a folder whose chain is gone went on in after `cluster`; its
// entries so far are `folder`, the last `cluster_size` bytes of which are
// those of `cluster`. The writer took it after the data of the files the
// folder named by then: it is sought among the free clusters after
// `cluster` that are none of those files' data. Where a long name ends
// `cluster` unfinished, it is the first of them where that name goes on,
// with its checksum, and its short entry; where `cluster` ends with a whole
// entry, the first that goes on as a folder cleanly
// (folder_goes_on_cleanly). 0 when none is found.
u32 cluster_going_on(fat_state *st, disk_handle *disk, const partition_rec *partition, const std::vector<u8> &folder,
                     u32 cluster) {
  if (folder.size() < st->cluster_size)
    return 0;
  const u8 *bytes = folder.data() + folder.size() - st->cluster_size;
  const u32 parts = long_name_tail(bytes, st->cluster_size);
  // Without a name to tie them, only a folder whose entries are all deleted
  // goes on into deleted entries: a live one's next cluster would hold live
  // ones.
  for (size_t pos = 0; parts == 0 && pos + ENTRY_SIZE <= folder.size() && folder[pos] != 0; pos += ENTRY_SIZE)
    if (folder[pos] != DELETED_MARK && folder[pos] != '.')
      return 0;
  const std::vector<std::pair<u32, u32>> runs = data_runs_named(st, folder.data(), folder.size());
  // A name's rest and its short entry are at most a name's worth of parts;
  // a clean start is judged on the whole cluster.
  const u32 size = parts > 0 ? std::min<u32>(st->cluster_size, (LFN_MAX_PARTS + 1) * ENTRY_SIZE) : st->cluster_size;
  std::vector<u8> head(size);
  // The clusters looked at are bounded: a few hundred free clusters that
  // are none of the folder's files' data, where the data of the files
  // written while it grew lie.
  const u32 looks = 256;
  u32 next = cluster + 1;
  for (u32 looked = 0; looked < looks && next >= 2;) {
    next = next_free_cluster(st, disk, next);
    if (next > st->last_cluster)
      return 0;
    auto run = std::upper_bound(runs.begin(), runs.end(), std::make_pair(next, ~0U));
    if (run != runs.begin() && std::prev(run)->second > next) {
      next = std::prev(run)->second;
      continue;
    }
    looked++;
    u64 offset;
    if (cluster_offset(st, partition, next, &offset) &&
        disk_read_at(disk, head.data(), size, offset) == read_status::ok &&
        (parts > 0 ? long_name_goes_on(bytes + st->cluster_size - parts * ENTRY_SIZE, parts, head.data(), size)
                   : folder_goes_on_cleanly(st, head.data(), size, next)))
      return next;
    next++;
  }
  return 0;
}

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

// The cluster past the data of the files and folders whose entries
// `bytes` hold; 0 when the entries name no data.
u32 cluster_after_files(const fat_state *st, const u8 *bytes, size_t size, const fat_entry_limits &limits) {
  u64 end = 0;
  for (size_t at = 0; at < size && size - at >= ENTRY_SIZE; at += ENTRY_SIZE) {
    const u8 *e = bytes + at;
    if (e[0] == 0)
      break;
    if (e[0] == DELETED_MARK || e[0] == '.' || e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0)
      continue;
    const u32 first = ((static_cast<u32>(get_le16(e + 20)) << 16) | get_le16(e + 26)) & limits.cluster_mask;
    if (first < 2 || first > st->last_cluster)
      continue;
    const u64 held = (e[11] & ATTR_DIR) != 0 ? 0 : get_le32(e + 28);
    end = std::max<u64>(end, first + (held == 0 ? 1 : (held + st->cluster_size - 1) / st->cluster_size));
  }
  return end <= st->last_cluster ? static_cast<u32>(end) : 0;
}

// The first cluster and the end of the data of the first file or folder
// whose short entry `bytes` hold; false when they hold none before their end.
bool first_entry_data(const fat_state *st, const u8 *bytes, size_t size, const fat_entry_limits &limits, u32 *first,
                      u64 *end) {
  for (size_t at = 0; at < size && size - at >= ENTRY_SIZE; at += ENTRY_SIZE) {
    const u8 *e = bytes + at;
    if (e[0] == 0)
      return false;
    if (e[0] == DELETED_MARK || e[11] == ATTR_LONG_NAME || (e[11] & ATTR_VOLUME) != 0)
      continue;
    *first = ((static_cast<u32>(get_le16(e + 20)) << 16) | get_le16(e + 26)) & limits.cluster_mask;
    const u64 held = (e[11] & ATTR_DIR) != 0 ? 0 : get_le32(e + 28);
    *end = *first + (held == 0 ? 1 : (held + st->cluster_size - 1) / st->cluster_size);
    return true;
  }
  return false;
}

// The next cluster of a folder found by sweeping, read with the old
// folders' layout (whose table is gone), after `cluster`, whose entries
// and those before are `buffer`: one of the blocks of entries the sweep met
// on that layout, free now, that does not begin another folder, where the
// folder's writer took it. A writer takes the next free cluster: right
// past the data of the files listed so far, or, when it wrote the next
// file's data before that file's entry, right past that file's data, the
// file whose entry comes first in the new cluster. 0 when none is.
u32 cluster_going_on_after_files(const dir_data *reader, fat_state *st, disk_handle *disk,
                                 const partition_rec *partition, const std::vector<u8> &buffer, u32 cluster) {
  if (st->segments == nullptr)
    return 0;
  const fat_entry_limits limits = limits_of(st);
  const u32 after = cluster_after_files(st, buffer.data(), buffer.size(), limits);
  if (after <= cluster)
    return 0;
  std::vector<u8> head(st->cluster_size);
  // The nearest few blocks after the files' data are looked at.
  int tries = 0;
  for (auto it = st->segments->lower_bound(after); it != st->segments->end() && tries < 4; ++it, tries++) {
    const u32 next = *it;
    u64 offset;
    if (!cluster_offset(st, partition, next, &offset) ||
        !free_in_boot_table(reader, disk, partition, offset, st->cluster_size) ||
        disk_read_at(disk, head.data(), st->cluster_size, offset) != read_status::ok || head[0] == '.' ||
        !fat_entries_valid(head.data(), st->cluster_size, limits))
      continue;
    u32 first = 0;
    u64 end = 0;
    if (next == after || (first_entry_data(st, head.data(), head.size(), limits, &first, &end) && first == after &&
                          end == next))
      return next;
  }
  return 0;
}

// Lists the folder at `cluster` (0: the root) with the layout of `st`.
file_entry *list_dir(disk_handle *disk, const partition_rec *partition, const dir_data *reader, fat_state *st,
                     u32 cluster) {
  // Cluster numbers are cut to the width of the layout's FAT kind.
  const u32 widths = DIR_FAT12 | DIR_FAT16;
  const u32 list_flags = (reader->list_flags & ~widths) | (list_flags_of(st->kind) & widths);
  if (cluster == 0 && st->kind != UP_FAT32) {
    const u64 size = st->root_dir_sectors * st->bytes_per_sector;
    if (size == 0 || size > DIR_MAX_BYTES)
      return nullptr;
    if (reader->verbosity > 1)
      log_message(LVL_TRACE, "fat1x_rootdir root_size=%u sectors\n", static_cast<u32>(st->root_dir_sectors));
    u64 offset;
    const u64 rel = st->root_start * st->bytes_per_sector;
    if (!partition_offset(partition, rel, &offset))
      return nullptr;
    std::vector<u8> buffer(size);
    std::vector<unread_piece> unread;
    const u32 within = disk_read_readable(disk, buffer.data(), static_cast<u32>(size), offset, &unread);
    // A root directory with unreadable sectors still lists the entries of
    // the others: those sectors are passed over, as are those past the end
    // of the disk.
    const u32 unit = st->bytes_per_sector;
    u32 got = 0;
    if (unread.empty() && within == size) {
      got = within;
    } else {
      if (!unread.empty())
        log_message(LVL_ERROR, "FAT 1x: Can't read root directory whole.\n");
      size_t next = 0;
      for (u32 at = 0; unit != 0 && at < within && within - at >= unit; at += unit) {
        const u64 from = offset + at;
        while (next < unread.size() && unread[next].offset + unread[next].length <= from)
          next++;
        if (next < unread.size() && unread[next].offset < from + unit)
          continue;
        memmove(buffer.data() + got, buffer.data() + at, unit);
        got += unit;
      }
    }
    return fat_parse_dir_entries(buffer.data(), got, list_flags);
  }
  if (cluster == 0) {
    cluster = st->root_cluster;
    if (cluster < 2) {
      log_message(LVL_ERROR, "FAT32: Can't list files, bad root cluster.\n");
      return nullptr;
    }
  }
  const u32 own = cluster;
  const bool swept = (reader->list_flags & DIR_FAT_SWEPT) != 0;
  const fat_entry_limits limits = limits_of(st);
  std::vector<u8> buffer;
  std::unordered_set<u32> seen;
  bool follow = true;
  // A directory is read whole, along its chain; a chain that comes back to a
  // cluster already read, or passes the format's limit (counted in bytes
  // walked, read or not), ends there.
  u64 walked = 0;
  while (!end_of_chain(st->kind, cluster) && cluster >= 2 && cluster <= st->last_cluster && walked < DIR_MAX_BYTES &&
         seen.insert(cluster).second) {
    walked += st->cluster_size;
    u64 offset;
    if (!cluster_offset(st, partition, cluster, &offset))
      break;
    log_message(LVL_INFO, "FAT: cluster=%u(0x%x), pos=%llu\n", cluster, cluster,
                static_cast<unsigned long long>(offset / st->bytes_per_sector));
    const size_t at = buffer.size();
    buffer.resize(at + st->cluster_size);
    const bool got = disk_read_at(disk, buffer.data() + at, st->cluster_size, offset) == read_status::ok;
    if (!got) {
      // The entries of the clusters after it are still there: the walk goes
      // on along the chain, which the FAT gives.
      log_message(LVL_ERROR, "FAT: Can't read directory cluster %u.\n", cluster);
      buffer.resize(at);
    } else {
      if (cluster == own && st->kind != UP_FAT32 &&
          (buffer[at] != '.' || buffer[at + ENTRY_SIZE] != '.' || buffer[at + ENTRY_SIZE + 1] != '.'))
        return nullptr;
      // The chain of a folder found by sweeping may lead into any file: it
      // goes on only through clusters of entries this volume can hold.
      if (swept && cluster != own && !fat_entries_valid(buffer.data() + at, st->cluster_size, limits)) {
        buffer.resize(at);
        break;
      }
      // The entries end at the first one whose first byte is 0: clusters
      // after it would never be looked at.
      bool ended = false;
      for (size_t e = at; e < buffer.size() && !ended; e += ENTRY_SIZE)
        ended = buffer[e] == 0;
      if (ended)
        break;
    }
    if (follow) {
      const u32 value = fat_entry(st, disk, cluster);
      if ((value >= 2 && value <= st->last_cluster) || end_of_chain(st->kind, value)) {
        cluster = value;
        continue;
      }
      if (value == 0) {
        // The chain is gone: a folder found by sweeping goes on only where
        // its entries prove its next cluster.
        const u32 at_cluster = cluster;
        cluster = swept && got ? cluster_going_on(st, disk, partition, buffer, cluster) : 0;
        // On the old folders' layout a folder's next cluster is where its
        // writer took the next free one: past its files' data.
        if (cluster == 0 && swept && got && !st->table_known)
          cluster = cluster_going_on_after_files(reader, st, disk, partition, buffer, at_cluster);
        if (cluster == 0)
          break;
        continue;
      }
      follow = false;
    }
    cluster++;
  }
  if (buffer.empty())
    return nullptr;
  file_entry *first = fat_parse_dir_entries(buffer.data(), static_cast<u32>(buffer.size()), list_flags,
                                            swept ? &limits : nullptr);
  // Besides "." and "..", a folder cannot hold itself or the root: such an
  // entry would close a cycle, and the folder it names is read where it
  // already stands.
  for (file_entry *entry = first; entry != nullptr;) {
    file_entry *next = entry->next;
    const bool dot = strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0;
    if (file_entry_is_dir(entry) && !dot &&
        (entry->inode == own || (st->kind == UP_FAT32 && entry->inode == st->root_cluster)))
      first = file_list_drop(first, entry);
    entry = next;
  }
  return first;
}

// The entries of a folder read with the old folders' layout name clusters
// of that layout: their inodes carry its mark, so that they are never taken
// for the boot sector's clusters of the same numbers.
file_entry *mark_layout(const fat_state *st, file_entry *first) {
  if (st->table_known)
    return first;
  for (file_entry *e = first; e != nullptr; e = e->next)
    if (e->inode != 0)
      e->inode |= static_cast<u64>(st->layout) << 32;
  return first;
}

}  // namespace

file_entry *fat_read_dir(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode) {
  u64 cluster;
  fat_state *st = state_of_inode(reader, inode, &cluster);
  if (st == nullptr || cluster > 0xFFFFFFFF)
    return nullptr;
  return mark_layout(st, list_dir(disk, partition, reader, st, static_cast<u32>(cluster)));
}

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

const owner_claim *owner_claim_of(const listing_claims *claims, u32 first, const file_entry *entry) {
  return claims == nullptr ? nullptr
                          : claims->owners.find(first, entry->size, entry->ctime, entry->mtime,
                                                (entry->status & FILE_STATUS_DELETED) != 0);
}

void claim_listed_files(cluster_bitmap *held, u32 cluster_size, u32 last_cluster, const fat_result_list *results,
                        u64 mark) {
  held->reset(last_cluster);
  if (cluster_size == 0)
    return;
  for (const fat_result &r : results->items) {
    u32 first, run;
    if (!listed_claim(r, mark, last_cluster, cluster_size, &first, &run))
      continue;
    const u64 end = u64{first} + (run == 0 ? 1 : run);
    for (u64 c = first; c < end; c++)
      held->set(c);
  }
}

namespace {

// What decide_cluster_owners walks a FAT layout's files with.
struct fat_owner_walk {
  disk_handle *disk;
  const partition_rec *partition;
  dir_data *reader;
};

cluster_source *fat_owner_walk_of(void *context, const fat_result &result) {
  fat_owner_walk *walk = static_cast<fat_owner_walk *>(context);
  file_entry entry;
  fat_result_entry(&result, &entry);
  return fat_file_clusters(walk->disk, walk->partition, walk->reader, &entry);
}

}  // namespace

bool fat_claim_listing(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                       const fat_result_list *results) {
  fat_state *st = state_of(reader);
  if (st == nullptr)
    return exfat_claim_listing(disk, partition, reader, results);
  if (results == nullptr)
    return false;
  // Each layout claims the files numbered in its own clusters: those the
  // old folders of a volume formatted over list carry their mark. A FAT
  // entry does not say whether its file lay in pieces: nothing is contested.
  fat_state *boot = static_cast<fat_state *>(reader->fs_private);
  for (fat_state *layout = boot; layout != nullptr; layout = layout->folders) {
    if (layout->claims == nullptr)
      layout->claims = new listing_claims();
    const u64 mark = static_cast<u64>(layout->layout) << 32;
    claim_listed_files(&layout->claims->held, layout->cluster_size, layout->last_cluster, results, mark);
    layout->claims->contested.reset(layout->last_cluster);
    // The walks are made on a reader of this layout, without the claims
    // being decided.
    fat_owner_walk walk = {disk, partition, reader};
    decide_cluster_owners(&layout->claims->owners, results, mark, layout->last_cluster, layout->cluster_size,
                          fat_owner_walk_of, &walk);
  }
  return true;
}

u64 fat_cluster_to_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u32 cluster) {
  const fat_state *st = state_of(reader);
  if (disk == nullptr || partition == nullptr || st == nullptr)
    return ~0ULL;
  u64 sector;
  if (cluster == 0 && st->kind != UP_FAT32) {
    sector = st->root_start;
  } else {
    if (cluster == 0)
      cluster = st->root_cluster;
    if (cluster < 2)
      return ~0ULL;
    sector = st->data_start + static_cast<u64>(cluster - 2) * st->sectors_per_cluster;
  }
  u64 offset;
  return partition_offset(partition, sector * st->bytes_per_sector, &offset) ? offset : ~0ULL;
}

u32 fat_offset_to_cluster(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 offset) {
  const fat_state *st = state_of(reader);
  if (disk == nullptr || partition == nullptr || st == nullptr)
    return ~0U;
  const u64 q = ((offset - partition->part_offset) / st->bytes_per_sector - st->data_start) / st->sectors_per_cluster;
  return q == 0 ? 0 : static_cast<u32>(q + 2);
}

bool fat_reader_layout(const dir_data *reader, fat_layout *layout) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || layout == nullptr)
    return false;
  *layout = {st->kind,       st->bytes_per_sector,   st->sectors_per_cluster, st->data_start,
             st->root_start, st->root_dir_sectors, st->root_cluster,        !st->table_known};
  return true;
}

bool fat_reader_folder_layout(const dir_data *reader, fat_layout *layout) {
  const fat_state *st = state_of(reader);
  if (st == nullptr || layout == nullptr)
    return false;
  const fat_state *boot = static_cast<const fat_state *>(reader->fs_private);
  if (boot->folders == nullptr)
    return false;
  dir_data on_folders = *reader;
  on_folders.list_flags = layout_list_flags(on_folders.list_flags, 1);
  return fat_reader_layout(&on_folders, layout);
}

u64 fat_layout_head_sectors(u32 kind, u64 clusters, u32 bytes_per_sector) {
  if (bytes_per_sector == 0)
    return ~0ULL;
  // Every cluster has its entry, after the two the table starts with.
  const u64 entries = clusters + 2;
  const u64 bytes = kind == UP_FAT12 ? entries + (entries + 1) / 2 : kind == UP_FAT16 ? entries * 2 : entries * 4;
  return 1 + (bytes + bytes_per_sector - 1) / bytes_per_sector;
}

namespace {

// Gives the reader the old folders' layout number `n`: the first replaces
// every one given before, a later one follows the last.
bool give_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout, bool more) {
  if (state_of(reader) == nullptr || partition == nullptr || !is_cluster_sectors(layout.sectors_per_cluster) ||
      (layout.kind != UP_FAT12 && layout.kind != UP_FAT16 && layout.kind != UP_FAT32))
    return false;
  fat_state *boot = static_cast<fat_state *>(reader->fs_private);
  // The old volume's own size went with its boot sector: its clusters stop
  // where the partition ends, or where the new boot sector's volume does on
  // a partition of unknown size.
  const u64 sectors = partition->part_size != 0 ? partition->part_size / boot->bytes_per_sector : boot->total_sectors;
  if (layout.data_start == 0 || layout.data_start >= sectors)
    return false;
  u64 clusters = (sectors - layout.data_start) / layout.sectors_per_cluster;
  if (layout.clusters != 0)
    clusters = std::min(clusters, layout.clusters);
  if (clusters == 0)
    return false;
  // A FAT volume holds its boot sector and its table before cluster 2 (and
  // a FAT12/16 one its root directory between the two): a layout that puts
  // cluster 2 where they would have to be was never a volume's.
  const u64 head = fat_layout_head_sectors(layout.kind, clusters, boot->bytes_per_sector);
  if (layout.data_start < head)
    return false;
  const u32 last_cluster = clusters > 0x0FFFFFF5 ? 0x0FFFFFF6 : static_cast<u32>(clusters + 1);
  if (layout.kind == UP_FAT32) {
    if (layout.root_cluster < 2 || layout.root_cluster > last_cluster)
      return false;
  } else if (layout.root_sectors != 0 &&
             (layout.root_start < head || layout.root_start >= layout.data_start ||
              layout.root_sectors > layout.data_start - layout.root_start ||
              layout.root_sectors > DIR_MAX_BYTES / boot->bytes_per_sector)) {
    return false;
  }
  fat_state *st = static_cast<fat_state *>(alloc_or_die(sizeof(fat_state)));
  *st = *boot;
  // Its clusters are numbered anew: what a listing holds is claimed in them
  // apart (fat_claim_listing).
  st->claims = nullptr;
  st->folders = nullptr;
  st->free_runs = nullptr;
  st->segments = nullptr;
  st->layout = 1;
  st->kind = layout.kind;
  st->sectors_per_cluster = layout.sectors_per_cluster;
  st->cluster_size = layout.sectors_per_cluster * st->bytes_per_sector;
  st->data_start = layout.data_start;
  st->last_cluster = last_cluster;
  st->root_start = layout.kind == UP_FAT32 ? 0 : layout.root_start;
  st->root_dir_sectors = layout.kind == UP_FAT32 ? 0 : layout.root_sectors;
  st->root_cluster = layout.kind == UP_FAT32 ? layout.root_cluster : 0;
  st->table_known = false;
  st->table.block_length = 0;
  fat_state *last = boot;
  if (more) {
    while (last->folders != nullptr)
      last = last->folders;
    if (last->layout >= FAT_FOLDER_LAYOUTS_MAX) {
      free_state(st);
      return false;
    }
    st->layout = last->layout + 1;
  } else {
    for (fat_state *older = boot->folders; older != nullptr;) {
      fat_state *next = older->folders;
      free_state(older);
      older = next;
    }
  }
  last->folders = st;
  reader->list_flags = layout_list_flags(reader->list_flags & ~static_cast<u32>(DIR_FAT12 | DIR_FAT16), st->layout) |
                       (list_flags_of(layout.kind) & (DIR_FAT12 | DIR_FAT16));
  return true;
}

}  // namespace

bool fat_reader_use_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout) {
  return give_folder_layout(reader, partition, layout, false);
}

bool fat_reader_add_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout) {
  return give_folder_layout(reader, partition, layout, true);
}

bool fat_reader_folder_segments(dir_data *reader, const partition_rec *partition, const std::vector<u64> &offsets) {
  fat_state *st = state_of(reader);
  if (st == nullptr || partition == nullptr || st->table_known)
    return false;
  if (st->segments == nullptr)
    st->segments = new std::set<u32>();
  const u64 unit = static_cast<u64>(st->bytes_per_sector) * st->sectors_per_cluster;
  for (const u64 offset : offsets) {
    if (offset < partition->part_offset || unit == 0)
      continue;
    const u64 sector = (offset - partition->part_offset) / st->bytes_per_sector;
    if ((offset - partition->part_offset) % st->bytes_per_sector != 0 || sector < st->data_start ||
        (sector - st->data_start) % st->sectors_per_cluster != 0)
      continue;
    const u64 cluster = (sector - st->data_start) / st->sectors_per_cluster + 2;
    if (cluster <= st->last_cluster)
      st->segments->insert(static_cast<u32>(cluster));
  }
  return true;
}

u64 fat_reader_inode(const dir_data *reader, u64 cluster) {
  const fat_state *st = state_of(reader);
  return st != nullptr && !st->table_known && cluster != 0 ? cluster | static_cast<u64>(st->layout) << 32 : cluster;
}

u64 fat_inode_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 inode) {
  u64 cluster;
  if (state_of_inode(reader, inode, &cluster) == nullptr || cluster > 0xFFFFFFFF)
    return ~0ULL;
  dir_data numbered = *reader;
  // An unmarked inode is numbered in the layout the reader reads with.
  if ((inode & FAT_LAYOUT_MARKS) != 0)
    numbered.list_flags = layout_list_flags(numbered.list_flags, static_cast<u32>(inode >> 32));
  return fat_cluster_to_offset(disk, partition, &numbered, static_cast<u32>(cluster));
}
