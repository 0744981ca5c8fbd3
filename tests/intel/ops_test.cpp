// The Intel scheme's per-partition operations: status cycling, the
// structural test, types and their names, entry numbering, the geometry of
// an MBR, taking the logical partition of a found EBR, and the file-system
// test per type byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_images.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "tests/support/disk_doubles.h"

using namespace disk_images;

namespace {

constexpr u64 SECTOR = 512;
// One cylinder of a 255-head, 63-sector geometry is 16065 sectors, 8225280 bytes; every offset
// below is built from it and SECTOR.
constexpr u64 CYLINDER = 255 * 63 * SECTOR;

// Returns an Intel-scheme record reset by partition_reset and then given its bounds in bytes, its
// status and its MBR type byte; the default 0x83 is the type that type_name_i386 names Linux
// below.
partition_rec make_partition(u64 offset, u64 size, u32 status, u32 type = 0x83) {
  partition_rec p;
  partition_reset(&p, &scheme_i386);
  p.part_offset = offset;
  p.part_size = size;
  p.status = status;
  p.mbr_type = type;
  return p;
}

// Sorted list of copies; freed with part_list_free.
partition_node *make_list(const std::vector<partition_rec> &parts) {
  partition_node *list = nullptr;
  for (const partition_rec &p : parts) {
    partition_rec *copy = partition_new(&scheme_i386);
    *copy = p;
    int already;
    // list is reassigned because a copy can become the new head; each copy is inserted in offset
    // order, so the result does not depend on the vector's order, and the caller frees the copies
    // through the list.
    list = part_list_insert_sorted(list, copy, 1, &already);
  }
  return list;
}

// One forward walk with status_next_i386 and one backward walk with status_prev_i386 for a
// partition at offset; prev[0] is the starting status of the backward walk and each later element
// is the status expected after one more step.
struct cycle_case {
  const char *name;
  u64 offset;
  std::vector<u32> next;  // statuses visited by status_next from the first
  std::vector<u32> prev;
};

class IntelStatus : public ::testing::TestWithParam<cycle_case> {};

// Makes gtest print a failing parameter as its case name instead of a byte dump.
void PrintTo(const cycle_case &c, std::ostream *out) { *out << c.name; }

TEST_P(IntelStatus, Cycles) {
  const cycle_case &c = GetParam();
  disk_ptr disk(mem_disk_new(1ULL << 30));
  // The partition is ten cylinders long in every case, so its offset alone decides which statuses
  // the cycle offers.
  partition_rec p = make_partition(c.offset, 10 * CYLINDER, c.next[0]);
  for (size_t i = 1; i < c.next.size(); i++) {
    status_next_i386(disk.get(), &p);
    EXPECT_EQ(p.status, c.next[i]) << "step " << i;
  }
  // The backward walk restarts from prev[0], whatever status the forward walk stopped on.
  p.status = c.prev[0];
  for (size_t i = 1; i < c.prev.size(); i++) {
    status_prev_i386(disk.get(), &p);
    EXPECT_EQ(p.status, c.prev[i]) << "step " << i;
  }
}

// Worked: CYLINDER + 63 sectors is sector 16128, cylinder 1 head 1, and there next cycles 0, 1, 2,
// 3 back to 0; at sector 16065 or sector 63 the value 3 is skipped. From 4, next goes to 5 and 6
// and prev goes to 4 and 3, but at a cylinder start prev from 4 jumps to 2.
const cycle_case cycle_cases[] = {
    // Cylinder 1, head 1: an EBR fits on the track before it.
    {"can_be_logical", CYLINDER + 63 * SECTOR, {0, 1, 2, 3, 0}, {0, 3, 2, 1, 0}},
    // Head 0 and cylinder 0/head 1/sector 1 leave no room for an EBR.
    {"cylinder_start", CYLINDER, {0, 1, 2, 0}, {0, 2, 1, 0}},
    {"first_track_after_the_mbr", 63 * SECTOR, {0, 1, 2, 0}, {0, 2, 1, 0}},
    {"extended_steps_by_one", CYLINDER + 63 * SECTOR, {4, 5, 6}, {5, 4, 3}},
    {"extended_skips_logical", CYLINDER, {4, 5}, {4, 2}},
};

// The name generator turns each case's name field into the test's name, so the names must stay
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, IntelStatus, ::testing::ValuesIn(cycle_cases),
                         [](const ::testing::TestParamInfo<cycle_case> &info) { return std::string(info.param.name); });

