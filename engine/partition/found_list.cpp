// The found-partition list operations of the partition-recovery wizard.
#include "engine/partition/found_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/ext2_restore.h"
#include "engine/fs/recogniser.h"
#include "engine/partition/gpt.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"

namespace {

// One MiB in bytes, the alignment unit for MBR disks whose partitions all sit on MiB boundaries.
constexpr u64 MIB = 1048576;

// Both the start and the size must be whole MiBs. For example, offset 1048576 with size 524288000
// passes, while offset 32256 fails.
bool mib_aligned(const partition_rec *p) {
  return p->part_offset % MIB == 0 && p->part_size % MIB == 0;
}

// Unlinks and frees a node and its partition; returns the new head.
partition_node *remove_node(partition_node *list, partition_node *node) {
  // Removing the head makes its successor the new head, so callers must keep the returned list.
  // The node and its partition are freed, so loops save node->next before the call.
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    list = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  free(node->part);
  free(node);
  return list;
}

// Geometry arithmetic for rebuilding the extended partition. Every offset
// named here is the offset of a sector.
struct chs_frame {
  const disk_handle *disk;
  // Sector size in bytes.
  u64 ss;
  // Heads per cylinder.
  u64 heads;
  // Sectors per head.
  u64 sectors;

  // Sectors are numbered from 1, hence the -1. With 255 heads, 63 sectors and 512-byte sectors,
  // offset(0,1,1) is 32256 and offset(1,0,1) is 8225280.
  u64 offset(u64 cylinder, u64 head, u64 sector) const {
    return ((cylinder * heads + head) * sectors + sector - 1) * ss;
  }
  // Rounds down to the start of the sector holding the byte. For example, byte 1000 with 512-byte
  // sectors gives 512.
  u64 sector_of(u64 byte) const { return byte / ss * ss; }
  u64 cylinder(u64 byte) const { return offset_cylinder(disk, byte); }
  u64 head(u64 byte) const { return offset_head(disk, byte); }
  // Inclusive: the byte just before offset + size.
  u64 last_byte(const partition_rec *p) const { return p->part_offset + p->part_size - 1; }
  // The first sector of the cylinder that holds the byte.
  u64 cylinder_start(u64 byte) const { return offset(cylinder(byte), 0, 1); }
  // The first sector of the head that holds the byte.
  u64 head_start(u64 byte) const { return offset(cylinder(byte), head(byte), 1); }
};

// Generous start for the extended partition ahead of the first logical partition. With no
// partition before it, the start is cylinder 0, head 1, sector 1 unless the byte before the
// logical partition is still in cylinder 0, head 0 or 1. Otherwise the candidates, tried in order,
// are the next cylinder after the previous partition, the next head after it, and the byte right
// after it. Each candidate must lie before the first logical partition.
u64 wide_start(const chs_frame &g, const partition_rec *first, const partition_rec *prev) {
  if (first->part_offset == 0)
    return 0;
  const u64 before = first->part_offset - 1;
  if (prev == nullptr) {
    if (g.cylinder(before) != 0 || g.head(before) > 1)
      return g.offset(0, 1, 1);
    return g.sector_of(before);
  }
  const u64 prev_end = g.last_byte(prev) + 1;
  // For example, a previous partition ending at byte 8225279 gives 8225280, which is used when the
  // first logical partition starts later, say at 16450560.
  u64 start = g.offset(g.cylinder(prev_end - 1) + 1, 0, 1);
  if (start < first->part_offset)
    return start;
  u64 cylinder = g.cylinder(prev_end);
  u64 head = g.head(prev_end) + 1;
  // A head past the last one wraps to head 0 of the next cylinder.
  if (head >= g.heads) {
    head = 0;
    cylinder++;
  }
  start = g.offset(cylinder, head, 1);
  if (start < first->part_offset)
    return start;
  return prev_end;
}

// Generous end, as the offset of a sector. With nothing after it, the end is the last sector of
// the whole geometry, capped at the disk's last sector, or simply the disk's last sector when the
// geometry is zero. Otherwise it is the last sector before the cylinder, then before the head,
// that holds the next partition's start, provided that sector lies past the last logical
// partition's end. The fallback is the sector just before the next partition.
u64 wide_end(const chs_frame &g, const partition_rec *last, const partition_rec *next) {
  const disk_handle *disk = g.disk;
  if (next == nullptr) {
    const u64 whole = static_cast<u64>(disk->geom.cylinders) * g.heads * g.sectors;
    const u64 disk_last = disk->disk_size >= g.ss ? disk->disk_size - g.ss : 0;
    if (whole == 0)
      return disk_last;
    const u64 cylinder_last = (whole - 1) * g.ss;
    return cylinder_last < disk_last ? cylinder_last : disk_last;
  }
  const u64 last_byte = g.last_byte(last);
  const u64 cylinder_start = g.cylinder_start(next->part_offset);
  // The >= g.ss test keeps the subtraction from wrapping below 0.
  if (cylinder_start >= g.ss && cylinder_start - g.ss > last_byte)
    return cylinder_start - g.ss;
  if (next->part_offset >= 1) {
    // The last sector of the head before the head holding the byte before
    // the next partition.
    const u64 before = next->part_offset - 1;
    const u64 head_start = g.head_start(before);
    if (head_start >= g.ss && head_start - g.ss > last_byte)
      return head_start - g.ss;
  }
  return g.sector_of(next->part_offset - 1);
}

// Tight start: the head holding the byte before the first logical partition. For example, with 255
// heads and 63 sectors, a logical partition at 8257536 (C1/H1/S1) gives 8225280, which leaves head
// 0 for its record. If that head start overlaps the previous partition, the start falls back to
// the sector just before the logical partition.
u64 tight_start(const chs_frame &g, const partition_rec *first, const partition_rec *prev) {
  if (first->part_offset == 0)
    return 0;
  const u64 before = first->part_offset - 1;
  const u64 start = g.head_start(before);
  if (prev != nullptr && start <= g.last_byte(prev))
    return g.sector_of(before);
  return start;
}

// Tight end: the last sector of the cylinder holding the last logical partition's last byte, if
// that comes before the next partition. Otherwise it is the last sector of that byte's head, and
// failing that the sector holding the byte itself.
u64 tight_end(const chs_frame &g, const partition_rec *last, const partition_rec *next) {
  const u64 last_byte = g.last_byte(last);
  const u64 cylinder_last = g.offset(g.cylinder(last_byte) + 1, 0, 1) - g.ss;
  if (next == nullptr || cylinder_last < next->part_offset)
    return cylinder_last;
  // The head start plus sectors-1 sectors gives the last sector of that head.
  const u64 head_last = g.head_start(last_byte) + g.sectors * g.ss - g.ss;
  if (head_last < next->part_offset)
    return head_last;
  return g.sector_of(last_byte);
}

// Routes a partition to its file system's boot-sector routine, passing a null command string.
// Kinds without a routine are only logged with their size. write_part_list calls this for
// partitions whose boot_offset is nonzero.
void check_found_boot_sector(disk_handle *disk, partition_rec *partition) {
  char *no_commands = nullptr;
  switch (partition->upart_type) {
    case UP_FAT32:
      fat32_boot_sector(disk, partition, 0, 0, 0, &no_commands);
      break;
    case UP_HFS:
    case UP_HFSP:
    case UP_HFSX:
      HFS_HFSP_boot_sector(disk, partition, 0, &no_commands);
      break;
    case UP_NTFS:
      ntfs_boot_sector(disk, partition, 0, 0, &no_commands);
      break;
    default:
      log_message(LVL_WARNING, "Need to fix\n");
      log_partition_size(disk, partition);
      break;
  }
}

bool is_extended(u32 status) { return status == STATUS_EXT || status == STATUS_EXT_IN_EXT; }

// The places of the partitions of a list that carry data, sorted: extended
// partitions are containers, whose bounds are the writer's to choose.
std::vector<std::pair<u64, u64>> data_partitions(const partition_node *list) {
  // Pairs are (offset, size), sorted so that the order of the list does not matter. Duplicates are
  // kept and count toward equality.
  std::vector<std::pair<u64, u64>> places;
  for (; list != nullptr; list = list->next)
    if (list->part->status != STATUS_DELETED && !is_extended(list->part->status))
      places.emplace_back(list->part->part_offset, list->part->part_size);
  std::sort(places.begin(), places.end());
  return places;
}

// A partition of `table` with the place of `p` that carries data; null when
// none.
const partition_rec *same_place(const partition_node *table, const partition_rec *p) {
  // Returns the first match found in table order.
  for (; table != nullptr; table = table->next)
    if (table->part->part_offset == p->part_offset && table->part->part_size == p->part_size &&
        table->part->status != STATUS_DELETED && !is_extended(table->part->status))
      return table->part;
  return nullptr;
}

// Whether the disk's own table (read into *table, *whole as read_disk_table
// tells) holds exactly the partitions of the list that carry data (same
// places).
bool table_holds(disk_handle *disk, const partition_node *list, partition_node **table, bool *whole) {
  *table = read_disk_table(disk, whole);
  // The table is read, and must be freed by the caller, even when the answer is false.
  const std::vector<std::pair<u64, u64>> wanted = data_partitions(list);
  // An empty wanted set never matches, so a list of only extended or deleted entries is never
  // held. An extra data partition on the disk also breaks equality.
  return !wanted.empty() && data_partitions(*table) == wanted;
}

}  // namespace

