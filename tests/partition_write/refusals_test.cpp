// Tables the writers refuse, leaving the disk exactly as it was, and writes
// that fail on a disk double: every failed write or unreadable sector shows
// in the result.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/gpt.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"

namespace {

constexpr u64 MIB = 1ull << 20;

struct owned_list {
  // Holds a partition list for one test; the destructor hands the whole list to part_list_free, so
  // records added here are not freed one by one.
  partition_node *list = nullptr;
  ~owned_list() { part_list_free(list); }
  // Offset and size are in bytes. Every record gets the same GPT type GUID, and mbr_type defaults
  // to 0x83. The record is returned so a caller can set more fields after it is inserted.
  partition_rec *add(const scheme_desc *scheme, u64 offset, u64 size, u32 status, u32 order, u32 mbr_type = 0x83) {
    partition_rec *p = partition_new(scheme);
    p->part_offset = offset;
    p->part_size = size;
    p->status = status;
    p->order = order;
    p->mbr_type = mbr_type;
    guid_from_text("0FC63DAF-8483-4772-8E79-3D69D8477DE4", p->type_guid);
    // part_list_insert_sorted fills this flag, but nothing here reads it.
    int already;
    list = part_list_insert_sorted(list, p, 0, &already);
    return p;
  }
};

// An MBR list: one primary, an extended partition and two logicals, the
// second logical starting `gap` sectors after the first one ends.
void intel_layout(owned_list &l, u64 gap_sectors) {
  // 8 MiB is 16384 sectors, so the primary covers sectors 2048 to 18431. The extended partition
  // starts at 18432 and covers 81920 sectors.
  l.add(&scheme_i386, 2048 * 512, 8 * MIB, STATUS_PRIM_BOOT, 1, 0x0C);
  l.add(&scheme_i386, 18432 * 512, 40 * MIB, STATUS_EXT, 2, 0x05);
  // The first logical starts at sector 20480, 2048 sectors into the extended partition, which
  // leaves room for its EBR.
  const u64 first = 20480 * 512;
  l.add(&scheme_i386, first, 8 * MIB, STATUS_LOG, 5);
  // The first logical ends at sector 36863. With gap 0 the second starts at 36864 with no free
  // sector for its EBR; with gap 2048 it starts at 38912, leaving 36864 to 38911 free.
  l.add(&scheme_i386, first + 8 * MIB + gap_sectors * 512, 8 * MIB, STATUS_LOG, 6);
}

// build fills the list, and write runs one writer on it; disk_bytes sizes the in-memory disk.
struct refusal_case {
  const char *name;
  u64 disk_bytes;
  std::function<void(owned_list &)> build;
  std::function<int(disk_handle *, const partition_node *)> write;
};

void PrintTo(const refusal_case &c, std::ostream *out) { *out << c.name; }

// Both trailing arguments are 0. In ReadOnlyWritesNothingAndKeepsBootArea, a third argument of 1
// makes write_table_i386 issue no pwrite at all.
int write_intel(disk_handle *disk, const partition_node *list) { return write_table_i386(disk, list, 0, 0); }
int write_gpt(disk_handle *disk, const partition_node *list) { return write_table_gpt(disk, list, 0, 0); }
// (An old MBR that cannot be read is no reason to refuse: it gets its new
// bytes first, see failing_disk_test.cpp.)
const refusal_case refusal_cases[] = {
    // No free sector between two logicals: the second one's EBR would take
    // the first one's last sector.
    {"ebr_over_previous_partition", 64 * MIB, [](owned_list &l) { intel_layout(l, 0); }, write_intel},
    // An extended partition from sector 0: its first EBR would be written
    // over the MBR.
    {"ebr_over_mbr", 64 * MIB,
     [](owned_list &l) {
       l.add(&scheme_i386, 0, 40 * MIB, STATUS_EXT, 1, 0x05);
       l.add(&scheme_i386, 2048 * 512, 8 * MIB, STATUS_LOG, 5);
     },
     write_intel},
    {"start_beyond_32_bits", 3ull << 40,
     [](owned_list &l) { l.add(&scheme_i386, (1ull << 32) * 512, 8 * MIB, STATUS_PRIM, 1); }, write_intel},
    {"size_beyond_32_bits", 3ull << 40,
     [](owned_list &l) { l.add(&scheme_i386, MIB, (1ull << 32) * 512, STATUS_PRIM, 1); }, write_intel},
    {"mbr_order_above_4", 64 * MIB, [](owned_list &l) { l.add(&scheme_i386, MIB, 8 * MIB, STATUS_PRIM, 5); },
     write_intel},
    {"gpt_order_above_128", 64 * MIB, [](owned_list &l) { l.add(&scheme_gpt, MIB, 8 * MIB, STATUS_PRIM, 129); },
     write_gpt},
    {"gpt_entry_before_first_usable", 64 * MIB,
     [](owned_list &l) { l.add(&scheme_gpt, 10 * 512, 8 * MIB, STATUS_PRIM, 1); }, write_gpt},
    {"gpt_entry_over_backup_array", 64 * MIB,
     [](owned_list &l) { l.add(&scheme_gpt, 56 * MIB, 8 * MIB, STATUS_PRIM, 1); }, write_gpt},
    {"gpt_disk_too_small", 16 * 1024, [](owned_list &) {}, write_gpt},
};

class Refusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusals, LeaveTheDiskUnchanged) {
  const refusal_case &c = GetParam();
  disk_handle *inner = mem_disk_new(c.disk_bytes);
  // A valid old MBR with a boot area worth keeping, and data behind it.
  const std::vector<u8> old = pattern_bytes(0, 64 * 1024);
  mem_disk_poke(inner, 0, old);
  mem_disk_poke(inner, 510, std::vector<u8>{0x55, 0xAA});
  disk_ptr disk(fault_disk_wrap(inner));
  owned_list l;
  c.build(l);
  // Only the first 4 MiB are compared, at most. For the 3 TiB disks that is 4 MiB, and for the 16
  // KiB disk it is the whole disk.
  const u64 compared = c.disk_bytes < 4 * MIB ? c.disk_bytes : 4 * MIB;
  const std::vector<u8> before = mem_disk_peek(inner, 0, compared);
  EXPECT_NE(c.write(disk.get(), l.list), 0);
  // A refusal must come before any write call, not after one that was undone, so the call count
  // has to stay at zero.
  EXPECT_EQ(disk_double_io(disk.get()).pwrite_calls, 0);
  EXPECT_TRUE(mem_disk_peek(inner, 0, compared) == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case> &info) { return info.param.name; });

