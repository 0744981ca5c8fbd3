// Failed copies out of FAT, exFAT and NTFS volumes made by the real tools
// (mkfs.fat and mtools, mkfs.exfat with a loop-mounted FUSE driver, mkntfs
// and ntfscp): a write refused past a file-size limit and a disk that fails
// every read. The failed file leaves nothing behind, the others come out
// whole, and each failure is counted under its reason.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "disk_doubles.h"
#include "file_size_limit.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs_dir.h"
#include "loop_mounts.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

const u64 LIMIT = 64 * 1024;

std::vector<volume_file> test_files() {
  return {
      {"Small.txt", std::vector<u8>(1000, 's')},
      {"Medium.bin", pattern_bytes(1, 40000)},
      {"Large.bin", pattern_bytes(2, 200000)},
  };
}

struct fs_case {
  const char *name;
  // Makes the image holding test_files() in its root: "", the reason to
  // skip ("needs ..."), or what failed.
  std::string (*make)(const ScratchDir &dir, const std::string &image);
  int (*open)(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
  dir_copy_fn copy;  // the routine the copy-out layer attaches
};

void PrintTo(const fs_case &c, std::ostream *out) { *out << c.name; }

std::string make_fat(const ScratchDir &dir, const std::string &image) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    return "needs mkfs.fat and mtools";
  return make_fat_volume(dir, image, "-F 16", 16384, {}, test_files()) ? "" : "mkfs.fat failed";
}

std::string make_ntfs(const ScratchDir &dir, const std::string &image) {
  if (!have_tool("mkntfs") || !have_tool("ntfscp"))
    return "needs mkntfs and ntfscp";
  return make_ntfs_volume(dir, image, 8, test_files()) ? "" : "mkntfs failed";
}

std::string make_exfat(const ScratchDir &dir, const std::string &image) {
  if (!have_tool("mkfs.exfat") || !have_tool("mount.exfat-fuse") || access("/dev/fuse", R_OK | W_OK) != 0)
    return "needs mkfs.exfat, the FUSE driver and /dev/fuse";
  const std::string why = LoopMounts::missing();
  if (!why.empty())
    return "needs root and loop devices: " + why;
  if (!run_quiet("truncate -s 8M " + image + " && mkfs.exfat " + image))
    return "mkfs.exfat failed";
  LoopMounts mounts;
  const std::string loop = mounts.attach(image);
  const std::string mnt = dir.file("exfat-mnt");
  if (loop.empty() || !mounts.mount("mount.exfat-fuse " + loop, mnt))
    return "cannot mount the exFAT image";
  for (const volume_file &f : test_files())
    if (!write_file(mnt + "/" + f.path, f.data))
      return "cannot fill the exFAT image";
  return "";
}

const fs_case cases[] = {
    {"FAT16", make_fat, dir_partition_fat_init, fat_copy},
    {"exFAT", make_exfat, dir_partition_exfat_init, exfat_copy},
    {"NTFS", make_ntfs, dir_partition_ntfs_init, ntfs_copy},
};

class CopyFailure : public ::testing::TestWithParam<fs_case> {};

TEST_P(CopyFailure, EachFailureLeavesNothingAndIsCounted) {
  const fs_case &c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("volume.img");
  const std::string made = c.make(dir, image);
  if (made.rfind("needs ", 0) == 0)
    GTEST_SKIP() << made;
  ASSERT_EQ(made, "");
  disk_ptr disk(fault_disk_wrap(mem_disk_load(image)));
  ASSERT_NE(disk, nullptr);
  partition_rec part = {};
  part.part_size = disk->disk_size;
  ReaderGuard guard;
  ASSERT_EQ(c.open(disk.get(), &part, &guard.reader, 0), 0);
  guard.open = true;
  // The reader opens without a copy routine; the copy loop attaches its own.
  EXPECT_EQ(guard.reader.copy_file, nullptr);
  const std::map<std::string, walked> tree = walk_tree(disk.get(), &part, &guard.reader);
  ResultList results;
  for (const volume_file &f : test_files()) {
    ASSERT_TRUE(tree.count("/" + f.path)) << f.path;
    results.add(tree.at("/" + f.path).entry, "/" + f.path);
  }
  copy_tally tally = {};

  // The file larger than the limit is refused by the system; the others
  // come out whole.
  {
    const std::string out = dir.file("limited");
    int copied;
    {
      FileSizeLimit limit(LIMIT);
      ASSERT_TRUE(limit.ok());
      copied = copy_selected_files(disk.get(), &part, &guard.reader, results.head(), out.c_str(), &tally);
    }
    EXPECT_EQ(copied, 2);
    EXPECT_EQ(guard.reader.copy_file, c.copy);
    EXPECT_EQ(tally.failed[COPY_FAILED_WRITE], 1);
    EXPECT_EQ(copy_tally_total(&tally), 1);
    std::map<std::string, std::vector<u8>> written;
    list_files(out, "", &written);
    EXPECT_EQ(written.size(), 2u);
    for (const volume_file &f : test_files()) {
      if (f.data.size() > LIMIT)
        EXPECT_FALSE(written.count("/" + f.path)) << "the partial file stayed";
      else
        EXPECT_TRUE(written["/" + f.path] == f.data) << f.path;
    }
  }

  // Every read fails: nothing is written, every file counts as unread.
  {
    tally = {};
    disk_double_faults(disk.get()).fail_reads(0, disk->disk_size);
    const std::string out = dir.file("unread");
    EXPECT_EQ(copy_selected_files(disk.get(), &part, &guard.reader, results.head(), out.c_str(), &tally), 0);
    EXPECT_EQ(tally.failed[COPY_FAILED_READ], 3) << "write " << tally.failed[COPY_FAILED_WRITE] << " other "
                                                 << tally.failed[COPY_FAILED_OTHER];
    std::map<std::string, std::vector<u8>> written;
    list_files(out, "", &written);
    EXPECT_TRUE(written.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, CopyFailure, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fs_case> &info) { return std::string(info.param.name); });

}  // namespace