// whole reports whether the table read back intact. For MBR it comes from the reader's state, for
// GPT only when the primary table is usable, and for other schemes whenever a table was read. A
// null or tableless disk returns null with whole false.
partition_node *read_disk_table(disk_handle *disk, bool *whole) {
  *whole = false;
  if (disk == nullptr || disk->scheme == nullptr || disk->scheme->read_table == nullptr)
    return nullptr;
  // Logging is muted for the read, and the saved mask is restored afterwards.
  const int mask = log_set_mask(0);
  partition_node *table;
  if (disk->scheme == &scheme_i386) {
    i386_table_read state;
    table = read_table_i386_state(disk, 0, &state);
    *whole = table != nullptr && state.whole;
  } else {
    table = disk->scheme->read_table(disk, 0);
    // A GPT whose primary header or entries are unusable is read from its
    // backup: the partitions are listed, but the table is damaged.
    *whole = table != nullptr && (disk->scheme != &scheme_gpt || gpt_primary_table_usable(disk));
  }
  log_set_mask(mask);
  return table;
}

// True only when the table read back whole, holds the same data-partition places, and gives each
// listed data partition the same status. Types are not compared.
bool disk_holds_part_list(disk_handle *disk, const partition_node *list) {
  if (disk == nullptr || list == nullptr)
    return false;
  partition_node *table = nullptr;
  bool whole = false;
  bool held = table_holds(disk, list, &table, &whole) && whole;
  for (const partition_node *node = list; held && node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    if (p->status == STATUS_DELETED || is_extended(p->status))
      continue;
    const partition_rec *on_disk = same_place(table, p);
    held = on_disk != nullptr && on_disk->status == p->status;
  }
  part_list_free(table);
  return held;
}

