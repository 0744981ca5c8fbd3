// The Apple partition-map scheme: 512-byte map blocks from block 1, each
// describing one partition in 512-byte blocks whatever the disk's sector
// size; numbers big-endian.
#include "engine/partition/mac.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/scheme.h"

const mac_type_row mac_type_name[] = {
    {0x01, "Driver43"},   {0x02, "Driver_ATA"}, {0x03, "Driver_IOKit"}, {0x04, "Free"},          {0x05, "FWDriver"},
    {0x82, "Swap"},       {0x83, "Linux"},      {0xAF, "HFS"},          {0x06, "partition_map"}, {0x07, "Patches"},
    {0x08, "Unknown"},    {0x09, "NewWorld"},   {0x0A, "Driver"},       {0x0B, "MFS"},           {0x0C, "ProDOS"},
    {0x0D, "DOS_FAT_32"}, {0, nullptr},
};

namespace {

enum : u32 {
  BLOCK_SIZE = 512,
  MAP_BLOCK_COUNT = 4,
  FIRST_BLOCK = 8,
  BLOCK_COUNT = 12,
  NAME = 16,
  TYPE = 48,
  TEXT_SIZE = 32,
  // Each map entry fills one block of the partition-map partition, which
  // partitioning tools make 63 blocks long and which grows only by hand;
  // kernels refuse maps of 256 entries or more. A map of more entries than
  // this (2 MiB of entries) is no real map, while its count, a 32-bit field,
  // could otherwise send the walk through billions of blocks, each with a
  // file-system test.
  MAX_MAP_ENTRIES = 4096,
};

constexpr unsigned int MAC_UNKNOWN = 0x08;

struct type_text_row {
  const char *text;
  unsigned int type;
};

const type_text_row type_texts[] = {
    {"Apple_Bootstrap", 0x09},     {"Apple_Scratch", 0x82},      {"Apple_Driver", 0x0A}, {"Apple_Driver43", 0x01},
    {"Apple_Driver_ATA", 0x02},    {"Apple_Driver_IOKit", 0x03}, {"Apple_Free", 0x04},   {"Apple_FWDriver", 0x05},
    {"Apple_partition_map", 0x06}, {"Apple_Patches", 0x07},      {"Apple_HFS", 0xAF},    {"Apple_MFS", 0x0B},
    {"Apple_PRODOS", 0x0C},        {"DOS_FAT_32", 0x0D},
};

// Copies a zero-terminated field of the map entry; the field need not hold
// its terminator.
void field_text(const unsigned char *field, char *text) {
  const void *end = memchr(field, 0, TEXT_SIZE);
  const size_t length =
      end != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(end) - field) : size_t{TEXT_SIZE};
  memcpy(text, field, length);
  text[length] = '\0';
}

unsigned int type_from_entry(const unsigned char *entry) {
  char type[TEXT_SIZE + 1];
  char name[TEXT_SIZE + 1];
  field_text(entry + TYPE, type);
  field_text(entry + NAME, name);
  if (strcmp(type, "Apple_UNIX_SVR2") == 0)
    return strcmp(name, "Swap") == 0 || strcmp(name, "swap") == 0 ? 0x82 : 0x83;
  for (const type_text_row &row : type_texts)
    if (strcmp(type, row.text) == 0)
      return row.type;
  log_message(LVL_ERROR, "%s\n", type);
  return MAC_UNKNOWN;
}

// Whether `list` holds a partition that `entry`, not yet tested, would be
// a duplicate of.
bool already_listed(const partition_node *list, const partition_rec *entry) {
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    if (p->part_offset == entry->part_offset && p->part_size == entry->part_size && p->mac_type == entry->mac_type)
      return true;
  }
  return false;
}

// The file-system test per Mac type.
const fs_check_row mac_checks[] = {
    {{0x0D}, {&fs_desc_fat}, nullptr},
    {{0x83}, {&fs_desc_linux}, "No ext2, JFS, Reiser, cramfs or XFS marker\n"},
    {{0xAF}, {&fs_desc_hfsp, &fs_desc_hfs}, nullptr},
    {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x82}, {}, nullptr},
};

const fs_check_plan mac_check_plan = {"check_part_mac", mac_checks, std::size(mac_checks), LVL_INFO};

}  // namespace

