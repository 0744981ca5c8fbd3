// The scheme framework and the None scheme: the table of descriptors, scheme
// detection, the display unit, the single-level operations, the common
// failure path of check_part, and whole-disk detection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_images.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/scheme.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "tests/support/disk_doubles.h"

using namespace disk_images;

namespace {

// MIB is 1048576 bytes, and the disks below are sized in it.
constexpr u64 MIB = 1 << 20;

TEST(SchemeTable, SevenDescriptorsInOrder) {
  struct row {
    const char *name;
    const char *option;
  };
  const row rows[] = {{"None", "partition_none"},  {"Intel", "partition_i386"},  {"Sun", "partition_sun"},
                      {"Mac", "partition_mac"},    {"EFI GPT", "partition_gpt"}, {"XBox", "partition_xbox"},
                      {"Humax", "partition_humax"}};
  // The loop runs up to the table's null terminator; the ASSERT stops it before rows is read past
  // its seven entries if the table ever held more.
  size_t i = 0;
  for (; scheme_table[i] != nullptr; i++) {
    ASSERT_LT(i, 7u);
    EXPECT_STREQ(scheme_table[i]->name, rows[i].name);
    EXPECT_STREQ(scheme_table[i]->option_name, rows[i].option);
    // From Sun onward the schemes share one help line, while None has none and Intel's lists five
    // statuses.
    if (i >= 2) {
      EXPECT_STREQ(scheme_table[i]->help_text, "                P=Primary  D=Deleted");
    }
  }
  EXPECT_EQ(i, 7u);
  EXPECT_EQ(scheme_none.help_text, nullptr);
  EXPECT_STREQ(scheme_i386.help_text, "*=Primary bootable  P=Primary  L=Logical  E=Extended  D=Deleted");
  // None has no writing operations: its table-writing, boot-code and erase slots are all null.
  EXPECT_EQ(scheme_none.write_table, nullptr);
  EXPECT_EQ(scheme_none.write_boot_code, nullptr);
  EXPECT_EQ(scheme_none.erase_table, nullptr);
}

TEST(SchemeDetect, BlankDiskKeepsItsScheme) {
  // A blank disk matches no scheme, so read_disk_partitions_unit returns null, the disk keeps the
  // scheme it had, and the log reports that scheme as the auto type.
  for (const scheme_desc *before : {&scheme_i386, &scheme_xbox}) {
    disk_ptr disk(mem_disk_new(64 * MIB));
    disk->scheme = before;
    LogCapture log;
    EXPECT_EQ(read_disk_partitions_unit(disk.get()), nullptr);
    EXPECT_EQ(disk->scheme, before);
    EXPECT_NE(log.text().find(std::string("Partition table type (auto): ") + before->name + "\n"), std::string::npos)
        << log.text();
    // log_mask must read 0x3fe again once detection returns.
    EXPECT_EQ(log_mask, 0x3fe) << "the mask comes back after detection";
  }
}

TEST(SchemeDetect, EmptyMbrFallsThroughToTheLastSchemes) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  // A sector laid out as an MBR but holding no entries gives no list either, and the scheme set
  // before stays.
  mem_disk_poke(disk.get(), 0, table_sector({}));
  disk->scheme = &scheme_xbox;
  EXPECT_EQ(read_disk_partitions_unit(disk.get()), nullptr);
  EXPECT_EQ(disk->scheme, &scheme_xbox);
}

TEST(SchemeDetect, MbrDiskIsIntel) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  // One entry at sector 2048 is enough to move the disk from None to Intel; the unit becomes CHS
  // and the first partition starts at 2048 * 512 = 1048576 bytes.
  mem_disk_poke(disk.get(), 0, table_sector({mbr_entry(0x80, 0x63, 2048, 4096)}));
  disk->scheme = &scheme_none;
  partition_node *list = read_disk_partitions_unit(disk.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(disk->scheme, &scheme_i386);
  EXPECT_EQ(disk->unit, UNIT_CHS);
  EXPECT_EQ(list->part->part_offset, 2048 * 512u);
  part_list_free(list);
}