// Returns -1 for an empty list; otherwise it returns the head count that the list suggests for MBR
// and Sun disks, and 0 for other schemes. *mode is 2 unless an MBR list mixes aligned and
// unaligned partitions, which sets it to 0.
int align_found_partitions(disk_handle *disk, partition_node *list, int *mode) {
  if (list == nullptr) {
    console_printf("NO partitions found.\n");
    return -1;
  }
  *mode = 2;
  const scheme_desc *scheme = disk->scheme;
  const u64 ss = disk->sector_size;
  u64 cylinder = 0;
  // Cylinder size in bytes. An overflowing product becomes 0, which turns the rounding off
  // wherever the cylinder is the unit.
  if (!mul_u64(static_cast<u64>(disk->geom.heads_per_cylinder) * disk->geom.sectors_per_head, ss, &cylinder))
    cylinder = 0;
  int result = 0;
  if (scheme == &scheme_i386 || scheme == &scheme_sun) {
    const unsigned int heads = get_geometry_from_list_part(disk, list, 0);
    result = static_cast<int>(heads);
    if (heads != disk->geom.heads_per_cylinder)
      console_printf("Headers per cylinder may be wrong.\n");
  }
  u64 unit = ss;
  if (scheme == &scheme_i386) {
    unsigned int aligned = 0;
    unsigned int total = 0;
    // Every node is counted, extended and deleted ones included.
    for (const partition_node *node = list; node != nullptr; node = node->next, total++)
      aligned += mib_aligned(node->part) ? 1 : 0;
    // For example, with three partitions of which two are MiB-aligned, the unit stays one sector
    // and *mode becomes 0. With none aligned, the unit is the cylinder.
    if (aligned == total)
      unit = MIB;
    else if (aligned > 0)
      *mode = 0;
    else
      unit = cylinder;
  } else if (scheme == &scheme_mac) {
    unit = 4096;
  } else if (scheme == &scheme_sun) {
    unit = cylinder;
  }
  if (unit != 0) {
    for (partition_node *node = list; node != nullptr; node = node->next) {
      partition_rec *p = node->part;
      // The end is rounded up to the next unit boundary at or after the
      // partition's last byte, so a partition never loses its last bytes;
      // but never past the disk's end: where the boundary lies beyond it
      // (a disk that ends inside a cylinder), the volume keeps its own end.
      u64 end;
      u64 rounded;
      if (p->part_size == 0 || !add_u64(p->part_offset, p->part_size, &end) ||
          !add_u64(end, unit - 1, &rounded))
        continue;
      // For example, with a unit of 1 MiB, offset 1048576 and size 1000000 end at 2048576. That
      // rounds up to 2097152, so the size becomes 1048576. A size can only grow or stay the same.
      const u64 boundary = rounded / unit * unit;
      // A disk_size of 0 disables this cap.
      if (disk->disk_size != 0 && boundary > disk->disk_size)
        continue;
      p->part_size = boundary - p->part_offset;
    }
  }
  // When this returns nonzero, the scheme's own init_structure is skipped.
  if (scheme == &scheme_i386 && init_structure_unreadable_i386(disk, list) != 0) {
    // Sectors of the disk's table could not be read: the readable ones
    // told the statuses.
  } else if (scheme != nullptr && scheme->init_structure != nullptr) {
    scheme->init_structure(disk, list, 0);
  }
  // A disk whose own table holds exactly the partitions found gives them
  // its statuses (and, on an MBR disk, its types): written as listed, a
  // whole table stays as it is. An MBR whose chain breaks off after the
  // last of them (a link that cannot be followed) still tells which are
  // logical; a GPT read from its backup has no statuses to give.
  partition_node *table = nullptr;
  bool whole = false;
  // An MBR table that is not whole still gives its statuses and types. Other schemes need a whole
  // table.
  if (table_holds(disk, list, &table, &whole) && (whole || scheme == &scheme_i386)) {
    for (partition_node *node = list; node != nullptr; node = node->next) {
      const partition_rec *on_disk = same_place(table, node->part);
      if (on_disk == nullptr)
        continue;
      node->part->status = on_disk->status;
      if (scheme == &scheme_i386)
        node->part->mbr_type = on_disk->mbr_type;
    }
  }
  // The table is freed whether or not it held the list.
  part_list_free(table);
  return result;
}

