// Damaged and hand-patched Intel tables on memory disks: missing end marks,
// failed reads, extended chains that loop, leave the extended partition or
// the disk, entries whose CHS fields disagree with their LBA, and the rule
// checks of the MBR and of each EBR. Every read ends, and every finding is
// reported with its own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_images.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

using namespace disk_images;

namespace {

constexpr u32 CYLINDER = 255 * 63;
// A type byte without a file-system test, so that only the table's own
// findings reach the screen.
constexpr u8 PLAIN = 0x63;

struct read_result {
  std::vector<partition_rec> parts;
  std::string screen;
  bool listed = false;
};

read_result read_table(disk_handle *disk) {
  read_result r;
  disk->scheme = &scheme_i386;
  partition_node *list = read_table_i386(disk, 0);
  r.listed = list != nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    r.parts.push_back(*node->part);
  part_list_free(list);
  r.screen = screen_text();
  return r;
}

size_t with_status(const read_result &r, u32 status) {
  size_t n = 0;
  for (const partition_rec &p : r.parts)
    n += p.status == status;
  return n;
}

disk_handle *disk_with(u64 size, const std::vector<std::pair<u64, std::vector<u8>>> &sectors) {
  disk_handle *disk = mem_disk_new(size);
  for (const auto &[lba, bytes] : sectors)
    mem_disk_poke(disk, lba * 512, bytes);
  return disk;
}

TEST(IntelRead, SectorWithoutEndMarkGivesNoList) {
  disk_ptr disk(disk_with(64 << 20, {{0, table_sector({mbr_entry(0x80, PLAIN, 63, 1000)}, false)}}));
  const read_result r = read_table(disk.get());
  EXPECT_FALSE(r.listed);
  EXPECT_NE(r.screen.find("\nPartition sector doesn't have the endmark 0xAA55\n"), std::string::npos) << r.screen;
}

TEST(IntelRead, FailedReadOfTheMbrGivesNoList) {
  disk_ptr disk(fault_disk_wrap(disk_with(64 << 20, {{0, table_sector({mbr_entry(0x80, PLAIN, 63, 1000)})}})));
  disk_double_faults(disk.get()).fail_reads(0, 512);
  const read_result r = read_table(disk.get());
  EXPECT_FALSE(r.listed);
  EXPECT_NE(r.screen.find("\nPartition: Read error\n"), std::string::npos) << r.screen;
}

TEST(IntelRead, EmptyTableGivesNoList) {
  disk_ptr disk(disk_with(64 << 20, {{0, table_sector({})}}));
  EXPECT_FALSE(read_table(disk.get()).listed);
}

// Extended partition of the chain tests: sectors [E, E + ESIZE).
constexpr u32 E = 2048;
constexpr u32 ESIZE = 100000;

std::vector<u8> mbr_with_extended() {
  return table_sector({mbr_entry(0x80, PLAIN, 63, 1900), mbr_entry(0, 0x05, E, ESIZE)});
}

// An EBR at E + at: its logical entry is relative to the EBR, its link
// relative to E.
std::vector<u8> ebr(u32 at, bool logical, long link_start, u32 link_size = 5000, bool end_mark = true) {
  std::vector<std::vector<u8>> entries;
  if (logical)
    entries.push_back(mbr_entry(0, PLAIN, 63, 1000));
  if (link_start >= 0)
    entries.push_back(mbr_entry(0, 0x05, static_cast<u32>(link_start), link_size));
  std::vector<u8> sector = table_sector(entries, end_mark);
  // The entries' CHS fields were made from E-relative numbers; the reader
  // checks them against absolute positions, so write the real ones.
  if (logical) {
    const std::vector<u8> real = mbr_entry(0, PLAIN, E + at + 63, 1000);
    std::copy(real.begin(), real.begin() + 8, sector.begin() + 446);
  }
  return sector;
}

struct chain_case {
  const char *name;
  std::vector<std::pair<u32, std::vector<u8>>> ebrs;  // E-relative sector, contents
  size_t logicals;
  size_t links;
  const char *finding;  // a screen text the read must show, or null
  int ebr_reads;        // sectors read after the MBR, -1 when not counted
  u64 disk_bytes = 128 << 20;
};

class IntelChain : public ::testing::TestWithParam<chain_case> {};

void PrintTo(const chain_case &c, std::ostream *out) { *out << c.name; }

TEST_P(IntelChain, EndsWithWhatItRead) {
  const chain_case &c = GetParam();
  std::vector<std::pair<u64, std::vector<u8>>> sectors = {{0, mbr_with_extended()}};
  for (const auto &[at, bytes] : c.ebrs)
    sectors.push_back({E + at, bytes});
  disk_ptr disk(disk_with(c.disk_bytes, sectors));
  const read_result r = read_table(disk.get());
  ASSERT_TRUE(r.listed);
  if (c.ebr_reads >= 0) {
    EXPECT_EQ(disk_double_io(disk.get()).reads.size(), 1u + c.ebr_reads);
  }
  EXPECT_EQ(with_status(r, STATUS_EXT), 1u);
  EXPECT_EQ(with_status(r, STATUS_LOG), c.logicals);
  EXPECT_EQ(with_status(r, STATUS_EXT_IN_EXT), c.links);
  if (c.finding != nullptr) {
    EXPECT_NE(r.screen.find(c.finding), std::string::npos) << r.screen;
  }
  for (const partition_rec &p : r.parts) {
    if (p.status == STATUS_LOG) {
      EXPECT_GE(p.order, 5u);
    }
    // Only the extended partition of the MBR may reach past the disk end.
    if (p.status != STATUS_EXT) {
      EXPECT_LT(p.part_offset, c.disk_bytes) << part_line(3, disk.get(), &p);
    }
  }
}

// A link relative to E that a 32-bit sum would wrap: E + link is sector 2^32.
constexpr long WRAPPING_LINK = (1L << 32) - E;

// A link ends the chain where it cannot be what it says: outside the
// extended partition or the disk, or back to an EBR already read. The
// logical partitions read before it stay; the link makes no row.
const chain_case chain_cases[] = {
    {"two_logicals", {{0, ebr(0, true, 5000)}, {5000, ebr(5000, true, -1)}}, 2, 1, nullptr, 2},
    {"ebr_links_to_itself", {{0, ebr(0, true, 0)}}, 1, 0, "Must be in extended partition\n", 1},
    {"loop_back_to_earlier_ebr",
     {{0, ebr(0, true, 5000)}, {5000, ebr(5000, true, 10000)}, {10000, ebr(10000, true, 5000)}},
     3,
     2,
     "Logical partition must be in its own extended partition\n",
     3},
    {"link_only_ebrs_in_a_loop", {{0, ebr(0, false, 5000)}, {5000, ebr(5000, false, 5000)}}, 0, 1, nullptr, 2},
    // EBRs that hold only links never advance the order; the walk has a
    // bound of its own.
    {"link_only_ebrs_in_a_long_chain",
     [] {
       std::vector<std::pair<u32, std::vector<u8>>> chain;
       for (u32 i = 0; i < 200; i++)
         chain.push_back({i * 10, ebr(i * 10, false, (i + 1) * 10, 10)});
       return chain;
     }(),
     0,
     128,
     nullptr,
     128},
    {"link_past_the_disk_end", {{0, ebr(0, true, 0x7FFFFFF0)}}, 1, 0, "Must be in extended partition\n", 1},
    {"link_that_wraps_to_sector_2_32",
     {{0, ebr(0, true, 5000)}, {5000, ebr(5000, true, WRAPPING_LINK)}},
     2,
     1,
     "Must be in extended partition\n",
     2,
     32 << 20},
    {"link_outside_the_extended_partition",
     {{0, ebr(0, true, ESIZE + 10)}},
     1,
     0,
     "Must be in extended partition\n",
     1},
    // The MBR's extended partition runs past the end of a 32 MiB disk; its
    // link to an EBR there cannot be read.
    {"link_inside_the_extended_partition_past_the_disk_end",
     {{0, ebr(0, true, 70000)}},
     1,
     0,
     nullptr,
     1,
     32 << 20},
    {"ebr_without_end_mark",
     {{0, ebr(0, true, 5000)}, {5000, ebr(5000, true, -1, 5000, false)}},
     1,
     1,
     "\ntest_logical: \nPartition sector doesn't have the endmark 0xAA55\n",
     2},
    {"links_that_overlap",
     {{0, ebr(0, true, 5000, 20000)}, {5000, ebr(5000, true, 10000, 20000)}, {10000, ebr(10000, true, -1)}},
     3,
     2,
     "Logical partition must be in its own extended partition\n",
     3},
};

INSTANTIATE_TEST_SUITE_P(Bad, IntelChain, ::testing::ValuesIn(chain_cases),
                         [](const ::testing::TestParamInfo<chain_case> &info) { return std::string(info.param.name); });

TEST(IntelChain, LogicalReachingPastTheExtendedPartitionIsAConflict) {
  std::vector<u8> first = ebr(0, true, -1);
  // Sector count of the logical entry: beyond the extended partition.
  const u32 count = ESIZE + 100;
  for (int i = 0; i < 4; i++)
    first[446 + 12 + i] = static_cast<u8>(count >> (8 * i));
  disk_ptr disk(disk_with(128 << 20, {{0, mbr_with_extended()}, {E, first}}));
  const read_result r = read_table(disk.get());
  EXPECT_EQ(with_status(r, STATUS_LOG), 1u);
  EXPECT_NE(r.screen.find("Space conflict between the following two partitions\n"), std::string::npos) << r.screen;
}

// A logical entry is relative to its EBR: one whose start wraps a 32-bit
// sum lies past the end of the disk and is not listed.
TEST(IntelChain, LogicalPastTheDiskEndIsNotListed) {
  std::vector<u8> first = ebr(0, true, -1);
  const u32 start = static_cast<u32>((1ULL << 32) - E);
  for (int i = 0; i < 4; i++)
    first[446 + 8 + i] = static_cast<u8>(start >> (8 * i));
  disk_ptr disk(disk_with(32 << 20, {{0, mbr_with_extended()}, {E, first}}));
  const read_result r = read_table(disk.get());
  EXPECT_EQ(with_status(r, STATUS_LOG), 0u);
  EXPECT_NE(r.screen.find("Space conflict between the following two partitions\n"), std::string::npos) << r.screen;
}

TEST(IntelChain, EbrRuleFindingsAreShown) {
  std::vector<u8> sector = table_sector({mbr_entry(0x80, 0x14, 63, 500), mbr_entry(0, 0x0A, 600, 100),
                                         mbr_entry(0, PLAIN, 800, 100), mbr_entry(0, PLAIN, 1000, 100)});
  disk_ptr disk(disk_with(128 << 20, {{0, mbr_with_extended()}, {E, sector}}));
  const read_result r = read_table(disk.get());
  for (const char *text :
       {"Partition must not be hidden\n", "Multiboot must be a primary partition, not a logical\n",
        "A logical partition must contain only one partition\n", "Logical partition must not be bootable\n"})
    EXPECT_NE(r.screen.find(text), std::string::npos) << text << "\n" << r.screen;
  EXPECT_EQ(r.screen.find("more than one link"), std::string::npos);

  std::vector<u8> two_links = table_sector({mbr_entry(0, 0x05, 5000, 100), mbr_entry(0, 0x0F, 6000, 100)});
  disk_ptr linked(disk_with(128 << 20, {{0, mbr_with_extended()}, {E, two_links}}));
  EXPECT_NE(read_table(linked.get())
                .screen.find("A logical partition must not have more than one link to another logical partition\n"),
            std::string::npos);
}

struct mbr_rule_case {
  const char *name;
  std::vector<std::vector<u8>> entries;
  const char *finding;
};

class IntelMbrRules : public ::testing::TestWithParam<mbr_rule_case> {};

void PrintTo(const mbr_rule_case &c, std::ostream *out) { *out << c.name; }

TEST_P(IntelMbrRules, FindingIsShown) {
  const mbr_rule_case &c = GetParam();
  disk_ptr disk(disk_with(256 << 20, {{0, table_sector(c.entries)}}));
  const read_result r = read_table(disk.get());
  ASSERT_TRUE(r.listed);
  EXPECT_NE(r.screen.find(c.finding), std::string::npos) << r.screen;
}

const mbr_rule_case mbr_rule_cases[] = {
    {"two_fat_primaries",
     {mbr_entry(0x80, 0x01, 63, 1000), mbr_entry(0, 0x06, 2048, 1000)},
     "Partition Table contains two or more Primary DOS FAT partitions\n"},
    {"two_extended",
     {mbr_entry(0x80, PLAIN, 63, 1000), mbr_entry(0, 0x05, 2048, 1000), mbr_entry(0, 0x0F, 4096, 1000)},
     "Partition Table may contain only one Extended partition\n"},
    {"none_bootable", {mbr_entry(0, PLAIN, 63, 1000)}, "No partition is bootable\n"},
    {"two_bootable",
     {mbr_entry(0x80, PLAIN, 63, 1000), mbr_entry(0x80, PLAIN, 2048, 1000)},
     "Only one partition must be bootable\n"},
    {"overlapping_primaries",
     {mbr_entry(0x80, PLAIN, 63, 5000), mbr_entry(0, PLAIN, 2048, 1000)},
     "Space conflict between the following two partitions\n"},
};

INSTANTIATE_TEST_SUITE_P(Findings, IntelMbrRules, ::testing::ValuesIn(mbr_rule_cases),
                         [](const ::testing::TestParamInfo<mbr_rule_case> &info) {
                           return std::string(info.param.name);
                         });

// One primary entry at LBA 63 over two cylinders, its bytes patched.
struct entry_case {
  const char *name;
  int byte;  // entry byte to patch, -1 for none
  u8 value;
  u32 code;
};

class IntelEntryCheck : public ::testing::TestWithParam<entry_case> {};

void PrintTo(const entry_case &c, std::ostream *out) { *out << c.name; }

TEST_P(IntelEntryCheck, CodeAndText) {
  const entry_case &c = GetParam();
  std::vector<u8> entry = mbr_entry(0x80, PLAIN, 63, 2 * CYLINDER - 63);
  if (c.byte >= 0)
    entry[c.byte] = c.value;
  // 1 GiB: 130 whole cylinders.
  disk_ptr disk(disk_with(1ULL << 30, {{0, table_sector({entry})}}));
  LogCapture log;
  const read_result r = read_table(disk.get());
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].error_code, c.code);
  EXPECT_EQ(r.parts[0].part_offset, 63u * 512);
  if (c.code != 0) {
    EXPECT_NE(r.screen.find(std::string(errmsg_i386_entry2partition(c.code)) + "\n"), std::string::npos) << r.screen;
  }
  EXPECT_EQ(log.text().find("BAD_RS LBA=63 64") != std::string::npos, c.code == 6) << log.text();
}

