// The Humax scheme: after reversing the bytes of every 32-bit word of the
// first sector, four big-endian entries of sector count and start sector
// and a little-endian end mark.
#include "engine/partition/humax.h"

#include <cstdlib>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/scheme.h"

namespace {

// Byte offsets in the 512-byte first sector, valid only after reverse_words has run. Entry p keeps
// its big-endian sector count at 450 + 16·p and its big-endian start sector at 458 + 16·p, for p
// from 0 to 3. The end mark at 510 is read little-endian.
enum : u32 {
  TABLE_SIZE = 512,
  ENTRY_SECTOR_COUNT = 450,
  ENTRY_START = 458,
  ENTRY_STRIDE = 16,
  ENTRY_COUNT = 4,
  END_MARK = 510,
};

constexpr u16 END_MARK_VALUE = 0xAA55;
// Stored as humax_type in every partition read_table_humax builds, and returned by get_type_humax.
constexpr unsigned int HUMAX_PARTITION = 1;

// Reverses the byte order of each 4-byte group in place, so bytes b0 b1 b2 b3 become b3 b2 b1 b0.
// Every field, the end mark included, must be read only after this runs.
void reverse_words(unsigned char *sector) {
  for (u32 i = 0; i < TABLE_SIZE; i += 4) {
    unsigned char *w = sector + i;
    const unsigned char b0 = w[0];
    const unsigned char b1 = w[1];
    w[0] = w[3];
    w[1] = w[2];
    w[2] = b1;
    w[3] = b0;
  }
}

}  // namespace

// Reads 512 bytes at offset 0 whatever the sector size, and gives null on a read failure or a
// missing end mark. The hex dump shows the sector as it is after reversal.
partition_node *read_table_humax(disk_handle *disk, int) {
  screen_clear();
  unsigned char sector[TABLE_SIZE];
  if (disk_read_at(disk, sector, TABLE_SIZE, 0) != read_status::ok) {
    screen_printf("\nPartition: Read error\n");
    return nullptr;
  }
  reverse_words(sector);
  dump_hex(sector, TABLE_SIZE);
  if (get_le16(sector + END_MARK) != END_MARK_VALUE) {
    screen_printf("Bad HUMAX partition\n");
    return nullptr;
  }
  partition_node *list = nullptr;
  for (u32 p = 0; p < ENTRY_COUNT; p++) {
    // Example with 512-byte sectors: a count of 0x1000 and a start of 0x800 give part_size
    // 2,097,152 and part_offset 1,048,576. The u64 values keep the product with sector_size from
    // wrapping.
    const u64 count = get_be32(sector + ENTRY_SECTOR_COUNT + ENTRY_STRIDE * p);
    const u64 start = get_be32(sector + ENTRY_START + ENTRY_STRIDE * p);
    if (count == 0)
      continue;
    partition_rec *partition = partition_new(&scheme_humax);
    // Order follows the slot, 1 to 4, so slots with a zero count leave gaps.
    partition->order = p + 1;
    partition->humax_type = HUMAX_PARTITION;
    partition->part_offset = start * disk->sector_size;
    partition->part_size = count * disk->sector_size;
    partition->status = STATUS_PRIM;
    screen_part_line(3, disk, partition);
    list = part_list_insert_or_free(list, partition);
  }
  return list;
}

// Nothing is ever written: a dry run reports success and a real write returns -1.
int write_table_humax(disk_handle *, const partition_node *, int read_only, int, table_write_report *) {
  return read_only ? 0 : -1;
}

// Numbers primaries from 0 in list order. Any other status is only logged and keeps its order.
partition_node *init_part_order_humax(const disk_handle *, partition_node *list) {
  u32 order = 0;
  for (partition_node *node = list; node != nullptr; node = node->next) {
    if (node->part->status == STATUS_PRIM)
      node->part->order = order++;
    else
      log_message(LVL_CRITICAL, "init_part_order_humax: severe error\n");
  }
  return list;
}

// Deleted partitions are not counted. Five or more primaries give 1; otherwise
// single_level_test_structure decides.
int test_structure_humax(const partition_node *list) {
  u32 primaries = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    if (node->part->status == STATUS_PRIM)
      primaries++;
    else if (node->part->status != STATUS_DELETED)
      log_message(LVL_CRITICAL, "test_structure_humax: severe error\n");
  }
  if (primaries > ENTRY_COUNT)
    return 1;
  return single_level_test_structure(list);
}

unsigned int get_type_humax(const partition_rec *partition) { return partition->humax_type; }

const char *type_name_humax(const partition_rec *) { return "Partition"; }

const scheme_desc scheme_humax = {
    .name = "Humax",
    .option_name = "partition_humax",
    .help_text = "                P=Primary  D=Deleted",
    .read_table = read_table_humax,
    .write_table = write_table_humax,
    .init_order = init_part_order_humax,
    .geometry_from_boot = nullptr,
    .check_part = nullptr,
    .write_boot_code = nullptr,
    .status_prev = single_level_status_toggle,
    .status_next = single_level_status_toggle,
    .test_structure = test_structure_humax,
    .get_type = get_type_humax,
    .set_type = nullptr,
    .init_structure = single_level_init_structure,
    .erase_table = nullptr,
    .type_name = type_name_humax,
    .type_is_known = nullptr,
    .writes_table = 0,
};