TEST(SchemeDetect, WholeDiskFat32IsNone) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "mkfs.fat is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("fat32.img");
  // The image is a FAT32 volume written from byte 0, with no partition table in front of it.
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 32 -s 1 '" + image + "' 40000"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  disk->scheme = &scheme_i386;
  LogCapture log;
  // Detection moves from Intel to None and yields a single partition spanning the whole disk,
  // recognised as FAT32, with status STATUS_PRIM and order 255.
  partition_node *list = read_disk_partitions_unit(disk.get());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);
  EXPECT_EQ(disk->scheme, &scheme_none);
  EXPECT_EQ(list->part->upart_type, static_cast<u32>(UP_FAT32));
  EXPECT_STREQ(list->part->info_text, "FAT32");
  EXPECT_EQ(list->part->part_offset, 0u);
  EXPECT_EQ(list->part->part_size, disk->disk_size);
  EXPECT_EQ(list->part->status, static_cast<u32>(STATUS_PRIM));
  EXPECT_EQ(list->part->order, 255u);
  EXPECT_NE(log.text().find("Partition table type (auto): None\n"), std::string::npos);
  part_list_free(list);
}

TEST(SchemeNone, BlankDiskGivesOneUnknownPartition) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  disk->scheme = &scheme_none;
  // Even on a blank disk, None's read_table returns one partition covering all 64 MiB, with kind 0
  // and the type name Unknown.
  partition_node *list = scheme_none.read_table(disk.get(), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr);
  const partition_rec *p = list->part;
  EXPECT_EQ(p->upart_type, 0u);
  EXPECT_EQ(p->part_offset, 0u);
  EXPECT_EQ(p->part_size, 64 * MIB);
  EXPECT_EQ(p->status, static_cast<u32>(STATUS_PRIM));
  EXPECT_EQ(p->order, 255u);
  EXPECT_EQ(p->scheme, &scheme_none);
  EXPECT_STREQ(scheme_none.type_name(p), "Unknown");
  part_list_free(list);
}

TEST(SchemeNone, NtfsBackupCountsOnlyForAVolumeAtTheFirstByte) {
  if (!have_tool("mkntfs"))
    GTEST_SKIP() << "mkntfs is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("ntfs.img");
  ASSERT_TRUE(run_quiet("truncate -s 32M '" + image + "' && mkntfs -q -F -Q '" + image + "'"));
  // One sector of zeros, used to wipe the boot sector at byte 0.
  const std::vector<u8> zero(512, 0);

  // The volume from byte 0 with its boot sector gone: found by its backup.
  disk_ptr at_start(mem_disk_load(image));
  ASSERT_NE(at_start, nullptr);
  // With sector 0 wiped, only the NTFS backup boot sector that mkntfs writes at the volume's end
  // can identify the volume.
  mem_disk_poke(at_start.get(), 0, zero);
  at_start->scheme = &scheme_none;
  partition_node *list = scheme_none.read_table(at_start.get(), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->part->upart_type, static_cast<u32>(UP_NTFS));
  EXPECT_EQ(list->part->part_offset, 0u);
  part_list_free(list);

  // The same volume 1 MiB into the disk: its backup sits in the disk's last
  // sector but describes a volume that does not start at byte 0.
  const std::vector<u8> bytes = mem_disk_contents(at_start.get());
  disk_ptr shifted(mem_disk_new(bytes.size() + MIB));
  mem_disk_poke(shifted.get(), MIB, bytes);
  shifted->scheme = &scheme_none;
  list = scheme_none.read_table(shifted.get(), 0);
  ASSERT_NE(list, nullptr);
  // Kind 0 shows the backup was not accepted for a volume that starts away from byte 0.
  EXPECT_EQ(list->part->upart_type, 0u);
  part_list_free(list);
}

