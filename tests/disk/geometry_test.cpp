// Geometry reconciliation of a disk record: cylinders against the reported
// size, geometry from the first sector, the extra cylinder probe.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "engine/disk/disk.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

// Each case gives the record's reported size, geometry and sector size, and the cylinder count and
// size expected afterwards. Both real_size and disk_size must end at that size.
struct fix_case {
  const char *name;
  u64 real_size;
  chs_geometry geom;
  u32 sector_size;
  u32 cylinders;
  u64 size;
  friend void PrintTo(const fix_case &c, std::ostream *out) { *out << c.name; }
};

class FixGeometryTest : public ::testing::TestWithParam<fix_case> {};

TEST_P(FixGeometryTest, ReconcilesCylindersAndSize) {
  const fix_case &c = GetParam();
  disk_handle disk = {};
  disk_reset(&disk);
  // device_path takes a writable char pointer, so the name lives in a local array rather than a
  // string literal. The log messages name the disk by it.
  char path[] = "disk0";
  disk.device_path = path;
  disk.real_size = c.real_size;
  disk.geom = c.geom;
  disk.sector_size = c.sector_size;
  disk_fix_geometry(&disk);
  EXPECT_EQ(disk.geom.cylinders, c.cylinders);
  EXPECT_EQ(disk.real_size, c.size);
  EXPECT_EQ(disk.disk_size, c.size);
}

// Traced cases: 500107862016 / 512 = 976773168 sectors, and / (255 * 63) = 60801.3, which rounds
// down to 60801. 100 * 16 * 63 * 512 = 51609600. A disk smaller than one cylinder still gets 1. 4
// TiB / 512 = 2^33 sectors, which saturates at 0xFFFFFFFF. With zero heads the cylinders are kept.
// A CHS product that overflows 64 bits leaves the size at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FixGeometryTest,
    ::testing::Values(
        fix_case{"cylinders_from_size", 500107862016ULL, {1000, 255, 63, 0}, 512, 60801, 500107862016ULL},
        fix_case{"size_from_cylinders", 0, {100, 16, 63, 0}, 512, 100, 51609600},
        fix_case{"nothing_known", 0, {0, 255, 63, 0}, 512, 1, 0},
        fix_case{"smaller_than_one_cylinder", 1 << 20, {0, 255, 63, 0}, 512, 1, 1 << 20},
        fix_case{"sectors_of_4096", 500107862016ULL, {0, 255, 63, 0}, 4096, 7600, 500107862016ULL},
        // A device without geometry reports one head of one sector.
        fix_case{"one_head_one_sector", 1 << 20, {0, 1, 1, 0}, 512, 2048, 1 << 20},
        fix_case{"cylinder_count_saturates", 4ULL << 40, {0, 1, 1, 0}, 512, 0xFFFFFFFF, 4ULL << 40},
        fix_case{"no_heads_keeps_cylinders", 1 << 20, {7, 0, 0, 0}, 512, 7, 1 << 20},
        fix_case{"overflowing_product_gives_no_size", 0, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, 4096,
                 0xFFFFFFFF, 0}),
    [](const ::testing::TestParamInfo<fix_case> &info) { return std::string(info.param.name); });

// The first call corrects the cylinder count from the reported size. With real_size cleared, the
// second call rebuilds the size from CHS. The expected text keeps the double space of the cylinder
// message exactly.
TEST(FixGeometry, LogsCorrectionsWithTheirTexts) {
  LogCapture log(0x3ff);
  disk_handle disk = {};
  disk_reset(&disk);
  char path[] = "disk0";
  disk.device_path = path;
  disk.real_size = 500107862016ULL;
  disk.geom = {1000, 255, 63, 0};
  disk.sector_size = 512;
  disk_fix_geometry(&disk);
  disk.real_size = 0;
  disk_fix_geometry(&disk);
  EXPECT_EQ(log.text(),
            "Fix cylinder count for disk0: number of cylinders 1000 !=  60801 (calculated)\n"
            "Fix disk size using CHS\n");
}

// A scheme whose boot-record reader answers with a fixed geometry.
chs_geometry boot_answer;
// Counts calls to the fake reader, so a test can see whether the scheme's geometry reader ran.
int boot_calls;
// Ignores the sector it is given, answers with whatever boot_answer holds, and returns 0.
int fixed_geometry_from_boot(const unsigned char *, int, chs_geometry *geom) {
  boot_calls++;
  *geom = boot_answer;
  return 0;
}
// The scheme is zero-initialised, so only the name and the boot reader are set.
scheme_desc scheme_named(const char *name, int (*geometry_from_boot)(const unsigned char *, int, chs_geometry *)) {
  scheme_desc scheme{};
  scheme.name = name;
  scheme.geometry_from_boot = geometry_from_boot;
  return scheme;
}
// boot_answer is global and shared by every test using this scheme, so each test sets it before
// the call.
const scheme_desc boot_scheme = scheme_named("test", fixed_geometry_from_boot);

