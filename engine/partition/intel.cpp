// The Intel scheme: reading the MBR and the extended chain into a partition
// list with the checks of entries against the disk geometry and of the
// table's rules, the file-system test per type byte, and the per-partition
// operations (types, statuses, numbering, structural test).
#include "engine/partition/intel.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/scheme.h"

// Looked up linearly by type_name_i386, so the first row with a matching byte wins. The row with a
// null name ends the search.
const mbr_type_row mbr_type_name[] = {
    {0x00, "No partition"},
    {0x01, "FAT12"},
    {0x02, "XENIX root"},
    {0x03, "XENIX /usr"},
    {0x04, "FAT16 <32M"},
    {0x05, "extended"},
    {0x06, "FAT16 >32M"},
    {0x07, "HPFS - NTFS"},
    {0x09, "AIX data"},
    {0x0A, "OS/2 Boot Manager"},
    {0x0B, "FAT32"},
    {0x0C, "FAT32 LBA"},
    {0x0E, "FAT16 LBA"},
    {0x0F, "extended LBA"},
    {0x10, "OPUS"},
    {0x11, "hid. FAT12"},
    {0x12, "Compaq Diagnostics"},
    {0x14, "hid. FAT16 <32M"},
    {0x16, "hid. FAT16 >32M"},
    {0x17, "hid. HPFS/NTFS"},
    {0x18, "AST swap"},
    {0x19, "Willowtech Photon"},
    {0x1B, "hid. FAT32"},
    {0x1C, "hid. FAT32 LBA"},
    {0x1E, "hid. FAT16 LBA"},
    {0x20, "Willowsoft OFS1"},
    {0x24, "NEC MS-DOS 3.x"},
    {0x27, "Windows RE(store)"},
    {0x38, "Theos"},
    {0x3C, "PMagic recovery"},
    {0x40, "VENIX 80286"},
    {0x41, "PPC PReP Boot"},
    {0x42, "W2K Dynamic/SFS"},
    {0x50, "OnTrack DM RO"},
    {0x51, "OnTrack DM RW-NOVEL"},
    {0x52, "CP/M-Microport V/386"},
    {0x53, "OnTrack DM WO ???"},
    {0x54, "OnTrack DM DDO"},
    {0x55, "EZ-Drive"},
    {0x56, "GoldenBow VFeature"},
    {0x61, "SpeedStor"},
    {0x63, "Unixware, HURD, SCO"},
    {0x64, "NetWare 286"},
    {0x65, "NetWare 3.11+"},
    {0x67, "Novell"},
    {0x68, "Novell"},
    {0x69, "Novell"},
    {0x70, "DiskSecure MB"},
    {0x75, "PC/IX"},
    {0x80, "Minix v1.1-1.4a"},
    {0x81, "Minix / old Linux"},
    {0x82, "Linux Swap"},
    {0x83, "Linux"},
    {0x85, "Linux extended"},
    {0x86, "NT FAT16 V/S set"},
    {0x87, "HPFS FT mirror-V/S set"},
    {0x8E, "Linux LVM"},
    {0x93, "Amoeba"},
    {0x94, "Amoeba bad block"},
    {0xA0, "NoteBIOS save2disk"},
    {0xA5, "FreeBSD"},
    {0xA6, "OpenBSD"},
    {0xA8, "Darwin UFS"},
    {0xA9, "NetBSD"},
    {0xAB, "Darwin boot"},
    {0xAF, "HFS"},
    {0xB7, "BSDI"},
    {0xB8, "BSDI swap"},
    {0xBC, "Acronis"},
    {0xBE, "Solaris boot"},
    {0xBF, "Solaris"},
    {0xC1, "secured FAT12"},
    {0xC4, "secured FAT16"},
    {0xC6, "sec. Huge-bad FAT16"},
    {0xC7, "Syrinx Boot-bad NTFS"},
    {0xD8, "CP/M-86"},
    {0xDB, "CP/M"},
    {0xDE, "Dell Utility"},
    {0xE1, "SpeedStor FAT12 ext"},
    {0xE3, "DOS RO"},
    {0xE4, "SpeedStor FAT16 ext"},
    {0xEB, "BeFS"},
    {0xEE, "EFI GPT"},
    {0xEF, "EFI (FAT-12/16/32)"},
    {0xF0, "Linux/PA-RISC boot"},
    {0xF1, "Storage Dimensions"},
    {0xF2, "DOS secondary"},
    {0xF4, "SpeedStor"},
    {0xFB, "VMFS"},
    {0xFD, "Linux RAID"},
    {0xFE, "LANstep"},
    {0xFF, "Xenix bad block"},
    {0, nullptr},
};

