// The data-recovery wizard only reads its disks: an image file the process
// may not write is scanned and recovered from all the same and stays as it
// was, and a block device is held through a read-only descriptor until a
// confirmed table write opens it for writing, for that moment only.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDirIterator>

#include <gtest/gtest.h>

#include "carver/deferred.h"
#include "engine/disk/win_disk.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "file_modes.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "loop_mounts.h"
#include "volume_images.h"
#include "workers/vesk_threads.h"
#include "wizard_test_support.h"

namespace {

// The access modes (O_RDONLY, O_WRONLY, O_RDWR) of every descriptor of this
// process open on `path`.
std::vector<int> openModes(const std::string &path) {
  std::vector<int> modes;
  char *wanted = realpath(path.c_str(), nullptr);
  if (wanted == nullptr)
    return modes;
  QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const std::string link = it.next().toStdString();
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
      continue;
    target[n] = '\0';
    if (std::string(target) != wanted)
      continue;
    const int fd = atoi(link.c_str() + link.rfind('/') + 1);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
      modes.push_back(flags & O_ACCMODE);
  }
  free(wanted);
  return modes;
}

// A 20 MiB disk with an MBR whose one partition holds the FAT16 sample tree
// with two files and a folder deleted.
bool makeSampleDisk(const ScratchDir &scratch, const std::string &image) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("sfdisk"))
    return false;
  const std::string volume = scratch.file("fat16.img");
  return make_fat_volume(scratch, volume, "-F 16", 16384, kFatSampleFolders, fat_sample_files()) &&
         delete_fat_sample_files(volume) && run_quiet("truncate -s 20M " + shell_quote(image)) &&
         run_quiet("{ printf 'label: dos\\nstart=2048, size=32768, type=6\\n' | sfdisk -q " + shell_quote(image) +
                   "; }") &&
         run_quiet("dd if=" + shell_quote(volume) + " of=" + shell_quote(image) +
                   " bs=512 seek=2048 conv=notrunc status=none");
}

// Chooses the first partition of the collection, as the partition page does.
bool chooseFirstPartition(recovery_mode mode) {
  collectDisksAndPartitions();
  if (gDiskRows.size() != 1 || gPartitionRows.isEmpty())
    return false;
  gRecoveryMode = mode;
  gSelectedPartition = gPartitionRows[0];
  gSelectedDisk = gDiskRows[0].disk;
  return true;
}

// Runs the chosen scan on its worker; the job it leaves, null when the
// worker did not end.
std::unique_ptr<recovery_job> scanChosen() {
  VeskScanningThread scan(chosenJob());
  scan.start();
  const bool ended = scan.wait();
  EXPECT_TRUE(ended);
  return ended ? scan.takeJob() : nullptr;
}

std::vector<std::string> fatResultNames(const recovery_job &job) {
  std::vector<std::string> names;
  for (const fat_result &r : job.fatResults.items)
    names.push_back(fat_result_path(&r));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadOnlyDisks, ImageTheProcessMayNotWriteIsScannedAndRecovered) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch.file("disk.img");
  if (!makeSampleDisk(scratch, image))
    GTEST_SKIP() << "needs mkfs.fat, mtools and sfdisk";
  const std::vector<unsigned char> before = read_file(image);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  FileModesApply modes;
  if (!modes.ok())
    GTEST_SKIP() << "cannot hold root to file modes here";
  const int writer = open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (writer >= 0)
    close(writer);
  ASSERT_LT(writer, 0) << "the image must be read-only to this process";

  DriveMapScope map({image});
  ASSERT_TRUE(chooseFirstPartition(recovery_mode::deleted_files));
  EXPECT_TRUE(gSelectedPartition.infoText.contains(QStringLiteral("FAT16"))) << gSelectedPartition.infoText.toStdString();
  EXPECT_EQ(gSelectedDisk->access_mode & DISK_RW, 0);
  EXPECT_EQ(openModes(image), std::vector<int>{O_RDONLY});

  std::unique_ptr<recovery_job> job = scanChosen();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(fatResultNames(*job), kFatSampleDeleted);
  for (fat_result &r : job->fatResults.items)
    fat_result_select(&r, true);
  VeskRecoveryThread recovery(job.get());
  recovery.targetPath = QString::fromStdString(scratch.file("out"));
  recovery.start();
  ASSERT_TRUE(recovery.wait());
  EXPECT_EQ(recovery.tally.written, static_cast<int>(kFatSampleDeleted.size()));
  for (const std::string &path : kFatSampleDeleted) {
    const std::vector<unsigned char> copied = read_file(scratch.file("out") + path);
    EXPECT_FALSE(copied.empty()) << path;
  }
  EXPECT_EQ(openModes(image), std::vector<int>{O_RDONLY});

  job.reset();
  releaseDisksAndPartitions();
  EXPECT_TRUE(openModes(image).empty());
  EXPECT_TRUE(read_file(image) == before) << "the image changed";
}

// A loop device over the image: listed through a read-only descriptor,
// writable only between the two calls of a confirmed write, and a disk
// whose device refuses writing stays as it was.
TEST(ReadOnlyDisks, BlockDeviceIsOpenedReadOnlyUntilAWriteIsConfirmed) {
  const std::string why = LoopMounts::missing();
  if (!why.empty())
    GTEST_SKIP() << why;
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch.file("disk.img");
  if (!makeSampleDisk(scratch, image))
    GTEST_SKIP() << "needs mkfs.fat, mtools and sfdisk";
  LoopMounts loops;
  const std::string device = loops.attach(image);
  ASSERT_FALSE(device.empty());
  const std::string readOnlyDevice = loops.attach(image, "-r");
  ASSERT_FALSE(readOnlyDevice.empty());

  {
    DriveMapScope map({device});
    ASSERT_TRUE(chooseFirstPartition(recovery_mode::deleted_files));
    EXPECT_EQ(gSelectedDisk->access_mode & DISK_RW, 0);
    EXPECT_EQ(openModes(device), std::vector<int>{O_RDONLY});
    std::unique_ptr<recovery_job> job = scanChosen();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(fatResultNames(*job), kFatSampleDeleted);
    EXPECT_EQ(openModes(device), std::vector<int>{O_RDONLY});

    ASSERT_TRUE(win32_disk_set_writable(gSelectedDisk, true));
    EXPECT_EQ(openModes(device), std::vector<int>{O_RDWR});
    EXPECT_NE(gSelectedDisk->access_mode & DISK_RW, 0);
    ASSERT_TRUE(win32_disk_set_writable(gSelectedDisk, false));
    EXPECT_EQ(openModes(device), std::vector<int>{O_RDONLY});
    EXPECT_EQ(gSelectedDisk->access_mode & DISK_RW, 0);
    const unsigned char sector[512] = {};
    EXPECT_LT(gSelectedDisk->pwrite(gSelectedDisk, sector, sizeof(sector), 0), 0);
    job.reset();
    releaseDisksAndPartitions();
  }
  DriveMapScope map({readOnlyDevice});
  ASSERT_TRUE(chooseFirstPartition(recovery_mode::deleted_files));
  EXPECT_FALSE(win32_disk_set_writable(gSelectedDisk, true));
  EXPECT_EQ(openModes(readOnlyDevice), std::vector<int>{O_RDONLY});
  EXPECT_EQ(gSelectedDisk->access_mode & DISK_RW, 0);
  releaseDisksAndPartitions();
}

}  // namespace
