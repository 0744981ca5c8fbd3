// Helpers of the wizard tests.
#include "wizard_test_support.h"

#include <stdlib.h>

#include <QTableWidget>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "platform/drive_map.h"

namespace {

// Builds the shared images in `folder`: a 1 MiB blank image, and a 64 MiB disk with a DOS table of
// three partitions filled with FAT32, ext4 and NTFS. It returns false when a tool is absent or any
// command fails, and the `&&` chain stops at the first failure.
bool makeDisks(TestDisks *disks, const std::string &folder) {
  // The tools are checked before any path is set, so without them `disks` keeps its empty paths.
  for (const char *tool : {"sfdisk", "mkfs.fat", "mke2fs", "mkntfs"})
    if (!have_tool(tool))
      return false;
  disks->folder = folder;
  disks->blank = folder + "/blank.img";
  disks->disk = folder + "/disk.img";
  disks->fat32 = folder + "/fat32.img";
  const std::string ntfs = folder + "/ntfs.img";
  // Sectors: FAT32 2048+81920 (40 MiB), ext4 83968+16384, NTFS 100352+24576.
  return run_quiet("truncate -s 1M '" + disks->blank + "'") &&
         run_quiet("truncate -s 64M '" + disks->disk + "'") &&
         // Braced, so that the table reaches sfdisk through the pipe.
         run_quiet("{ printf 'label: dos\\nstart=2048, size=81920, type=c\\nstart=83968, size=16384, type=83\\n"
                   "start=100352, size=24576, type=7\\n' | sfdisk -q '" + disks->disk + "'; }") &&
         run_quiet("mkfs.fat -C '" + disks->fat32 + "' 40960 -F 32 -i 12345678 -n VESKFAT") &&
         run_quiet("dd if='" + disks->fat32 + "' of='" + disks->disk +
                   "' bs=512 seek=2048 conv=notrunc") &&
         run_quiet("mke2fs -q -t ext4 -E offset=" + std::to_string(83968ull * 512) + " '" + disks->disk +
                   "' 8M") &&
         run_quiet("truncate -s 12M '" + ntfs + "' && mkntfs -F -Q -L VESKNTFS '" + ntfs + "'") &&
         run_quiet("dd if='" + ntfs + "' of='" + disks->disk + "' bs=512 seek=100352 conv=notrunc");
}

}  // namespace

const TestDisks &testDisks() {
  static ScratchDir folder;
  static TestDisks disks;
  // The static initialiser runs once, on the first call; the comma expression stores `ok` and
  // yields true. Later calls return the same images, or `ok` false, and the static scratch folder
  // keeps the images until the program ends.
  static const bool made = (disks.ok = folder.ok() && makeDisks(&disks, folder.path()), true);
  (void)made;
  return disks;
}

// Joins `paths` with ':' into VESK_DISKS and refreshes the drive map, so only these images are
// listed. An empty list gives an empty variable, which lists no disk of the machine.
DriveMapScope::DriveMapScope(const std::vector<std::string> &paths) {
  const char *previous = getenv("VESK_DISKS");
  previous_ = previous ? previous : "";
  std::string list;
  for (const std::string &path : paths)
    list += (list.empty() ? "" : ":") + path;
  setenv("VESK_DISKS", list.c_str(), 1);
  drive_map_refresh();
}

// A variable that was unset before comes back set to empty, not unset.
DriveMapScope::~DriveMapScope() {
  setenv("VESK_DISKS", previous_.c_str(), 1);
  drive_map_refresh();
}

DeepScanPartitionPage::DeepScanMode::DeepScanMode() { gRecoveryMode = recovery_mode::deep_scan; }
// On leaving, the mode goes back to deleted_files, whatever it was before.
DeepScanPartitionPage::DeepScanMode::~DeepScanMode() { gRecoveryMode = recovery_mode::deleted_files; }

DeepScanPartitionPage::LoadedDisks::~LoadedDisks() { releaseDisksAndPartitions(); }

DeepScanPartitionPage::DeepScanPartitionPage(const std::string &image)
    : map_({image}), table(page.findChild<QTableWidget *>()) {}

// Lists the single image in `mode`, then scans and recovers its one row using `work` and `out`. It
// records a failure and returns an empty result when the image gives other than one row.
ScannedRow scanTheOnePartition(const std::string &image, recovery_mode mode, const std::string &work,
                               const std::string &out) {
  gRecoveryMode = mode;
  gFoundCount = 0;
  DriveMapScope map({image});
  BoxAnswerer boxes;
  auto page = std::make_unique<VeskSelectPartitionPage>();
  page->enterPage();
  ScannedRow scanned;
  EXPECT_EQ(gPartitionRows.size(), 1);
  if (gPartitionRows.size() == 1) {
    scanned = scanRowAndRecoverAll(page.get(), 0, work, out);
    // Sorting makes the fat entries comparable whatever order the scan found them in.
    std::sort(scanned.fat.begin(), scanned.fat.end());
  }
  page.reset();
  releaseDisksAndPartitions();
  gRecoveryMode = recovery_mode::deleted_files;
  return scanned;
}

// Only the written bytes are compared, exactly; the name each file was written under is ignored.
bool wroteBytes(const ScannedRow &scanned, const std::vector<unsigned char> &bytes) {
  return std::any_of(scanned.written.begin(), scanned.written.end(),
                     [&](const auto &written) { return written.second == bytes; });
}
