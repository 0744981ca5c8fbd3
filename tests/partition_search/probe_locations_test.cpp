// The probe-location table and the sorted offset lists, as tables: the grids
// built for a disk, the order in which their points are offered, merging,
// and the limits of the offset lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/partition/probe_locations.h"
#include "engine/partition/scheme.h"

// Found by argument lookup from the standard algorithms and the test macros.
bool operator==(const probe_location &a, const probe_location &b) {
  return a.location == b.location && a.step == b.step;
}
void PrintTo(const probe_location &p, std::ostream *out) {
  *out << "{" << p.location << ", " << p.step << "}";
}

namespace {

std::vector<probe_location> table() {
  return std::vector<probe_location>(probe_table, probe_table + probe_table_count);
}

// The first `count` locations offered from `position` on, as the search
// asks for them.
std::vector<u64> walk(u64 position, size_t count) {
  std::vector<u64> out;
  for (size_t i = 0; i < count; i++) {
    position = next_probe_location(position);
    out.push_back(position);
  }
  return out;
}

disk_ptr intel_disk(u64 bytes = 1ull << 30, u32 sector_size = 512) {
  disk_ptr disk(mem_disk_new(bytes, sector_size));
  disk->scheme = &scheme_i386;
  return disk;
}

// Partition starts, FAT32 backups 6 sectors in and exFAT backup regions 12
// sectors in (for volume sectors of 512 to 4096 bytes: 3, 6, 12, 24 and 48
// KiB in), NTFS backups at cylinder ends and the ext superblock copies of
// groups 1 and 3 for three block sizes, each from three track starts.
TEST(ProbeLocations, IntelNormalDepthHasThirtySevenGridsOfferedInOrder) {
  disk_ptr disk = intel_disk();
  build_probe_locations(disk.get(), 512, 1, 0);
  EXPECT_EQ(probe_table_count, 37u);
  EXPECT_EQ(walk(512, 12), (std::vector<u64>{3072, 6144, 12288, 24576, 32256, 35328, 38400, 44544, 49152, 56832,
                                             64512, 67584}));
  // The group-1 copy of a 1 KiB-block file system starting on cylinder 0.
  const std::vector<probe_location> grids = table();
  EXPECT_NE(std::find(grids.begin(), grids.end(), probe_location{8 * 1024 * 1024 + 1024, 8225280}), grids.end());
}

TEST(ProbeLocations, IntelDeepDepthWalksEveryTrackStart) {
  disk_ptr disk = intel_disk();
  build_probe_locations(disk.get(), 512, 2, 0);
  EXPECT_EQ(probe_table[0].location, 0u);
  EXPECT_EQ(probe_table[0].step, 32256u);
  EXPECT_EQ(probe_table[1].location, 3072u);
  EXPECT_EQ(probe_table[1].step, 8225280u);
}

TEST(ProbeLocations, MibGridsJoinWithProbe1Mib) {
  disk_ptr disk = intel_disk();
  build_probe_locations(disk.get(), 512, 1, 1);
  const std::vector<probe_location> grids = table();
  for (const probe_location &mib : {probe_location{0, 1048576}, probe_location{3072, 1048576},
                                    probe_location{6144, 1048576}, probe_location{12288, 1048576},
                                    probe_location{24576, 1048576}, probe_location{49152, 1048576},
                                    probe_location{1048064, 1048576}})
    EXPECT_NE(std::find(grids.begin(), grids.end(), mib), grids.end()) << mib.location;
  EXPECT_EQ(probe_table_count, 45u);
}

// A volume's backups lie that many of its own sectors in, and its sectors
// are at least the disk's: on a disk of 4096-byte sectors only the places
// of 4096-byte volume sectors are probed, on one read in 512-byte sectors
// those of every size.
TEST(ProbeLocations, BackupPlacesForEveryVolumeSectorSize) {
  struct place_case {
    u32 disk_sector;
    u64 distance;
    bool probed;
  } cases[] = {
      {512, 6 * 512, true},     {512, 6 * 4096, true},    {512, 12 * 4096, true},
      {4096, 6 * 512, false},   {4096, 12 * 512, false},  {4096, 6 * 2048, false},
      {4096, 6 * 4096, true},   {4096, 12 * 4096, true},
  };
  for (const place_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.disk_sector) + "-byte disk sectors, " + std::to_string(c.distance) + " bytes in");
    disk_ptr disk(mem_disk_new(1ull << 30, c.disk_sector));
    disk->scheme = &scheme_gpt;
    build_probe_locations(disk.get(), c.disk_sector, 1, 1);
    const std::vector<probe_location> grids = table();
    EXPECT_EQ(std::find(grids.begin(), grids.end(), probe_location{c.distance, 1048576}) != grids.end(), c.probed);
  }
}

TEST(ProbeLocations, QuickDepthHasOnlyPartitionStarts) {
  disk_ptr disk = intel_disk();
  build_probe_locations(disk.get(), 512, 0, 1);
  EXPECT_EQ(table(), (std::vector<probe_location>{{0, 8225280}, {32256, 8225280}, {64512, 8225280}, {0, 1048576}}));
}

