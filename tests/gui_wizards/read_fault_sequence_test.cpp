// Read faults met as a user meets them: one disk handle, opened by the
// program's own enumeration with a double that fails whole requests
// touching bad sectors below its read cache, goes through the wizard's
// sequence (the partition page lists the rows, the row is chosen, the scan
// runs on its worker, the results are recovered into a folder). The same
// sequence on the readable disk gives the expected list and files; with
// the boot sector, the first 4 KiB, or a 4 KiB sector of the MFT or FAT
// unreadable, each scan lists the same files and counts the unread
// sectors, or ends "volume not opened" naming the read and counting them,
// or, having read the volume and listed nothing, "nothing found" with the
// count in its text. No row, box or reason says only that there is no file
// system when a read failed.
#include <unistd.h>

#include <QDirIterator>
#include <QTableWidget>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carver_driver/driver_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/partition/disk_list.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "ntfs_volume.h"
#include "platform/device_faults.h"
#include "volume_images.h"
#include "workers/vesk_threads.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors, for the volumes in an MBR partition

enum class layout { ntfs_whole, ntfs_mbr, exfat_whole, exfat_mbr, fat32_mbr };

struct SequenceCase {
  const char *name;
  layout where;
  recovery_mode mode;
};

void PrintTo(const SequenceCase &c, std::ostream *out) { *out << c.name; }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The texts that say there is no file system, which a row, box or reason
// may not say alone after a failed read.
const char *const kNoFileSystem[] = {"未识别到文件系统", "不支持该分区的文件系统", "此磁盘上没有识别到分区或文件系统"};

bool saysOnlyNoFileSystem(const std::string &said) {
  if (said.find("读取") != std::string::npos)
    return false;
  for (const char *words : kNoFileSystem)
    if (said.find(words) != std::string::npos)
      return true;
  return false;
}

// One bad range, relative to the volume's first byte.
struct Fault {
  const char *name;
  u64 start;
  u64 length;
  // Whether a backup of the boot sector lies outside the range, so that the
  // volume must be listed through it exactly as when readable.
  bool backupReadable;
};

// What one run of the sequence gave.
struct SequenceRun {
  bool listed = false;  // a row of the volume was offered
  std::vector<std::string> rowTexts;
  std::vector<std::string> boxes;
  scan_outcome outcome;
  std::vector<std::string> results;      // paths, or start and size of carved files
  std::map<std::string, Bytes> written;  // recovered files, by path below the folder
  int writtenCount = 0;
  std::string statusText;  // what the scanning page says at the end
  std::string emptyText;   // what the results page says when nothing is listed
  int failedReads = 0;  // requests that reached the double and failed
};

// The rows as one line of plain text, for messages.
std::string joined(const std::vector<std::string> &texts) {
  std::string line;
  for (const std::string &t : texts)
    line += (line.empty() ? "" : " | ") + t;
  return "[" + line + "]";
}

// The paths of one folder map that the other lacks or holds other bytes at.
std::string differences(const std::map<std::string, Bytes> &got, const std::map<std::string, Bytes> &want) {
  std::string said;
  for (const auto &[path, bytes] : want) {
    const auto it = got.find(path);
    if (it == got.end())
      said += " missing " + path + " (" + std::to_string(bytes.size()) + " bytes);";
    else if (it->second != bytes)
      said += " differs " + path + " (" + std::to_string(it->second.size()) + " of " + std::to_string(bytes.size()) +
              " bytes);";
  }
  for (const auto &[path, bytes] : got)
    if (want.count(path) == 0)
      said += " extra " + path + " (" + std::to_string(bytes.size()) + " bytes);";
  return said;
}

std::string baseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bad ranges of the next run, and where they fail: in the double the
// enumeration puts under the read cache, or at the device, below the
// disk's own back end (the image file's reads fail as a drive's do).
fault_plan gPlan;
bool gAtDevice = false;
int gDeviceFailures = 0;

disk_handle *wrapInFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  if (!gAtDevice)
    disk_double_faults(faulty).reads = gPlan.reads;
  return faulty;
}

