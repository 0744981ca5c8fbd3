// The Sun disk-label scheme: eight slices described in the first sector,
// big-endian, with starts counted in cylinders of the label's own geometry.
#include "engine/partition/sun.h"

#include <cstdlib>
#include <iterator>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/scheme.h"

// Tag names, scanned in order by type_name_sun until the row with a null name, so that row must
// stay last. A tag missing here, such as 0x0B, gives a null name.
const sun_type_row sun_type_name[] = {
    {0x00, "Empty"},        {0x01, "Boot"},          {0x02, "SunOS root"},
    {0x03, "SunOS swap"},   {0x04, "SunOS usr"},     {0x05, "Whole disk"},
    {0x06, "SunOS stand"},  {0x07, "SunOS var"},     {0x08, "SunOS home"},
    {0x09, "SunOS alt."},   {0x0A, "SunOS cachefs"}, {0x82, "Linux swap"},
    {0x83, "Linux native"}, {0x8E, "Linux LVM"},     {0xFD, "Linux raid autodetect"},
    {0, nullptr},
};

namespace {

// Byte offsets into the 512-byte label. Slice p's tag is the single byte at 143 + 4p, its start
// cylinder the big-endian 32-bit value at 444 + 8p, and its sector count the one at 448 + 8p. For
// example, slice 1 has its tag at 147, its start at 452 and its count at 456.
enum : u32 {
  LABEL_SIZE = 512,
  TAG_LOW_BYTE = 143,
  TAG_STRIDE = 4,
  HEADS = 436,
  SECTORS = 438,
  SLICE_START_CYLINDER = 444,
  SLICE_SECTOR_COUNT = 448,
  SLICE_STRIDE = 8,
  SLICE_COUNT = 8,
  MAGIC = 508,
  // The entry number init_part_order_sun keeps free for the whole-disk slice, so the other slices
  // skip it.
  WHOLE_DISK_ORDER = 2,
};

enum : unsigned int { TAG_EMPTY = 0, TAG_WHOLE_DISK = 5 };

// The label is read only when the big-endian 16-bit value at offset 508 equals this.
constexpr u16 SUN_MAGIC = 0xDABE;

// The file-system test per Sun tag.
const fs_check_row sun_checks[] = {
    {{0x01, 0x02, 0x04, 0x06, 0x07, 0x08, 0x09}, {&fs_desc_ufs}, nullptr},
    {{0x82}, {&fs_desc_swap}, nullptr},
    {{0x83}, {&fs_desc_linux}, "No EXT2, JFS, Reiser, cramfs or XFS marker\n"},
    {{0x8E}, {&fs_desc_lvm, &fs_desc_lvm2}, nullptr},
    {{0xFD}, {&fs_desc_md}, nullptr},
};

const fs_check_plan sun_check_plan = {"check_part_sun", sun_checks, std::size(sun_checks), LVL_INFO};

}  // namespace

partition_node *read_table_sun(disk_handle *disk, int verbose) {
  screen_clear();
  unsigned char label[LABEL_SIZE];
  if (disk_read_at(disk, label, LABEL_SIZE, 0) != read_status::ok) {
    screen_printf("\nPartition: Read error\n");
    return nullptr;
  }
  if (get_be16(label + MAGIC) != SUN_MAGIC) {
    screen_printf("Bad SUN partition\n");
    return nullptr;
  }
  // Heads and sectors come from the label itself, not from the disk's geometry, because slice
  // starts are counted in the label's own cylinders.
  const u64 heads = get_be16(label + HEADS);
  const u64 sectors = get_be16(label + SECTORS);
  partition_node *list = nullptr;
  for (u32 p = 0; p < SLICE_COUNT; p++) {
    const unsigned int tag = label[TAG_LOW_BYTE + TAG_STRIDE * p];
    const u64 cylinder = get_be32(label + SLICE_START_CYLINDER + SLICE_STRIDE * p);
    const u64 count = get_be32(label + SLICE_SECTOR_COUNT + SLICE_STRIDE * p);
    // Slices with no sectors, empty slices and the whole-disk slice are skipped;
    // init_part_order_sun adds a whole-disk entry of its own later.
    if (count == 0 || tag == TAG_EMPTY || tag == TAG_WHOLE_DISK)
      continue;
    // The offset is cylinder × heads × sectors × sector size, each step checked for overflow. For
    // example, cylinder 10, 16 heads, 63 sectors and 512-byte sectors give 10·16 = 160, then
    // 10080, then 5160960 bytes.
    u64 offset;
    // A start that does not fit in 64 bits lies on no disk.
    if (__builtin_mul_overflow(cylinder, heads, &offset) || __builtin_mul_overflow(offset, sectors, &offset) ||
        __builtin_mul_overflow(offset, static_cast<u64>(disk->sector_size), &offset)) {
      log_message(LVL_ERROR, "read_table_sun: slice %u starts beyond any disk\n", p);
      continue;
    }
    // The slice's number in the label becomes its order, and the test is run through the disk's
    // current scheme when one is set.
    partition_rec *partition = partition_new(&scheme_sun);
    partition->order = p;
    partition->sun_type = tag;
    partition->part_offset = offset;
    partition->part_size = count * disk->sector_size;
    partition->status = STATUS_PRIM;
    if (disk->scheme != nullptr && disk->scheme->check_part != nullptr)
      disk->scheme->check_part(disk, verbose, partition);
    screen_part_line(3, disk, partition);
    list = part_list_insert_or_free(list, partition);
  }
  return list;
}

