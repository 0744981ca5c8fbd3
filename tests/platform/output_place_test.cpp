// Tests of the output-folder place against real loop devices and mounts: a
// two-partition image attached whole (with its partitions) or partition by
// partition at offsets, ext2 made on each partition and mounted, an NTFS
// image mounted through the FUSE driver from its loop device and from the
// file itself, FUSE drivers whose mount table names no image, and an image
// stored on one partition and mounted in turn.
#include "platform/output_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "loop_mounts.h"
#include "scratch_dir.h"

namespace {

const uint64_t MiB = 1024 * 1024;
// The two partitions of the test disk, in bytes.
const uint64_t P1_START = 1 * MiB, P1_SIZE = 6 * MiB;
const uint64_t P2_START = 8 * MiB, P2_SIZE = 6 * MiB;

class OutputPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = LoopMounts::missing();
    if (!why.empty())
      GTEST_SKIP() << why;
    if (!have_tool("sfdisk") || !have_tool("mkfs.ext2"))
      GTEST_SKIP() << "sfdisk and mkfs.ext2 are needed";
    ASSERT_TRUE(scratch_.ok());
    disk_ = scratch_.file("disk.img");
    ASSERT_TRUE(run_quiet("truncate -s 16M " + disk_ + " && { printf 'label: dos\\nstart=2048,size=12288,type=83\\n"
                          "start=16384,size=12288,type=83\\n' | sfdisk -q " + disk_ + "; }"));
  }

  // Makes ext2 on `device` and mounts it at scratch/<name>; a folder "out"
  // inside is returned.
  std::string mount_ext2(const std::string &device, const std::string &name) {
    const std::string mnt = scratch_.file(name);
    if (!run_quiet("mkfs.ext2 -q -F " + device) || !mounts_.mount("mount " + device, mnt))
      return "";
    mkdir((mnt + "/out").c_str(), 0755);
    return mnt + "/out";
  }

  output_place place(const std::string &disk, uint64_t offset, uint64_t size, const std::string &folder) {
    std::string detail;
    const output_place where = output_folder_place(disk.c_str(), offset, size, folder.c_str(), &detail);
    SCOPED_TRACE(detail);
    return where;
  }

  // The answers every layout of the disk must give.
  void check_both_partitions(const std::string &disk, const std::string &out1, const std::string &out2) {
    SCOPED_TRACE(disk);
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, out1), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, out2), OUTPUT_OTHER_PARTITION);
    EXPECT_EQ(place(disk, P2_START, P2_SIZE, out2), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(disk, P2_START, P2_SIZE, out1), OUTPUT_OTHER_PARTITION);
    // The whole disk, and a lost partition found over the first one.
    EXPECT_EQ(place(disk, 0, 0, out2), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(disk, P1_START + 4096, 65536, out1), OUTPUT_SAME_PARTITION);
    // A folder not made yet is judged by its nearest existing parent, and
    // judging it makes nothing.
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, out1 + "/new/deeper/"), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, out2 + "/new"), OUTPUT_OTHER_PARTITION);
    EXPECT_FALSE(access((out1 + "/new").c_str(), F_OK) == 0);
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, scratch_.file("none/yet")), OUTPUT_ELSEWHERE);
    // Clean: a folder on the machine's own file system.
    EXPECT_EQ(place(disk, P1_START, P1_SIZE, scratch_.path()), OUTPUT_ELSEWHERE);
    EXPECT_EQ(place(disk, 0, 0, "/"), OUTPUT_ELSEWHERE);
  }

  ScratchDir scratch_;
  std::string disk_;
  LoopMounts mounts_;
};

TEST_F(OutputPlaceTest, WholeImageWithItsPartitions) {
  const std::string loop = mounts_.attach(disk_, "-P");
  ASSERT_FALSE(loop.empty());
  run_quiet("partx -a " + loop);
  if (access((loop + "p2").c_str(), F_OK) != 0)
    GTEST_SKIP() << "the kernel shows no partitions of " << loop;
  const std::string out1 = mount_ext2(loop + "p1", "m1");
  const std::string out2 = mount_ext2(loop + "p2", "m2");
  ASSERT_FALSE(out1.empty());
  ASSERT_FALSE(out2.empty());
  check_both_partitions(disk_, out1, out2);
  // The disk named by its loop device, as a block device.
  check_both_partitions(loop, out1, out2);
}

TEST_F(OutputPlaceTest, PartitionsAttachedAtTheirOffsets) {
  const std::string loop1 = mounts_.attach(disk_, "-o " + std::to_string(P1_START) + " --sizelimit " +
                                                       std::to_string(P1_SIZE));
  const std::string loop2 = mounts_.attach(disk_, "-o " + std::to_string(P2_START) + " --sizelimit " +
                                                       std::to_string(P2_SIZE));
  ASSERT_FALSE(loop1.empty());
  ASSERT_FALSE(loop2.empty());
  const std::string out1 = mount_ext2(loop1, "m1");
  const std::string out2 = mount_ext2(loop2, "m2");
  ASSERT_FALSE(out1.empty());
  ASSERT_FALSE(out2.empty());
  check_both_partitions(disk_, out1, out2);
  // Recovering the partition's own loop device: its file system is the
  // whole of that disk.
  EXPECT_EQ(place(loop1, 0, 0, out1), OUTPUT_SAME_PARTITION);
  EXPECT_EQ(place(loop1, 0, 0, out2), OUTPUT_ELSEWHERE);

  // An image file kept on the second partition, attached and mounted: what
  // is written there lands on the second partition too.
  const std::string inner = scratch_.file("m2/inner.img");
  ASSERT_TRUE(run_quiet("truncate -s 2M " + inner));
  const std::string inner_loop = mounts_.attach(inner);
  ASSERT_FALSE(inner_loop.empty());
  const std::string inner_out = mount_ext2(inner_loop, "inner");
  ASSERT_FALSE(inner_out.empty());
  EXPECT_EQ(place(disk_, P2_START, P2_SIZE, inner_out), OUTPUT_SAME_PARTITION);
  EXPECT_EQ(place(disk_, P1_START, P1_SIZE, inner_out), OUTPUT_OTHER_PARTITION);
}

