// The partition search: a walk over a whole disk that stops only where a
// partition may start or where a backup boot sector or superblock copy may
// lie, runs the probe stages there and keeps every accepted file system.
#include "engine/partition/search.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/disk/read_at.h"
#include "engine/disk/read_tally.h"
#include "engine/fs/ext2.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/md.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/recogniser.h"
#include "engine/partition/intel.h"
#include "engine/partition/probe_locations.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

namespace {

constexpr u64 MIB = 1048576;
constexpr u64 ALL_ONES = ~0ULL;
constexpr u32 MD_MAGIC = 0xa92b4efc;
constexpr int LAST_STAGE = 13;
// Unreadable sectors named in the log; the rest are only counted.
constexpr size_t NAMED_UNREAD = 16;
// The probes of a location read up to 1 MiB and 1 KiB past it (VMFS), the
// walk moving on a sector or a track at a time. While the search runs, the
// disk's read cache reads ahead in lines this long: a line that the probe a
// MiB ahead read is still held when the probes at the location come to it,
// even while they read lines of their own, so that each byte of the disk
// is read once. Lines of 8 KiB would read it four times over.
constexpr u32 SEARCH_READ_AHEAD = 262144;
// Extended boot records the walk keeps: a disk whose probed sectors all end
// in the table mark cannot make the list grow past this.
constexpr size_t MAX_EBRS_MET = 65536;

struct search_state {
  disk_handle *disk;
  int verbose;
  int dump_ind;
  int search_depth;
  int probe_1mib;
  bool intel;
  u64 ss;
  u32 heads;
  u32 sectors;
  u64 track;
  u64 cylinder;
  u64 min_step;
  u64 first_location;
  u64 search_end;
  u64 disk_limit;
  partition_rec *scratch;
  u8 *probe_buffer;
  u8 *start_buffer;
  offset_list *visit_offsets;
  offset_list *md_offsets;
  partition_node *found;
  partition_node *beyond;
  // Extended boot records the walk met: the first sector of each logical
  // partition one names, and where that EBR lies.
  std::vector<std::pair<u64, u64>> ebrs;
};

u64 sum_or_all_ones(u64 a, u64 b) {
  u64 sum;
  return add_u64(a, b, &sum) ? sum : ALL_ONES;
}

void add_offset(offset_list *list, u64 value) {
  if (value != ALL_ONES)
    list->count = insert_sorted_offset(list->offsets, value, list->count);
}

// Removes the entries at or below `location`; true when one equals it.
bool take_through(offset_list *list, u64 location) {
  u32 n = 0;
  bool equal = false;
  while (n < list->count && list->offsets[n] <= location) {
    if (list->offsets[n] == location)
      equal = true;
    n++;
  }
  memmove(list->offsets, list->offsets + n, (list->count - n) * sizeof(u64));
  list->count -= n;
  return equal;
}

u64 first_offset(const offset_list *list) { return list->count > 0 ? list->offsets[0] : ALL_ONES; }

bool type_known(const disk_handle *disk, const partition_rec *partition) {
  // A scheme without the operation (Humax) knows every type, as None does.
  return disk->scheme->type_is_known == nullptr || disk->scheme->type_is_known(partition) != 0;
}

// Sizes derived from the geometry; false when the geometry cannot steer a
// search (no heads, no sectors, no sector size, or a cylinder past 64 bits).
bool set_geometry(search_state *s) {
  const disk_handle *disk = s->disk;
  s->ss = disk->sector_size;
  s->heads = disk->geom.heads_per_cylinder;
  s->sectors = disk->geom.sectors_per_head;
  if (s->ss == 0 || s->heads == 0 || s->sectors == 0)
    return false;
  return mul_u64(s->sectors, s->ss, &s->track) && mul_u64(s->track, s->heads, &s->cylinder);
}

// Where the walk starts and how finely it goes, by the disk's scheme: the
// smallest step between locations, the first location probed (past the
// scheme's own table) and the usual partition starts, probed even off the
// step.
void choose_start(search_state *s) {
  const scheme_desc *scheme = s->disk->scheme;
  const u64 ss = s->ss;
  const u64 after_gpt = 2 * ss + 16384;
  s->min_step = ss;
  s->first_location = 0;
  if (scheme == &scheme_gpt) {
    s->first_location = after_gpt;
  } else if (scheme == &scheme_i386) {
    s->first_location = ss;
    add_offset(s->visit_offsets, after_gpt);
    add_offset(s->visit_offsets, MIB);
    // The usual first-partition starts: sectors 32 and 63, and cylinder 1
    // and its head 1 for 16, 240 and 255 heads of 63 sectors.
    const u64 sector_marks[] = {32, 63, 1008, 1071, 15120, 15183, 16065, 16128};
    for (u64 sector : sector_marks)
      add_offset(s->visit_offsets, sector * ss);
    // The same with the disk's own sectors per head.
    const u64 head_marks[] = {16, 17, 240, 241, 255, 256};
    for (u64 heads : head_marks) {
      u64 mark;
      if (mul_u64(heads, s->track, &mark))
        add_offset(s->visit_offsets, mark);
    }
  } else if (scheme == &scheme_mac) {
    s->min_step = 4096;
    s->first_location = 4096;
    add_offset(s->visit_offsets, after_gpt);
  } else if (scheme == &scheme_sun) {
    s->min_step = s->cylinder;
    s->first_location = s->cylinder;
  } else if (scheme == &scheme_xbox) {
    s->first_location = 2048;
  }
}

void publish_progress(const search_state *s, u32 cylinder) {
  const u32 count = s->disk->geom.cylinders;
  gProgressTotal = count;
  gProgressDone = cylinder;
  const u32 percent = count != 0 ? static_cast<u32>(static_cast<u64>(cylinder) * 100 / count) : 0;
  console_printf("Analyse cylinder %5u/%u: %02u%%\n", cylinder, count != 0 ? count - 1 : 0, percent);
}

// Where the RAID member whose superblock the scratch partition now
// describes starts; false when it would start before the disk.
bool md_member_offset(const u8 *superblock, partition_rec *partition) {
  const bool little = get_le32(superblock) == MD_MAGIC;
  const u32 major = little ? get_le32(superblock + 4) : get_be32(superblock + 4);
  u64 back;
  if (major == 0) {
    // A version 0.90 superblock sits in the member's last 64 KiB-aligned
    // 64 KiB block.
    const u64 blocks = partition->part_size / 512 / 128 * 128;
    if (blocks < 128)
      return false;
    back = (blocks - 128) * 512;
  } else {
    const u64 sector = little ? get_le64(superblock + 144) : get_be64(superblock + 144);
    if (!mul_u64(sector, 512, &back))
      return false;
  }
  if (back > partition->part_offset)
    return false;
  partition->part_offset -= back;
  return true;
}

int stage_md(search_state *s, u64 location) {
  if (disk_read_at(s->disk, s->probe_buffer, MD_SUPERBLOCK_SIZE, location) != read_status::ok)
    return -1;
  const u8 *p = s->probe_buffer;
  if (recover_MD(s->disk, p, s->scratch, s->verbose, s->dump_ind) != 0)
    return 0;
  return md_member_offset(p, s->scratch) ? 1 : 0;
}

bool near_track_start(const search_state *s, const chs_position &chs) { return s->search_depth >= 2 || chs.head <= 2; }

// run_stage's case 5: an ext2/3/4 superblock copy of block group 1 or 3,
// which lies 8 * B * B or 24 * B * B bytes into the file system (plus the
// 1024-byte boot block when B is 1024); a small volume has only the group-1
// copy.
// -2 when no block size applies at this location.
int stage_ext2_backup(search_state *s, u64 location) {
  int result = -2;
  for (u64 block = 1024; block <= 4096; block *= 2) {
    for (u64 group : {1, 3}) {
      const u64 copy = ext2_copy_offset(block, group);
      if (location < copy)
        continue;
      bool applies;
      if (s->intel) {
        chs_position start;
        offset_to_chs(s->disk, location - copy, &start);
        applies = (start.sector == 1 && near_track_start(s, start)) || (s->probe_1mib && (location - copy) % MIB == 0);
      } else {
        applies = location % s->min_step == 0;
      }
      if (!applies)
        continue;
      s->scratch->part_offset = location;
      s->scratch->part_size = 0;
      if (disk_read_at(s->disk, s->probe_buffer, 1024, location) != read_status::ok) {
        result = -1;
        continue;
      }
      const u8 *sb = s->probe_buffer;
      result = 0;
      if (get_le16(sb + 90) != 0 && get_le16(sb + 56) == 0xEF53 &&
          recover_EXT2(s->disk, sb, s->scratch, s->verbose, s->dump_ind) == 0)
        return 1;
    }
  }
  return result;
}

// Places where an md 0.90 superblock of a RAID member holding the
// partition's file system would lie.
void add_md_places(search_state *s, const partition_rec *p) {
  for (u64 n = 6; n >= 1; n--) {
    for (u64 k = 0; k <= 67; k++) {
      u64 reach;
      if (!add_u64(p->part_size / n, k * 65536, &reach))
        break;
      if (reach == 0)
        continue;
      const u64 block = (reach - 1) / 65536 * 65536;
      // A place before the partition's start belongs to no member of it.
      if (block < 65536)
        continue;
      add_offset(s->md_offsets, sum_or_all_ones(p->part_offset, block - 65536));
    }
  }
}

void add_after_partition(search_state *s, u64 end) {
  add_offset(s->visit_offsets, end);
  add_offset(s->visit_offsets, sum_or_all_ones(end, s->track));
  if (end % s->track != 0) {
    const u64 next_track = sum_or_all_ones(end - end % s->track, s->track);
    add_offset(s->visit_offsets, next_track);
    add_offset(s->visit_offsets, sum_or_all_ones(next_track, s->track));
  }
}

void insert_copy(partition_node **list, const partition_rec *partition, const scheme_desc *scheme) {
  // An EBR names a logical partition whose boot sector may be gone (kind
  // unknown); the file system found there through a backup takes its place.
  if (partition->upart_type != UP_UNK) {
    for (partition_node *node = *list; node != nullptr; node = node->next) {
      partition_rec *listed = node->part;
      if (listed->upart_type == UP_UNK && listed->part_offset == partition->part_offset &&
          listed->part_size == partition->part_size) {
        partition_copy(listed, partition);
        return;
      }
    }
  }
  partition_rec *copy = partition_new(scheme);
  partition_copy(copy, partition);
  *list = part_list_insert_or_free(*list, copy);
}

// A probe's hit: the candidate is dropped when its type is unknown, it is
// smaller than two bytes or starts before the first location. Otherwise
// the places where an md superblock holding it would lie are noted (unless
// it is an md member itself), and it goes to the list beyond the disk when
// it ends past the disk's limit; else it is kept, the places just after its
// end become locations to probe and, in the quick search, the walk jumps to
// its last sector. Returns the location the walk continues from.
u64 handle_hit(search_state *s, u64 location, bool *moved) {
  disk_handle *disk = s->disk;
  partition_rec *p = s->scratch;
  *moved = false;
  p->status = STATUS_DELETED;
  log_partition_size(disk, p);
  screen_part_line(0, disk, p);
  if (!type_known(disk, p) || p->part_size < 2 || p->part_offset < s->first_location) {
    if (s->verbose > 0)
      log_message(LVL_WARNING, "Partition not added.\n");
  } else {
    if (p->upart_type != UP_MD && p->upart_type != UP_MD1)
      add_md_places(s, p);
    u64 end;
    const bool fits = add_u64(p->part_offset, p->part_size, &end);
    if (!fits || end - 1 > s->disk_limit) {
      insert_copy(&s->beyond, p, disk->scheme);
      if (s->verbose > 0)
        log_message(LVL_WARNING,
                    "This partition ends after the disk limits. (start=%lu, size=%lu, end=%lu, disk end=%lu)\n",
                    static_cast<unsigned long>(static_cast<u32>(p->part_offset / s->ss)),
                    static_cast<unsigned long>(static_cast<u32>(p->part_size / s->ss)),
                    static_cast<unsigned long>(static_cast<u32>((p->part_offset + p->part_size - 1) / s->ss)),
                    static_cast<unsigned long>(static_cast<u32>(disk->disk_size / s->ss)));
      else
        log_message(LVL_WARNING, "This partition ends after the disk limits.\n");
    } else {
      insert_copy(&s->found, p, disk->scheme);
      add_after_partition(s, end);
      if (s->search_depth == 0 && end >= s->ss && end - s->ss > location) {
        location = end - s->ss;
        *moved = true;
      }
    }
  }
  partition_reset(p, disk->scheme);
  return location;
}

// Whether the location is where `family` keeps its backup boot sector, that
// many sectors of the volume's own size into a partition starting on a
// track (Intel), on the scheme's step or on a 1 MiB mark: the FAT32 backup
// six sectors in, the exFAT backup boot region twelve.
bool backup_sectors_in(const search_state *s, const fs_descriptor &family, u64 location) {
  u32 sizes[VOLUME_SECTOR_SIZES];
  const u32 count = volume_sector_sizes(s->disk, sizes);
  for (u32 i = 0; i < count; i++) {
    const u64 into = static_cast<u64>(family.backup.sectors) * sizes[i];
    if (location < into)
      continue;
    if (s->probe_1mib && location % MIB == into)
      return true;
    if (s->intel) {
      chs_position start;
      offset_to_chs(s->disk, location - into, &start);
      if (start.sector == 1 && near_track_start(s, start) && (location - into) % s->ss == 0)
        return true;
    } else if (s->min_step > into && location % s->min_step == into) {
      return true;
    }
  }
  return false;
}

// Runs stage `stage` at the location; returns its result, or -2 when the
// stage does not run there.
int run_stage(search_state *s, int stage, u64 location, const chs_position &chs, bool md_candidate, int so_far) {
  disk_handle *disk = s->disk;
  partition_rec *p = s->scratch;
  const u64 in_mib = location % MIB;
  const u64 in_step = location % s->min_step;
  const bool normal = s->search_depth >= 1;
  switch (stage) {
    case 0:
      return md_candidate || s->search_depth >= 2 ? stage_md(s, location) : -2;
    case 1:
    case 2: {
      if (!normal || !backup_sectors_in(s, stage == 1 ? fs_desc_fat : fs_desc_exfat, location))
        return -2;
      return stage == 1 ? search_FAT_backup(s->probe_buffer, disk, p, s->verbose, s->dump_ind)
                        : search_exFAT_backup(s->probe_buffer, disk, p);
    }
    case 3:
    case 4: {
      // The backup boot sector is the last sector of its partition.
      const bool last_sector = s->intel
                                   ? (chs.sector == s->sectors && (s->search_depth >= 2 || chs.head == s->heads - 1)) ||
                                         (s->probe_1mib && in_mib == MIB - s->ss)
                                   : s->min_step >= s->ss && in_step == s->min_step - s->ss && location != 0;
      if (!normal || !last_sector)
        return -2;
      return stage == 3 ? search_NTFS_backup(s->probe_buffer, disk, p, s->verbose, s->dump_ind)
                        : search_HFS_backup(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
    }
    case 5:
      return normal ? stage_ext2_backup(s, location) : -2;
    case 6:
      if (disk_read_at(disk, s->start_buffer, START_BUFFER_SIZE, location) != read_status::ok)
        return -1;
      return search_type_2(s->start_buffer, disk, p, s->verbose, s->dump_ind);
    case 7:
      return so_far == 0 ? search_type_1(s->start_buffer, disk, p, s->verbose, s->dump_ind) : -2;
    case 8:
      return so_far == 0 ? search_type_0(s->start_buffer, disk, p, s->verbose, s->dump_ind) : -2;
    case 9:
      return search_type_8(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
    case 10:
      return search_type_16(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
    case 11:
      return search_type_64(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
    case 12:
      return search_type_128(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
    default:
      return search_type_2048(s->probe_buffer, disk, p, s->verbose, s->dump_ind);
  }
}

bool passes_start_test(const search_state *s, u64 location, const chs_position &chs, bool listed) {
  if (listed)
    return true;
  if (s->intel)
    return (chs.sector == 1 && near_track_start(s, chs)) || (s->probe_1mib && location % MIB == 0);
  return location % s->min_step == 0;
}

// An NTFS found through its backup boot sector may have its primary boot
// sector up to 32 sectors before the start the backup gave.
void ntfs_primary_pass(search_state *s) {
  disk_handle *disk = s->disk;
  partition_rec *p = s->scratch;
  for (partition_node *node = s->found; node != nullptr; node = node->next) {
    const partition_rec *ntfs = node->part;
    if (ntfs->upart_type != UP_NTFS || ntfs->boot_offset == 0)
      continue;
    for (u64 i = 32; i >= 1; i--) {
      if (ntfs->part_offset < i * s->ss)
        continue;
      p->part_size = 0;
      p->part_offset = ntfs->part_offset - i * s->ss;
      if (disk_read_at(disk, s->probe_buffer, 512, p->part_offset) != read_status::ok ||
          recover_NTFS(disk, s->probe_buffer, p, s->verbose, s->dump_ind, 0) != 0)
        continue;
      p->status = STATUS_DELETED;
      u64 end;
      if (type_known(disk, p) && p->part_size >= 2 && p->part_offset >= s->first_location &&
          add_u64(p->part_offset, p->part_size, &end) && end - 1 <= s->disk_limit)
        insert_copy(&s->found, p, disk->scheme);
      partition_reset(p, disk->scheme);
    }
  }
}

// True when `a` is only a copy of `b`'s boot area read as a volume of its
// own: a FAT32 or exFAT backup read as a primary boot sector (it then starts
// six or twelve of its own sectors into `b`), an NTFS backup in `b`'s last sector read
// as a primary one, or `b`'s primary NTFS boot sector read as the backup of
// a volume ending there. Where every sector may start a partition (EFI GPT)
// the walk meets all of them.
bool boot_copy_shadow(const partition_rec *a, const partition_rec *b, const disk_handle *disk) {
  if (a == b || a->upart_type != b->upart_type || a->part_size != b->part_size)
    return false;
  const u64 ss = disk->sector_size;
  u32 sizes[VOLUME_SECTOR_SIZES];
  const u32 count = volume_sector_sizes(disk, sizes);
  switch (a->upart_type) {
    case UP_FAT32:
      // Six of the volume's own sectors in.
      for (u32 i = 0; i < count; i++)
        if (a->boot_offset == 0 && a->part_offset == b->part_offset + 6ULL * sizes[i])
          return true;
      return false;
    case UP_EXFAT:
      return a->boot_offset == 0 && b->boot_size != 0 && a->part_offset == b->part_offset + b->boot_size;
    case UP_NTFS:
      if (a->boot_offset == 0)
        return b->part_size >= ss && a->part_offset == b->part_offset + b->part_size - ss;
      return b->boot_offset == 0 && a->part_offset + a->boot_offset == b->part_offset;
    default:
      return false;
  }
}

void drop_boot_copy_shadows(search_state *s) {
  for (partition_node *node = s->found; node != nullptr;) {
    partition_node *next = node->next;
    bool shadow = false;
    for (const partition_node *other = s->found; other != nullptr && !shadow; other = other->next)
      shadow = boot_copy_shadow(node->part, other->part, s->disk);
    if (shadow) {
      if (s->verbose > 0)
        log_message(LVL_INFO, "A copy of another volume's boot sector, not a partition:\n");
      log_partition_size(s->disk, node->part);
      if (node->prev != nullptr)
        node->prev->next = next;
      else
        s->found = next;
      if (next != nullptr)
        next->prev = node->prev;
      free(node->part);
      free(node);
    }
    node = next;
  }
}

void report_beyond(search_state *s) {
  disk_handle *disk = s->disk;
  u64 largest_end = disk->disk_size;
  for (const partition_node *node = s->beyond; node != nullptr; node = node->next) {
    u64 end;
    const u64 last = add_u64(node->part->part_offset, node->part->part_size, &end) ? end - 1 : ALL_ONES;
    if (last > largest_end)
      largest_end = last;
  }
  log_message(LVL_WARNING, "%s\n", disk->description(disk));
  log_message(LVL_WARNING, "Check the harddisk size: HD jumpers settings, BIOS detection...\n");
  // 28-bit addressing stops at 2^28 sectors of 512 bytes (2^27 KiB).
  if (largest_end / 1024 > 134217727 && disk->disk_size / 1024 <= 134217728)
    log_message(LVL_WARNING, "Hint: update Windows to support LBA48 (minimum: W2K SP4 or XP SP1)\n");
  char disk_text[32];
  char end_text[32];
  size_to_text(disk->disk_size, disk_text);
  size_to_text(largest_end, end_text);
  log_message(LVL_WARNING, "The harddisk (%s) seems too small! (< %s)\n", disk_text, end_text);
  log_message(LVL_WARNING, s->beyond->next == nullptr ? "The following partition can't be recovered:\n"
                                                      : "The following partitions can't be recovered:\n");
  for (const partition_node *node = s->beyond; node != nullptr; node = node->next)
    log_partition_size(disk, node->part);
}

// A read past the end of the disk meets its end, not an unreadable sector.
u64 readable_end(const disk_handle *disk) { return disk->real_size != 0 ? disk->real_size : disk->disk_size; }

// Appends the numbers of the first unreadable sectors of [first, first +
// count) (of `ss` bytes) to `named`, up to NAMED_UNREAD in all, halving the
// range to find them.
void name_unread(disk_handle *disk, u64 first, u64 count, u64 ss, std::vector<u64> *named) {
  if (count == 0 || named->size() >= NAMED_UNREAD || disk_known_unread_sectors(disk, first * ss, count * ss) == 0)
    return;
  if (count == 1) {
    named->push_back(first);
    return;
  }
  name_unread(disk, first, count / 2, ss, named);
  name_unread(disk, first + count / 2, count - count / 2, ss, named);
}

// The search cannot tell a partition whose boot sectors it could not read:
// the log says how many sectors failed and names the first.
void report_unread(search_state *s) {
  const u64 unread = search_unread_sectors(s->disk);
  if (unread == 0)
    return;
  std::vector<u64> named;
  name_unread(s->disk, 0, readable_end(s->disk) / s->ss, s->ss, &named);
  log_message(LVL_WARNING, "Sectors that could not be read: %llu (a partition there may not have been found):",
              static_cast<unsigned long long>(unread));
  for (u64 sector : named)
    log_message(LVL_WARNING, " %llu", static_cast<unsigned long long>(sector));
  log_message(LVL_WARNING, unread > named.size() ? " ...\n" : "\n");
}

// Where the location's first sector (read into the start buffer) is an
// extended boot record, the logical partitions it names are noted: the
// walk finds their file systems on its own, but only the EBR tells that
// they were logical partitions.
void note_ebr(search_state *s, u64 location) {
  const u8 *sector = s->start_buffer;
  if (!s->intel || !has_end_mark(sector))
    return;
  for (int i = 0; i < MBR_ENTRY_COUNT && s->ebrs.size() < MAX_EBRS_MET; i++) {
    const u8 *entry = sector + MBR_ENTRIES_OFFSET + i * MBR_ENTRY_SIZE;
    const u32 start = get_le32(entry + ENTRY_START_LBA);
    if (entry[ENTRY_TYPE] == 0 || is_extended_type(entry[ENTRY_TYPE]) || start == 0 ||
        get_le32(entry + ENTRY_SECTOR_COUNT) == 0)
      continue;
    u64 first;
    if (add_u64(location, static_cast<u64>(start) * s->ss, &first) && first < s->disk->disk_size)
      s->ebrs.push_back({first, location});
  }
}

// Each partition found where an EBR the walk met names a logical partition
// keeps where that EBR lies (the nearest one, when several name it).
void mark_logicals(search_state *s) {
  for (partition_node *node = s->found; node != nullptr; node = node->next) {
    partition_rec *p = node->part;
    for (const auto &[first, ebr] : s->ebrs)
      if (first == p->part_offset && ebr > p->ebr_offset)
        p->ebr_offset = ebr;
  }
}

void walk(search_state *s, int show_progress) {
  disk_handle *disk = s->disk;
  u32 reported_cylinder = 0;
  u64 location = s->first_location;
  while (location < s->search_end) {
    chs_position chs;
    offset_to_chs(disk, location, &chs);
    if (show_progress && chs.cylinder != reported_cylinder && (s->heads > 1 || chs.cylinder % 32768 == 0)) {
      publish_progress(s, chs.cylinder);
      reported_cylinder = chs.cylinder;
    }
    const bool listed = take_through(s->visit_offsets, location);
    const bool start_test = passes_start_test(s, location, chs, listed);
    const bool md_candidate = take_through(s->md_offsets, location);
    int result = 0;
    bool moved = false;
    bool start_read = false;
    bool hit = false;
    const u64 probed = location;
    for (int stage = 0; stage <= LAST_STAGE && !moved; stage++) {
      if (stage == 6 && !start_test)
        break;
      s->scratch->part_offset = location;
      s->scratch->part_size = 0;
      const int outcome = run_stage(s, stage, location, chs, md_candidate, result);
      if (outcome == -2)
        continue;
      if (stage == 6 && outcome >= 0)
        start_read = true;
      result = outcome;
      if (result > 0) {
        hit = true;
        location = handle_hit(s, location, &moved);
      }
    }
    if (start_read && !hit)
      note_ebr(s, probed);
    if (result < 0 && location >= disk->real_size) {
      location = s->search_end;
      continue;
    }
    u64 next = next_probe_location(location);
    if (first_offset(s->visit_offsets) < next)
      next = first_offset(s->visit_offsets);
    if (first_offset(s->md_offsets) < next)
      next = first_offset(s->md_offsets);
    if (next <= location || next == ALL_ONES)
      next = sum_or_all_ones(location, s->ss);
    location = next;
  }
}

}  // namespace

partition_node *search_part(disk_handle *disk, const partition_node *known_parts, int verbose, int dump_ind,
                            int search_depth, int show_progress, int probe_1mib) {
  if (disk == nullptr || disk->scheme == nullptr)
    return nullptr;
  search_state s{};
  s.disk = disk;
  s.verbose = verbose;
  s.dump_ind = dump_ind;
  s.search_depth = search_depth;
  s.probe_1mib = probe_1mib;
  s.intel = disk->scheme == &scheme_i386;
  if (!set_geometry(&s)) {
    log_message(LVL_ERROR, "search_part: unusable disk geometry\n");
    return nullptr;
  }
  u64 cylinders_bytes;
  s.search_end = sum_or_all_ones(disk->disk_size / s.cylinder * s.cylinder, s.cylinder);
  if (disk->real_size > s.search_end)
    s.search_end = disk->real_size;
  s.disk_limit = mul_u64(disk->geom.cylinders, s.cylinder, &cylinders_bytes) ? cylinders_bytes : ALL_ONES;
  if (disk->disk_size > s.disk_limit)
    s.disk_limit = disk->disk_size;

  s.scratch = partition_new(disk->scheme);
  s.probe_buffer = static_cast<u8 *>(alloc_or_die(PROBE_BUFFER_SIZE));
  s.start_buffer = static_cast<u8 *>(alloc_or_die(PROBE_BUFFER_SIZE));
  s.visit_offsets = static_cast<offset_list *>(alloc_or_die(sizeof(offset_list)));
  s.md_offsets = static_cast<offset_list *>(alloc_or_die(sizeof(offset_list)));
  for (const partition_node *node = known_parts; node != nullptr; node = node->next)
    add_offset(s.visit_offsets, node->part->part_offset);

  screen_clear();
  log_message(LVL_INFO, "\nsearch_part()\n");
  log_message(LVL_INFO, "%s\n", disk->description(disk));
  choose_start(&s);
  build_probe_locations(disk, s.min_step, search_depth, probe_1mib);

  const u32 listed_read_ahead = cache_set_read_ahead(disk, SEARCH_READ_AHEAD);
  walk(&s, show_progress);
  if (search_depth >= 1)
    ntfs_primary_pass(&s);
  cache_set_read_ahead(disk, listed_read_ahead);
  drop_boot_copy_shadows(&s);
  mark_logicals(&s);
  report_unread(&s);
  free(s.scratch);
  if (s.beyond != nullptr) {
    report_beyond(&s);
    part_list_free(s.beyond);
  }
  free(s.probe_buffer);
  free(s.start_buffer);
  free(s.visit_offsets);
  free(s.md_offsets);
  return s.found;
}

partition_node *search_part_entry(disk_handle *disk, const partition_node *known_parts, int verbose, int dump_ind,
                                  int search_depth, int show_progress, int probe_1mib) {
  return search_part(disk, known_parts, verbose, dump_ind, search_depth, show_progress, probe_1mib);
}

u64 search_unread_sectors(disk_handle *disk) {
  if (disk == nullptr)
    return 0;
  return disk_known_unread_sectors(disk, 0, readable_end(disk));
}