// can_be_logical gives 0 for a start at head 0 of cylinder 2 and for a start at sector 63, and 1
// for a start 70 sectors into cylinder 2.
TEST(IntelStatus, CanBeLogical) {
  disk_ptr disk(mem_disk_new(1ULL << 30));
  const partition_rec at_head_0 = make_partition(2 * CYLINDER, CYLINDER, 1);
  const partition_rec after_mbr = make_partition(63 * SECTOR, CYLINDER, 1);
  const partition_rec mid_track = make_partition(2 * CYLINDER + 70 * SECTOR, CYLINDER, 1);
  EXPECT_EQ(can_be_logical(disk.get(), &at_head_0), 0);
  EXPECT_EQ(can_be_logical(disk.get(), &after_mbr), 0);
  EXPECT_EQ(can_be_logical(disk.get(), &mid_track), 1);
}

// A list of partitions and the value test_structure_i386 must return for it: 0 for the layouts it
// allows, 1 for the others.
struct structure_case {
  const char *name;
  std::vector<partition_rec> parts;
  int result;
};

class IntelStructure : public ::testing::TestWithParam<structure_case> {};

void PrintTo(const structure_case &c, std::ostream *out) { *out << c.name; }

TEST_P(IntelStructure, Verdict) {
  // make_list sorts by offset, so test_structure_i386 always sees the entries in disk order.
  partition_node *list = make_list(GetParam().parts);
  EXPECT_EQ(test_structure_i386(list), GetParam().result);
  part_list_free(list);
}

// Spans from head 1 of the given cylinder to that cylinder's end: at_cylinder(2, s) starts at
// sector 32193 and is 16002 sectors long, so entries on neighbouring cylinders are 63 sectors
// apart and never touch.
partition_rec at_cylinder(u64 cylinder, u32 status, u32 type = 0x83) {
  return make_partition(cylinder * CYLINDER + 63 * SECTOR, CYLINDER - 63 * SECTOR, status, type);
}

// Taken together, the cases show status-0 entries ignored both for overlaps and for splitting a
// run of status-3 entries, and a status-1 entry inside such a run rejected. Extended type bytes
// pass only on a status-0 entry or a status-4 entry placed around its logicals. Three other
// entries beside one run pass, four do not. A status-3 entry starting exactly where the previous
// one ends is rejected.
const structure_case structure_cases[] = {
    {"primaries_and_one_run", {at_cylinder(0, 2), at_cylinder(1, 1), at_cylinder(2, 3), at_cylinder(3, 3)}, 0},
    {"two_bootable", {at_cylinder(0, 2), at_cylinder(1, 2)}, 1},
    {"logicals_split_by_a_primary",
     {at_cylinder(0, 3), at_cylinder(1, 3), at_cylinder(2, 1), at_cylinder(3, 3), at_cylinder(4, 3)},
     1},
    {"deleted_between_logicals", {at_cylinder(0, 1), at_cylinder(1, 3), at_cylinder(2, 0), at_cylinder(3, 3)}, 0},
    {"logical_with_an_extended_type", {at_cylinder(0, 1), at_cylinder(1, 3, 0x05)}, 1},
    {"primary_with_an_extended_type", {at_cylinder(0, 1), at_cylinder(1, 1, 0x0F), at_cylinder(2, 3)}, 1},
    {"bootable_with_an_extended_type", {at_cylinder(0, 2, 0x85), at_cylinder(1, 3)}, 1},
    {"deleted_with_an_extended_type", {at_cylinder(0, 1), at_cylinder(1, 0, 0x05), at_cylinder(2, 3)}, 0},
    {"four_primaries_and_a_run",
     {at_cylinder(0, 1), at_cylinder(1, 1), at_cylinder(2, 1), at_cylinder(3, 1), at_cylinder(4, 3)},
     1},
    {"three_primaries_and_a_run",
     {at_cylinder(0, 1), at_cylinder(1, 1), at_cylinder(2, 1), at_cylinder(3, 3), at_cylinder(4, 3)},
     0},
    {"overlapping_primaries", {make_partition(0, 2 * CYLINDER, 1), make_partition(CYLINDER, CYLINDER, 1)}, 1},
    {"overlap_with_a_deleted_one", {make_partition(0, 2 * CYLINDER, 0), make_partition(CYLINDER, CYLINDER, 1)}, 0},
    {"logical_touching_the_previous", {make_partition(0, CYLINDER, 1), make_partition(CYLINDER, CYLINDER, 3)}, 1},
    // A written list holds the extended partition around its logical ones.
    {"extended_around_its_logicals",
     {at_cylinder(0, 2), make_partition(CYLINDER, 3 * CYLINDER, 4, 0x05), at_cylinder(1, 3), at_cylinder(2, 3)},
     0},
    {"extended_over_a_primary",
     {at_cylinder(0, 2), make_partition(CYLINDER, 3 * CYLINDER, 4, 0x05), at_cylinder(1, 3), at_cylinder(3, 1)},
     1},
};