struct boot_case {
  const char *name;
  chs_geometry answer;
  u32 heads;
  u32 sectors;
  u32 sector_size;
  u32 cylinders;
  friend void PrintTo(const boot_case &c, std::ostream *out) { *out << c.name; }
};

class GeometryFromBootTest : public ::testing::TestWithParam<boot_case> {};

TEST_P(GeometryFromBootTest, TakesHeadsSectorsAndSectorSize) {
  const boot_case &c = GetParam();
  // The disk holds 64 MiB, or 131072 sectors of 512, and starts from 16 heads of 32 sectors. Any
  // other result therefore comes from the reader's answer.
  disk_ptr disk(mem_disk_new(64ULL << 20, 512));
  disk->scheme = &boot_scheme;
  disk->geom.heads_per_cylinder = 16;
  disk->geom.sectors_per_head = 32;
  boot_answer = c.answer;
  unsigned char sector[512] = {};
  disk_geometry_from_boot(disk.get(), sector, 0);
  EXPECT_EQ(disk->boot_geometry, 1);
  EXPECT_EQ(disk->geom.heads_per_cylinder, c.heads);
  EXPECT_EQ(disk->geom.sectors_per_head, c.sectors);
  EXPECT_EQ(disk->sector_size, c.sector_size);
  EXPECT_EQ(disk->geom.cylinders, c.cylinders);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryFromBootTest,
    ::testing::Values(
        // 131072 sectors / (64 * 32) = 64 cylinders exactly.
        boot_case{"heads_and_sectors", {0, 64, 32, 0}, 64, 32, 512, 64},
        // 131072 / (255 * 63) = 8.16, rounded up.
        boot_case{"nothing_found_gives_255_63", {0, 0, 0, 0}, 255, 63, 512, 9},
        boot_case{"zero_heads_counts_as_nothing", {0, 0, 32, 0}, 255, 63, 512, 9},
        // 16384 sectors of 4096 / (255 * 63) rounded up.
        boot_case{"sector_size_hint", {0, 255, 63, 4096}, 255, 63, 4096, 2},
        boot_case{"impossible_sector_size_ignored", {0, 255, 63, 1000}, 255, 63, 512, 9}),
    [](const ::testing::TestParamInfo<boot_case> &info) { return std::string(info.param.name); });

// With no boot reader, boot_geometry stays 0 and the existing 16 heads and 32 sectors are kept.
// The cylinder count is recounted from them: 131072 / (16 * 32) = 256.
TEST(GeometryFromBoot, WithoutSchemeReaderOnlyRecountsCylinders) {
  disk_ptr disk(mem_disk_new(64ULL << 20, 512));
  const scheme_desc bare = scheme_named("bare", nullptr);
  disk->scheme = &bare;
  disk->geom = {1, 16, 32, 0};
  unsigned char sector[512] = {};
  disk_geometry_from_boot(disk.get(), sector, 0);
  EXPECT_EQ(disk->boot_geometry, 0);
  EXPECT_EQ(disk->geom.cylinders, 256u);
}

// A disk that reports 60801 cylinders of 255 heads and 63 sectors: whether
// one more cylinder is found depends on how far the device can be read.
disk_ptr reported_disk(u64 readable) {
  // real_size is set to the reported size whatever the memory disk holds, and disk_fix_geometry
  // brings the cylinder count to 60801. How far the disk can really be read decides only the
  // probe's outcome.
  disk_ptr disk(mem_disk_new(readable, 512));
  disk->real_size = 500107862016ULL;
  disk->geom = {0, 255, 63, 0};
  disk_fix_geometry(disk.get());
  return disk;
}

constexpr u64 ONE_MORE_CYLINDER = 500113474560ULL;  // 60802 * 255 * 63 * 512