// Returns the scheme's test_structure result. When that is 0 and the scheme writes tables, it
// returns 0 only if a dry-run write of a sorted copy succeeds, and 1 otherwise. The caller's list
// is never changed.
int test_part_list(const disk_handle *disk, const partition_node *list, table_write_report *report) {
  if (disk == nullptr || list == nullptr) {
    console_printf("From test_part_list: Invalid input pointers disk_car or list-part\n");
    return -1;
  }
  if (disk->scheme == nullptr || disk->scheme->test_structure == nullptr)
    return -1;
  const int structure = disk->scheme->test_structure(list);
  if (structure != 0 || !scheme_writes_table(disk->scheme))
    return structure;
  // A list offered as valid must be one the writer accepts: the same sort
  // the write runs, on copies, then the writer's own checks without writing.
  partition_node *copy = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *record = partition_new(node->part->scheme);
    partition_copy(record, node->part);
    int already;
    // A partition already present in the copy sets already, and its duplicate record is freed
    // rather than linked.
    copy = part_list_insert_sorted(copy, record, 1, &already);
    if (already)
      free(record);
  }
  // The dry run reads the disk's old table and writes nothing.
  disk_handle *readable = const_cast<disk_handle *>(disk);
  // This drops deleted entries and rebuilds the extended partition. A copy holding only deleted
  // entries comes back null.
  copy = sort_current_plist(readable, copy);
  int result = 1;
  if (copy == nullptr)
    console_printf("test_part_list: no partition to write\n");
  else
    result = disk->scheme->write_table(readable, copy, 1, 0, report) == 0 ? 0 : 1;
  part_list_free(copy);
  return result;
}