namespace {

// Logical partitions get orders 5 and up; the chain is read while the next
// order is at most this.
constexpr int LAST_LOGICAL_ORDER = 29;
// EBRs that hold only a link do not advance the order, so the walk needs a
// bound of its own.
constexpr int MAX_EBRS = 128;

// One decoded CHS triple of an entry; the cylinder has 10 bits, so it runs from 0 to 1023.
struct chs_field {
  u32 cylinder;
  u32 head;
  u32 sector;
};

// Bits 6–7 of the sector byte become cylinder bits 8–9. Example: sector byte 0xC1 and cylinder
// byte 0x05 give cylinder 0x300 | 5 = 773 and sector 1.
chs_field entry_start(const unsigned char *entry) {
  return {static_cast<u32>(((entry[ENTRY_START_SECTOR] << 2) & 0x300) | entry[ENTRY_START_CYLINDER]),
          entry[ENTRY_START_HEAD], static_cast<u32>(entry[ENTRY_START_SECTOR] & 0x3F)};
}

chs_field entry_end(const unsigned char *entry) {
  return {static_cast<u32>(((entry[ENTRY_END_SECTOR] << 2) & 0x300) | entry[ENTRY_END_CYLINDER]), entry[ENTRY_END_HEAD],
          static_cast<u32>(entry[ENTRY_END_SECTOR] & 0x3F)};
}

// Entry i of the four, with no bounds check; callers pass 0 to MBR_ENTRY_COUNT − 1.
const unsigned char *entry_at(const unsigned char *sector, int i) {
  return sector + MBR_ENTRIES_OFFSET + i * MBR_ENTRY_SIZE;
}

// Sector number of a CHS field under the disk's geometry, in 64 bits.
u64 chs_field_sector(const disk_handle *disk, const chs_field &chs) {
  // Sectors are 1-based, hence the −1. Example with 255 heads and 63 sectors: C=1 H=0 S=1 gives
  // (1·255 + 0)·63 + 0 = 16065.
  return (static_cast<u64>(chs.cylinder) * disk->geom.heads_per_cylinder + chs.head) * disk->geom.sectors_per_head +
         chs.sector - 1;
}

// Whether a CHS field disagrees with the byte offset it should address.
// Beyond cylinder 1023 the field can only hold 1023 or the cylinder modulo
// 1024.
bool chs_mismatch(const disk_handle *disk, const chs_field &field, u64 offset) {
  // The position the offset should have is computed first. Below cylinder 1024 the whole field
  // must address exactly that byte offset. Above it only the cylinder is compared: for a computed
  // cylinder of 1500 the field must hold 1023 or 476.
  chs_position computed;
  offset_to_chs(disk, offset, &computed);
  if (computed.cylinder < 1024)
    return chs_field_sector(disk, field) * disk->sector_size != offset;
  return field.cylinder != 1023 && field.cylinder != computed.cylinder % 1024;
}

// The byte is inclusive. With size 0 the result lies before the start, so callers that depend on
// it test the size first.
u64 last_byte(const partition_rec *partition) { return partition->part_offset + partition->part_size - 1; }

// Whether A ends at or beyond B's first byte.
bool reaches(const partition_rec *a, const partition_rec *b) {
  // A partition of size 0 never reaches another. read_table_i386_state applies this to
  // neighbouring list nodes.
  return a->part_size != 0 && last_byte(a) >= b->part_offset;
}

void show_partition(const disk_handle *disk, const partition_rec *partition) { screen_part_line(3, disk, partition); }

// An error_code of 0 prints nothing after the line.
void show_with_error(const disk_handle *disk, const partition_rec *partition) {
  show_partition(disk, partition);
  if (partition->error_code != 0)
    screen_printf("%s\n", errmsg_i386_entry2partition(partition->error_code));
}

// The file-system test per type byte.
const fs_check_row i386_checks[] = {
    {{0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E},
     {&fs_desc_fat},
     "Invalid FAT boot sector\n"},
    {{0x07, 0x17}, {&fs_desc_ntfs, &fs_desc_exfat}, "Invalid NTFS or EXFAT boot\n"},
    {{0x82}, {&fs_desc_swap}, nullptr},
    {{0x83}, {&fs_desc_linux}, "No ext2, JFS, Reiser, cramfs or XFS marker\n"},
    {{0x8E}, {&fs_desc_lvm, &fs_desc_lvm2}, "No LVM or LVM2 structure\n"},
    {{0xA5}, {&fs_desc_freebsd}, "Invalid BSD disklabel\n"},
    {{0xA6}, {&fs_desc_openbsd}, nullptr},
    {{0xA9}, {&fs_desc_freebsd}, nullptr},
    {{0xAF}, {&fs_desc_hfs, &fs_desc_hfsp}, "No HFS or HFS+ structure\n"},
    {{0xBF}, {&fs_desc_sun_label}, nullptr},
    {{0xEB}, {&fs_desc_befs}, nullptr},
    {{0xFD}, {&fs_desc_md}, "Invalid RAID superblock\n"},
    {{0x05, 0x0F, 0x65, 0x85}, {}, nullptr},
};

// Tells check_part_by_type which row to use for a type byte. The last row lists the extended types
// with no descriptor and no message.
const fs_check_plan i386_check_plan = {"check_part_i386", i386_checks, std::size(i386_checks), LVL_WARNING};

// Overlap of two partitions with a size.
bool overlap(const partition_rec *a, const partition_rec *b) {
  // Ranges are inclusive: A at 0 with size 1024 ends at 1023, so B starting at 1023 overlaps it
  // and B starting at 1024 does not.
  if (a->part_size == 0 || b->part_size == 0)
    return false;
  return a->part_offset <= last_byte(b) && b->part_offset <= last_byte(a);
}

}  // namespace