INSTANTIATE_TEST_SUITE_P(Lists, IntelStructure, ::testing::ValuesIn(structure_cases),
                         [](const ::testing::TestParamInfo<structure_case> &info) {
                           return std::string(info.param.name);
                         });

// Each refused code returns 1 and leaves the byte at 0x83: the three extended codes, 0, and 256,
// which does not fit in one byte. An ordinary code such as 0x07 is stored and read back by
// get_type_i386.
TEST(IntelTypes, SetRefusesEmptyExtendedAndOutOfRange) {
  partition_rec p = make_partition(0, CYLINDER, 1, 0x83);
  for (unsigned code : {0x05u, 0x0Fu, 0x85u, 0u, 256u}) {
    EXPECT_EQ(set_type_i386(&p, code), 1) << code;
    EXPECT_EQ(p.mbr_type, 0x83u);
  }
  EXPECT_EQ(set_type_i386(&p, 0x07), 0);
  EXPECT_EQ(get_type_i386(&p), 0x07u);
}

// 0x08 has no name, so type_name_i386 returns null, yet type_is_known_i386 still gives 1; the
// bytes 0 and 255 count as unknown.
TEST(IntelTypes, NamesAndKnownTypes) {
  partition_rec p = make_partition(0, CYLINDER, 1, 0x83);
  EXPECT_STREQ(type_name_i386(&p), "Linux");
  p.mbr_type = 0x0C;
  EXPECT_STREQ(type_name_i386(&p), "FAT32 LBA");
  p.mbr_type = 0x53;
  EXPECT_STREQ(type_name_i386(&p), "OnTrack DM WO ???");
  p.mbr_type = 0x08;
  EXPECT_EQ(type_name_i386(&p), nullptr);
  EXPECT_EQ(type_is_known_i386(&p), 1);
  p.mbr_type = 0;
  EXPECT_EQ(type_is_known_i386(&p), 0);
  p.mbr_type = 255;
  EXPECT_EQ(type_is_known_i386(&p), 0);
  // mbr_type_name ends with a row whose name is null; counting up to that row pins the table at 92
  // named rows.
  size_t rows = 0;
  while (mbr_type_name[rows].name != nullptr)
    rows++;
  EXPECT_EQ(rows, 92u);
  EXPECT_EQ(is_extended_type(0x05) + is_extended_type(0x0F) + is_extended_type(0x85), 3);
  EXPECT_EQ(is_extended_type(0x83), 0);
}

TEST(IntelOrder, PrimariesFromOneLogicalsFromFive) {
  LogCapture log;
  partition_node *list = make_list({at_cylinder(0, 1), at_cylinder(1, 4, 0x05), at_cylinder(2, 3), at_cylinder(3, 3),
                                    at_cylinder(4, 2), at_cylinder(5, 0)});
  // The sixth node, the status-0 entry at cylinder 5, is given 77 to show that
  // init_part_order_i386 leaves its order alone.
  list->next->next->next->next->next->part->order = 77;
  disk_ptr disk(mem_disk_new(1ULL << 30));
  EXPECT_EQ(init_part_order_i386(disk.get(), list), list);
  std::vector<u32> orders;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    orders.push_back(node->part->order);
  // In offset order the statuses are 1, 4, 3, 3, 2, 0: the status-1, status-4 and status-2 entries
  // are numbered 1, 2 and 3 in turn, while the two status-3 entries are numbered from 5.
  EXPECT_EQ(orders, (std::vector<u32>{1, 2, 5, 6, 3, 77}));
  // This list also makes init_part_order_i386 log its severe-error line, and the orders above are
  // assigned all the same.
  EXPECT_NE(log.text().find("init_part_order_i386: severe error\n"), std::string::npos);
  part_list_free(list);
}

