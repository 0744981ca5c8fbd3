// What the scanning and results pages say when a scan ends, on volumes the
// real tools make, each run through the wizard's sequence on one disk
// handle (the partition page's rows, the row chosen, the scan on its
// worker, every result recovered): a scan that read its volume and found
// nothing says so with the count of the sectors it could not read, never
// that the partition could not be read; a scan that found nothing points
// to the mode that reads what the volume still holds; a mode that does not
// read the partition's file system says so, the deep scan first among the
// modes that do; and NTFS files whose clusters hold their data compressed
// fail for that, not as read errors.
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "engine/partition/disk_list.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "loop_mounts.h"
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u64 MIB = 1 << 20;

const char kUnreadNote[] = "\n有8个扇区无法读取，其中的文件可能没有找到或不完整。";

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The reads the next sequence fails, in the double the enumeration puts
// under each disk's read cache: whole requests, as a disk fails them.
fault_plan gFaults;

disk_handle *withFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gFaults.reads;
  return faulty;
}

class ScanEndTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    enumerate_disks_set_back_end_wrap(withFaults);
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    gFaults.clear();
    gRecoveryMode = recovery_mode::deleted_files;
  }

  // The wizard's sequence in `mode` over `image`, a volume without a
  // partition table: the row of the volume chosen, scanned, every result
  // recovered. The boxes the partition page raised go into `boxes`.
  ScannedRow scan(const std::string &image, recovery_mode mode, const std::string &name,
                  QStringList *boxes = nullptr) {
    gRecoveryMode = mode;
    gFoundCount = 0;
    scan_log_clear();
    DriveMapScope map({image});
    BoxAnswerer answerer;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    const VeskPartitionRow *row = partitionRowAt(0);
    ScannedRow scanned;
    if (row == nullptr)
      ADD_FAILURE() << "no row for the volume";
    else
      scanned = scanRowAndRecoverAll(page.get(), row->partitionIndex, scratch_.path(), scratch_.file("out-" + name));
    if (boxes != nullptr)
      *boxes = answerer.texts;
    page.reset();
    releaseDisksAndPartitions();
    return scanned;
  }

  ScratchDir scratch_;
};

// A 128 MiB FAT32 whose free space holds nothing to find, with a 4 KiB
// physical sector of its free space unreadable: the deleted-files scan and
// the deep scan read the volume, meet the sector and find nothing. They
// say that nothing was found, with the eight sectors, as a scan of the
// readable volume says it without them.
TEST_F(ScanEndTexts, AnUnreadableSectorInEmptyFreeSpaceStillEndsNothingFound) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string image = scratch_.file("fat32.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 32", 128 * 1024, {"Docs"},
                              {{"Docs/notes.txt", text("kept notes\n")}, {"kept.bin", pattern_bytes(5, 20000)}}));
  const struct {
    recovery_mode mode;
    const char *status;
    const char *empty;
  } cases[] = {
      {recovery_mode::deleted_files, "扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。",
       "没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。"},
      {recovery_mode::deep_scan, "扫描完成，没有找到任何文件。", "没有找到任何文件。"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    gFaults.clear();
    const ScannedRow readable = scan(image, c.mode, "readable");
    EXPECT_EQ(readable.outcome.status, scan_status::nothing_found) << readable.outcome.reason;
    EXPECT_EQ(readable.statusText, c.status);
    EXPECT_EQ(readable.emptyText, c.empty);

    gFaults.fail_reads(96 * MIB, 4096);
    const ScannedRow faulty = scan(image, c.mode, "faulty");
    EXPECT_EQ(faulty.outcome.status, scan_status::nothing_found) << faulty.outcome.reason;
    EXPECT_EQ(faulty.outcome.unread_sectors, 8u) << "the sector was not met";
    EXPECT_EQ(faulty.statusText, c.status + std::string(kUnreadNote));
    EXPECT_EQ(faulty.emptyText, c.empty + std::string(kUnreadNote));
  }
}