// Codes come from i386_entry_to_partition's error_code. Code 0 and unknown codes both give an
// empty string; an unknown code is also logged as critical.
const char *errmsg_i386_entry2partition(unsigned int code) {
  switch (code) {
    case 0:
      return "";
    case 1:
      return "\nWarning: Bad starting sector (CHS and LBA don't match)";
    case 2:
      return "\nWarning: Bad ending sector (CHS and LBA don't match)";
    case 3:
      return "\nWarning: Bad starting head (CHS and LBA don't match)";
    case 4:
      return "\nWarning: Bad ending head (CHS and LBA don't match)";
    case 5:
      return "\nPartition end < start !";
    case 6:
      return "\nBad relative sector.";
    case 7:
      return "\nWarning: Bad starting cylinder (CHS and LBA don't match)";
    case 8:
      return "\nWarning: Bad ending cylinder (CHS and LBA don't match)";
    case 9:
      return "\nBad sector count.";
    default:
      log_message(LVL_CRITICAL, "errmsg_i386_entry2partition: unhandled error\n");
      return "";
  }
}

// The three type bytes the whole scheme treats as extended, that is, as links in an EBR chain.
int is_extended_type(unsigned int type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Returns at once unless a log file is open and info logging is on. The zeroed scratch record
// gives type_name_i386 nothing but the type byte. Types not in the table print as hex.
void log_i386_entry(const unsigned char *entry) {
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return;
  partition_rec scratch;
  memset(&scratch, 0, sizeof(scratch));
  scratch.mbr_type = entry[ENTRY_TYPE];
  const char *name = type_name_i386(&scratch);
  if (name != nullptr)
    log_message(LVL_INFO, " %-20s ", name);
  else
    log_message(LVL_INFO, " Sys=%02X               ", entry[ENTRY_TYPE]);
  const chs_field start = entry_start(entry);
  const chs_field end = entry_end(entry);
  log_message(LVL_INFO, "%4u %3u %2u %4u %3u %2u %10lu %10lu\n", start.cylinder, start.head, start.sector, end.cylinder,
              end.head, end.sector, static_cast<unsigned long>(get_le32(entry + ENTRY_START_LBA)),
              static_cast<unsigned long>(get_le32(entry + ENTRY_SECTOR_COUNT)));
}

// The start is the entry's LBA times the sector size, plus `base`. The base is 0 for MBR entries,
// the extended partition's start for links, and the current EBR for logical entries. Example: EBR
// at 1,048,576 with start LBA 63 and 512-byte sectors gives 1,080,832. Always returns 0; problems
// go to error_code.
int i386_entry_to_partition(disk_handle *disk, u64 base, partition_rec *partition, const unsigned char *entry,
                            int status, int order, int verbose) {
  partition_reset(partition, &scheme_i386);
  const u32 ss = disk->sector_size;
  partition->mbr_type = entry[ENTRY_TYPE];
  partition->part_offset = static_cast<u64>(get_le32(entry + ENTRY_START_LBA)) * ss + base;
  partition->order = static_cast<u32>(order);
  partition->part_size = static_cast<u64>(get_le32(entry + ENTRY_SECTOR_COUNT)) * ss;

  const chs_field start = entry_start(entry);
  const chs_field end = entry_end(entry);
  // Byte offset of the partition's last sector. With size 0 it lies before the start.
  const u64 last_sector = partition->part_offset + partition->part_size - ss;

  // A primary entry of an extended type becomes STATUS_EXT. Any nonzero boot byte makes a primary
  // bootable, while follow_chain counts only 0x80.
  if (status == STATUS_PRIM) {
    if (is_extended_type(partition->mbr_type)) {
      partition->status = STATUS_EXT;
      partition->upart_type = UP_EXTENDED;
    } else if (entry[ENTRY_BOOT_FLAG] != 0) {
      partition->status = STATUS_PRIM_BOOT;
    } else {
      partition->status = STATUS_PRIM;
    }
  } else {
    partition->status = static_cast<u32>(status);
  }

  const chs_geometry &geom = disk->geom;
  // Only the first failing check sets the code. Range checks come before chs_mismatch, so
  // chs_field_sector never sees sector 0. A sectors_per_head of 0 fails code 1 for every entry.
  u32 code = 0;
  if (start.sector == 0 || start.sector > geom.sectors_per_head)
    code = 1;
  else if (end.sector == 0 || end.sector > geom.sectors_per_head)
    code = 2;
  else if (start.head >= geom.heads_per_cylinder)
    code = 3;
  else if (start.cylinder >= geom.cylinders)
    code = 7;
  else if (end.head >= geom.heads_per_cylinder)
    code = 4;
  else if (end.cylinder >= geom.cylinders)
    code = 8;
  else if (chs_mismatch(disk, start, partition->part_offset)) {
    // A mismatched start reports "Bad relative sector" and a mismatched end "Bad sector count";
    // the start is checked first.
    code = 6;
    log_message(LVL_ERROR, "BAD_RS LBA=%lu %lu\n", static_cast<unsigned long>(partition->part_offset / ss),
                static_cast<unsigned long>(chs_field_sector(disk, start)));
  } else if (chs_mismatch(disk, end, last_sector)) {
    code = 9;
  }
  partition->error_code = code;

  // partition_reset set the scheme to scheme_i386, so this runs check_part_i386 for every entry,
  // extended ones included.
  if (partition->scheme->check_part != nullptr)
    partition->scheme->check_part(disk, verbose, partition);
  return 0;
}

// Returns 1 only when the end mark is missing; otherwise 0, even when no geometry is found. `geom`
// is only ever raised, to one past the largest end cylinder and head and to the largest end sector
// over non-empty entries, so the caller's starting values count. Only 32 sectors, or 63 sectors
// with one of the listed head counts, are kept; example: end head 254, sector 63 gives 255 heads
// and 63 sectors, which is accepted. Any other result zeroes all three.
int get_geometry_from_i386mbr(const unsigned char *sector, int, chs_geometry *geom) {
  if (!has_end_mark(sector))
    return 1;
  for (int i = 0; i < MBR_ENTRY_COUNT; i++) {
    const unsigned char *entry = entry_at(sector, i);
    if (entry[ENTRY_TYPE] == 0)
      continue;
    const chs_field end = entry_end(entry);
    if (end.cylinder + 1 > geom->cylinders)
      geom->cylinders = end.cylinder + 1;
    if (end.head + 1 > geom->heads_per_cylinder)
      geom->heads_per_cylinder = end.head + 1;
    if (end.sector > geom->sectors_per_head)
      geom->sectors_per_head = end.sector;
  }
  const u32 heads = geom->heads_per_cylinder;
  const u32 sectors = geom->sectors_per_head;
  if (sectors == 32 ||
      (sectors == 63 && (heads == 16 || heads == 32 || heads == 64 || heads == 128 || heads == 240 || heads == 255))) {
    log_message(LVL_INFO, "Geometry from i386 MBR: head=%u sector=%u\n", heads, sectors);
    return 0;
  }
  if (sectors != 0)
    log_message(LVL_WARNING, "Geometry from i386 MBR: head=%u sector=%u\n", heads, sectors);
  geom->cylinders = 0;
  geom->heads_per_cylinder = 0;
  geom->sectors_per_head = 0;
  return 0;
}

// Only prints warnings. It sees MBR entries alone, since read_table_i386_state calls it before the
// chain is walked. Statuses other than bootable, primary and extended are logged as critical.
void test_MBR_data(const partition_node *list) {
  unsigned fat_primaries = 0, extended = 0, bootable = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    switch (partition->status) {
      case STATUS_PRIM_BOOT:
        bootable++;
        [[fallthrough]];
      case STATUS_PRIM:
        if (partition->mbr_type == 0x01 || partition->mbr_type == 0x04 || partition->mbr_type == 0x06)
          fat_primaries++;
        break;
      case STATUS_EXT:
        extended++;
        break;
      default:
        log_message(LVL_CRITICAL, "test_MBR_data: severe error\n");
        break;
    }
  }
  if (fat_primaries > 1)
    screen_printf("Partition Table contains two or more Primary DOS FAT partitions\n");
  if (extended > 1)
    screen_printf("Partition Table may contain only one Extended partition\n");
  if (bootable == 0)
    screen_printf("No partition is bootable\n");
  else if (bootable > 1)
    screen_printf("Only one partition must be bootable\n");
}