// Replaces every extended partition with one rebuilt around the logical partitions, keeping the
// order of the last extended partition removed. Each non-logical node counts as one table entry,
// and all the logical partitions together count as one. Four entries, or a nonzero wide, selects
// the generous bounds; otherwise the tight bounds are used. With no logical partition, the list is
// returned without any extended partition.
partition_node *rebuild_extended(const disk_handle *disk, partition_node *list, int wide) {
  u32 order = 0;
  for (partition_node *node = list; node != nullptr;) {
    partition_node *next = node->next;
    if (node->part->status == STATUS_EXT) {
      order = node->part->order;
      list = remove_node(list, node);
    }
    node = next;
  }
  unsigned int entries = 0;
  bool counted_logicals = false;
  partition_node *first = nullptr;
  partition_node *last = nullptr;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    if (node->part->status != STATUS_LOG) {
      entries++;
      continue;
    }
    if (!counted_logicals)
      entries++;
    counted_logicals = true;
    if (first == nullptr)
      first = node;
    last = node;
  }
  if (first == nullptr)
    return list;
  const chs_frame g{disk, disk->sector_size, disk->geom.heads_per_cylinder, disk->geom.sectors_per_head};
  // Zero geometry would make the offset arithmetic meaningless. The list is returned with its
  // extended partitions already removed and none added.
  if (g.ss == 0 || g.heads == 0 || g.sectors == 0)
    return list;
  // The list neighbours are used as the surrounding partitions, so the list is expected to be
  // sorted, as sort_current_plist leaves it.
  const partition_rec *prev = first->prev != nullptr ? first->prev->part : nullptr;
  const partition_rec *next = last->next != nullptr ? last->next->part : nullptr;
  u64 start;
  u64 end;
  if (entries == 4 || wide != 0) {
    start = wide_start(g, first->part, prev);
    end = wide_end(g, last->part, next);
  } else {
    start = tight_start(g, first->part, prev);
    end = tight_end(g, last->part, next);
  }
  // The extended partition encloses every logical one (the last in the
  // list need not end last) and stays on the disk.
  u64 logicals_end = 0;
  // The highest last sector among the logical partitions between first and last, skipping any of
  // size 0.
  for (const partition_node *node = first; node != last->next; node = node->next)
    if (node->part->status == STATUS_LOG && node->part->part_size != 0 &&
        g.sector_of(g.last_byte(node->part)) > logicals_end)
      logicals_end = g.sector_of(g.last_byte(node->part));
  if (end < logicals_end)
    end = logicals_end;
  // The offset of the disk's last whole sector. For example, disk_size 1000000 with 512-byte
  // sectors gives 999424.
  const u64 disk_last = disk->disk_size >= g.ss ? (disk->disk_size / g.ss - 1) * g.ss : 0;
  // The end is capped at the disk only when every logical partition fits on it.
  if (end > disk_last && logicals_end <= disk_last)
    end = disk_last;
  // No extended partition is added when the bounds cross.
  if (end < start)
    return list;
  partition_rec *extended = partition_new(disk->scheme);
  extended->status = STATUS_EXT;
  extended->order = order;
  // The type is chosen by whether the end's cylinder is below 1024.
  extended->mbr_type = g.cylinder(end) < 1024 ? 0x05 : 0x0F;
  extended->part_offset = start;
  // Spans from start through the whole end sector, so one sector is added to end.
  extended->part_size = end + g.ss - start;
  return part_list_insert_or_free(list, extended);
}