bool deviceFails(uint64_t offset, uint32_t count) {
  if (!gAtDevice || fault_limit(gPlan.reads, offset, count) >= 0)
    return false;
  gDeviceFailures++;
  return true;
}

class ReadFaultSequence : public ::testing::TestWithParam<SequenceCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string missing;
    if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp"}, &missing))
      GTEST_SKIP() << missing << " missing";
    enumerate_disks_set_back_end_wrap(wrapInFaults);
    win_device_set_test_read_fault(deviceFails);
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    win_device_set_test_read_fault(nullptr);
    gAtDevice = false;
    gPlan.clear();
    releaseDisksAndPartitions();
  }

  // Makes the disk image of the case and the files its scans must find;
  // false when a tool failed.
  bool makeDisk(const SequenceCase &c) {
    picture_ = noiseJpeg(96, 64, static_cast<unsigned>(c.where) * 7 + 3);
    Bytes volume;
    if (c.where == layout::ntfs_whole || c.where == layout::ntfs_mbr)
      volume = ntfsVolume(c.mode);
    else if (c.where == layout::fat32_mbr)
      volume = fatVolume(c.mode);
    else
      volume = exfatVolume(c.where == layout::exfat_mbr);
    if (volume.empty())
      return false;
    image_ = scratch_.file("disk.img");
    if (c.where == layout::ntfs_whole || c.where == layout::exfat_whole) {
      volumeStart_ = 0;
      return write_file(image_, volume);
    }
    volumeStart_ = PART_START * SECTOR;
    const std::string piece = scratch_.file("volume.piece");
    const u64 sectors = volume.size() / SECTOR;
    const std::string layoutText = "label: dos\nstart=" + std::to_string(PART_START) +
                                   ", size=" + std::to_string(sectors) +
                                   (c.where == layout::fat32_mbr ? ", type=c\n" : ", type=7\n");
    return write_file(piece, volume) &&
           disk_images::make_layout(image_, (PART_START + sectors) * SECTOR + 1048576, layoutText) &&
           run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image_) +
                     " bs=512 seek=" + std::to_string(PART_START) + " conv=notrunc status=none");
  }

  // 16 MiB of NTFS: files deleted (the picture among them), or formatted
  // again over them.
  Bytes ntfsVolume(recovery_mode mode) {
    const std::string volume = scratch_.file("ntfs.vol");
    const std::vector<volume_file> files = {{"hello.txt", text("hello ntfs\n")},
                                            {"big.bin", pattern_bytes(21, 300000)},
                                            {"keep.bin", pattern_bytes(22, 5000)},
                                            {"HolidayPhoto.jpg", picture_}};
    if (!make_ntfs_volume(scratch_, volume, 16, files))
      return {};
    if (mode == recovery_mode::formatted_partition) {
      // The new root must be younger than the old files, as after a real format.
      sleep(1);
      if (!run_quiet("mkntfs -F -Q " + shell_quote(volume)))
        return {};
      wanted_ = {{"hello.txt", text("hello ntfs\n")}, {"big.bin", pattern_bytes(21, 300000)}};
    } else {
      if (!ntfs_delete_paths(volume, {"/hello.txt", "/big.bin", "/HolidayPhoto.jpg"}))
        return {};
      if (mode == recovery_mode::deleted_files)
        wanted_ = {{"hello.txt", text("hello ntfs\n")}, {"big.bin", pattern_bytes(21, 300000)},
                   {"HolidayPhoto.jpg", picture_}};
      else
        wanted_ = {{"", picture_}};
    }
    const Bytes bytes = read_file(volume);
    if (bytes.size() < SECTOR)
      return {};
    // Records 28 to 31 of the MFT: past those a new format writes, before
    // every file's record, so that a walk stopping there loses them all.
    const u64 cluster = static_cast<u64>(get_le16(bytes.data() + 11)) * bytes[13];
    metaStart_ = get_le64(bytes.data() + 48) * cluster + 28 * 1024;
    return bytes;
  }

  // 34 MiB of FAT32 (512-byte clusters) holding the sample tree and the
  // picture: those deleted, or formatted again over them.
  Bytes fatVolume(recovery_mode mode) {
    const std::string volume = scratch_.file("fat32.vol");
    std::vector<volume_file> files = fat_sample_files();
    files.push_back({"HolidayPhoto.jpg", picture_});
    if (!make_fat_volume(scratch_, volume, "-F 32 -s 1", 34816, kFatSampleFolders, files))
      return {};
    if (mode == recovery_mode::formatted_partition) {
      if (!run_quiet("mkfs.fat -F 32 -s 1 " + shell_quote(volume)))
        return {};
      wanted_ = {{"Report.txt", text("quarterly report\n")}, {"Deep.bin", pattern_bytes(13, 60000)}};
    } else {
      if (!delete_fat_sample_files(volume) ||
          !run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(volume) + " ::/HolidayPhoto.jpg"))
        return {};
      if (mode == recovery_mode::deleted_files)
        wanted_ = {{"OldReport.bin", pattern_bytes(12, 9000)}, {"GoneRoot.bin", pattern_bytes(11, 5000)},
                   {"HolidayPhoto.jpg", picture_}};
      else
        wanted_ = {{"", picture_}};
    }
    const Bytes bytes = read_file(volume);
    if (bytes.size() < SECTOR)
      return {};
    // The first 4 KiB of the first FAT.
    metaStart_ = static_cast<u64>(get_le16(bytes.data() + 14)) * SECTOR;
    return bytes;
  }

  // The exFAT fixture (files deleted by the system's driver), with the
  // picture laid in free clusters of its heap as a deleted file leaves it;
  // in a partition, it records the partition's start as its own.
  Bytes exfatVolume(bool inPartition) {
    Bytes bytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
    if (inPartition && !set_exfat_partition_offset(&bytes, PART_START))
      return {};
    // Half-way into the cluster heap (2 to 3 MiB), past every file.
    const u64 at = 5 << 19;
    if (bytes.size() < at + picture_.size() ||
        !std::all_of(bytes.begin() + at, bytes.begin() + at + picture_.size(), [](u8 b) { return b == 0; }))
      return {};
    std::copy(picture_.begin(), picture_.end(), bytes.begin() + at);
    wanted_ = {{"deleted.txt", {}}, {"删除的文件.txt", {}}};
    if (GetParam().mode == recovery_mode::deep_scan)
      wanted_ = {{"", picture_}};
    // The first 4 KiB of the FAT.
    metaStart_ = static_cast<u64>(get_le32(bytes.data() + 80)) << bytes[108];
    return bytes;
  }

  // The wizard's sequence over the image with `fault` (none when null):
  // the partition page's rows, the row of the volume chosen, the scan on
  // its worker, every result recovered into a new folder.
  SequenceRun runSequence(const SequenceCase &c, const Fault *fault, bool atDevice, const std::string &name) {
    SequenceRun run;
    gPlan.clear();
    gAtDevice = atDevice;
    gDeviceFailures = 0;
    if (fault != nullptr)
      gPlan.fail_reads(volumeStart_ + fault->start, fault->length);
    gRecoveryMode = c.mode;
    gFoundCount = 0;
    scan_log_clear();
    DriveMapScope map({image_});
    BoxAnswerer boxes;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    if (gDiskRows.size() != 1) {
      ADD_FAILURE() << "the disk is not listed";
      return run;
    }
    int chosen = -1;
    for (const VeskPartitionRow &row : gPartitionRows) {
      run.rowTexts.push_back(row.infoText.toStdString());
      if (chosen < 0 && row.part != nullptr && row.part->part_offset == volumeStart_ && !row.wholeDisk)
        chosen = row.partitionIndex;
    }
    run.listed = chosen >= 0;
    // Without the volume's row the user can only take the disk's first row.
    if (chosen < 0 && !gPartitionRows.isEmpty())
      chosen = 0;
    if (chosen >= 0) {
      const ScannedRow scanned =
          scanRowAndRecoverAll(page.get(), chosen, scratch_.path(), scratch_.file("out-" + name));
      run.outcome = scanned.outcome;
      run.results = scanned.fat;
      run.results.insert(run.results.end(), scanned.ntfs.begin(), scanned.ntfs.end());
      for (const ScannedRow::carved_file &file : scanned.carved)
        run.results.push_back(std::to_string(file.start) + "+" + std::to_string(file.size));
      std::sort(run.results.begin(), run.results.end());
      run.statusText = scanned.statusText;
      run.emptyText = scanned.emptyText;
      run.writtenCount = scanned.writtenCount;
      run.written = scanned.written;
    }
    for (const QString &said : boxes.texts)
      run.boxes.push_back(said.toStdString());
    for (const io_call &call : disk_double_io(gDiskRows[0].disk).reads)
      if (!atDevice && fault_limit(gPlan.reads, call.offset, call.count) < 0)
        run.failedReads++;
    run.failedReads += gDeviceFailures;
    page.reset();
    releaseDisksAndPartitions();
    return run;
  }

  ScratchDir scratch_;
  std::string image_;
  u64 volumeStart_ = 0;
  u64 metaStart_ = 0;  // a 4 KiB sector of the MFT or FAT, from the volume start
  Bytes picture_;
  // Files the readable disk's scan must list and recover, by name; empty
  // bytes for a file whose bytes are not checked, an empty name for a
  // carved file found by its bytes.
  std::map<std::string, Bytes> wanted_;
};