namespace {

// Whether a link leads to an EBR the walk can read as what it says: strictly
// inside the extended partition, its sector on the disk, and not an EBR the
// walk has read already (a loop).
bool link_can_be_followed(const disk_handle *disk, const partition_rec *extended, const partition_rec *link,
                          const u64 *visited, int visited_count) {
  // Strictly inside: the extended partition's own first sector holds the first EBR, so a link must
  // start past it and end within it. The 512 bytes read next must fit on the disk.
  if (link->part_offset <= extended->part_offset || last_byte(link) > last_byte(extended))
    return false;
  if (link->part_offset >= disk->disk_size || disk->disk_size - link->part_offset < 512)
    return false;
  // `visited` holds every EBR read so far, the current one included, so a link back to any of them
  // is refused.
  for (int i = 0; i < visited_count; i++)
    if (visited[i] == link->part_offset)
      return false;
  return true;
}

// Whether `offset` is the first sector of a logical partition: one the walk
// listed, or one of `own_count` the EBR being read names.
bool starts_a_logical(const partition_node *list, u64 offset, const u64 *own_starts, unsigned own_count) {
  // Checks the current EBR's own starts first, then the logical partitions already listed.
  for (unsigned i = 0; i < own_count; i++)
    if (own_starts[i] == offset)
      return true;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->status == STATUS_LOG && node->part->part_offset == offset)
      return true;
  return false;
}

