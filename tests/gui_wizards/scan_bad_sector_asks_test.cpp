// How often the deep scan asks a failing disk for a bad sector, counted at
// each read call of the disk back end as the user meets it: one disk handle
// through the wizard's sequence (the partition page lists the disk and its
// rows, the FAT32 row is chosen, the deep scan runs on its worker, every
// result is recovered into a folder). Bad sectors of 512 bytes and a bad
// 4 KiB range (a 512e disk) lie where short requests meet them (the FAT),
// where the carving pass's long ones do (free space), and inside a deleted
// picture; the device fails every request touching them, or delivers the
// sectors before them as a block device does. Each bad sector is asked for
// at most three times in all (the request that met it, then two tries);
// the readable sectors around it are still read, and past the FAT every
// sector the readable disk's run read; the unread count is the number of
// bad sectors met, and the scan lists and recovers the same either way the
// device fails.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_reads.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "intel/disk_images.h"
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors
constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;

// One bad range, from the volume's first byte; `place` names where.
enum class place { fat, free_space, picture };

struct AskCase {
  const char *name;
  place where;
  u64 into;    // bytes past the start of the place
  u64 length;  // bytes
};

void PrintTo(const AskCase &c, std::ostream *out) { *out << c.name; }

const AskCase kCases[] = {
    {"FatSector", place::fat, 5 * SECTOR, SECTOR},
    {"FatPhysicalSector", place::fat, 4 * KiB, 4 * KiB},
    {"FreeSpaceSector", place::free_space, 100 * KiB + 3 * SECTOR, SECTOR},
    {"FreeSpacePhysicalSector", place::free_space, 300 * KiB, 4 * KiB},
    {"PictureSector", place::picture, 8 * KiB + 5 * SECTOR, SECTOR},
    {"PicturePhysicalSector", place::picture, 12 * KiB, 4 * KiB},
};

// What one run of the sequence gave.
struct AskRun {
  scan_outcome outcome;
  std::vector<std::string> results;  // start and size of each carved file
  std::map<std::string, Bytes> written;
  device_reads::record device;  // what the device saw
};

class ScanBadSectorAsks : public ::testing::TestWithParam<AskCase> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir();
    std::string missing;
    if (!scratch_->ok() || !disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy"}, &missing) || !makeDisk())
      skip_ = missing.empty() ? "the test disk could not be made" : missing + " missing";
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void TearDown() override { releaseDisksAndPartitions(); }

  // An MBR disk with one 34 MiB FAT32 partition of 512-byte clusters, holding
  // the sample tree and a picture, those deleted.
  static bool makeDisk() {
    picture_ = noiseJpeg(160, 120, 11);
    const std::string volume = scratch_->file("fat32.vol");
    std::vector<volume_file> files = fat_sample_files();
    files.push_back({"HolidayPhoto.jpg", picture_});
    if (!make_fat_volume(*scratch_, volume, "-F 32 -s 1", 34816, kFatSampleFolders, files) ||
        !delete_fat_sample_files(volume) ||
        !run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(volume) + " ::/HolidayPhoto.jpg"))
      return false;
    const Bytes bytes = read_file(volume);
    const auto found = std::search(bytes.begin(), bytes.end(), picture_.begin(), picture_.end());
    if (bytes.size() < 32 * MiB || found == bytes.end())
      return false;
    fatStart_ = static_cast<u64>(get_le16(bytes.data() + 14)) * SECTOR;
    pictureStart_ = static_cast<u64>(found - bytes.begin());
    // Free space: far past the files, which take the first clusters.
    freeStart_ = 16 * MiB;
    image_ = scratch_->file("disk.img");
    const u64 sectors = bytes.size() / SECTOR;
    return disk_images::make_layout(image_, (PART_START + sectors) * SECTOR + MiB,
                                    "label: dos\nstart=" + std::to_string(PART_START) +
                                        ", size=" + std::to_string(sectors) + ", type=c\n") &&
           run_quiet("dd if=" + shell_quote(volume) + " of=" + shell_quote(image_) +
                     " bs=512 seek=" + std::to_string(PART_START) + " conv=notrunc status=none");
  }

  static u64 placeStart(place where) {
    return where == place::fat ? fatStart_ : where == place::free_space ? freeStart_ : pictureStart_;
  }

  // The sequence over the disk, its device failing at `bad` (none: empty).
  AskRun runSequence(const std::vector<fault_range> &bad, const std::string &name) {
    AskRun run;
    gRecoveryMode = recovery_mode::deep_scan;
    gFoundCount = 0;
    scan_log_clear();
    DriveMapScope map({image_});
    BoxAnswerer boxes;
    device_reads device(bad);
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    const VeskPartitionRow *row = partitionRowAt(PART_START * SECTOR);
    if (row == nullptr) {
      ADD_FAILURE() << "no row for the FAT32 partition";
      return run;
    }
    const ScannedRow scanned =
        scanRowAndRecoverAll(page.get(), row->partitionIndex, scratch_->path(), scratch_->file("out-" + name));
    run.outcome = scanned.outcome;
    for (const ScannedRow::carved_file &file : scanned.carved)
      run.results.push_back(std::to_string(file.start) + "+" + std::to_string(file.size));
    std::sort(run.results.begin(), run.results.end());
    run.written = scanned.written;
    page.reset();
    releaseDisksAndPartitions();
    run.device = device.summary();
    return run;
  }

  static ScratchDir *scratch_;
  static std::string skip_;
  static std::string image_;
  static Bytes picture_;
  static u64 fatStart_, freeStart_, pictureStart_;  // from the volume's start
};