// The test check_part_none runs for each kind, seen on a blank disk: every
// kind with a check refuses it (with the None scheme's own screen lines),
// GFS2, ZFS and unknown codes pass with "no test", 0 and 8 pass silently.
TEST(SchemeNone, CheckChoosesTheTestByKind) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  const std::set<u32> silent = {UP_UNK, UP_EXTENDED};
  // Besides GFS2 and ZFS, the code right after UP_ZFS and the code 200 are expected to pass with a
  // no-test line.
  const std::set<u32> untested = {UP_GFS2, UP_ZFS, UP_ZFS + 1, 200};
  const std::map<u32, std::string> lines = {
      {UP_NTFS, "Invalid NTFS boot\n"}, {UP_MD, "Invalid RAID superblock\n"}, {UP_MD1, "Invalid RAID superblock\n"}};
  std::vector<u32> kinds;
  // Every kind from UP_UNK to one past UP_ZFS is tried, plus 200, so any kind in that range must
  // fall into one of the groups checked below.
  for (u32 kind = UP_UNK; kind <= UP_ZFS + 1; kind++)
    kinds.push_back(kind);
  kinds.push_back(200);
  for (u32 kind : kinds) {
    SCOPED_TRACE(kind);
    // The record is zeroed and then reset to None, which is why the no-test line shows order 255.
    partition_rec p = {};
    partition_reset(&p, &scheme_none);
    p.part_size = 64 * MIB;
    p.upart_type = kind;
    LogCapture log;
    screen_clear();
    const int result = scheme_none.check_part(disk.get(), 1, &p);
    char no_test[64];
    // The expected log line writes the kind as two upper-case hex digits, C8 for 200.
    snprintf(no_test, sizeof(no_test), "check_part_none 255 type %02X: no test\n", kind);
    const bool logged = log.text().find(no_test) != std::string::npos;
    // Silent and untested kinds both return 0; only the untested ones log the no-test line.
    if (silent.count(kind) != 0 || untested.count(kind) != 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(logged, untested.count(kind) != 0) << log.text();
      continue;
    }
    EXPECT_NE(result, 0) << "the kind's check ran and refused a blank disk";
    EXPECT_FALSE(logged) << log.text();
    // Each Invalid line must appear exactly when lines maps this kind to it, so NTFS and the two
    // RAID kinds show their own line and every other checked kind shows neither.
    for (const char *line : {"Invalid NTFS boot\n", "Invalid RAID superblock\n"}) {
      const auto own = lines.find(kind);
      EXPECT_EQ(screen_text().find(line) != std::string::npos, own != lines.end() && own->second == line)
          << screen_text();
    }
  }
}

// Real volumes made by their own tools: each passes check_part_none under
// the kinds of its family (and the untested GFS2 and ZFS) and under no other.
TEST(SchemeNone, RealVolumesPassOnlyTheirFamilysKinds) {
  std::string missing;
  if (!have_tools({"mkfs.fat", "mkntfs", "mkfs.exfat", "mke2fs", "mkswap", "mkfs.cramfs", "xorriso"}, &missing))
    GTEST_SKIP() << missing << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string content = dir.file("content");
  ASSERT_TRUE(run_quiet("mkdir -p '" + content + "' && echo hello > '" + content + "/hello.txt'"));
  const struct {
    const char *name;
    std::string command;
    std::set<u32> family;
  } volumes[] = {
      {"fat32", "mkfs.fat -C -F 32 -s 1 %s 40000", {UP_FAT12, UP_FAT16, UP_FAT32}},
      {"ntfs", "truncate -s 16M %s && mkntfs -q -F -Q %s", {UP_NTFS}},
      {"exfat", "truncate -s 16M %s && mkfs.exfat %s", {UP_EXFAT}},
      {"ext4", "truncate -s 16M %s && mke2fs -q -F -t ext4 %s", {UP_EXT2, UP_EXT3, UP_EXT4}},
      {"swap", "truncate -s 4M %s && mkswap %s", {UP_LINSWAP, UP_LINSWAP2}},
      {"cramfs", "mkfs.cramfs -p '" + content + "' %s", {UP_CRAMFS}},
      {"iso", "xorriso -as mkisofs -quiet -o %s '" + content + "'", {UP_ISO}},
  };
  for (const auto &v : volumes) {
    SCOPED_TRACE(v.name);
    // The path is wrapped in single quotes and substituted for every %s, so the commands that
    // create the file first name it twice.
    const std::string image = "'" + dir.file(v.name) + "'";
    std::string command = v.command;
    for (size_t at; (at = command.find("%s")) != std::string::npos;)
      command.replace(at, 2, image);
    ASSERT_TRUE(run_quiet(command)) << command;
    disk_ptr disk(mem_disk_load(dir.file(v.name)));
    ASSERT_NE(disk, nullptr);
    // UP_EXTENDED is skipped because it passes silently, as the previous test shows; every other
    // kind from UP_BEOS to UP_ZFS must pass exactly for the volume's family and for GFS2 and ZFS.
    for (u32 kind = UP_BEOS; kind <= UP_ZFS; kind++) {
      if (kind == UP_EXTENDED)
        continue;
      partition_rec p = {};
      partition_reset(&p, &scheme_none);
      p.part_size = disk->disk_size;
      p.upart_type = kind;
      const bool passes = v.family.count(kind) != 0 || kind == UP_GFS2 || kind == UP_ZFS;
      EXPECT_EQ(scheme_none.check_part(disk.get(), 0, &p) == 0, passes) << "kind " << kind;
    }
  }
}