// The walk of test_logical; `state` (may be null) learns how it ended.
partition_node *follow_chain(disk_handle *disk, partition_node *list, int verbose, i386_table_read *state) {
  // If the list holds several extended partitions, the last one is walked.
  const partition_rec *extended = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->status == STATUS_EXT)
      extended = node->part;
  if (extended == nullptr)
    return list;
  u64 ebr_offset = extended->part_offset;
  int next_order = 5;
  unsigned char sector[512];
  u64 visited[MAX_EBRS];
  // Whether the walk ended where the chain says it ends: at an EBR without
  // a link, every sector on the way read and marked as a table, no link on
  // the way one that cannot be followed.
  bool ended = false;
  bool bad_link = false;
  // At most MAX_EBRS sectors are read. visited[ebrs] is set before the read, so the count ebrs + 1
  // passed below includes the current EBR.
  for (int ebrs = 0; ebrs < MAX_EBRS; ebrs++) {
    visited[ebrs] = ebr_offset;
    const read_status read = disk_read_at(disk, sector, sizeof(sector), ebr_offset);
    // Only read_status::error marks the EBR unreadable; any other failing status just ends the
    // walk. Both leave `ended` false.
    if (read != read_status::ok) {
      if (read == read_status::error && state != nullptr)
        state->ebr_unreadable = true;
      break;
    }
    if (!has_end_mark(sector)) {
      screen_printf("\ntest_logical: \nPartition sector doesn't have the endmark 0xAA55\n");
      break;
    }
    // These counts only drive the warnings below. The boot byte is counted even in empty entries,
    // since it is tested before the type.
    unsigned bootable = 0, links = 0, multiboot = 0, hidden = 0, partitions = 0;
    // The first sectors of the logical partitions this EBR names: a link
    // to one of them leads to a boot sector, not to an EBR.
    u64 own_starts[MBR_ENTRY_COUNT];
    unsigned own_count = 0;
    for (int i = 0; i < MBR_ENTRY_COUNT; i++) {
      const unsigned char *entry = entry_at(sector, i);
      const unsigned type = entry[ENTRY_TYPE];
      if (entry[ENTRY_BOOT_FLAG] == 0x80)
        bootable++;
      if (type == 0)
        continue;
      if (is_extended_type(type))
        links++;
      else if (type == 0x0A)
        multiboot++;
      else if (type == 0x14 || type == 0x16 || type == 0x17)
        hidden++;
      else
        partitions++;
      // Uses the current EBR as base, the same base the logical entries get below, so the values
      // compare with their offsets.
      if (!is_extended_type(type))
        own_starts[own_count++] = ebr_offset + static_cast<u64>(get_le32(entry + ENTRY_START_LBA)) * disk->sector_size;
    }
    if (hidden > 0)
      screen_printf("Partition must not be hidden\n");
    if (multiboot > 0)
      screen_printf("Multiboot must be a primary partition, not a logical\n");
    if (links > 1)
      screen_printf("A logical partition must not have more than one link to another logical partition\n");
    if (partitions > 1)
      screen_printf("A logical partition must contain only one partition\n");
    if (bootable > 0)
      screen_printf("Logical partition must not be bootable\n");

    bool linked = false;
    u64 next_ebr = 0;
    for (int i = 0; i < MBR_ENTRY_COUNT; i++) {
      const unsigned char *entry = entry_at(sector, i);
      if (entry[ENTRY_TYPE] == 0)
        continue;
      partition_rec *partition = partition_new(&scheme_i386);
      partition->order = static_cast<u32>(next_order);
      if (verbose > 1)
        log_i386_entry(entry);
      if (is_extended_type(entry[ENTRY_TYPE])) {
        // A link's start is relative to the extended partition, not to the current EBR.
        i386_entry_to_partition(disk, extended->part_offset, partition, entry, STATUS_EXT_IN_EXT, next_order, verbose);
        show_with_error(disk, partition);
        // These checks only print; whether the link is followed is decided below.
        if (partition->part_offset <= extended->part_offset || last_byte(partition) > last_byte(extended)) {
          screen_printf("Must be in extended partition\n");
          show_partition(disk, extended);
          show_partition(disk, partition);
        } else {
          for (const partition_node *node = list; node != nullptr; node = node->next) {
            if (node->part->status == STATUS_EXT_IN_EXT && overlap(node->part, partition)) {
              screen_printf("Logical partition must be in its own extended partition\n");
              show_partition(disk, node->part);
              show_partition(disk, partition);
            }
          }
        }
        // A link outside the extended partition or the disk, back to an EBR
        // already read (a start that wrapped past 2^32 sectors, a loop), or
        // to the first sector of a logical partition cannot be what it
        // says: it is not followed and makes no row. A link of the same EBR
        // that can be followed still leads on.
        if (!link_can_be_followed(disk, extended, partition, visited, ebrs + 1) ||
            starts_a_logical(list, partition->part_offset, own_starts, own_count)) {
          bad_link = true;
          free(partition);
          continue;
        }
        linked = true;
        next_ebr = partition->part_offset;
      } else {
        // Only logical entries advance next_order; links never do.
        i386_entry_to_partition(disk, ebr_offset, partition, entry, STATUS_LOG, next_order, verbose);
        next_order++;
        if (verbose > 1)
          log_i386_entry(entry);
        show_with_error(disk, partition);
        if (partition->part_offset <= extended->part_offset || last_byte(partition) > last_byte(extended)) {
          screen_printf("Space conflict between the following two partitions\n");
          show_partition(disk, extended);
          show_partition(disk, partition);
        }
        // A start at or past the disk's end (a relative start that wrapped
        // past 2^32 sectors) is no partition the disk holds.
        if (partition->part_offset >= disk->disk_size) {
          free(partition);
          continue;
        }
      }
      // Both followed links (as STATUS_EXT_IN_EXT) and logical partitions go into the list.
      list = part_list_insert_or_free(list, partition);
    }
    // No link to follow ends the chain. `bad_link` is never reset, so the end counts as clean only
    // if no link in the whole walk was refused.
    if (!linked) {
      ended = !bad_link;
      break;
    }
    // The walk stops after 25 logical partitions, orders 5 to 29, and then leaves `ended` false.
    if (next_order > LAST_LOGICAL_ORDER)
      break;
    // When one EBR holds several followable links, the last one in slot order is taken.
    ebr_offset = next_ebr;
  }
  // With no extended partition the walk returns before this line, so `whole` keeps the caller's
  // value.
  if (state != nullptr && !ended)
    state->whole = false;
  return list;
}

}  // namespace