const entry_case entry_cases[] = {
    {"consistent", -1, 0, 0},
    {"start_sector_zero", 2, 0x00, 1},
    {"end_sector_zero", 6, 0x00, 2},
    {"start_head_beyond_heads", 1, 255, 3},
    {"start_cylinder_beyond_disk", 3, 200, 7},
    {"end_head_beyond_heads", 5, 255, 4},
    {"end_cylinder_beyond_disk", 7, 200, 8},
    {"start_chs_one_sector_off", 2, 0x02, 6},
    {"end_chs_one_head_off", 5, 253, 9},
};

INSTANTIATE_TEST_SUITE_P(Chs, IntelEntryCheck, ::testing::ValuesIn(entry_cases),
                         [](const ::testing::TestParamInfo<entry_case> &info) { return std::string(info.param.name); });

TEST(IntelEntryCheck, PlaceholderBeyondCylinder1023IsAccepted) {
  // 9 GiB: 1175 cylinders; a partition from cylinder 1024 on.
  const u32 start = 1024 * CYLINDER;
  std::vector<u8> entry = mbr_entry(0x80, PLAIN, start, 100 * CYLINDER);
  ASSERT_EQ(entry[3], 0xFF) << "the helper writes 1023/254/63";
  disk_ptr disk(disk_with(9ULL << 30, {{0, table_sector({entry})}}));
  const read_result r = read_table(disk.get());
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].error_code, 0u);
  EXPECT_EQ(r.parts[0].part_offset, static_cast<u64>(start) * 512);
}

TEST(IntelEntryCheck, PartitionIntoThePartialLastCylinder) {
  // 1 GiB holds 130 whole cylinders and part of one more.
  std::vector<u8> entry = mbr_entry(0x80, PLAIN, 63, (1u << 21) - 63);
  disk_ptr disk(disk_with(1ULL << 30, {{0, table_sector({entry})}}));
  const read_result r = read_table(disk.get());
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].error_code, 8u);
}

TEST(IntelEntryCheck, UnknownCodeHasNoText) {
  LogCapture log;
  EXPECT_STREQ(errmsg_i386_entry2partition(0), "");
  EXPECT_STREQ(errmsg_i386_entry2partition(5), "\nPartition end < start !");
  EXPECT_STREQ(errmsg_i386_entry2partition(10), "");
  EXPECT_NE(log.text().find("errmsg_i386_entry2partition: unhandled error\n"), std::string::npos);
}

}  // namespace
