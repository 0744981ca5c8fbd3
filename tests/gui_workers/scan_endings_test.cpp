// How scans end where what the user chose is not what the scan looks for:
// the formatted scan of an NTFS volume that was never formatted over meets
// no earlier MFT record at all and says so, while the deleted-files scan of
// the same volume lists its deleted files; a volume that runs past the end
// of its disk ends with where it ends and the disk's size, in every mode,
// and never with a read error for what the disk does not hold.
#include <algorithm>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "workers_support.h"

namespace {

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

using ScanEndings = WorkerTest;

// Files deleted from a volume never formatted: the deleted-files scan lists
// them; the formatted scan finds no record past the MFT, and says that no
// earlier MFT was met instead of suggesting the deep scan. Formatted over,
// the same volume's old records are found and nothing of the kind is said.
TEST_F(ScanEndings, FormattedScanOfAVolumeNeverFormattedSaysSo) {
  std::string missing;
  if (!disk_images::have_tools({"mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string image = scratch_.file("never-formatted.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 16,
                               {{"hello.txt", text("hello ntfs\n")},
                                {"big.bin", pattern_bytes(21, 300000)},
                                {"keep.bin", pattern_bytes(22, 5000)}}));
  ASSERT_TRUE(ntfs_delete_paths(image, {"/hello.txt", "/big.bin"}));

  chooseDisk(faultyDisk(image, {}), UP_NTFS, "NTFS", recovery_mode::deleted_files);
  const scan_outcome deleted = scanToEnd();
  EXPECT_EQ(deleted.status, scan_status::found) << deleted.reason;
  EXPECT_EQ(deleted.found, 2u);
  EXPECT_FALSE(deleted.no_records_past_mft);

  chooseDisk(faultyDisk(image, {}), UP_NTFS, "NTFS", recovery_mode::formatted_partition);
  const scan_outcome formatted = scanToEnd();
  EXPECT_EQ(formatted.status, scan_status::nothing_found) << formatted.reason;
  EXPECT_TRUE(formatted.no_records_past_mft);
  EXPECT_EQ(formatted.unread_sectors, 0u);
  EXPECT_TRUE(formatted.reason.empty()) << formatted.reason;

  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));
  chooseDisk(faultyDisk(image, {}), UP_NTFS, "NTFS", recovery_mode::formatted_partition);
  const scan_outcome after = scanToEnd();
  EXPECT_EQ(after.status, scan_status::found) << after.reason;
  EXPECT_FALSE(after.no_records_past_mft);
}

// A disk that holds only the start of its volume: a FAT16 boot sector of a
// 32 MiB volume alone on a 1 MiB disk, and an exFAT volume of 3 MiB cut to
// 1 MiB, each chosen as the whole disk, and an NTFS volume whose partition
// record runs past the disk's end. Every mode ends with the disk's size and
// where the volume ends past it, and none with a read error: the disk
// failed no read, it ended.
TEST_F(ScanEndings, AVolumePastTheDiskEndSaysWhereItEnds) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mkntfs"}, &missing))
    GTEST_SKIP() << missing << " missing";
  constexpr u64 MIB = 1 << 20;
  const std::string fat16 = scratch_.file("fat16.vol");
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -C " + shell_quote(fat16) + " 32768 >/dev/null"));
  std::vector<u8> loneBoot(MIB, 0);
  const std::vector<u8> fatBytes = read_file(fat16);
  ASSERT_GE(fatBytes.size(), 512u);
  std::copy(fatBytes.begin(), fatBytes.begin() + 512, loneBoot.begin());
  const std::string loneBootImage = scratch_.file("lone-boot.img");
  ASSERT_TRUE(write_file(loneBootImage, loneBoot));

  std::vector<u8> exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_EQ(exfat.size(), 3 * MIB);
  exfat.resize(MIB);
  const std::string exfatImage = scratch_.file("exfat-cut.img");
  ASSERT_TRUE(write_file(exfatImage, exfat));

  const std::string ntfs = scratch_.file("ntfs.vol");
  ASSERT_TRUE(make_ntfs_volume(scratch_, ntfs, 8, {}));
  std::vector<u8> ntfsBytes = read_file(ntfs);
  ntfsBytes.resize(2 * MIB);
  const std::string ntfsImage = scratch_.file("ntfs-cut.img");
  ASSERT_TRUE(write_file(ntfsImage, ntfsBytes));

  const struct {
    const char *name;
    std::string image;
    u32 kind;
    const char *info;
    u64 recordSize;  // the partition record's size; 0 for the disk's
    u64 volumeEnd;
    recovery_mode mode;
    scan_status status;
  } cases[] = {
      {"FAT16 deleted files", loneBootImage, UP_FAT16, "FAT16", 0, 32 * MIB, recovery_mode::deleted_files,
       scan_status::nothing_found},
      {"FAT16 formatted", loneBootImage, UP_FAT16, "FAT16", 0, 32 * MIB, recovery_mode::formatted_partition,
       scan_status::nothing_found},
      {"FAT16 deep scan", loneBootImage, UP_FAT16, "FAT16", 0, 32 * MIB, recovery_mode::deep_scan,
       scan_status::nothing_found},
      // The tables the exFAT reader opens with lie past the disk's end.
      {"exFAT deleted files", exfatImage, UP_EXFAT, "exFAT", 0, 3 * MIB, recovery_mode::deleted_files,
       scan_status::volume_not_opened},
      {"exFAT deep scan", exfatImage, UP_EXFAT, "exFAT", 0, 3 * MIB, recovery_mode::deep_scan,
       scan_status::nothing_found},
      {"NTFS partition record, deep scan", ntfsImage, UP_NTFS, "NTFS", 8 * MIB, 8 * MIB, recovery_mode::deep_scan,
       scan_status::nothing_found},
      {"NTFS partition record, deleted files", ntfsImage, UP_NTFS, "NTFS", 8 * MIB, 8 * MIB,
       recovery_mode::deleted_files, scan_status::nothing_found},
      {"NTFS partition record, formatted", ntfsImage, UP_NTFS, "NTFS", 8 * MIB, 8 * MIB,
       recovery_mode::formatted_partition, scan_status::nothing_found},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    chooseDisk(faultyDisk(c.image, {}), c.kind, c.info, c.mode);
    if (c.recordSize != 0)
      partition_.part_size = c.recordSize;
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.disk_size, c.image == ntfsImage ? 2 * MIB : MIB);
    EXPECT_EQ(outcome.partition_end, c.volumeEnd);
    EXPECT_EQ(outcome.reason.find("读取错误"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.status, c.status) << outcome.reason;
    // Not opened because it is cut short, not because it is damaged.
    if (c.status == scan_status::volume_not_opened) {
      EXPECT_EQ(outcome.reason, "文件系统有一部分在磁盘的末尾之外，无法读取");
    }
  }
}

// A volume its disk holds whole records its end within the disk.
TEST_F(ScanEndings, AVolumeTheDiskHoldsEndsWithinIt) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "mkfs.fat missing";
  const std::string image = scratch_.file("fat16.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -C " + shell_quote(image) + " 32768 >/dev/null"));
  for (const recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::deep_scan}) {
    chooseDisk(faultyDisk(image, {}), UP_FAT16, "FAT16", mode);
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.status, scan_status::nothing_found) << outcome.reason;
    EXPECT_EQ(outcome.disk_size, 32u << 20);
    EXPECT_EQ(outcome.partition_end, 32u << 20);
  }
}

}  // namespace