// The same walk with no state to report how it ended.
partition_node *test_logical(disk_handle *disk, partition_node *list, int verbose) {
  return follow_chain(disk, list, verbose, nullptr);
}

partition_node *read_table_i386(disk_handle *disk, int verbose) {
  i386_table_read state;
  return read_table_i386_state(disk, verbose, &state);
}

// The state is reset first, so every field reflects this read only.
partition_node *read_table_i386_state(disk_handle *disk, int verbose, i386_table_read *state) {
  *state = i386_table_read();
  screen_clear();
  const u32 ss = disk->sector_size;
  // The table lies in the first 512 bytes whatever the sector size.
  unsigned char *sector = static_cast<unsigned char *>(alloc_or_die(ss > 512 ? ss : 512));
  const read_status read = disk_read_at(disk, sector, ss, 0);
  if (read != read_status::ok) {
    state->mbr_unreadable = read == read_status::error;
    screen_printf("\nPartition: Read error\n");
    free(sector);
    return nullptr;
  }
  // The geometry found is thrown away; here the call serves only to test the end mark.
  chs_geometry scratch = {0, 0, 0, 0};
  if (get_geometry_from_i386mbr(sector, verbose, &scratch) == 1) {
    screen_printf("\nPartition sector doesn't have the endmark 0xAA55\n");
    free(sector);
    return nullptr;
  }
  partition_node *list = nullptr;
  for (int i = 0; i < MBR_ENTRY_COUNT; i++) {
    const unsigned char *entry = entry_at(sector, i);
    if (entry[ENTRY_TYPE] == 0)
      continue;
    partition_rec *partition = partition_new(&scheme_i386);
    // Order is the slot number, 1 to 4, so empty slots leave gaps.
    i386_entry_to_partition(disk, 0, partition, entry, is_extended_type(entry[ENTRY_TYPE]) ? STATUS_EXT : STATUS_PRIM,
                            i + 1, verbose);
    if (verbose > 1)
      log_i386_entry(entry);
    show_with_error(disk, partition);
    list = part_list_insert_or_free(list, partition);
  }
  free(sector);
  test_MBR_data(list);
  // Only neighbouring nodes are compared.
  for (const partition_node *node = list; node != nullptr && node->next != nullptr; node = node->next) {
    if (reaches(node->part, node->next->part)) {
      screen_printf("Space conflict between the following two partitions\n");
      show_partition(disk, node->part);
      show_partition(disk, node->next->part);
    }
  }
  // `whole` is true only when the MBR listed something; follow_chain may then clear it.
  state->whole = list != nullptr;
  return follow_chain(disk, list, verbose, state);
}