TEST_P(ReadFaultSequence, ListsWhatTheReadableDiskListsOrSaysTheReadFailed) {
  const SequenceCase &c = GetParam();
  ASSERT_TRUE(makeDisk(c));

  const SequenceRun readable = runSequence(c, nullptr, false, "readable");
  ASSERT_TRUE(readable.listed) << "rows: " << joined(readable.rowTexts);
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  EXPECT_EQ(readable.outcome.unread_sectors, 0u);
  EXPECT_EQ(readable.failedReads, 0);
  EXPECT_EQ(readable.writtenCount, static_cast<int>(readable.written.size()));
  for (const auto &[wantedName, bytes] : wanted_) {
    SCOPED_TRACE("expected file " + (wantedName.empty() ? std::string("(carved picture)") : wantedName));
    if (!wantedName.empty()) {
      EXPECT_TRUE(std::any_of(readable.results.begin(), readable.results.end(),
                              [&](const std::string &path) { return baseName(path) == wantedName; }))
          << joined(readable.results);
    }
    if (!bytes.empty()) {
      EXPECT_TRUE(std::any_of(readable.written.begin(), readable.written.end(), [&](const auto &file) {
        return (wantedName.empty() || baseName(file.first) == wantedName) && file.second == bytes;
      }));
    }
  }

  const bool ntfs = c.where == layout::ntfs_whole || c.where == layout::ntfs_mbr;
  const Fault faults[] = {
      {"sector 0", 0, SECTOR, true},
      // A 512e disk losing its first physical sector; the FAT32 backup, six
      // sectors in, goes with it.
      {"sectors 0-7", 0, 8 * SECTOR, c.where != layout::fat32_mbr},
      {ntfs ? "4 KiB in the MFT" : "4 KiB in the FAT", metaStart_, 8 * SECTOR, false},
  };
  int index = 0;
  for (const Fault &fault : faults) {
    for (const bool atDevice : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + ", " + fault.name + " unreadable" +
                   (atDevice ? " at the device" : " under the cache"));
      const SequenceRun run = runSequence(c, &fault, atDevice, "fault" + std::to_string(index++));
      SCOPED_TRACE("rows " + joined(run.rowTexts) + ", status " +
                   std::to_string(static_cast<int>(run.outcome.status)) +
                   " (" + run.outcome.reason + "), " + std::to_string(run.results.size()) + " of " +
                   std::to_string(readable.results.size()) + " listed, " +
                   std::to_string(run.outcome.unread_sectors) + " unread, " + std::to_string(run.failedReads) +
                   " failed reads");
      EXPECT_GT(run.failedReads, 0) << "the fault was never met";
      for (const std::string &row : run.rowTexts)
        EXPECT_FALSE(saysOnlyNoFileSystem(row)) << "row: " << row;
      for (const std::string &said : run.boxes)
        EXPECT_FALSE(saysOnlyNoFileSystem(said)) << "box: " << said;
      EXPECT_FALSE(saysOnlyNoFileSystem(run.outcome.reason)) << "reason: " << run.outcome.reason;
      EXPECT_TRUE(run.listed) << "no row for the volume; rows: " << joined(run.rowTexts);
      if (run.failedReads > 0) {
        EXPECT_GT(run.outcome.unread_sectors, 0u) << "reads failed but none is counted";
      }
      if (run.results.empty() && run.outcome.unread_sectors > 0) {
        EXPECT_NE(run.emptyText.find(std::to_string(run.outcome.unread_sectors) + "个扇区"), std::string::npos)
            << "the results page: " << run.emptyText;
      }
      const bool sameList = run.outcome.status == scan_status::found && run.results == readable.results;
      const bool saidNotOpened = run.outcome.status == scan_status::volume_not_opened &&
                                 run.outcome.reason.find("读取") != std::string::npos &&
                                 run.outcome.unread_sectors > 0;
      // Read, the sectors it needed among those it could not: nothing
      // found, and the text says how many could not be read.
      const bool saidNothingWithCount =
          run.outcome.status == scan_status::nothing_found && run.results.empty() &&
          run.outcome.unread_sectors > 0 &&
          run.statusText.find(std::to_string(run.outcome.unread_sectors) + "个扇区无法读取") != std::string::npos;
      if (fault.backupReadable) {
        // The backup boot sector can be read: the volume is read through it.
        EXPECT_TRUE(sameList) << "status " << static_cast<int>(run.outcome.status) << " (" << run.outcome.reason
                              << "), " << run.results.size() << " of " << readable.results.size() << " listed";
      } else {
        EXPECT_TRUE(sameList || saidNotOpened || saidNothingWithCount)
            << "status " << static_cast<int>(run.outcome.status) << " (" << run.outcome.reason << "), "
            << run.results.size() << " of " << readable.results.size() << " listed, "
            << run.outcome.unread_sectors << " unread";
      }
      if (sameList) {
        EXPECT_TRUE(run.written == readable.written)
            << "recovered files:" << differences(run.written, readable.written);
        EXPECT_EQ(run.writtenCount, readable.writtenCount);
      }
    }
  }
}

