// A scan stopped half way keeps what it found: each file-system procedure,
// stopped by a read of the disk past a chosen place or once it has found
// some files, ends as "stopped" with what it found listed, and those files
// are recovered whole. (The deep scan's stop is driven through the wizard
// in the wizard tests.)
#include <unistd.h>

#include <functional>

#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "engine/partition/scheme.h"
#include "ntfs_volume.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

using ScanStop = WorkerTest;

std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::vector<volume_file> ntfsFiles() {
  std::vector<volume_file> files;
  for (int i = 0; i < 6; i++)
    files.push_back({"file" + std::to_string(i) + ".bin", pattern_bytes(40 + i, 3000 + 7000 * i)});
  return files;
}

bool makeDeletedFat(const ScratchDir &scratch, const std::string &image, std::vector<volume_file> *files) {
  *files = fat_sample_files();
  return make_fat_volume(scratch, image, "-F 16", 16384, kFatSampleFolders, *files) &&
         delete_fat_sample_files(image);
}

// Twelve folders of one file each: the sweep's first pass, which guesses the
// block size, ends at the tenth folder it meets, so that the stop half way
// through the volume comes in the pass that lists them.
bool makeFormattedFat(const ScratchDir &scratch, const std::string &image, std::vector<volume_file> *files) {
  std::vector<std::string> folders;
  files->clear();
  for (int i = 0; i < 12; i++) {
    folders.push_back("Folder" + std::to_string(i));
    files->push_back({folders.back() + "/Data" + std::to_string(i) + ".bin", pattern_bytes(60 + i, 2000 + 900 * i)});
  }
  return make_fat_volume(scratch, image, "-F 16", 16384, folders, *files) &&
         run_quiet("mkfs.fat -F 16 " + shell_quote(image));
}

bool makeDeletedNtfs(const ScratchDir &scratch, const std::string &image, std::vector<volume_file> *files) {
  *files = ntfsFiles();
  return make_ntfs_volume(scratch, image, 8, *files) &&
         ntfs_delete_paths(image, {"/file0.bin", "/file1.bin", "/file2.bin", "/file3.bin", "/file4.bin"});
}

bool makeFormattedNtfs(const ScratchDir &scratch, const std::string &image, std::vector<volume_file> *files) {
  *files = ntfsFiles();
  if (!make_ntfs_volume(scratch, image, 8, *files))
    return false;
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  return run_quiet("mkntfs -F -Q " + shell_quote(image));
}

TEST_F(ScanStop, StoppedScanListsAndRecoversWhatItFound) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mkntfs") || !have_tool("ntfscp"))
    GTEST_SKIP() << "dosfstools, mtools or ntfs-3g missing";
  const struct {
    const char *name;
    u32 kind;
    const char *info;
    recovery_mode mode;
    std::function<bool(const ScratchDir &, const std::string &, std::vector<volume_file> *)> make;
    // The stop comes with the first read past this share of the disk, or
    // once this many files were found (0: not so).
    double share;
    int foundBefore;
    // The files the whole scan finds; fewer when the stop came early
    // enough to leave some (0: not known here).
    size_t whole;
  } cases[] = {
      {"deleted-fat", UP_FAT16, "FAT16", recovery_mode::deleted_files,
       makeDeletedFat, 0.5, 0, 0},
      {"formatted-fat", UP_FAT16, "FAT16",
       recovery_mode::formatted_partition, makeFormattedFat, 0.5, 0, 0},
      {"deleted-ntfs", UP_NTFS, "NTFS", recovery_mode::deleted_files,
       makeDeletedNtfs, 0, 2, 5},
      {"formatted-ntfs", UP_NTFS, "NTFS",
       recovery_mode::formatted_partition, makeFormattedNtfs, 0, 2, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = scratch_.file(std::string(c.name) + ".img");
    std::vector<volume_file> files;
    ASSERT_TRUE(c.make(scratch_, image, &files));
    disk_ptr disk(mem_disk_load(image));
    ASSERT_TRUE(disk);
    chooseDisk(disk.get(), c.kind, c.info, c.mode);
    gFoundCount = 0;
    VeskScanningThread scan(job_);
    const double limit = static_cast<double>(disk->disk_size) * c.share;
    disk_double_faults(disk.get()).before_read = [&](u64 offset, u32 count) {
      if ((c.share > 0 && static_cast<double>(offset + count) > limit) ||
          (c.foundBefore > 0 && gFoundCount.load() >= c.foundBefore))
        scan.requestStop();
    };
    runToEnd(scan);
    disk_double_faults(disk.get()).before_read = nullptr;
    keep(scan);

    EXPECT_EQ(scanned().outcome.status, scan_status::stopped);
    const u64 found = scanned().outcome.found;
    EXPECT_GT(found, 0u);
    EXPECT_EQ(found, scanned().resultCount());
    if (c.whole > 0) {
      EXPECT_LT(found, c.whole);
    }
    selectAll();
    const std::string target = scratch_.file(std::string(c.name) + "-out");
    EXPECT_EQ(recoverInto(target), static_cast<int>(found));
    const auto copied = filesBelow(target);
    EXPECT_EQ(copied.size(), found);
    for (const auto &file : copied) {
      std::vector<u8> original;
      for (const volume_file &f : files)
        if (leaf(f.path) == leaf(file.first))
          original = f.data;
      EXPECT_EQ(file.second, original) << file.first;
    }
    scanned_.reset();
  }
}

}  // namespace