int check_part_i386(disk_handle *disk, int verbose, partition_rec *partition) {
  return check_part_by_type(disk, verbose, partition, partition->mbr_type, i386_check_plan);
}

// Returns 0 when the partition starts on head 0, or at cylinder 0, head 1, sector 1; otherwise 1.
int can_be_logical(const disk_handle *disk, const partition_rec *partition) {
  chs_position start;
  offset_to_chs(disk, partition->part_offset, &start);
  if (start.head == 0 || (start.cylinder == 0 && start.head == 1 && start.sector == 1))
    return 0;
  return 1;
}

// Cycles deleted → primary → bootable → logical (when can_be_logical allows, else deleted) →
// deleted. The extended statuses move to the status value one above.
void status_next_i386(const disk_handle *disk, partition_rec *partition) {
  switch (partition->status) {
    case STATUS_DELETED:
      partition->status = STATUS_PRIM;
      break;
    case STATUS_PRIM:
      partition->status = STATUS_PRIM_BOOT;
      break;
    case STATUS_PRIM_BOOT:
      partition->status = can_be_logical(disk, partition) ? STATUS_LOG : STATUS_DELETED;
      break;
    case STATUS_LOG:
      partition->status = STATUS_DELETED;
      break;
    case STATUS_EXT:
    case STATUS_EXT_IN_EXT:
      partition->status++;
      break;
    default:
      break;
  }
}

// The reverse walk: deleted goes to logical (or bootable), and STATUS_EXT_IN_EXT goes back to
// STATUS_EXT.
void status_prev_i386(const disk_handle *disk, partition_rec *partition) {
  switch (partition->status) {
    case STATUS_DELETED:
      partition->status = can_be_logical(disk, partition) ? STATUS_LOG : STATUS_PRIM_BOOT;
      break;
    case STATUS_PRIM:
      partition->status = STATUS_DELETED;
      break;
    case STATUS_PRIM_BOOT:
      partition->status = STATUS_PRIM;
      break;
    case STATUS_LOG:
      partition->status = STATUS_PRIM_BOOT;
      break;
    case STATUS_EXT:
      partition->status = can_be_logical(disk, partition) ? STATUS_LOG : STATUS_PRIM_BOOT;
      break;
    case STATUS_EXT_IN_EXT:
      partition->status = STATUS_EXT;
      break;
    default:
      break;
  }
}

// Returns 1 when the list cannot be written. Consecutive logical partitions form one run, and a
// deleted partition does not break a run. Example: P L L P L gives two runs and is refused. Each
// run needs an MBR slot, so four primaries plus any logical partition exceed four.
int test_structure_i386(const partition_node *list) {
  unsigned primaries = 0, runs = 0;
  bool bootable_seen = false, in_run = false;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    // The writer makes the one extended entry itself, around the logical
    // partitions. A primary or logical partition of an extended type (an
    // extended partition of a written list given another status) would be
    // written as a second extended entry, whose old EBR chain then reads
    // back in place of what the list holds.
    const bool entry = partition->status == STATUS_PRIM || partition->status == STATUS_PRIM_BOOT ||
                       partition->status == STATUS_LOG;
    if (entry && is_extended_type(partition->mbr_type))
      return 1;
    switch (partition->status) {
      case STATUS_PRIM:
        primaries++;
        in_run = false;
        break;
      case STATUS_PRIM_BOOT:
        if (bootable_seen)
          return 1;
        bootable_seen = true;
        primaries++;
        in_run = false;
        break;
      case STATUS_LOG:
        if (!in_run) {
          in_run = true;
          runs++;
        }
        break;
      case STATUS_DELETED:
        break;
      default:
        log_message(LVL_CRITICAL, "test_structure_i386: severe error\n");
        break;
    }
  }
  if (runs > 1 || primaries + runs > 4)
    return 1;
  // An extended entry (as a written list holds it) encloses the logical
  // partitions by design: it is measured only against the primary ones, the
  // rest against each other.
  partition_node *undeleted = part_list_copy_undeleted(list);
  // Extended nodes are unlinked from the copy once they pass the test against the primaries,
  // fixing prev and next, so part_list_overlaps compares only the rest.
  for (partition_node *node = undeleted; node != nullptr;) {
    partition_node *next = node->next;
    const partition_rec *extended = node->part;
    if (extended->status == STATUS_EXT || extended->status == STATUS_EXT_IN_EXT) {
      for (const partition_node *other = undeleted; other != nullptr; other = other->next) {
        const partition_rec *p = other->part;
        // The same inclusive range test as overlap(), limited to primaries.
        if ((p->status == STATUS_PRIM || p->status == STATUS_PRIM_BOOT) && p->part_size != 0 &&
            extended->part_size != 0 && p->part_offset <= extended->part_offset + extended->part_size - 1 &&
            extended->part_offset <= p->part_offset + p->part_size - 1) {
          part_list_free_nodes(undeleted);
          return 1;
        }
      }
      if (node->prev != nullptr)
        node->prev->next = next;
      else
        undeleted = next;
      if (next != nullptr)
        next->prev = node->prev;
      free(node);
    }
    node = next;
  }
  const int overlaps = part_list_overlaps(undeleted);
  part_list_free_nodes(undeleted);
  return overlaps;
}