partition_node *read_part_mac(disk_handle *disk, int verbose) {
  screen_clear();
  unsigned char block[BLOCK_SIZE];
  if (disk_read_at(disk, block, BLOCK_SIZE, 0) != read_status::ok)
    return nullptr;
  if (memcmp(block, "ER", 2) != 0)
    screen_printf("Bad MAC partition, invalid block0 signature\n");
  partition_node *list = nullptr;
  const u64 disk_blocks = disk->disk_size / BLOCK_SIZE;
  u64 map_size = 1;
  for (u64 i = 1; i <= map_size; i++) {
    if (disk_read_at(disk, block, BLOCK_SIZE, i * BLOCK_SIZE) != read_status::ok)
      break;
    if (memcmp(block, "PM", 2) != 0) {
      screen_printf("read_part_mac: bad DPME signature\n");
      break;
    }
    partition_rec *partition = partition_new(&scheme_mac);
    partition->order = static_cast<u32>(i);
    partition->mac_type = type_from_entry(block);
    partition->part_offset = static_cast<u64>(get_be32(block + FIRST_BLOCK)) * BLOCK_SIZE;
    partition->part_size = static_cast<u64>(get_be32(block + BLOCK_COUNT)) * BLOCK_SIZE;
    partition->status = STATUS_PRIM;
    // A repeated entry would be freed as a duplicate after its test: skip
    // the test, which a map of copies would otherwise run for every block.
    if (already_listed(list, partition)) {
      free(partition);
    } else {
      if (partition->scheme->check_part != nullptr)
        partition->scheme->check_part(disk, verbose, partition);
      screen_part_line(3, disk, partition);
      list = part_list_insert_or_free(list, partition);
    }
    if (i == 1) {
      map_size = get_be32(block + MAP_BLOCK_COUNT);
      // The map's blocks follow block 0 on the disk, so the disk's size
      // bounds the map whatever its first entry claims.
      if (disk_blocks > 0 && map_size > disk_blocks - 1)
        map_size = disk_blocks - 1;
      if (map_size > MAX_MAP_ENTRIES) {
        log_message(LVL_ERROR, "read_part_mac: map of %llu blocks, reading the first %u\n",
                    static_cast<unsigned long long>(map_size), static_cast<unsigned>(MAX_MAP_ENTRIES));
        map_size = MAX_MAP_ENTRIES;
      }
    }
  }
  return list;
}

int write_table_mac(disk_handle *, const partition_node *, int read_only, int, table_write_report *) {
  return read_only ? 0 : -1;
}

partition_node *init_order_mac(const disk_handle *, partition_node *list) { return list; }

int check_part_mac(disk_handle *disk, int verbose, partition_rec *partition) {
  return check_part_by_type(disk, verbose, partition, partition->mac_type, mac_check_plan);
}

unsigned int get_type_mac(const partition_rec *partition) { return partition->mac_type; }

int set_type_mac(partition_rec *partition, unsigned int code) {
  if (code == 0 || code >= 256)
    return 1;
  partition->mac_type = code;
  return 0;
}

const char *type_name_mac(const partition_rec *partition) {
  for (const mac_type_row *row = mac_type_name; row->name != nullptr; row++)
    if (row->type == partition->mac_type)
      return row->name;
  return nullptr;
}

int type_is_known_mac(const partition_rec *partition) { return partition->mac_type != MAC_UNKNOWN; }

const scheme_desc scheme_mac = {
    .name = "Mac",
    .option_name = "partition_mac",
    .help_text = "                P=Primary  D=Deleted",
    .read_table = read_part_mac,
    .write_table = write_table_mac,
    .init_order = init_order_mac,
    .geometry_from_boot = nullptr,
    .check_part = check_part_mac,
    .write_boot_code = nullptr,
    .status_prev = single_level_status_toggle,
    .status_next = single_level_status_toggle,
    .test_structure = single_level_test_structure,
    .get_type = get_type_mac,
    .set_type = set_type_mac,
    .init_structure = single_level_init_structure,
    .erase_table = nullptr,
    .type_name = type_name_mac,
    .type_is_known = type_is_known_mac,
    .writes_table = 0,
};
