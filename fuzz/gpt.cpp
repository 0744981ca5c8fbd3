// Fuzz target for the EFI GPT scheme: the input is a small header (disk size
// in sectors, sector size) and the disk's first bytes, zeros after them.
// Unless the header asks to keep them, the checksums of each header found
// (at the first and the last sector) and of the entry array it names are
// recomputed from the input, so that mutated tables get past them. The
// table read is put through the scheme's per-partition operations and then
// written back to the same in-memory disk (array, headers, backup copy and
// protective MBR), which is read once more. Seeds are disks partitioned by
// sgdisk (scripts/fuzz_seeds.sh).
// Covers: engine/partition/gpt.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "engine/common/byte_order.h"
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

u32 crc_of(const u8 *bytes, u64 count) { return static_cast<u32>(crc32(0, bytes, static_cast<uInt>(count))); }

// Recomputes the array and header checksums of the header at sector `lba`
// when it carries the signature and its sizes fit the disk.
void fix_checksums(std::vector<u8> &disk, u32 sector_size, u64 lba) {
  const u64 sectors = disk.size() / sector_size;
  if (lba >= sectors)
    return;
  u8 *header = disk.data() + lba * sector_size;
  if (memcmp(header, "EFI PART", 8) != 0)
    return;
  const u64 array_lba = get_le64(header + 72);
  const u64 entries = get_le32(header + 80);
  const u64 entry_size = get_le32(header + 84);
  const u64 array_bytes = entries * entry_size;
  if (array_lba < sectors && array_bytes <= (sectors - array_lba) * sector_size)
    put_le32(header + 88, crc_of(disk.data() + array_lba * sector_size, array_bytes));
  const u32 header_size = get_le32(header + 12);
  if (header_size < 92 || header_size > sector_size)
    return;
  put_le32(header + 16, 0);
  put_le32(header + 16, crc_of(header, header_size));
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
  if ((flags & 4) == 0) {
    fix_checksums(memory.bytes, sector_size, 1);
    fix_checksums(memory.bytes, sector_size, sectors - 1);
  }

  disk_handle *disk = memory_disk_new(&memory, sector_size, memory.bytes.size(), 255, 63, &scheme_gpt, true);

  partition_node *list = read_table_gpt(disk, (flags & 2) ? 2 : 0);
  exercise_list(disk, list);
  if (flags & 1) {
    const int written = write_table_gpt(disk, list, 0, 0);
    partition_node *again = read_table_gpt(disk, 0);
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