TEST(SchemeNone, OperationsAndCheck) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  partition_rec p;
  partition_reset(&p, &scheme_none);
  p.part_size = 64 * MIB;
  LogCapture log;
  // Each of these four kinds returns 0 on the blank disk, and one of the no-test lines carries the
  // type 0E.
  for (u32 kind : {UP_GFS2, UP_ZFS, UP_UNK, UP_EXTENDED}) {
    p.upart_type = kind;
    EXPECT_EQ(scheme_none.check_part(disk.get(), 1, &p), 0) << kind;
  }
  EXPECT_NE(log.text().find("check_part_none 255 type 0E: no test\n"), std::string::npos) << log.text();
  screen_clear();
  p.upart_type = UP_NTFS;
  // NTFS and FAT16 both fail on the blank disk, NTFS with its own screen line.
  EXPECT_NE(scheme_none.check_part(disk.get(), 0, &p), 0);
  EXPECT_NE(screen_text().find("Invalid NTFS boot\n"), std::string::npos);
  p.upart_type = UP_FAT16;
  EXPECT_NE(scheme_none.check_part(disk.get(), 0, &p), 0);

  // None stores kind 29 as the type and counts it known, its structure test accepts even a null
  // list, and status_next leaves a deleted partition deleted.
  EXPECT_EQ(scheme_none.set_type(&p, 29), 0);
  EXPECT_EQ(scheme_none.get_type(&p), 29u);
  EXPECT_EQ(scheme_none.type_is_known(&p), 1);
  EXPECT_EQ(scheme_none.test_structure(nullptr), 0);
  p.status = STATUS_DELETED;
  scheme_none.status_next(disk.get(), &p);
  EXPECT_EQ(p.status, static_cast<u32>(STATUS_DELETED));

  // A FAT-style boot sector: bytes 11 and 12 hold 512 bytes per sector in little-endian order,
  // byte 24 the sectors per track, byte 26 the heads, and 0x55 0xAA the signature.
  u8 boot[512] = {};
  boot[11] = 0x00;
  boot[12] = 0x02;  // 512 bytes per sector
  boot[24] = 63;
  boot[26] = 255;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  chs_geometry geom = {};
  EXPECT_EQ(scheme_none.geometry_from_boot(boot, 0, &geom), 0);
  EXPECT_EQ(geom.sectors_per_head, 63u);
  EXPECT_EQ(geom.heads_per_cylinder, 255u);
  EXPECT_EQ(geom.sector_size_hint, 512u);
  // With 64 sectors per track the geometry is refused and sectors_per_head stays 0.
  boot[24] = 64;
  geom = {};
  scheme_none.geometry_from_boot(boot, 0, &geom);
  EXPECT_EQ(geom.sectors_per_head, 0u);
}

TEST(SchemeUnit, ByGeometryAndScheme) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  struct unit_case {
    const scheme_desc *scheme;
    u32 heads;
    u32 sectors;
    int unit;
  };
  // Among these cases, CHS is chosen only for Intel with 255 heads and 63 sectors and for Sun with
  // 1 head and 63 sectors; GPT, Mac, Humax, and Intel with a 1/1 geometry all get sectors.
  for (const unit_case c : {unit_case{&scheme_i386, 255, 63, UNIT_CHS}, unit_case{&scheme_i386, 1, 1, UNIT_SECTOR},
                            unit_case{&scheme_gpt, 255, 63, UNIT_SECTOR}, unit_case{&scheme_mac, 16, 63, UNIT_SECTOR},
                            unit_case{&scheme_humax, 255, 63, UNIT_SECTOR}, unit_case{&scheme_sun, 1, 63, UNIT_CHS}}) {
    disk->scheme = c.scheme;
    disk->geom.heads_per_cylinder = c.heads;
    disk->geom.sectors_per_head = c.sectors;
    set_disk_unit(disk.get());
    EXPECT_EQ(disk->unit, c.unit) << c.scheme->name << " " << c.heads << "/" << c.sectors;
  }
  // A null disk is passed as well; the test only needs the call to return.
  set_disk_unit(nullptr);
}

// Builds a sorted list of Sun-scheme partitions that all share one status; offsets and sizes are
// in bytes.
partition_node *list_of(const std::vector<std::pair<u64, u64>> &bounds, u32 status) {
  partition_node *list = nullptr;
  for (const auto &[offset, size] : bounds) {
    partition_rec *p = partition_new(&scheme_sun);
    p->part_offset = offset;
    p->part_size = size;
    p->status = status;
    int already;
    list = part_list_insert_sorted(list, p, 0, &already);
  }
  return list;
}