// The probe reads the last sector of cylinder 60802, at ONE_MORE_CYLINDER - 512. Because that
// sector reads, both the cylinder count and disk_size grow by one cylinder.
TEST(AutosetGeometry, AddsACylinderWhoseLastSectorReads) {
  disk_ptr disk = reported_disk(ONE_MORE_CYLINDER);
  ASSERT_EQ(disk->geom.cylinders, 60801u);
  LogCapture log(0x3ff);
  autoset_geometry(disk.get(), 0, 0);
  EXPECT_EQ(disk->geom.cylinders, 60802u);
  EXPECT_EQ(disk->disk_size, ONE_MORE_CYLINDER);
  EXPECT_EQ(disk_double_io(disk.get()).reads.back(), (io_call{ONE_MORE_CYLINDER - 512, 512}));
  EXPECT_NE(log.text().find("Computes LBA from CHS for Disk memdisk"), std::string::npos);
}

TEST(AutosetGeometry, LeavesTheDiskWhenTheProbeFails) {
  // In both cases the probed sector at ONE_MORE_CYLINDER - 512 lies past what can be read, so
  // nothing changes.
  for (u64 readable : {u64{500107862016ULL}, ONE_MORE_CYLINDER - 512}) {
    disk_ptr disk = reported_disk(readable);
    autoset_geometry(disk.get(), 0, 0);
    EXPECT_EQ(disk->geom.cylinders, 60801u);
    EXPECT_EQ(disk->disk_size, 500107862016ULL);
  }
}

// With the second argument nonzero, the probe reads the new cylinder's first sector instead of its
// last. One readable sector past the old end is enough to add the whole cylinder.
TEST(AutosetGeometry, NonZeroFlagProbesTheFirstSectorOfTheCylinder) {
  const u64 cylinder_start = 60801ULL * 255 * 63 * 512;
  disk_ptr disk = reported_disk(cylinder_start + 512);
  autoset_geometry(disk.get(), 1, 0);
  EXPECT_EQ(disk_double_io(disk.get()).reads.back(), (io_call{cylinder_start, 512}));
  EXPECT_EQ(disk->geom.cylinders, 60802u);
  EXPECT_EQ(disk->disk_size, ONE_MORE_CYLINDER);
}

// The third argument 2, with boot_geometry set, makes autoset_geometry call the scheme's boot
// reader again, exactly once, before probing.
TEST(AutosetGeometry, RedoesBootGeometryFirst) {
  disk_ptr disk(mem_disk_new(64ULL << 20, 512));
  disk->scheme = &boot_scheme;
  disk->boot_geometry = 1;
  boot_answer = {0, 64, 32, 0};
  boot_calls = 0;
  autoset_geometry(disk.get(), 0, 2);
  EXPECT_EQ(boot_calls, 1);
  EXPECT_EQ(disk->geom.heads_per_cylinder, 64u);
  // 64 cylinders fill the disk exactly, so the probe past them fails.
  EXPECT_EQ(disk->geom.cylinders, 64u);
  EXPECT_EQ(disk->disk_size, 64ULL << 20);
}

// At 0xFFFFFFFF a further cylinder would wrap a 32-bit count, so no read is made. The log is
// cleared first, so the empty check covers only this call.
TEST(AutosetGeometry, StopsAtTheLargestCylinderCount) {
  disk_ptr disk(mem_disk_new(1 << 20, 512));
  disk->geom.cylinders = 0xFFFFFFFF;
  disk_double_io(disk.get()).clear();
  autoset_geometry(disk.get(), 0, 0);
  EXPECT_TRUE(disk_double_io(disk.get()).reads.empty());
  EXPECT_EQ(disk->geom.cylinders, 0xFFFFFFFFu);
}

TEST(HdUpdateAllGeometry, ProbesEveryDiskOfTheList) {
  disk_ptr first = reported_disk(ONE_MORE_CYLINDER);
  disk_ptr second = reported_disk(500107862016ULL);
  // The two nodes are linked by next and prev. Only the first disk can read one more cylinder, so
  // only it grows.
  disk_node nodes[2] = {};
  nodes[0].disk = first.get();
  nodes[0].next = &nodes[1];
  nodes[1].disk = second.get();
  nodes[1].prev = &nodes[0];
  LogCapture log(0x3ff);
  hd_update_all_geometry(nodes, 0, 2);
  EXPECT_EQ(first->geom.cylinders, 60802u);
  EXPECT_EQ(second->geom.cylinders, 60801u);
  // rfind with position 0 tests a prefix: the log must begin with the function's name line.
  EXPECT_EQ(log.text().rfind("hd_update_all_geometry\n", 0), 0u);
}

TEST(EwfLibraryVersion, ComesFromTheLinkedLibrary) {
  // The version reported by the linked library must be exactly eight decimal digits.
  const std::string version = ewf_library_version();
  EXPECT_EQ(version.size(), 8u);
  EXPECT_EQ(version.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
