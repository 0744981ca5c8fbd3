// Fuzz target for the Sun, Mac, XBox and Humax scheme readers: the input is
// a small header (disk size, sector size, which scheme) and the disk's first
// bytes, repeated over the whole disk so that map walks and partition checks
// land on fuzzed data everywhere. Each list read is put through its scheme's
// per-partition operations.
// Covers: engine/partition/humax.cpp engine/partition/mac.cpp engine/partition/sun.cpp engine/partition/xbox.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/humax.h"
#include "engine/partition/mac.h"
#include "engine/partition/scheme.h"
#include "engine/partition/sun.h"
#include "engine/partition/xbox.h"
#include "fuzz/folded_disk.h"
#include "fuzz/fuzz_input.h"

namespace {

void exercise_list(disk_handle *disk, const scheme_desc *scheme, partition_node *list, bool as_read) {
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    FUZZ_CHECK(partition->scheme == scheme);
    // init_structure may have marked partitions deleted since.
    FUZZ_CHECK(partition->status == STATUS_PRIM || (!as_read && partition->status == STATUS_DELETED));
    FUZZ_CHECK(node->next == nullptr || node->next->part->part_offset >= partition->part_offset);
    scheme->type_name(partition);
    if (scheme->type_is_known != nullptr)
      scheme->type_is_known(partition);
    scheme->get_type(partition);
  }
  scheme->test_structure(list);
  FUZZ_CHECK(scheme->write_table(disk, list, 1, 0, nullptr) == 0);
  FUZZ_CHECK(scheme->write_table(disk, list, 0, 0, nullptr) == -1);
  scheme->init_structure(disk, list, 0);
  scheme->test_structure(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null(0);
  if (size < 8 + 512 || size > 65536 + 8)
    return 0;
  fuzz_input in(data, size);
  const u64 sectors = in.u32v() | 1;
  const u32 flags = in.byte();
  const u32 heads = in.byte();
  const u32 sectors_per_head = in.byte() & 63;
  in.byte();
  folded_disk folded;
  folded.bytes.assign(in.rest(), data + size);

  static const scheme_desc *const schemes[] = {&scheme_sun, &scheme_mac, &scheme_xbox, &scheme_humax};
  const scheme_desc *scheme = schemes[flags & 3];

  const u32 sector_size = (flags & 4) ? 4096 : 512;
  disk_handle *disk = folded_disk_new(&folded, sector_size, sectors * sector_size, heads != 0 ? heads : 255,
                                      sectors_per_head != 0 ? sectors_per_head : 63, scheme);

  partition_node *list = scheme->read_table(disk, (flags & 8) ? 2 : 0);
  exercise_list(disk, scheme, list, true);
  list = scheme->init_order(disk, list);
  exercise_list(disk, scheme, list, false);
  part_list_free(list);

  chs_geometry geom = {0, 0, 0, 0};
  get_geometry_from_sunmbr(folded.bytes.data(), 2, &geom);
  disk->close(disk);
  free(disk);
  return 0;
}