unsigned int get_type_i386(const partition_rec *partition) { return partition->mbr_type; }

// Rejects 0, values beyond a byte, and extended types, which only the writer creates. Returns 0 on
// success.
int set_type_i386(partition_rec *partition, unsigned int code) {
  if (code == 0 || code >= 256 || is_extended_type(code))
    return 1;
  partition->mbr_type = code;
  return 0;
}

const char *type_name_i386(const partition_rec *partition) {
  for (const mbr_type_row *row = mbr_type_name; row->name != nullptr; row++)
    if (row->type == partition->mbr_type)
      return row->name;
  return nullptr;
}

// Every byte other than 0 and 255 counts as known, even when mbr_type_name has no row for it.
int type_is_known_i386(const partition_rec *partition) {
  return partition->mbr_type != 0 && partition->mbr_type != 255;
}

// Primaries and extended entries share the numbers from 1 up, logical ones from 5 up, both in list
// order. Example: P E L L gives 1, 2, 5, 6.
partition_node *init_part_order_i386(const disk_handle *, partition_node *list) {
  u32 primary_order = 1;
  u32 logical_order = 5;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *partition = node->part;
    switch (partition->status) {
      case STATUS_PRIM:
      case STATUS_PRIM_BOOT:
      case STATUS_EXT:
        partition->order = primary_order++;
        break;
      case STATUS_LOG:
        partition->order = logical_order++;
        break;
      default:
        log_message(LVL_CRITICAL, "init_part_order_i386: severe error\n");
        break;
    }
  }
  return list;
}

// `buffer` is read as an EBR: entry 0 unless it is a link, then entry 1. Only the listed FAT and
// NTFS types are taken. The partition's current offset serves as the base and must be nonzero. On
// success the result is deleted, with order 255.
int recover_i386_logical(disk_handle *disk, const unsigned char *buffer, partition_rec *partition) {
  if (partition->scheme != &scheme_i386)
    return 1;
  const unsigned char *entry =
      is_extended_type(entry_at(buffer, 0)[ENTRY_TYPE]) ? entry_at(buffer, 1) : entry_at(buffer, 0);
  switch (entry[ENTRY_TYPE]) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      break;
    default:
      return 1;
  }
  if (partition->part_offset == 0)
    return 1;
  i386_entry_to_partition(disk, partition->part_offset, partition, entry, STATUS_DELETED, 0, 0);
  partition->order = 255;
  return 0;
}

// writes_table is 1, and every per-partition hook is set.
const scheme_desc scheme_i386 = {
    .name = "Intel",
    .option_name = "partition_i386",
    .help_text = "*=Primary bootable  P=Primary  L=Logical  E=Extended  D=Deleted",
    .read_table = read_table_i386,
    .write_table = write_table_i386,
    .init_order = init_part_order_i386,
    .geometry_from_boot = get_geometry_from_i386mbr,
    .check_part = check_part_i386,
    .write_boot_code = write_boot_code_i386,
    .status_prev = status_prev_i386,
    .status_next = status_next_i386,
    .test_structure = test_structure_i386,
    .get_type = get_type_i386,
    .set_type = set_type_i386,
    .init_structure = init_structure_i386,
    .erase_table = erase_table_i386,
    .type_name = type_name_i386,
    .type_is_known = type_is_known_i386,
    .writes_table = 1,
};
