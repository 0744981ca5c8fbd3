// Which scan each recovery mode runs on each file system, and the list it
// fills for the recovery and the preview to read: the kind the
// partition's recogniser found chooses it, never the description (there
// "FAT" is also in "exFAT" and "FATX"). A mode without a procedure for a
// file system opens nothing and says so in words, neither "damaged" nor
// "nothing found".
#include <cstring>
#include <set>
#include <string>

#include "disk_doubles.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fs_table.h"
#include "gzip_file.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

// Every mode over every kind: the family, whether the mode supports it, and
// the scan it runs. The descriptions are the misleading ones a recogniser
// or a hand-made table may give.
TEST(Routing, EachModeAndKindHasItsScan) {
  const struct {
    const char *info;
    u32 kind;
    fs_family family;
    scan_status (*deleted)(recovery_job *);
    scan_status (*formatted)(recovery_job *);
  } cases[] = {
      {"FAT12", UP_FAT12, fs_family::fat, scanDeletedFat, scanFormattedFat},
      {"FAT16", UP_FAT16, fs_family::fat, scanDeletedFat, scanFormattedFat},
      {"FAT32 NTFS", UP_FAT32, fs_family::fat, scanDeletedFat, scanFormattedFat},
      {"exFAT", UP_EXFAT, fs_family::exfat, scanDeletedFat, nullptr},
      {"NTFS FAT", UP_NTFS, fs_family::ntfs, scanDeletedNtfs, scanFormattedNtfs},
      {"FATX", UP_FATX, fs_family::none, nullptr, nullptr},
      {"EXT4", UP_EXT4, fs_family::none, nullptr, nullptr},
      {"FAT", UP_UNK, fs_family::none, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    partition_rec partition = {};
    partition.upart_type = c.kind;
    snprintf(partition.info_text, sizeof(partition.info_text), "%s", c.info);
    const fs_family family = partition_fs_family(&partition);
    EXPECT_EQ(family, c.family);
    const struct {
      recovery_mode mode;
      scan_status (*scan)(recovery_job *);
    } modes[] = {{recovery_mode::deleted_files, c.deleted},
                 {recovery_mode::formatted_partition, c.formatted},
                 {recovery_mode::deep_scan, scanDeep}};
    for (const auto &m : modes) {
      SCOPED_TRACE(static_cast<int>(m.mode));
      const job_route &route = jobRoute(m.mode, family);
      EXPECT_EQ(route.scan, m.scan);
      EXPECT_EQ(mode_supports(m.mode, family), m.scan != nullptr);
      // The list the scan fills is the one the copies read.
      const result_list list = m.scan == nullptr                       ? result_list::none
                               : m.mode == recovery_mode::deep_scan    ? result_list::carved
                               : family == fs_family::ntfs             ? result_list::ntfs
                                                                       : result_list::fat;
      EXPECT_EQ(route.list, list);
      EXPECT_EQ(route.recover != nullptr, m.scan != nullptr);
      EXPECT_EQ(route.preview != nullptr, m.scan != nullptr);
    }
  }
  EXPECT_EQ(partition_fs_family(nullptr), fs_family::none);
  EXPECT_FALSE(mode_supports(static_cast<recovery_mode>(3), fs_family::fat));
  EXPECT_FALSE(mode_supports(recovery_mode::deep_scan, fs_family::count));
}

// Every family has its column in the routes (the deep scan reads them all)
// and, but none, the name the interface lists it by, once. What each mode
// reads and which modes read a family are worded from the routes.
TEST(Routing, EveryFamilyHasItsColumnAndItsName) {
  std::set<std::string> names;
  for (int f = 0; f < static_cast<int>(fs_family::count); f++) {
    const fs_family family = static_cast<fs_family>(f);
    SCOPED_TRACE(family);
    EXPECT_TRUE(mode_supports(recovery_mode::deep_scan, family)) << "no column in the routes";
    const char *name = familyName(family);
    if (family == fs_family::none) {
      EXPECT_EQ(name, nullptr);
    } else if (name == nullptr) {
      ADD_FAILURE() << "no name";
    } else {
      EXPECT_TRUE(names.insert(name).second) << name << " names two families";
      EXPECT_NE(familiesReadBy(recovery_mode::deep_scan).find(name), std::string::npos);
    }
  }
  EXPECT_EQ(familyName(fs_family::count), nullptr);

  EXPECT_EQ(familiesReadBy(recovery_mode::deleted_files), "FAT、FAT32、NTFS、exFAT");
  EXPECT_EQ(familiesReadBy(recovery_mode::formatted_partition), "FAT、FAT32、NTFS");
  EXPECT_EQ(familiesReadBy(recovery_mode::deep_scan), "FAT、FAT32、NTFS、exFAT");
  const struct {
    fs_family family;
    recovery_mode mode;
    const char *others;
  } others[] = {
      // What a format left is the deep scan's to find before anything the
      // deleted-files mode lists.
      {fs_family::exfat, recovery_mode::formatted_partition, "深度扫描或删除文件恢复"},
      {fs_family::none, recovery_mode::deleted_files, "深度扫描"},
      {fs_family::ntfs, recovery_mode::deep_scan, "删除文件恢复或格式化恢复"},
      {fs_family::fat, recovery_mode::deleted_files, "格式化恢复或深度扫描"},
  };
  for (const auto &o : others) {
    SCOPED_TRACE(o.family);
    EXPECT_EQ(otherModesReading(o.family, o.mode), o.others);
  }
}

// Failed checks name families and lists, never dump their bytes.
TEST(Routing, FamiliesAndListsPrintAsNames) {
  EXPECT_EQ(testing::PrintToString(fs_family::exfat), "fs_family::exfat");
  EXPECT_EQ(testing::PrintToString(fs_family::none), "fs_family::none");
  EXPECT_EQ(testing::PrintToString(result_list::carved), "result_list::carved");
  EXPECT_EQ(testing::PrintToString(result_list::ntfs), "result_list::ntfs");
}

class RoutedScans : public WorkerTest {
 protected:
  // Chooses the image whole, with the kind and description the engine's
  // recognisers give it.
  bool chooseRecognised(const std::string &image, recovery_mode mode) {
    if (!choose(image, UP_UNK, "", mode))
      return false;
    size_t recognisers = 0;
    while (fs_table[recognisers] != nullptr)
      recognisers++;
    partition_rec found = partition_;
    if (fs_check_first(fs_table, recognisers, disk_, &found, 0) != 0)
      return false;
    chooseDisk(disk_, found.upart_type, found.info_text, mode);
    ownsDisk_ = true;
    partition_ = found;
    return true;
  }

  // Runs the scan; the reader the FAT procedures would have opened stays
  // closed, and the end is told in words that are neither "damaged" nor
  // "nothing found", nor that the partition could not be read.
  void expectRefusedInWords(const char *words) {
    VeskScanningThread scan(job_);
    runToEnd(scan);
    EXPECT_EQ(scan.outcome().status, scan_status::not_supported);
    EXPECT_NE(scan.outcome().reason.find(words), std::string::npos) << scan.outcome().reason;
    EXPECT_EQ(scan.outcome().reason.find("已损坏"), std::string::npos) << scan.outcome().reason;
    EXPECT_EQ(scan.job()->fatReader.close, nullptr);
    EXPECT_EQ(scan.job()->ntfsReader.close, nullptr);
  }
};

// exFAT: the formatted mode's FAT rebuild cannot read it, and says so and
// which modes can, the deep scan first; the deleted-files mode lists it
// through the exFAT reader.
TEST_F(RoutedScans, ExfatIsRefusedByTheFormattedModeOnly) {
  const std::vector<u8> bytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_FALSE(bytes.empty());
  const std::string image = scratch_.file("exfat.img");
  ASSERT_TRUE(write_file(image, bytes));
  ASSERT_TRUE(chooseRecognised(image, recovery_mode::formatted_partition));
  ASSERT_EQ(partition_.upart_type, static_cast<u32>(UP_EXFAT));
  ASSERT_NE(strstr(partition_.info_text, "FAT"), nullptr) << partition_.info_text;
  expectRefusedInWords("格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复");
  EXPECT_EQ(scanLog(), std::vector<std::string>());

  job_.mode = recovery_mode::deleted_files;
  VeskScanningThread scan(job_);
  runToEnd(scan);
  EXPECT_EQ(scan.outcome().status, scan_status::found) << scan.outcome().reason;
  EXPECT_EQ(scan.job()->fatReader.read_dir, &exfat_read_dir);
}

// An XBox FATX volume is no FAT: neither the deleted-files nor the
// formatted mode runs a FAT procedure on it; the deep scan carves it.
TEST_F(RoutedScans, FatxIsNotFat) {
  // The FATX superblock: magic, volume id, sectors per cluster, root cluster.
  std::vector<u8> bytes(2 << 20, 0);
  memcpy(bytes.data(), "FATX", 4);
  const u8 fields[] = {0x78, 0x56, 0x34, 0x12, 32, 0, 0, 0, 1, 0};
  memcpy(bytes.data() + 4, fields, sizeof(fields));
  const std::string image = scratch_.file("fatx.img");
  ASSERT_TRUE(write_file(image, bytes));
  ASSERT_TRUE(chooseRecognised(image, recovery_mode::deleted_files));
  ASSERT_EQ(partition_.upart_type, static_cast<u32>(UP_FATX));
  ASSERT_STREQ(partition_.info_text, "FATX");
  for (recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::formatted_partition}) {
    SCOPED_TRACE(static_cast<int>(mode));
    job_.mode = mode;
    expectRefusedInWords("不支持该分区的文件系统");
  }
  job_.mode = recovery_mode::deep_scan;
  VeskScanningThread scan(job_);
  runToEnd(scan);
  EXPECT_EQ(scan.outcome().status, scan_status::nothing_found) << scan.outcome().reason;
}

}  // namespace
