// Fuzz target for the EFI GPT scheme: the input is a small header (disk size
// in sectors, sector size) and the disk's first bytes, zeros after them. The
// table read is put through the scheme's per-partition operations and then
// written back to the same in-memory disk (array, headers, backup copy and
// protective MBR), which is read once more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/gpt.h"
#include "engine/partition/scheme.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/memory_disk.h"

namespace {

void exercise_list(disk_handle *disk, partition_node *list) {
  init_order_gpt(disk, list);
  scheme_gpt.test_structure(list);
  for (partition_node *node = list; node != nullptr; node = node->next) {
    type_name_gpt(node->part);
    type_is_known_gpt(node->part);
    scheme_gpt.status_next(disk, node->part);
    scheme_gpt.status_prev(disk, node->part);
  }
  scheme_gpt.init_structure(disk, list, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null(0);
  if (size < 8 || size > 262144)
    return 0;
  fuzz_input input(data, size);
  const u32 sector_size = (input.byte() & 1) ? 4096 : 512;
  const u32 flags = input.byte();
  const u32 sectors = input.u16v() % 4096 + 1;
  input.u32v();

  memory_disk memory;
  memory.bytes.assign(static_cast<size_t>(sectors) * sector_size, 0);
  const size_t n = input.left() < memory.bytes.size() ? input.left() : memory.bytes.size();
  memcpy(memory.bytes.data(), input.rest(), n);

  disk_handle *disk = memory_disk_new(&memory, sector_size, memory.bytes.size(), 255, 63, &scheme_gpt, true);

  partition_node *list = read_table_gpt(disk, (flags & 2) ? 2 : 0, 0);
  exercise_list(disk, list);
  if (flags & 1) {
    const int written = write_table_gpt(disk, list, 0, 0);
    partition_node *again = read_table_gpt(disk, 0, 0);
    // A table that was written whole must read back.
    if (written == 0)
      FUZZ_CHECK(memcmp(memory.bytes.data() + sector_size, "EFI PART", 8) == 0);
    part_list_free(again);
  }
  part_list_free(list);
  disk->close(disk);
  free(disk);
  return 0;
}
