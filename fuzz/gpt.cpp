// Fuzz target for the EFI GPT scheme: the input is a small header (sector
// size, flags, disk size in sectors, a fault frame) and the disk's first
// bytes, zeros after them. Unless the header asks to keep them, the
// checksums of each header found (at the first and the last sector) and of
// the entry array it names are recomputed from the input, so that mutated
// tables get past them. The disk is a memory disk behind the test doubles'
// fault wrapper, with the faults the frame puts on the sectors a new table
// takes (fuzz/table_faults.h): sectors that cannot be read (the protective
// MBR's, the headers, the entry arrays), writes that fail, a cache that
// fails them at the flush. The table read is put through the scheme's
// per-partition operations and then, when the flags ask, written back
// (array, header, backup copy and protective MBR). The write must change
// only what its report says it wrote; one that succeeded must have met
// exactly the unreadable sectors, and the disk, read again, must hold the
// list written. Seeds are disks partitioned by sgdisk
// (scripts/fuzz_seeds.sh).
//
// Header: byte 0 bit 0 sectors of 4096 bytes (else 512); byte 1 flags: bit
// 0 write the table back, bit 1 read verbosely, bit 2 keep the input's
// checksums; bytes 2-3 the disk's sectors (u16, modulo 4096, plus 1);
// bytes 4-7 the fault frame.
// Covers: engine/partition/gpt.cpp engine/partition/table_write.cpp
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
#include "engine/partition/table_write.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.cpp"
#include "fuzz/table_faults.h"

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

// Where write_table_gpt puts a table of 128 entries on `disk`, as the
// GPT's layout has it: the protective MBR, the header at LBA 1 and the
// array after it, the backup array before the backup header in the last
// sector. None when the disk is too small for a table.
std::vector<table_region> gpt_regions(const disk_handle *disk) {
  const u64 ss = disk->sector_size;
  if (disk->disk_size <= GPT_ARRAY_BYTES + 1 || (disk->disk_size - GPT_ARRAY_BYTES - 1) / ss == 0 ||
      GPT_ARRAY_BYTES / ss + 2 >= (disk->disk_size - GPT_ARRAY_BYTES - 1) / ss - 1)
    return {};
  const u64 last = (disk->disk_size - 1) / ss;
  const u64 backup_array = (disk->disk_size - GPT_ARRAY_BYTES - 1) / ss;
  std::vector<table_region> regions = {{TABLE_GPT_MBR, 0, 512},
                                       {TABLE_GPT_HEADER, ss, ss},
                                       {TABLE_GPT_ENTRIES, 2 * ss, GPT_ARRAY_BYTES},
                                       {TABLE_GPT_BACKUP_ENTRIES, backup_array * ss, GPT_ARRAY_BYTES},
                                       {TABLE_GPT_BACKUP_HEADER, last * ss, ss}};
  for (table_region &r : regions)
    r = whole_sectors(r, disk->sector_size);
  return regions;
}

// The table a write that succeeded left must read as the list written:
// each partition the writer gives an entry (an order from 1 to 128), at
// its order, from its first to its last sector. An entry of one sector is
// not read as a partition.
void check_read_back(disk_handle *disk, disk_handle *inner, const partition_node *list) {
  const u64 ss = disk->sector_size;
  partition_node *again = read_table_gpt(disk, 0);
  size_t expected = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    if (p->order < 1 || p->order > GPT_ENTRY_COUNT)
      continue;
    const u64 first = p->part_offset / ss;
    const u64 last = (p->part_offset + p->part_size - 1) / ss;
    if (first >= last)
      continue;
    expected++;
    bool found = false;
    for (const partition_node *read = again; read != nullptr && !found; read = read->next)
      found = read->part->order == p->order && read->part->part_offset == first * ss &&
              read->part->part_size == (last - first + 1) * ss;
    FUZZ_CHECK(found);
  }
  size_t count = 0;
  for (const partition_node *read = again; read != nullptr; read = read->next)
    count++;
  FUZZ_CHECK(count == expected);
  // The protective MBR's first entry covers the disk from LBA 1 on.
  const std::vector<u8> mbr = mem_disk_peek(inner, 0, 512);
  FUZZ_CHECK(mbr[450] == 0xEE && mbr[510] == 0x55 && mbr[511] == 0xAA);
  part_list_free(again);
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
  table_fault_frame frame;
  frame.take(input);

  std::vector<u8> bytes(static_cast<size_t>(sectors) * sector_size, 0);
  const size_t n = input.left() < bytes.size() ? input.left() : bytes.size();
  memcpy(bytes.data(), input.rest(), n);
  if ((flags & 4) == 0) {
    fix_checksums(bytes, sector_size, 1);
    fix_checksums(bytes, sector_size, sectors - 1);
  }

  disk_handle *inner = nullptr;
  disk_handle *disk = table_disk_new(bytes.size(), sector_size, 255, 63, &scheme_gpt, &inner);
  // The store is sparse: only the input's bytes, the primary header's
  // sector and the last one (where checksums may have been fixed) are put.
  const size_t head = n > 2 * sector_size ? n : 2 * sector_size;
  mem_disk_poke(inner, 0, bytes.data(), head < bytes.size() ? head : bytes.size());
  mem_disk_poke(inner, bytes.size() - sector_size, bytes.data() + bytes.size() - sector_size, sector_size);
  const std::vector<table_region> regions = gpt_regions(disk);
  const u32 unreadable = plan_table_faults(disk, inner, regions, frame);

  partition_node *list = read_table_gpt(disk, (flags & 2) ? 2 : 0);
  exercise_list(disk, list);
  if (flags & 1) {
    const std::vector<u8> before = table_bytes(inner, regions);
    disk_double_io(disk).clear();
    table_write_report report;
    const int written = write_table_gpt(disk, list, 0, 0, &report);
    check_table_write(disk, inner, written, report, regions, unreadable, before);
    if (written == 0) {
      // A sector written is read again, as a drive replaces a bad sector
      // when it is written.
      disk_double_faults(disk).clear();
      check_read_back(disk, inner, list);
    }
  }
  part_list_free(list);
  disk_double_free(disk);
  return 0;
}