// A scan that found nothing points to the mode that reads what the volume
// holds: the deleted-files mode on an NTFS formatted over its files, whose
// old records the formatted mode lists, to the formatted mode; the
// formatted mode on an NTFS made over a FAT32 or a FAT16, whose folders the
// deep scan carves, to the deep scan. On a volume that shows neither, each
// keeps its own hint. Each pointer is checked: the mode named finds the
// files.
TEST_F(ScanEndTexts, NothingFoundPointsToTheModeThatReadsWhatIsLeft) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mcopy", "mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const Bytes picture = noiseJpeg(120, 80, 11);
  const std::vector<volume_file> files = {{"report.bin", pattern_bytes(7, 30000)}, {"photo.jpg", picture}};

  const std::string fresh = scratch_.file("fresh.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, fresh, 16, files));
  const std::string reformatted = scratch_.file("reformatted.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, reformatted, 16, files));
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(reformatted)));
  const std::vector<volume_file> fatFiles = {{"Photos/photo.jpg", picture}, {"Docs/report.bin", files[0].data}};
  const std::string overFat32 = scratch_.file("over-fat32.img");
  ASSERT_TRUE(make_fat_volume(scratch_, overFat32, "-F 32", 128 * 1024, {"Photos", "Docs"}, fatFiles));
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(overFat32)));
  const std::string overFat16 = scratch_.file("over-fat16.img");
  ASSERT_TRUE(make_fat_volume(scratch_, overFat16, "-F 16", 128 * 1024, {"Photos", "Docs"}, fatFiles));
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(overFat16)));

  const char *const kFormattedFirst[] = {
      "扫描完成，没有找到任何文件。分区中还有格式化之前的文件记录，建议使用“格式化恢复”再试一次，也可以使用“深度扫描”。",
      "没有找到任何文件。分区中还有格式化之前的文件记录，建议返回主界面，使用“格式化恢复”再试一次，也可以使用“深度扫描”。"};
  const char *const kDeepAfterFat[] = {
      "扫描完成，没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
      "建议使用“深度扫描”再试一次。",
      "没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
      "建议返回主界面，使用“深度扫描”再试一次。"};
  const char *const kDeepScan[] = {"扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。",
                                   "没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。"};
  const char *const kDeletedFiles[] = {
      "扫描完成，没有找到格式化之前的文件。如果分区没有被格式化过，建议使用“删除文件恢复”再试一次。",
      "没有找到格式化之前的文件。如果分区没有被格式化过，建议返回主界面，使用“删除文件恢复”再试一次。"};
  const struct {
    const char *name;
    std::string image;
    recovery_mode mode;
    const char *const *texts;  // the scanning page's and the results page's
    recovery_mode named;       // the mode the hint names first
  } cases[] = {
      {"reformatted NTFS, deleted files", reformatted, recovery_mode::deleted_files, kFormattedFirst,
       recovery_mode::formatted_partition},
      {"NTFS over FAT32, formatted", overFat32, recovery_mode::formatted_partition, kDeepAfterFat,
       recovery_mode::deep_scan},
      {"NTFS over FAT16, formatted", overFat16, recovery_mode::formatted_partition, kDeepAfterFat,
       recovery_mode::deep_scan},
      {"fresh NTFS, deleted files", fresh, recovery_mode::deleted_files, kDeepScan, recovery_mode::deep_scan},
      {"fresh NTFS, formatted", fresh, recovery_mode::formatted_partition, kDeletedFiles,
       recovery_mode::deleted_files},
  };
  int run = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const ScannedRow scanned = scan(c.image, c.mode, "case" + std::to_string(run++));
    EXPECT_EQ(scanned.outcome.status, scan_status::nothing_found) << scanned.outcome.reason;
    EXPECT_EQ(scanned.statusText, c.texts[0]);
    EXPECT_EQ(scanned.emptyText, c.texts[1]);
    // The mode named finds the old files; on the fresh volume there are
    // none to find.
    if (c.image == fresh)
      continue;
    const ScannedRow named = scan(c.image, c.named, "named" + std::to_string(run++));
    EXPECT_EQ(named.outcome.status, scan_status::found) << named.outcome.reason;
    EXPECT_TRUE(std::any_of(named.written.begin(), named.written.end(),
                            [&](const auto &file) { return file.second == picture; }))
        << "the picture is not among the " << named.written.size() << " files the named mode recovered";
  }
}

