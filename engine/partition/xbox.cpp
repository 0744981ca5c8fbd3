// The XBox scheme: five partitions at fixed offsets, each ending where the
// next begins and the last at the disk's end.
#include "engine/partition/xbox.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/scheme.h"

namespace {

// The first 2048 bytes are read, and the disk is taken as XBox only if the four bytes at offset
// 1536 are "BRFR".
constexpr u32 HEADER_SIZE = 2048;
constexpr u32 SIGNATURE = 1536;
constexpr u32 PARTITION_COUNT = 5;
// Byte offsets of the five partition starts. They must ascend, because each partition ends where
// the next one starts.
constexpr u64 partition_starts[PARTITION_COUNT] = {0x80000, 0x2EE80000, 0x5DC80000, 0x8CA80000, 0xABE80000};

constexpr unsigned int XBOX_FATX = 1;

const fs_check_row xbox_checks[] = {
    {{XBOX_FATX}, {&fs_desc_fatx}, "Invalid FATX signature\n"},
};

const fs_check_plan xbox_check_plan = {"check_part_xbox", xbox_checks, std::size(xbox_checks), LVL_INFO};

}  // namespace

partition_node *read_table_xbox(disk_handle *disk, int verbose) {
  screen_clear();
  unsigned char *header = static_cast<unsigned char *>(alloc_or_die(HEADER_SIZE));
  if (disk_read_at(disk, header, HEADER_SIZE, 0) != read_status::ok) {
    free(header);
    return nullptr;
  }
  const bool signed_disk = memcmp(header + SIGNATURE, "BRFR", 4) == 0;
  free(header);
  if (!signed_disk) {
    screen_printf("\nBad XBOX partition, invalid signature\n");
    return nullptr;
  }
  partition_node *list = nullptr;
  for (u32 p = 0; p < PARTITION_COUNT; p++) {
    const u64 start = partition_starts[p];
    // A partition whose start lies at or past the disk's end is left out, so a small disk yields
    // fewer than five entries.
    if (start >= disk->disk_size)
      continue;
    u64 end = disk->disk_size;
    // The end is the next start when that start lies on the disk, otherwise the disk's end. On a
    // disk of 0x60000000 bytes, partition 2 starts at 0x5DC80000; the next start 0x8CA80000 lies
    // past the end, so its size is 0x2380000.
    if (p + 1 < PARTITION_COUNT && partition_starts[p + 1] < disk->disk_size)
      end = partition_starts[p + 1];
    partition_rec *partition = partition_new(&scheme_xbox);
    partition->xbox_type = XBOX_FATX;
    partition->part_offset = start;
    partition->part_size = end - start;
    // Orders are numbered from 1, unlike the 0-based loop index.
    partition->order = p + 1;
    partition->status = STATUS_PRIM;
    if (disk->scheme != nullptr && disk->scheme->check_part != nullptr)
      disk->scheme->check_part(disk, verbose, partition);
    screen_part_line(3, disk, partition);
    list = part_list_insert_or_free(list, partition);
  }
  return list;
}

// Writing is not supported: a dry run returns 0 and a real write returns -1.
int write_table_xbox(disk_handle *, const partition_node *, int read_only, int, table_write_report *) {
  return read_only ? 0 : -1;
}

// The orders set by read_table_xbox are kept as they are.
partition_node *init_order_xbox(const disk_handle *, partition_node *list) { return list; }

int check_part_xbox(disk_handle *disk, int verbose, partition_rec *partition) {
  return check_part_by_type(disk, verbose, partition, partition->xbox_type, xbox_check_plan);
}

unsigned int get_type_xbox(const partition_rec *partition) { return partition->xbox_type; }

// Only codes 1 to 255 are accepted; any other code returns 1 and leaves the type unchanged.
int set_type_xbox(partition_rec *partition, unsigned int code) {
  if (code == 0 || code >= 256)
    return 1;
  partition->xbox_type = code;
  return 0;
}

// Only types 0 and FATX have names; any other type gives null.
const char *type_name_xbox(const partition_rec *partition) {
  switch (partition->xbox_type) {
    case 0x00:
      return "Unknown";
    case XBOX_FATX:
      return "FATX";
    default:
      return nullptr;
  }
}

// Only type 0 counts as unknown.
int type_is_known_xbox(const partition_rec *partition) { return partition->xbox_type != 0; }

// This scheme takes no geometry from a boot sector, and it neither erases nor writes a table.
const scheme_desc scheme_xbox = {
    .name = "XBox",
    .option_name = "partition_xbox",
    .help_text = "                P=Primary  D=Deleted",
    .read_table = read_table_xbox,
    .write_table = write_table_xbox,
    .init_order = init_order_xbox,
    .geometry_from_boot = nullptr,
    .check_part = check_part_xbox,
    .write_boot_code = nullptr,
    .status_prev = single_level_status_toggle,
    .status_next = single_level_status_toggle,
    .test_structure = single_level_test_structure,
    .get_type = get_type_xbox,
    .set_type = set_type_xbox,
    .init_structure = single_level_init_structure,
    .erase_table = nullptr,
    .type_name = type_name_xbox,
    .type_is_known = type_is_known_xbox,
    .writes_table = 0,
};