// Drops deleted entries, sorts, then builds a wide extended partition. If that one starts past
// offset 0, a second pass replaces it with tight bounds, unless four table entries force wide
// bounds again. One starting at 0 keeps the wide bounds. Null arguments print a message and return
// null.
partition_node *sort_current_plist(disk_handle *disk, partition_node *list) {
  if (disk == nullptr || list == nullptr) {
    console_printf("From sort_current_plist: Invalid input pointers disk_car or list-part\n");
    return nullptr;
  }
  for (partition_node *node = list; node != nullptr;) {
    partition_node *next = node->next;
    if (node->part->status == STATUS_DELETED)
      list = remove_node(list, node);
    node = next;
  }
  list = part_list_sort(list);
  list = rebuild_extended(disk, list, 1);
  bool has_extended = false;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->status == STATUS_EXT)
      has_extended = node->part->part_offset != 0;
  if (has_extended)
    list = rebuild_extended(disk, list, 0);
  if (disk->scheme != nullptr && disk->scheme->init_order != nullptr)
    list = disk->scheme->init_order(disk, list);
  return list;
}

// Returns -1 for null arguments and -2 for Mac, Sun and Xbox disks. It returns -4 when the scheme
// has no writer, -3 when the write fails, PART_LIST_KEPT when the disk already holds the list, and
// 0 after a write. The int argument is ignored.
int write_part_list(disk_handle *disk, partition_node *list, int, table_write_report *report) {
  if (disk == nullptr || list == nullptr) {
    console_printf("From write_part_list: Invalid input pointers disk_car or list_part\n");
    return -1;
  }
  const scheme_desc *scheme = disk->scheme;
  if (scheme == &scheme_mac || scheme == &scheme_sun || scheme == &scheme_xbox) {
    console_printf("mac、sun、xbox暂不支持写入。\n");
    return -2;
  }
  if (scheme == nullptr || scheme->write_table == nullptr)
    return -4;
  // A table the disk already holds as listed stays byte for byte: one
  // written anew could differ from it (where the EBRs lie, the C/H/S
  // fields, the types) and would change a table that holds everything.
  const bool kept = disk_holds_part_list(disk, list);
  if (kept) {
    console_printf("磁盘上的分区表已包含这些分区，没有写入。\n");
  } else {
    console_printf("正在写入分区表……\n");
    if (scheme->write_table(disk, list, 0, 0, report) != 0) {
      console_printf("写入失败！\n");
      return -3;
    }
  }
  // This runs in both the kept and the written cases, for every partition found through a backup
  // boot record.
  for (partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->boot_offset != 0)
      check_found_boot_sector(disk, node->part);
  if (kept)
    return PART_LIST_KEPT;
  console_printf("写入成功，重启后生效！\n");
  return 0;
}

// Restores boot sectors for FAT32, NTFS, exFAT and ext2/3/4 partitions found through a backup,
// skipping deleted and primary extended ones. For ext partitions the backup superblock's place is
// recorded before the restore. The return counts every attempt, and *failed counts those whose
// result was below 0. A null disk returns 0.
int restore_found_boot_sectors(disk_handle *disk, partition_node *list, boot_restore_item *items, int room,
                               int *failed) {
  int count = 0;
  int failures = 0;
  for (partition_node *node = list; disk != nullptr && node != nullptr; node = node->next) {
    partition_rec *p = node->part;
    const bool ext = p->upart_type == UP_EXT2 || p->upart_type == UP_EXT3 || p->upart_type == UP_EXT4;
    if (p->status == STATUS_DELETED || p->status == STATUS_EXT || p->boot_offset == 0 ||
        (p->upart_type != UP_FAT32 && p->upart_type != UP_NTFS && p->upart_type != UP_EXFAT && !ext))
      continue;
    u64 backup_block = 0;
    u32 block_size = 0;
    if (ext)
      ext2_backup_superblock(p, &backup_block, &block_size);
    const int result = restore_boot_sector(disk, p);
    if (result < 0)
      failures++;
    // Only the first room attempts are recorded. A return above room tells the caller that the
    // items were cut short.
    if (count < room && items != nullptr)
      items[count] = {p->part_offset, p->part_size, p->upart_type, result, backup_block, block_size};
    count++;
  }
  if (failed != nullptr)
    *failed = failures;
  return count;
}