// The formatted mode does not read exFAT: the partition page says so when
// the row is chosen, and a scan started anyway says that it did not run,
// not that the partition could not be read. Both name the deep scan first.
TEST_F(ScanEndTexts, FormattedModeOnExfatSaysItDoesNotReadIt) {
  const Bytes exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_FALSE(exfat.empty());
  const std::string image = scratch_.file("small.exfat");
  ASSERT_TRUE(write_file(image, exfat));
  QStringList boxes;
  const ScannedRow scanned = scan(image, recovery_mode::formatted_partition, "exfat", &boxes);
  const std::string said = "扫描没有运行：格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复。";
  EXPECT_NE(scanned.outcome.status, scan_status::volume_not_opened) << scanned.outcome.reason;
  EXPECT_EQ(scanned.statusText, said);
  EXPECT_EQ(scanned.emptyText, said);
  EXPECT_EQ(boxes, QStringList({QString::fromUtf8("Vesk数据恢复的格式化恢复暂时只支持FAT、FAT32、NTFS分区。"
                                                  "您所选择的分区为exFAT，请使用深度扫描或删除文件恢复。")}));
}

// An NTFS volume written by the system's driver with a compressed folder,
// then formatted: the formatted mode lists every file and recovers them all
// bit-exact, the fifteen compressed ones decompressed as the driver reads
// them, the disk having read well.
TEST_F(ScanEndTexts, CompressedNtfsFilesAreWrittenDecompressed) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "mounting through ntfs-3g needs root and /dev/fuse";
  std::string missing;
  if (!disk_images::have_tools({"mkntfs", "ntfs-3g"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string image = scratch_.file("compressed.ntfs");
  ASSERT_TRUE(run_quiet("truncate -s 16M " + shell_quote(image) + " && mkntfs -F -Q " + shell_quote(image)));
  const std::vector<volume_file> plain = {{"plain1.bin", pattern_bytes(31, 9000)},
                                          {"plain2.bin", pattern_bytes(32, 40000)}};
  constexpr int kCompressed = 15;
  std::vector<std::vector<u8>> texts;
  {
    LoopMounts mounts;
    const std::string mnt = scratch_.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g -o compression " + shell_quote(image), mnt));
    for (const volume_file &f : plain)
      ASSERT_TRUE(write_file(mnt + "/" + f.path, f.data));
    const std::string folder = mnt + "/packed";
    ASSERT_TRUE(run_quiet("mkdir " + shell_quote(folder)));
    // The folder's compressed attribute makes the driver compress the files
    // written into it.
    const u8 compressed[4] = {0, 0, 0x08, 0};
    ASSERT_EQ(setxattr(folder.c_str(), "system.ntfs_attrib_be", compressed, sizeof(compressed), 0), 0);
    std::string lines;
    for (int i = 0; i < 4000; i++)
      lines += "line " + std::to_string(i) + " of a text that compresses well\n";
    for (int i = 0; i < kCompressed; i++) {
      const std::string path = folder + "/text" + std::to_string(i) + ".txt";
      texts.push_back(text(std::to_string(i) + lines));
      ASSERT_TRUE(write_file(path, texts.back()));
      u8 attributes[4] = {};
      ASSERT_EQ(getxattr(path.c_str(), "system.ntfs_attrib_be", attributes, sizeof(attributes)), 4);
      ASSERT_NE(attributes[2] & 0x08, 0) << path << " is not compressed";
    }
  }
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));

  const ScannedRow scanned = scan(image, recovery_mode::formatted_partition, "compressed");
  ASSERT_EQ(scanned.outcome.status, scan_status::found) << scanned.outcome.reason;
  EXPECT_EQ(scanned.outcome.unread_sectors, 0u);
  const size_t listed = scanned.ntfs.size();
  EXPECT_EQ(listed, plain.size() + kCompressed);
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(listed));
  for (const volume_file &f : plain) {
    const auto it = scanned.written.find("/" + f.path);
    ASSERT_NE(it, scanned.written.end()) << f.path;
    EXPECT_EQ(it->second, f.data) << f.path;
  }
  for (int i = 0; i < kCompressed; i++) {
    const std::string path = "/packed/text" + std::to_string(i) + ".txt";
    const auto it = scanned.written.find(path);
    ASSERT_NE(it, scanned.written.end()) << path;
    EXPECT_EQ(it->second, texts[i]) << path;
  }
  EXPECT_EQ(scanned.doneText, "文件恢复完成，总共选择了" + std::to_string(listed) + "个文件，成功恢复" +
                                  std::to_string(listed) + "个文件。");
}

}  // namespace