struct failed_write_case {
  const char *name;
  bool gpt;
  u64 start;  // byte range whose writes fail
  u64 length;
};

void PrintTo(const failed_write_case &c, std::ostream *out) { *out << c.name; }

constexpr u64 FAIL_DISK = 64 * MIB;
// 18432 is the extended partition's first sector, where its first EBR sits. The GPT primary array
// starts at byte 1024 (sector 2). The backup array's 32 sectors plus the backup header end the
// 131072-sector disk, so the backup array starts 33 sectors from the end.
const failed_write_case failed_write_cases[] = {
    {"mbr", false, 0, 512},
    {"ebr", false, 18432 * 512, 512},
    {"gpt_primary_array", true, 1024, 512},
    {"gpt_backup_array", true, FAIL_DISK - 33 * 512, 512},
    {"gpt_backup_header", true, FAIL_DISK - 512, 512},
    {"gpt_protective_mbr", true, 0, 512},
};

class FailedWrites : public ::testing::TestWithParam<failed_write_case> {};

TEST_P(FailedWrites, AreReportedAsFailures) {
  const failed_write_case &c = GetParam();
  disk_ptr disk(fault_disk_wrap(mem_disk_new(FAIL_DISK)));
  disk_double_faults(disk.get()).fail_writes(c.start, c.length);
  owned_list l;
  if (c.gpt)
    l.add(&scheme_gpt, MIB, 8 * MIB, STATUS_PRIM, 1);
  else
    intel_layout(l, 2048);
  // Only a nonzero result is checked here; which bytes changed is left to failing_disk_test.cpp.
  const int result = c.gpt ? write_table_gpt(disk.get(), l.list, 0, 0) : write_table_i386(disk.get(), l.list, 0, 0);
  EXPECT_NE(result, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrites, ::testing::ValuesIn(failed_write_cases),
                         [](const ::testing::TestParamInfo<failed_write_case> &info) { return info.param.name; });

TEST(IntelWriter, ReadOnlyWritesNothingAndKeepsBootArea) {
  disk_handle *inner = mem_disk_new(64 * MIB);
  const std::vector<u8> boot = pattern_bytes(0, 446);
  mem_disk_poke(inner, 0, boot);
  mem_disk_poke(inner, 510, std::vector<u8>{0x55, 0xAA});
  disk_ptr disk(fault_disk_wrap(inner));
  owned_list l;
  intel_layout(l, 2048);
  // The read-only call must still return success.
  EXPECT_EQ(write_table_i386(disk.get(), l.list, 1, 0), 0);
  EXPECT_EQ(disk_double_io(disk.get()).pwrite_calls, 0);
  EXPECT_EQ(write_table_i386(disk.get(), l.list, 0, 0), 0);
  EXPECT_EQ(mem_disk_peek(inner, 0, 446), boot);
  // The second logical's EBR sits in the free track before it.
  partition_node *read = read_table_i386(disk.get(), 0);
  unsigned logicals = 0;
  for (const partition_node *node = read; node != nullptr; node = node->next)
    if (node->part->status == STATUS_LOG)
      logicals++;
  EXPECT_EQ(logicals, 2u);
  part_list_free(read);
}

TEST(IntelWriter, EraseTableWipesEntriesAndPrimaryGptSignatureOnly) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  owned_list l;
  l.add(&scheme_gpt, MIB, 8 * MIB, STATUS_PRIM, 1);
  ASSERT_EQ(write_table_gpt(disk.get(), l.list, 0, 0), 0);
  EXPECT_EQ(erase_table_i386(disk.get()), 0);
  const std::vector<u8> mbr = mem_disk_peek(disk.get(), 0, 512);
  // Byte 450 is the type of the first MBR entry, which held the protective 0xEE. The boot
  // signature at 510 is kept.
  EXPECT_EQ(mbr[450], 0);
  EXPECT_EQ(mbr[510], 0x55);
  // The primary GPT header's signature at byte 512 is zeroed, while the backup header in the last
  // sector keeps its signature.
  EXPECT_EQ(mem_disk_peek(disk.get(), 512, 8), std::vector<u8>(8, 0));
  const std::vector<u8> backup = mem_disk_peek(disk.get(), 64 * MIB - 512, 8);
  EXPECT_EQ(std::string(backup.begin(), backup.end()), "EFI PART");
}

TEST(IntelInitStructure, MibAlignedGetsThreePrimariesAndLogicals) {
  disk_ptr disk(mem_disk_new(256 * MIB));
  disk->scheme = &scheme_i386;
  owned_list l;
  // There are five deleted records of 8 MiB with order 255, at 1, 17, 33, 49 and 65 MiB. Only the
  // first one is marked as swap.
  partition_rec *swap = l.add(&scheme_i386, MIB, 8 * MIB, STATUS_DELETED, 255, 0x82);
  swap->upart_type = UP_LINSWAP;
  for (u64 i = 1; i < 5; i++)
    l.add(&scheme_i386, (1 + 16 * i) * MIB, 8 * MIB, STATUS_DELETED, 255);
  init_structure_i386(disk.get(), l.list, 0);
  std::vector<u32> statuses;
  for (const partition_node *node = l.list; node != nullptr; node = node->next)
    statuses.push_back(node->part->status);
  // The swap stays a plain primary, and the bootable mark goes to the second record. The third is
  // primary, and the last two become logicals.
  EXPECT_EQ(statuses, (std::vector<u32>{STATUS_PRIM, STATUS_PRIM_BOOT, STATUS_PRIM, STATUS_LOG, STATUS_LOG}));
}

}  // namespace