// Does nothing unless the partition is bootable. Otherwise every other bootable partition in the
// list becomes a plain primary partition.
void keep_single_bootable(partition_node *list, const partition_rec *partition) {
  if (partition == nullptr || partition->status != STATUS_PRIM_BOOT)
    return;
  for (partition_node *node = list; node != nullptr; node = node->next)
    if (node->part != partition && node->part->status == STATUS_PRIM_BOOT)
      node->part->status = STATUS_PRIM;
}

// type_index counts from 1: index 1 uses items[0]. It returns the scheme's set_type result, or -1
// for bad arguments or a scheme without set_type.
int set_part_type(partition_rec *partition, const part_type_item *items, unsigned int item_count,
                  unsigned int type_index) {
  if (partition == nullptr || items == nullptr || type_index == 0 || type_index > item_count) {
    console_printf("From set_part_type:Invalid partition, part_name or zero type_index.\n");
    return -1;
  }
  if (partition->scheme == nullptr || partition->scheme->set_type == nullptr)
    return -1;
  return partition->scheme->set_type(partition, items[type_index - 1].code);
}

// Option 0 steps the status forward and option 1 steps it back. A partition of another scheme
// returns 1 unchanged, and a scheme without the step function returns 0 unchanged.
int cycle_part_status(const disk_handle *disk, partition_rec *partition, int option) {
  if (disk == nullptr || partition == nullptr)
    return -1;
  if (option != 0 && option != 1) {
    console_printf("Unknown option.\n");
    return -1;
  }
  if (partition->scheme != nullptr && partition->scheme != disk->scheme)
    return 1;
  if (disk->scheme == nullptr)
    return -1;
  void (*step)(const disk_handle *, partition_rec *) = option == 0 ? disk->scheme->status_next
                                                                   : disk->scheme->status_prev;
  if (step != nullptr)
    step(disk, partition);
  return 0;
}

// index counts from 1. Index 0, or an index past the end, returns -2 and leaves *item unwritten.
// For example, index 3 gives the third node's partition.
int get_list_item(partition_node *list, unsigned int index, partition_rec **item) {
  if (item == nullptr)
    return -1;
  partition_node *node = list;
  for (unsigned int i = 1; node != nullptr && i < index; i++)
    node = node->next;
  if (index == 0 || node == nullptr) {
    console_printf("Maximum index exceeded.\n");
    return -2;
  }
  *item = node->part;
  return 0;
}

// Tries every code below PART_TYPE_CODES on a copy, so the partition itself is unchanged. It
// keeps, in ascending code order, each code that set_type accepts and type_name names. items must
// have room for PART_TYPE_CODES entries. Entry i is what set_part_type selects with index i+1.
int get_available_types(const partition_rec *partition, part_type_item *items) {
  if (partition == nullptr || items == nullptr) {
    console_printf("From get_available_types:Invalid partiton or part name struct\n");
    return -1;
  }
  const scheme_desc *scheme = partition->scheme;
  if (scheme == nullptr || scheme->set_type == nullptr || scheme->type_name == nullptr)
    return 0;
  partition_rec copy;
  partition_copy(&copy, partition);
  int count = 0;
  for (u32 code = 0; code < PART_TYPE_CODES; code++) {
    if (scheme->set_type(&copy, code) != 0)
      continue;
    const char *name = scheme->type_name(&copy);
    if (name == nullptr)
      continue;
    items[count].code = code;
    items[count].name = name;
    count++;
  }
  return count;
}