TEST(IntelGeometry, FromTheMbrEntries) {
  chs_geometry geom = {};
  // A table_sector built with false as its second argument gives get_geometry_from_i386mbr nothing
  // to use, so it returns 1.
  std::vector<u8> sector = table_sector({mbr_entry(0x80, 0x83, 63, 5 * 16065 - 63)}, false);
  EXPECT_EQ(get_geometry_from_i386mbr(sector.data(), 0, &geom), 1);

  LogCapture log;
  // Two entries ending at sector 6 * 16065 = 96390 yield 255 heads, 63 sectors and 6 cylinders;
  // the call returns 0 and logs the heads and sectors.
  sector = table_sector({mbr_entry(0x80, 0x83, 63, 5 * 16065 - 63), mbr_entry(0, 0x83, 5 * 16065, 16065)});
  geom = {};
  EXPECT_EQ(get_geometry_from_i386mbr(sector.data(), 0, &geom), 0);
  EXPECT_EQ(geom.cylinders, 6u);
  EXPECT_EQ(geom.heads_per_cylinder, 255u);
  EXPECT_EQ(geom.sectors_per_head, 63u);
  EXPECT_NE(log.text().find("Geometry from i386 MBR: head=255 sector=63\n"), std::string::npos);

  // 62 sectors per track is no geometry a BIOS used.
  sector = table_sector({mbr_entry(0x80, 0x83, 62, 10 * 255 * 62 - 62, 255, 62)});
  geom = {};
  // The call still returns 0 here but leaves every field of geom at zero.
  EXPECT_EQ(get_geometry_from_i386mbr(sector.data(), 0, &geom), 0);
  EXPECT_EQ(geom.heads_per_cylinder, 0u);
  EXPECT_EQ(geom.sectors_per_head, 0u);
  EXPECT_EQ(geom.cylinders, 0u);
}

TEST(IntelLogical, TakesTheLogicalEntryOfAFoundEbr) {
  disk_ptr disk(mem_disk_new(1ULL << 30));
  // found_at is the byte where the EBR sector was found, 100 cylinders in; the entry's start of 63
  // sectors is counted from there.
  const u64 found_at = 100 * CYLINDER;
  struct ebr_case {
    std::vector<std::vector<u8>> entries;
    u64 offset;
    const scheme_desc *scheme;
    int result;
  };
  // The first two cases succeed: a lone 0x0B entry, and a pair in which the 0x05 entry is passed
  // over for the 0x07 one. A type of 0x83, an offset of 0, or a record of the None scheme each
  // make the call return 1.
  const ebr_case cases[] = {
      {{mbr_entry(0, 0x0B, 63, 16002)}, found_at, &scheme_i386, 0},
      {{mbr_entry(0, 0x05, 16065, 16065), mbr_entry(0, 0x07, 63, 16002)}, found_at, &scheme_i386, 0},
      {{mbr_entry(0, 0x83, 63, 16002)}, found_at, &scheme_i386, 1},
      {{mbr_entry(0, 0x0B, 63, 16002)}, 0, &scheme_i386, 1},
      {{mbr_entry(0, 0x0B, 63, 16002)}, found_at, &scheme_none, 1},
  };
  for (const ebr_case &c : cases) {
    std::vector<u8> sector = table_sector(c.entries);
    partition_rec p;
    partition_reset(&p, c.scheme);
    p.part_offset = c.offset;
    EXPECT_EQ(recover_i386_logical(disk.get(), sector.data(), &p), c.result);
    if (c.result == 0) {
      // Worked: 100 * 8225280 + 63 * 512 = 822560256 bytes, and 16002 sectors are 8193024 bytes;
      // the status ends as 0 and the order as 255.
      EXPECT_EQ(p.part_offset, found_at + 63 * SECTOR);
      EXPECT_EQ(p.part_size, 16002 * SECTOR);
      EXPECT_EQ(p.status, 0u);
      EXPECT_EQ(p.order, 255u);
    }
  }
}