TEST(ProbeLocations, OtherSchemeWithSectorStepNamesEverySector) {
  disk_ptr disk(mem_disk_new(1ull << 24));
  disk->scheme = &scheme_gpt;
  build_probe_locations(disk.get(), 512, 1, 1);
  EXPECT_EQ(walk(0, 5), (std::vector<u64>{512, 1024, 1536, 2048, 2560}));
  EXPECT_EQ(walk(1048575, 1), (std::vector<u64>{1048576}));
}

TEST(ProbeLocations, FourKibSectorsPutTheNtfsBackupInTheLastSector) {
  disk_ptr disk(mem_disk_new(1ull << 30, 4096));
  disk->scheme = &scheme_gpt;
  build_probe_locations(disk.get(), 4096, 1, 1);
  const std::vector<probe_location> grids = table();
  EXPECT_NE(std::find(grids.begin(), grids.end(), probe_location{1048576 - 4096, 1048576}), grids.end());
}

TEST(ProbeLocations, ASecondBuildKeepsOnlyItsOwnDisk) {
  disk_ptr first = intel_disk();
  build_probe_locations(first.get(), 512, 1, 1);
  disk_ptr second(mem_disk_new(1ull << 24));
  second->scheme = &scheme_none;
  build_probe_locations(second.get(), 512, 0, 0);
  EXPECT_EQ(table(), (std::vector<probe_location>{{0, 512}}));
}

struct merge_case {
  const char *name;
  std::vector<probe_location> added;
  std::vector<probe_location> expected;
};

void PrintTo(const merge_case &c, std::ostream *out) { *out << c.name; }

class ProbeMerge : public ::testing::TestWithParam<merge_case> {};

TEST_P(ProbeMerge, MergesByTheRules) {
  probe_table_count = 0;
  for (const probe_location &grid : GetParam().added)
    add_probe_location(grid.location, grid.step);
  EXPECT_EQ(table(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProbeMerge,
    ::testing::Values(
        merge_case{"mib_grid_covered_by_a_finer_one", {{0, 512}, {0, 1048576}}, {{0, 512}}},
        merge_case{"finer_grid_replaces_the_step", {{0, 1048576}, {0, 4096}}, {{0, 4096}}},
        merge_case{"same_step_earlier_start_moves_back", {{8192, 4096}, {0, 4096}}, {{0, 4096}}},
        merge_case{"same_step_later_start_covered", {{0, 4096}, {12288, 4096}}, {{0, 4096}}},
        merge_case{"unrelated_grids_kept", {{0, 8225280}, {0, 1048576}, {512, 4096}},
                   {{0, 8225280}, {0, 1048576}, {512, 4096}}},
        merge_case{"same_step_off_grid_kept", {{0, 4096}, {512, 4096}}, {{0, 4096}, {512, 4096}}},
        merge_case{"zero_step_refused", {{0, 0}, {512, 0}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProbeLocations, EmptyTableOffersNothingAndGridsStopAtTheTop) {
  probe_table_count = 0;
  EXPECT_EQ(next_probe_location(0), ~0ull);
  add_probe_location(~0ull - 100, 64);
  EXPECT_EQ(next_probe_location(~0ull - 100), ~0ull - 36);
  EXPECT_EQ(next_probe_location(~0ull - 36), ~0ull);
  // A position far past a grid's start is reached in one jump.
  probe_table_count = 0;
  add_probe_location(0, 512);
  EXPECT_EQ(next_probe_location(1ull << 50), (1ull << 50) + 512);
}

struct chs_case {
  u32 cylinder, head;
  int sector;
  u64 offset;
};

TEST(ProbeLocations, ChsOffsets) {
  disk_ptr disk = intel_disk();
  const chs_case cases[] = {
      {0, 0, 1, 0},          {0, 1, 1, 32256},     {0, 2, 1, 64512},   {0, 0, 7, 3072},
      {1, 0, -1, 8224768},   {1, 0, 0, 8225280},   {2, 254, 63, 2 * 8225280 + 8225280 - 512},
      {0, 0, -1, 0},  // before the disk's start
  };
  for (const chs_case &c : cases)
    EXPECT_EQ(probe_chs_offset(c.cylinder, c.head, c.sector, disk.get()), c.offset)
        << c.cylinder << "/" << c.head << "/" << c.sector;
}

TEST(OffsetList, InsertsInOrderWithoutDuplicatesUpToTheLimit) {
  offset_list list{};
  for (u64 v : {5u, 1u, 3u, 5u, 4u, 1u})
    list.count = insert_sorted_offset(list.offsets, v, list.count);
  EXPECT_EQ(std::vector<u64>(list.offsets, list.offsets + list.count), (std::vector<u64>{1, 3, 4, 5}));
  list.count = 0;
  for (u64 v = 0; v < 2000; v++)
    list.count = insert_sorted_offset(list.offsets, 4000 - v, list.count);
  EXPECT_EQ(list.count, static_cast<u32>(OFFSET_LIST_LIMIT));
  EXPECT_EQ(insert_sorted_offset(list.offsets, 1, list.count), static_cast<u32>(OFFSET_LIST_LIMIT));
  EXPECT_EQ(list.offsets[0], 4000u - 1022u);
  EXPECT_EQ(list.offsets[OFFSET_LIST_LIMIT - 1], 4000u);
}

}  // namespace