ScratchDir *ScanBadSectorAsks::scratch_ = nullptr;
std::string ScanBadSectorAsks::skip_;
std::string ScanBadSectorAsks::image_;
Bytes ScanBadSectorAsks::picture_;
u64 ScanBadSectorAsks::fatStart_ = 0;
u64 ScanBadSectorAsks::freeStart_ = 0;
u64 ScanBadSectorAsks::pictureStart_ = 0;

TEST_P(ScanBadSectorAsks, EachBadSectorAtMostThreeTimes) {
  if (!skip_.empty())
    GTEST_SKIP() << skip_;
  const AskCase &c = GetParam();
  const AskRun readable = runSequence({}, "readable");
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  ASSERT_EQ(readable.outcome.unread_sectors, 0u);
  const std::string picture = std::to_string(PART_START * SECTOR + pictureStart_) + "+" +
                              std::to_string(picture_.size());
  ASSERT_NE(std::find(readable.results.begin(), readable.results.end(), picture), readable.results.end())
      << "the deleted picture is not carved";

  const u64 bad = PART_START * SECTOR + placeStart(c.where) + c.into;
  std::vector<AskRun> runs;
  for (const fault_kind kind : {fault_kind::fail, fault_kind::cut}) {
    const bool whole = kind == fault_kind::fail;
    SCOPED_TRACE(whole ? "requests touching the bad range fail whole" : "requests deliver the sectors before it");
    const AskRun run = runSequence({{bad, c.length, kind}}, whole ? "whole" : "cut");
    EXPECT_FALSE(run.device.bad_asked.empty()) << "the bad range was never read";
    for (const u64 sector : run.device.bad_asked)
      EXPECT_LE(run.device.asks.at(sector), 3) << "bad sector " << sector;
    // The unread count is the bad sectors met, each of them.
    EXPECT_EQ(run.outcome.unread_sectors, run.device.bad_asked.size());
    // The readable sectors around the bad ones are read. Past the FAT every
    // sector the readable disk's run read is read too; a bad FAT sector
    // changes what the listing reads (a FAT whose first copy cannot be read
    // is not compared with the second, chains through it are not followed).
    EXPECT_EQ(run.device.lost, std::vector<u64>{});
    std::vector<u64> unread;
    for (const auto &[sector, times] : readable.device.deliveries)
      if (c.where != place::fat && (sector * SECTOR + SECTOR <= bad || sector * SECTOR >= bad + c.length) &&
          run.device.deliveries.count(sector) == 0)
        unread.push_back(sector);
    EXPECT_EQ(unread, std::vector<u64>{}) << "readable sectors never read";
    // Everything but the picture the bad range falls in lists and recovers
    // as on the readable disk (whether the carver still takes the damaged
    // picture is its own affair).
    std::vector<std::string> results = run.results;
    std::vector<std::string> expectedResults = readable.results;
    std::map<std::string, Bytes> written = run.written;
    std::map<std::string, Bytes> expected = readable.written;
    if (c.where == place::picture) {
      std::erase(results, picture);
      std::erase(expectedResults, picture);
      std::erase_if(written, [&](const auto &file) { return file.second.size() == picture_.size(); });
      std::erase_if(expected, [&](const auto &file) { return file.second == picture_; });
    }
    EXPECT_EQ(results, expectedResults);
    EXPECT_TRUE(written == expected) << written.size() << " files written of " << expected.size();
    runs.push_back(run);
  }
  // The two ways a device fails give the same count and the same files.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].outcome.unread_sectors, runs[1].outcome.unread_sectors);
  EXPECT_EQ(runs[0].device.bad_asked, runs[1].device.bad_asked);
}

INSTANTIATE_TEST_SUITE_P(Places, ScanBadSectorAsks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AskCase> &info) { return std::string(info.param.name); });

}  // namespace