TEST(IntelCheck, FailedTestShowsItsLine) {
  disk_ptr disk(mem_disk_new(64 << 20));
  disk->scheme = &scheme_i386;
  LogCapture log;
  screen_clear();
  partition_rec p = make_partition(CYLINDER, CYLINDER, 1, 0x0C);
  // The disk is all zeros, so type 0x0C fails: the FAT test writes its own screen line, and
  // check_part_i386 logs the type as two hex digits.
  EXPECT_NE(check_part_i386(disk.get(), 0, &p), 0);
  EXPECT_NE(screen_text().find("Invalid FAT boot sector\n"), std::string::npos) << screen_text();
  EXPECT_NE(log.text().find("check_part_i386 failed for partition type 0C\n"), std::string::npos);

  struct quiet_case {
    unsigned type;
    const char *line;
  };
  // For 0x82 and 0xA6 the failure still returns nonzero, but the screen gets only the partition's
  // line and no line starting with Invalid.
  for (const quiet_case c : {quiet_case{0x82, "Linux Swap"}, quiet_case{0xA6, "OpenBSD"}}) {
    screen_clear();
    p.mbr_type = c.type;
    EXPECT_NE(check_part_i386(disk.get(), 0, &p), 0);
    EXPECT_NE(screen_text().find(c.line), std::string::npos) << "the partition's line only";
    EXPECT_EQ(screen_text().find("Invalid"), std::string::npos);
  }
  // The three extended types and 0x65 return 0 even on this blank disk.
  for (unsigned type : {0x05u, 0x0Fu, 0x65u, 0x85u}) {
    p.mbr_type = type;
    EXPECT_EQ(check_part_i386(disk.get(), 0, &p), 0);
  }
  // A type with no test, here 0x42, returns 0; with 1 as the second argument the call logs the
  // partition's order and its type in hex.
  p.mbr_type = 0x42;
  p.order = 3;
  EXPECT_EQ(check_part_i386(disk.get(), 1, &p), 0);
  EXPECT_NE(log.text().find("check_part_i386 3 type 42: no test\n"), std::string::npos);
}

TEST(IntelCheck, RealVolumesPassTheirTest) {
  std::string missing;
  // When any of the five tools is absent, the test is skipped and missing names what is absent.
  if (!have_tools({"mkfs.fat", "mkfs.exfat", "mkntfs", "mke2fs", "mkswap"}, &missing))
    GTEST_SKIP() << missing << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct volume_case {
    const char *mkfs;
    unsigned type;
    u32 kind;
  };
  for (const volume_case c : {volume_case{"mkfs.fat -C -F 32 -s 1 '%s' 40000", 0x0C, UP_FAT32},
                              volume_case{"truncate -s 32M '%s' && mkfs.exfat '%s'", 0x07, UP_EXFAT},
                              volume_case{"truncate -s 32M '%s' && mkntfs -q -F -Q '%s'", 0x07, UP_NTFS},
                              volume_case{"truncate -s 32M '%s' && mke2fs -q -F -t ext4 '%s'", 0x83, UP_EXT4},
                              volume_case{"truncate -s 4M '%s' && mkswap '%s'", 0x82, UP_LINSWAP2}}) {
    // The same image path serves every volume, so rm -f removes the previous case's file first and
    // truncate and the mkfs tools start from a new file.
    const std::string image = dir.file("volume.img");
    char command[512];
    // snprintf fills each %s with the image path; the FAT command has only one %s, so the second
    // argument is evaluated and ignored.
    snprintf(command, sizeof(command), c.mkfs, image.c_str(), image.c_str());
    ASSERT_TRUE(run_quiet(std::string("rm -f '") + image + "' && " + command)) << command;
    disk_ptr disk(mem_disk_load(image));
    ASSERT_NE(disk, nullptr);
    disk->scheme = &scheme_i386;
    // The partition covers the whole image from byte 0; a passing check also records the file
    // system it found in upart_type.
    partition_rec p = make_partition(0, disk->disk_size, 1, c.type);
    EXPECT_EQ(check_part_i386(disk.get(), 0, &p), 0) << command;
    EXPECT_EQ(p.upart_type, c.kind) << command;
  }
}

TEST(IntelRead, VerboseReadLogsEachEntry) {
  disk_ptr disk(mem_disk_new(64 << 20));
  mem_disk_poke(disk.get(), 0, table_sector({mbr_entry(0x80, 0x63, 63, 32067)}));
  disk->scheme = &scheme_i386;
  LogCapture log;
  // With 2 as the second argument, read_table_i386 logs one row for each entry it reads.
  partition_node *list = read_table_i386(disk.get(), 2);
  ASSERT_NE(list, nullptr);
  // The row gives type 0x63's name, the start C/H/S 0/1/1, the end 1/254/63, the start sector 63
  // and the size 32067: 63 + 32067 = 32130 = 2 * 16065, the last sector of cylinder 1.
  EXPECT_NE(log.text().find(" Unixware, HURD, SCO  "
                            "   0   1  1    1 254 63         63      32067\n"),
            std::string::npos)
      << log.text();
  part_list_free(list);
}

}  // namespace