std::vector<u32> statuses(const partition_node *list) {
  std::vector<u32> out;
  for (; list != nullptr; list = list->next)
    out.push_back(list->part->status);
  return out;
}

// A structure test that returns 1 for any list, so every layout is refused.
int refuse_all(const partition_node *) { return 1; }

TEST(SingleLevel, InitStructureKeepsOverlappingOnes) {
  disk_ptr disk(mem_disk_new(64 * MIB));
  // A copy of the Sun descriptor with the single-level overlap test put in; the disk's scheme
  // decides which structure test single_level_init_structure gets its verdict from.
  scheme_desc accepting = scheme_sun;
  accepting.test_structure = single_level_test_structure;
  disk->scheme = &accepting;
  // 0-1 MiB and 8-9 MiB stand alone, while 2-4 MiB and 3-4 MiB overlap; after init only the two
  // lone entries are set to 1 and the overlapping pair stays at 0.
  partition_node *list = list_of({{0, MIB}, {2 * MIB, 2 * MIB}, {3 * MIB, MIB}, {8 * MIB, MIB}}, STATUS_DELETED);
  single_level_init_structure(disk.get(), list, 0);
  EXPECT_EQ(statuses(list), (std::vector<u32>{1, 0, 0, 1}));
  part_list_free(list);

  scheme_desc refusing = scheme_sun;
  refusing.test_structure = refuse_all;
  disk->scheme = &refusing;
  // When the scheme's structure test refuses, every entry ends at 0, even though each started as
  // STATUS_PRIM.
  list = list_of({{0, MIB}, {8 * MIB, MIB}}, STATUS_PRIM);
  single_level_init_structure(disk.get(), list, 0);
  EXPECT_EQ(statuses(list), (std::vector<u32>{0, 0}));
  part_list_free(list);
}

TEST(SingleLevel, ToggleAndOverlapTest) {
  partition_rec p;
  partition_reset(&p, &scheme_sun);
  // From the reset status one toggle gives 1 and a second gives 0; a status of 3 also toggles to
  // 0.
  single_level_status_toggle(nullptr, &p);
  EXPECT_EQ(p.status, 1u);
  single_level_status_toggle(nullptr, &p);
  EXPECT_EQ(p.status, 0u);
  p.status = 3;
  single_level_status_toggle(nullptr, &p);
  EXPECT_EQ(p.status, 0u);

  // 0-2 MiB contains 1-2 MiB, so the overlap test returns 1, and 0 once the first entry is marked
  // deleted.
  partition_node *list = list_of({{0, 2 * MIB}, {MIB, MIB}}, STATUS_PRIM);
  EXPECT_EQ(single_level_test_structure(list), 1);
  list->part->status = STATUS_DELETED;
  EXPECT_EQ(single_level_test_structure(list), 0);
  part_list_free(list);
}

// Switches the working folder for one test's scope and switches back on destruction; if getcwd
// failed, old_ is left empty and no switch back is tried.
class in_folder {
 public:
  explicit in_folder(const std::string &path) {
    if (getcwd(old_, sizeof(old_)) == nullptr)
      old_[0] = '\0';
    ok_ = chdir(path.c_str()) == 0;
  }
  ~in_folder() {
    if (old_[0] != '\0' && chdir(old_) != 0)
      perror("chdir");
  }
  bool ok() const { return ok_; }

 private:
  char old_[PATH_MAX];
  bool ok_;
};

TEST(CheckPartFailed, PutsThePartitionLineOnTheScreenAndWritesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Working inside the scratch folder puts any header.log written by check_part_failed where the
  // stat below looks for it.
  in_folder here(dir.path());
  ASSERT_TRUE(here.ok());
  disk_ptr disk(mem_disk_new(64 * MIB));
  disk->scheme = &scheme_i386;
  partition_rec p;
  partition_reset(&p, &scheme_i386);
  p.part_offset = MIB;
  p.part_size = 8 * MIB;
  p.status = STATUS_PRIM;
  p.order = 2;
  p.mbr_type = 0x83;
  screen_clear();
  // check_part_failed returns the code it was given, here 7, and puts the partition's line, with
  // its type name, on the screen.
  EXPECT_EQ(check_part_failed(disk.get(), &p, 7), 7);
  EXPECT_NE(screen_text().find("Linux"), std::string::npos);
  struct stat st;
  // The call leaves no header.log in the folder.
  EXPECT_NE(stat("header.log", &st), 0);
}

}  // namespace