const SequenceCase kCases[] = {
    {"ntfs_whole_deleted", layout::ntfs_whole, recovery_mode::deleted_files},
    {"ntfs_whole_formatted", layout::ntfs_whole, recovery_mode::formatted_partition},
    {"ntfs_whole_deep", layout::ntfs_whole, recovery_mode::deep_scan},
    {"ntfs_mbr_deleted", layout::ntfs_mbr, recovery_mode::deleted_files},
    {"ntfs_mbr_formatted", layout::ntfs_mbr, recovery_mode::formatted_partition},
    {"ntfs_mbr_deep", layout::ntfs_mbr, recovery_mode::deep_scan},
    {"exfat_whole_deleted", layout::exfat_whole, recovery_mode::deleted_files},
    {"exfat_whole_deep", layout::exfat_whole, recovery_mode::deep_scan},
    {"exfat_mbr_deleted", layout::exfat_mbr, recovery_mode::deleted_files},
    {"exfat_mbr_deep", layout::exfat_mbr, recovery_mode::deep_scan},
    {"fat32_mbr_deleted", layout::fat32_mbr, recovery_mode::deleted_files},
    {"fat32_mbr_formatted", layout::fat32_mbr, recovery_mode::formatted_partition},
    {"fat32_mbr_deep", layout::fat32_mbr, recovery_mode::deep_scan},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadFaultSequence, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

}  // namespace