// Writing a Sun label is not supported: a dry run reports success with 0, and a real write returns
// -1.
int write_table_sun(disk_handle *, const partition_node *, int read_only, int, table_write_report *) {
  return read_only ? 0 : -1;
}

// Primary entries are renumbered in list order as 0, 1, 3, 4 and so on, skipping WHOLE_DISK_ORDER;
// three primaries get 0, 1 and 3. Entries with any other status are logged and keep their order. A
// whole-disk entry from offset 0 to disk_size is then inserted at order 2.
partition_node *init_part_order_sun(const disk_handle *disk, partition_node *list) {
  u32 order = 0;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *partition = node->part;
    if (partition->status == STATUS_PRIM || partition->status == STATUS_PRIM_BOOT) {
      if (order == WHOLE_DISK_ORDER)
        order++;
      partition->order = order++;
    } else {
      log_message(LVL_CRITICAL, "init_part_order_sun: severe error\n");
    }
  }
  partition_rec *whole = partition_new(&scheme_sun);
  whole->part_offset = 0;
  whole->part_size = disk->disk_size;
  whole->status = STATUS_PRIM;
  whole->sun_type = TAG_WHOLE_DISK;
  whole->order = WHOLE_DISK_ORDER;
  return part_list_insert_or_free(list, whole);
}

// Only heads and sectors are taken from the label bytes, with cylinders left at 0. It always
// returns 0, and it logs only when the sector count is nonzero.
int get_geometry_from_sunmbr(const unsigned char *sector, int verbose, chs_geometry *geom) {
  if (verbose > 1)
    log_message(LVL_TRACE, "get_geometry_from_sunmbr\n");
  geom->cylinders = 0;
  geom->heads_per_cylinder = get_be16(sector + HEADS);
  geom->sectors_per_head = get_be16(sector + SECTORS);
  if (geom->sectors_per_head != 0)
    log_message(LVL_INFO, "Geometry from SUN MBR: head=%u sector=%u\n", geom->heads_per_cylinder,
                geom->sectors_per_head);
  return 0;
}

int check_part_sun(disk_handle *disk, int verbose, partition_rec *partition) {
  return check_part_by_type(disk, verbose, partition, partition->sun_type, sun_check_plan);
}

unsigned int get_type_sun(const partition_rec *partition) { return partition->sun_type; }

// Only codes 1 to 255 are accepted; any other code returns 1 and leaves the tag unchanged.
int set_type_sun(partition_rec *partition, unsigned int code) {
  if (code == 0 || code >= 256)
    return 1;
  partition->sun_type = code;
  return 0;
}

const char *type_name_sun(const partition_rec *partition) {
  for (const sun_type_row *row = sun_type_name; row->name != nullptr; row++)
    if (row->type == partition->sun_type)
      return row->name;
  return nullptr;
}

// Only tag 255 counts as unknown, so a tag with no row in sun_type_name still counts as known.
int type_is_known_sun(const partition_rec *partition) { return partition->sun_type != 255; }

const scheme_desc scheme_sun = {
    .name = "Sun",
    .option_name = "partition_sun",
    .help_text = "                P=Primary  D=Deleted",
    .read_table = read_table_sun,
    .write_table = write_table_sun,
    .init_order = init_part_order_sun,
    .geometry_from_boot = get_geometry_from_sunmbr,
    .check_part = check_part_sun,
    .write_boot_code = nullptr,
    .status_prev = single_level_status_toggle,
    .status_next = single_level_status_toggle,
    .test_structure = single_level_test_structure,
    .get_type = get_type_sun,
    .set_type = set_type_sun,
    .init_structure = single_level_init_structure,
    .erase_table = nullptr,
    .type_name = type_name_sun,
    .type_is_known = type_is_known_sun,
    .writes_table = 0,
};
