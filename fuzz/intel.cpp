// Fuzz target for the Intel scheme reader: the input is a small header (disk
// size, sector size, geometry) and the disk's first bytes. The disk repeats
// those bytes over its whole size, so every EBR link lands on fuzzed data
// and chains that loop, stray outside the extended partition or run past the
// disk's end are common. The list read is then put through the scheme's
// per-partition operations, and half the inputs also go through scheme
// detection (the whole-disk probes of the None scheme).
// Covers: engine/partition/intel.cpp engine/partition/intel_boot.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "fuzz/folded_disk.h"

namespace {

u32 le32(const uint8_t *p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

void exercise_list(disk_handle *disk, partition_node *list) {
  test_structure_i386(list);
  init_part_order_i386(disk, list);
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *partition = node->part;
    type_name_i386(partition);
    type_is_known_i386(partition);
    can_be_logical(disk, partition);
    const u32 status = partition->status;
    for (int i = 0; i < 6; i++)
      status_next_i386(disk, partition);
    for (int i = 0; i < 6; i++)
      status_prev_i386(disk, partition);
    partition->status = status;
    errmsg_i386_entry2partition(partition->error_code);
  }
  test_structure_i386(list);
  single_level_test_structure(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null(0);
  if (size < 8 + 512 || size > 65536 + 8)
    return 0;
  folded_disk folded;
  folded.bytes.assign(data + 8, data + size);

  const u32 sector_size = (data[4] & 1) ? 4096 : 512;
  // Whole sectors from one sector up to 2^32 of them.
  const u64 sectors = le32(data) != 0 ? le32(data) : 1;
  disk_handle *disk = folded_disk_new(&folded, sector_size, sectors * sector_size, data[5] != 0 ? data[5] : 255,
                                      (data[6] & 63) != 0 ? (data[6] & 63) : 63, &scheme_i386);

  partition_node *list = read_table_i386(disk, (data[4] & 2) ? 2 : 0);
  exercise_list(disk, list);
  part_list_free(list);

  partition_rec *found = partition_new(&scheme_i386);
  found->part_offset = static_cast<u64>(le32(data + 8 + 454)) * disk->sector_size;
  recover_i386_logical(disk, folded.bytes.data(), found);
  free(found);

  if (data[7] & 1) {
    partition_node *detected = read_disk_partitions_unit(disk);
    part_list_free(detected);
  }
  disk->close(disk);
  free(disk);
  return 0;
}