// The FUSE driver gives its file systems device numbers of no block device:
// the mount table leads to the source.
TEST_F(OutputPlaceTest, NtfsMountedThroughFuse) {
  if (!have_tool("mkntfs") || !have_tool("ntfs-3g") || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "mkntfs, ntfs-3g and /dev/fuse are needed";
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(run_quiet("truncate -s 16M " + image + " && mkntfs -F -Q -q " + image));
  {
    LoopMounts mounts;
    const std::string loop = mounts.attach(image);
    ASSERT_FALSE(loop.empty());
    ASSERT_TRUE(mounts.mount("ntfs-3g " + loop, scratch_.file("n1")));
    EXPECT_EQ(place(image, 0, 0, scratch_.file("n1")), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(loop, 0, 0, scratch_.file("n1")), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(image, 0, 0, scratch_.file("n1/not/made")), OUTPUT_SAME_PARTITION);
    EXPECT_EQ(place(disk_, 0, 0, scratch_.file("n1")), OUTPUT_ELSEWHERE);
  }
  LoopMounts mounts;
  ASSERT_TRUE(mounts.mount("ntfs-3g " + image, scratch_.file("n2")));
  EXPECT_EQ(place(image, 0, 0, scratch_.file("n2")), OUTPUT_SAME_PARTITION);
  EXPECT_EQ(place(disk_, 0, 0, scratch_.file("n2")), OUTPUT_ELSEWHERE);
}

TEST(OutputPlace, NothingToCompare) {
  EXPECT_EQ(output_folder_place(nullptr, 0, 0, "/", nullptr), OUTPUT_ELSEWHERE);
  EXPECT_EQ(output_folder_place("/nonexistent.img", 0, 0, "/", nullptr), OUTPUT_ELSEWHERE);
  EXPECT_EQ(output_folder_place("/nonexistent.img", 0, 0, "/nonexistent/folder", nullptr), OUTPUT_ELSEWHERE);
}

// FUSE drivers started by relative names, as a user in the image's folder
// starts them: the mount table shows "fusefat" or a relative path, and the
// image the driver holds open leads to the disk. Each image lies on the
// second partition of the test disk.
TEST_F(OutputPlaceTest, FuseDriversThatDoNotNameTheirImage) {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  struct fuse_case {
    const char *tool;
    const char *make;
    const char *mount;
  };
  const fuse_case cases[] = {
      {"fusefat", "mkfs.fat -C img 2048", "fusefat -o rw+ img"},
      {"fuse2fs", "truncate -s 2M img && mke2fs -q -F img", "fuse2fs -o fakeroot img"},
      {"ntfs-3g", "truncate -s 3M img && mkntfs -F -Q -q img", "ntfs-3g img"},
  };
  const std::string loop2 = mounts_.attach(disk_, "-o " + std::to_string(P2_START) + " --sizelimit " +
                                                       std::to_string(P2_SIZE));
  ASSERT_FALSE(loop2.empty());
  ASSERT_FALSE(mount_ext2(loop2, "m2").empty());
  int tried = 0;
  for (const fuse_case &c : cases) {
    SCOPED_TRACE(c.tool);
    if (!have_tool(c.tool))
      continue;
    const std::string folder = scratch_.file(std::string("m2/") + c.tool);
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(folder) + " && cd " + shell_quote(folder) + " && " + c.make));
    {
      LoopMounts mounts;
      ASSERT_TRUE(mounts.mount_from(folder, c.mount, "mnt"));
      const std::string out = folder + "/mnt";
      EXPECT_EQ(place(folder + "/img", 0, 0, out), OUTPUT_SAME_PARTITION);
      EXPECT_EQ(place(disk_, P2_START, P2_SIZE, out), OUTPUT_SAME_PARTITION);
      EXPECT_EQ(place(disk_, P1_START, P1_SIZE, out), OUTPUT_OTHER_PARTITION);
      EXPECT_EQ(place(scratch_.file("elsewhere.img"), 0, 0, out), OUTPUT_ELSEWHERE);
    }
    ASSERT_TRUE(run_quiet("rm -rf " + shell_quote(folder)));
    tried++;
  }
  if (tried == 0)
    GTEST_SKIP() << "none of fusefat, fuse2fs and ntfs-3g is installed";
}

// A FUSE mount whose driver cannot be found (its command line names the
// mount point through a link) may lie anywhere: the place says so and
// names the mount.
TEST_F(OutputPlaceTest, FuseMountOfUnknownBacking) {
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "/dev/fuse is missing: no FUSE mount can be made here";
  if (!have_tool("fusefat") || !have_tool("mkfs.fat"))
    GTEST_SKIP() << "fusefat and mkfs.fat are needed";
  ASSERT_TRUE(run_quiet("cd " + shell_quote(scratch_.path()) + " && mkfs.fat -C img 2048 >/dev/null && mkdir real && "
                        "ln -s real via"));
  LoopMounts mounts;
  ASSERT_TRUE(mounts.mount_from(scratch_.path(), "fusefat -o rw+ img", "via"));
  std::string detail;
  EXPECT_EQ(output_folder_place(disk_.c_str(), 0, 0, scratch_.file("real").c_str(), &detail), OUTPUT_UNTRACED);
  char *real = realpath(scratch_.file("real").c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(detail, real);
  free(real);
}

}  // namespace
