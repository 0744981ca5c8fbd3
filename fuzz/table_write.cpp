// Fuzz target for writing the Intel scheme's table: the MBR and the chain
// of extended boot records built from a partition list (intel_write.cpp),
// written in pieces (table_write.cpp) onto a disk whose sectors may fail.
// The input is a small header and the disk's first bytes, zeros after them
// (a sparse memory disk behind the test doubles' fault wrapper). The list
// read from the disk, its statuses chosen afresh when the header asks (and
// its extended partition rebuilt, as before the wizard's write), is
// written back onto it under the faults the header's fault frame puts on
// the sectors the new table takes (fuzz/table_faults.h): an MBR or an EBR
// that cannot be read (built from zeros, and written before anything else
// changes), writes that fail, a cache that fails them at the flush. The
// write must change only what its report says it wrote; one that
// succeeded must have met exactly the unreadable sectors, and the disk,
// read again, must hold the list written. A dry run before it must change
// nothing and, where the table lies on the disk, find the same unreadable
// parts. Seeds are disks partitioned by sfdisk (scripts/fuzz_seeds.sh).
//
// Header: byte 0 bit 0 sectors of 4096 bytes (else 512), bit 1 read
// verbosely, bit 2 statuses chosen afresh (init_structure_i386, then
// sort_current_plist), bit 3 a dry run first; byte 1 heads (0 for 255);
// byte 2 sectors per head (& 63, 0 for 63); bytes 3-6 the disk's sectors
// (u32, 0 for 1); bytes 7-10 the fault frame.
// Covers: engine/partition/intel_write.cpp engine/partition/table_write.cpp
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/found_list.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "engine/partition/table_write.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.cpp"
#include "fuzz/table_faults.h"

namespace {

enum : u32 { HEADER = 11, MAX_DISK_BYTES = 65536 };

using placed = std::tuple<u64, u64, u32>;  // offset, size, type

// The table a write that succeeded left must read as the list written:
// its primary and extended partitions that have an entry (orders 1 to 4),
// and the logical partitions that follow the extended one in the list,
// each at its place with its type. Checked for a list whose structure the
// scheme accepts, as the interface checks it before a write, and whose
// entries name one extended partition at most: a reader follows one chain.
void check_read_back(disk_handle *disk, const partition_node *list) {
  std::vector<placed> expected;
  const partition_node *extended = nullptr;
  int chains = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    if ((p->status == STATUS_PRIM || p->status == STATUS_PRIM_BOOT || p->status == STATUS_EXT) && p->order >= 1 &&
        p->order <= MBR_ENTRY_COUNT) {
      expected.emplace_back(p->part_offset, p->part_size, p->mbr_type);
      chains += is_extended_type(p->mbr_type) ? 1 : 0;
    }
    if (p->status == STATUS_EXT && is_extended_type(p->mbr_type))
      extended = node;
  }
  if (chains > 1)
    return;
  for (const partition_node *node = extended != nullptr ? extended->next : nullptr;
       node != nullptr && node->part->status == STATUS_LOG; node = node->next)
    expected.emplace_back(node->part->part_offset, node->part->part_size, node->part->mbr_type);
  partition_node *again = read_table_i386(disk, 0);
  std::vector<placed> read;
  for (const partition_node *node = again; node != nullptr; node = node->next)
    if (node->part->status != STATUS_EXT_IN_EXT)
      read.emplace_back(node->part->part_offset, node->part->part_size, node->part->mbr_type);
  part_list_free(again);
  std::sort(expected.begin(), expected.end());
  std::sort(read.begin(), read.end());
  FUZZ_CHECK(read == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null(0);
  if (size < HEADER + 512 || size > HEADER + MAX_DISK_BYTES)
    return 0;
  fuzz_input input(data, size);
  const u32 flags = input.byte();
  const u32 sector_size = (flags & 1) ? 4096 : 512;
  const u32 heads = input.byte();
  const u32 per_head = input.byte() & 63;
  const u32 sectors = input.u32v();
  table_fault_frame frame;
  frame.take(input);
  const u64 disk_bytes = static_cast<u64>(sectors != 0 ? sectors : 1) * sector_size;

  disk_handle *inner = nullptr;
  disk_handle *disk = table_disk_new(disk_bytes, sector_size, heads != 0 ? heads : 255, per_head != 0 ? per_head : 63,
                                     &scheme_i386, &inner);
  mem_disk_poke(inner, 0, input.rest(), input.left() < disk_bytes ? input.left() : disk_bytes);

  partition_node *list = read_table_i386(disk, (flags & 2) ? 2 : 0);
  // Statuses chosen afresh as the partition-recovery wizard chooses them
  // for a list it writes, which then gets its extended partition rebuilt
  // and its entries numbered.
  if ((flags & 4) && list != nullptr) {
    init_structure_i386(disk, list, 0);
    list = sort_current_plist(disk, list);
  }
  // The sectors the table takes, as a dry run plans them (none when the
  // list is refused: the write is refused too).
  std::vector<table_region> regions;
  table_plan plan;
  if (plan_table_i386(disk, list, 1, 0, TABLE_MBR, &plan) == 0)
    for (const table_piece &piece : plan)
      regions.push_back(whole_sectors({piece.part, piece.offset, piece.bytes.size()}, sector_size));
  const u32 unreadable = plan_table_faults(disk, inner, regions, frame);
  const std::vector<u8> before = table_bytes(inner, regions);

  disk_double_io(disk).clear();
  if (flags & 8) {
    table_write_report dry;
    const int result = write_table_i386(disk, list, 1, 0, &dry);
    FUZZ_CHECK(disk_double_io(disk).writes.empty());
    // A sector past the disk's end (an EBR placed after a logical
    // partition read from beyond it) cannot be read either.
    bool inside = true;
    for (const table_region &r : regions)
      inside = inside && r.offset <= disk_bytes && r.length <= disk_bytes - r.offset;
    FUZZ_CHECK(result != 0 || !inside || dry.unreadable == unreadable);
  }
  table_write_report report;
  const int written = write_table_i386(disk, list, 0, 0, &report);
  check_table_write(disk, inner, written, report, regions, unreadable, before);
  if (written == 0 && test_structure_i386(list) == 0) {
    // A sector written is read again, as a drive replaces a bad sector
    // when it is written.
    disk_double_faults(disk).clear();
    check_read_back(disk, list);
  }
  part_list_free(list);
  disk_double_free(disk);
  return 0;
}
