// Volumes made at test time by the Debian tools of each family: the check of
// a listed partition gives the kind, description and label, and the search's
// recogniser on the block it reads gives the size and the start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "engine/disk/disk.h"
#include "engine/fs/btrfs.h"
#include "engine/fs/cramfs.h"
#include "engine/fs/ext2.h"
#include "engine/fs/gfs2.h"
#include "engine/fs/hfs.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/jfs.h"
#include "engine/fs/linux_check.h"
#include "engine/fs/luks.h"
#include "engine/fs/md.h"
#include "engine/fs/lvm.h"
#include "engine/fs/reiserfs.h"
#include "engine/fs/swap.h"
#include "engine/fs/ufs.h"
#include "engine/fs/xfs.h"
#include "fs_unix/fs_unix_util.h"

namespace {

using namespace fs_unix;

using check_fn = int (*)(disk_handle *, partition_rec *);
using recover_fn = int (*)(disk_handle *, const u8 *, partition_rec *);

// One mebibyte, used for image sizes, volume starts and expected sizes in the table.
constexpr u64 MiB = 1 << 20;

// One volume made by an external tool, and what the engine must report for it. It is first checked
// as a listed partition, then recovered from one block read the way a search would read it.
struct tool_fixture {
  const char *name;
  const char *tools;    // commands that must exist, separated by spaces
  u64 image_size;       // the image is made this size first (0: the tool makes it)
  const char *command;  // {img} the image, {dir} a folder holding one file
  bool needs_loop;      // the command runs on a loop device, {dev}
  u64 fs_offset;        // where the volume starts in the image
  // Called with the partition from fs_offset to the image's end; it must return 0 and set the
  // fields below.
  check_fn check;
  // The upart_type expected from both the check and the recover.
  u32 kind;
  // The info text expected from the check, and from the recover when recover_info is null.
  const char *info;
  // The volume name expected from the check only.
  const char *label;
  u64 probe_at;  // where the search reads the structure, from the volume's start
  // The number of bytes read at fs_offset + probe_at and handed to recover.
  u32 probe_size;
  u64 location;  // the search's candidate offset, from the volume's start
  // Gets the probe block and a partition at fs_offset + location; it must return 0 and put the
  // start back at fs_offset.
  recover_fn recover;
  // The size expected from the recover.
  u64 part_size;
  const char *recover_info;  // null: the same as the check's
};

// Lets gtest print a parameter by its name instead of its raw bytes.
void PrintTo(const tool_fixture &f, std::ostream *out) { *out << f.name; }

// Adapters that fix the trailing arguments of the engine's functions at 0, so that rows fit
// check_fn and recover_fn; rows needing other arguments use lambdas.
int ext_check(disk_handle *d, partition_rec *p) { return check_EXT2(d, p, 0); }
int ext_recover(disk_handle *d, const u8 *b, partition_rec *p) { return recover_EXT2(d, b, p, 0, 0); }
int linux_check(disk_handle *d, partition_rec *p) { return check_linux(d, p, 0); }
int rfs_recover(disk_handle *d, const u8 *b, partition_rec *p) { return recover_rfs(d, b, p, 0, 0); }
int hfsp_check(disk_handle *d, partition_rec *p) { return check_HFSP(d, p, 0); }
int hfsp_recover(disk_handle *d, const u8 *b, partition_rec *p) { return recover_HFSP(d, b, p, 0, 0, 0); }
int ufs_check(disk_handle *d, partition_rec *p) { return check_ufs(d, p, 0); }
int ufs_recover(disk_handle *d, const u8 *b, partition_rec *p) { return recover_ufs(d, b, p, 0, 0); }

// Environment put before the mkfs.xfs command of the 16 MiB xfs row, with TEST_DEV naming the
// image.
#define XFS_SMALL "TEST_DIR=/tmp TEST_DEV={img} QA_CHECK_FS=1 "
// Formats with the key file from the scratch folder and a fixed pbkdf2 cost of 1000 iterations.
#define LUKS_FORMAT "cryptsetup luksFormat -q --key-file {dir}/key --pbkdf pbkdf2 --pbkdf-force-iterations 1000 "

// Most rows read the superblock at its usual place and set the candidate at the volume's start
// (location 0). The backup rows set location equal to probe_at, so recover must subtract it:
// ext2_1k_backup reads 8193 * 1024 = 8389632 bytes past a volume at 1 MiB and must give back 1
// MiB.
const tool_fixture fixtures[] = {
    {"ext2_1k", "mke2fs", 16 * MiB, "mke2fs -q -F -t ext2 -b 1024 -L e2lab {img}", false, 0, linux_check, UP_EXT2,
     "EXT2 Large file Sparse superblock", "e2lab", 1024, 1024, 0, ext_recover, 16 * MiB, nullptr},
    // The copy of block group 1 of a volume 1 MiB into the disk, met by the
    // search at its own place, moves the start back to the volume.
    {"ext2_1k_backup", "mke2fs", 17 * MiB, "mke2fs -q -F -t ext2 -b 1024 -E offset=1048576 {img} 16384", false, MiB,
     ext_check, UP_EXT2, "EXT2 Large file Sparse superblock", "", 8193 * 1024, 1024, 8193 * 1024, ext_recover,
     16 * MiB, "EXT2 Large file Sparse superblock Backup superblock"},
    {"ext3_1k", "mke2fs", 16 * MiB, "mke2fs -q -F -t ext3 -b 1024 -L e3lab {img}", false, 0, linux_check, UP_EXT3,
     "EXT3 Large file Sparse superblock", "e3lab", 1024, 1024, 0, ext_recover, 16 * MiB, nullptr},
    {"ext4_1k", "mke2fs", 16 * MiB, "mke2fs -q -F -t ext4 -b 1024 -L e4lab {img}", false, 0, linux_check, UP_EXT4,
     "EXT4 Large file Sparse superblock", "e4lab", 1024, 1024, 0, ext_recover, 16 * MiB, nullptr},
    {"ext4_4k", "mke2fs", 16 * MiB, "mke2fs -q -F -t ext4 -b 4096 -L e4lab {img}", false, 0, linux_check, UP_EXT4,
     "EXT4 Large file Sparse superblock", "e4lab", 1024, 1024, 0, ext_recover, 16 * MiB, nullptr},
    {"btrfs", "mkfs.btrfs", 114 * MiB, "mkfs.btrfs -q -f -L btlab {img}", false, 0, linux_check, UP_BTRFS, "btrfs",
     "btlab", 65536, 4096, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_btrfs(d, b, p, 0, 0); }, 114 * MiB,
     nullptr},
    {"xfs", "mkfs.xfs", 16 * MiB, XFS_SMALL "mkfs.xfs -q -f -L xfslab {img}", false, 0, linux_check, UP_XFS4,
     "XFS 6.2+ - bitmap version", "xfslab", 0, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_xfs(d, b, p, 0, 0); }, 16 * MiB, nullptr},
    {"reiserfs_3_6", "mkreiserfs", 33 * MiB, "mkreiserfs -q -f -l rlab {img}", false, 0, linux_check, UP_RFS2,
     "ReiserFS 3.6 with standard journal", "rlab", 65536, 4608, 0, rfs_recover, 33 * MiB, nullptr},
    {"reiserfs_3_6_small_journal", "mkreiserfs", 33 * MiB, "mkreiserfs -q -f -s 513 -l rjlab {img}", false, 0,
     linux_check, UP_RFS3, "ReiserFS 3.6 with non standard journal", "rjlab", 65536, 4608, 0, rfs_recover,
     33 * MiB, nullptr},
    {"reiserfs_3_5", "mkreiserfs", 33 * MiB, "mkreiserfs -q -f --format 3.5 {img}", false, 0, linux_check, UP_RFS,
     "ReiserFS 3.5 with standard journal", "", 65536, 4608, 0, rfs_recover, 33 * MiB, nullptr},
    {"reiser4", "mkfs.reiser4", 16 * MiB, "mkfs.reiser4 -y -f -L r4lab {img}", false, 0, linux_check, UP_RFS4,
     "ReiserFS 4", "", 65536, 4608, 0, rfs_recover, 16 * MiB, nullptr},
    {"jfs", "jfs_mkfs", 16 * MiB, "jfs_mkfs -q -L jfslab {img}", false, 0, linux_check, UP_JFS, "JFS 1", "jfslab",
     32768, 512, 0, [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_JFS(d, b, p, 0, 0); },
     16 * MiB, nullptr},
    // -p puts the superblock after 512 bytes of padding; the size counts them.
    {"cramfs", "mkfs.cramfs", 0, "mkfs.cramfs -p -n CRLABEL {dir} {img}", false, 0, linux_check, UP_CRAMFS, "cramfs",
     "CRLABEL", 512, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_cramfs(d, b, p, 0, 0); }, 4096, nullptr},
    // The size is the last page number plus one pages: the whole image.
    {"swap", "mkswap", MiB, "mkswap -L swlab {img}", false, 0,
     [](disk_handle *d, partition_rec *p) { return check_swap(d, p); }, UP_LINSWAP2, "SWAP2 version 1", "", 0,
     4096, 0, [](disk_handle *, const u8 *b, partition_rec *p) { return recover_swap(b, p); }, 256 * 4096,
     nullptr},
    // The payload begins 4096 sectors in.
    {"luks1", "cryptsetup", 4 * MiB, LUKS_FORMAT "--type luks1 {img}", false, 0, linux_check, UP_LUKS,
     "LUKS 1 (Data size unknown)", "", 0, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_LUKS(d, b, p, 0, 0); }, 2 * MiB, nullptr},
    // Two header copies of 16 KiB each.
    {"luks2", "cryptsetup", 20 * MiB, LUKS_FORMAT "--type luks2 {img}", false, 0, linux_check, UP_LUKS,
     "LUKS 2 (Data size unknown)", "", 0, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_LUKS(d, b, p, 0, 0); }, 32768, nullptr},
    // GFS2's size is not read: one sector.
    {"gfs2", "mkfs.gfs2", 64 * MiB, "mkfs.gfs2 -O -p lock_nolock -j 1 -J 8 {img}", false, 0, linux_check, UP_GFS2,
     "", "", 65536, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_gfs2(d, b, p, 0); }, 512, nullptr},
    {"lvm2", "pvcreate losetup", 8 * MiB, "pvcreate -q -ff -y {dev}", true, 0,
     [](disk_handle *d, partition_rec *p) { return check_LVM2(d, p, 0); }, UP_LVM2, "LVM2", "", 512, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_LVM2(d, b, p, 0, 0); }, 8 * MiB, nullptr},
    {"hfs", "hformat", 2 * MiB, "hformat -l 'Vesk HFS' {img}", false, 0,
     [](disk_handle *d, partition_rec *p) { return check_HFS(d, p, 0); }, UP_HFS, "HFS", "Vesk HFS", 1024, 512, 0,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_HFS(d, b, p, 0, 0, 0); }, 2 * MiB,
     nullptr},
    // The hybrid image's HFS+ volume: 11 blocks of 2048 bytes from sector 128.
    {"hfsplus", "xorriso", 0, "xorriso -as mkisofs -hfsplus -V HPLUS -o {img} {dir}", false, 65536, hfsp_check,
     UP_HFSP, "HFS+", "", 1024, 512, 0, hfsp_recover, 22528, nullptr},
    // Its backup header, 1024 bytes before the volume's end.
    {"hfsplus_backup", "xorriso", 0, "xorriso -as mkisofs -hfsplus -V HPLUS -o {img} {dir}", false, 65536,
     hfsp_check, UP_HFSP, "HFS+", "", 21504, 512, 21504,
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_HFSP(d, b, p, 0, 0, 1); }, 22528, nullptr},
    {"ufs1", "makefs", 0, "makefs -t ffs -o version=1 -s 4m {img} {dir}", false, 0, ufs_check, UP_UFS, "UFS1", "",
     8192, 2048, 0, ufs_recover, 4 * MiB, nullptr},
    {"ufs1_be", "makefs", 0, "makefs -t ffs -B be -o version=1 -s 4m {img} {dir}", false, 0, ufs_check, UP_UFS,
     "UFS1", "", 8192, 2048, 0, ufs_recover, 4 * MiB, nullptr},
    {"ufs2", "makefs", 0, "makefs -t ffs -o version=2 -s 4m {img} {dir}", false, 0, ufs_check, UP_UFS2, "UFS2", "",
     8192, 2048, 0, ufs_recover, 4 * MiB, nullptr},
    {"ufs2_be", "makefs", 0, "makefs -t ffs -B be -o version=2 -s 4m {img} {dir}", false, 0, ufs_check, UP_UFS2,
     "UFS2", "", 8192, 2048, 0, ufs_recover, 4 * MiB, nullptr},
};

// Replaces every occurrence of key. The search resumes after the inserted value, so a value that
// itself contains the key is not replaced again; for example, {img} in "mkswap -L swlab {img}"
// becomes the image path once.
std::string substitute(std::string text, const std::string &key, const std::string &value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// Parameterised over the table; each test gets its own scratch folder through scratch_.
class ToolFixture : public ::testing::TestWithParam<tool_fixture> {
 protected:
  // Makes the image; a skip message when a tool or a loop device is missing.
  std::string make(const tool_fixture &f, std::string *image) {
    // Each space-separated tool must be installed; the first missing one becomes the skip message.
    std::istringstream tools(f.tools);
    for (std::string tool; tools >> tool;)
      if (!have_tool(tool.c_str()))
        return tool + " is missing: the " + f.name + " fixture cannot be made";
    // Tools that pack a folder get src with one small file; the key file there is read by the LUKS
    // rows.
    const std::string dir = scratch_.file("src");
    mkdir(dir.c_str(), 0700);
    write_file(dir + "/file.txt", {'v', 'e', 's', 'k', '\n'});
    write_file(dir + "/key", {'t', 'h', 'r', 'o', 'w', '-', 'a', 'w', 'a', 'y'});
    *image = scratch_.file(std::string(f.name) + ".img");
    // A nonzero size makes an empty file of that length for tools that write into an existing
    // image; with 0 the tool creates the image itself.
    if (f.image_size != 0 && truncate_file(*image, f.image_size) != 0)
      return "cannot make the image file";
    // {img} and {dir} are filled now; {dev} waits until a loop device exists.
    std::string command = substitute(substitute(f.command, "{img}", *image), "{dir}", dir);
    if (f.needs_loop) {
      // losetup -f --show attaches the image to a free loop device and prints its name; empty
      // output means none could be attached.
      const std::string dev = command_output("losetup -f --show '" + *image + "'");
      if (dev.empty())
        return std::string("no loop device here: the ") + f.name + " fixture needs one";
      // The device is detached whether or not the tool succeeded.
      const bool ok = run_quiet(substitute(command, "{dev}", dev));
      run_quiet("losetup -d " + dev);
      return ok ? "" : "the tool failed on the loop device " + dev;
    }
    // A tool failing on a plain image is a test failure, not a skip. make still returns an empty
    // string, and the test goes on to fail its checks.
    EXPECT_TRUE(run_quiet(command)) << command;
    return "";
  }
  // Creates or empties the file, then sets its length with truncate. Returns -1 when the file
  // cannot be opened, otherwise truncate's result.
  static int truncate_file(const std::string &path, u64 size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
      return -1;
    fclose(f);
    return truncate(path.c_str(), static_cast<off_t>(size));
  }
  // Per-test scratch folder holding the image and the source folder.
  ScratchDir scratch_;
};

// Checks the volume as a listed partition, then recovers it from one block read where the search
// would read it, and compares both results with the row.
TEST_P(ToolFixture, CheckAndRecoverAgreeWithTheTool) {
  const tool_fixture &f = GetParam();
  ASSERT_TRUE(scratch_.ok());
  std::string image;
  const std::string skip = make(f, &image);
  if (!skip.empty())
    GTEST_SKIP() << skip;
  disk_ptr disk(file_disk_open(image.c_str(), 0, 0, 0));
  ASSERT_NE(disk, nullptr);

  // The listed partition runs from fs_offset to the end of the image.
  partition_rec listed = partition_at(f.fs_offset, disk->disk_size - f.fs_offset);
  ASSERT_EQ(f.check(disk.get(), &listed), 0);
  EXPECT_EQ(listed.upart_type, f.kind);
  EXPECT_STREQ(listed.info_text, f.info);
  EXPECT_STREQ(listed.volume_name, f.label);
  // The check must not move the start.
  EXPECT_EQ(listed.part_offset, f.fs_offset);

  bytes block(f.probe_size);
  // The block starts as zeros, so a short read must fail the test rather than hand recover a
  // partly empty block.
  ASSERT_EQ(disk->pread(disk.get(), block.data(), f.probe_size, f.fs_offset + f.probe_at),
            static_cast<int>(f.probe_size));
  // The candidate lies location bytes past the volume's start: at the start itself for most rows,
  // at the copy's place for the backup rows.
  partition_rec found = partition_at(f.fs_offset + f.location);
  ASSERT_EQ(f.recover(disk.get(), block.data(), &found), 0);
  EXPECT_EQ(found.upart_type, f.kind);
  // A null recover_info means the recover must give the same text as the check.
  EXPECT_STREQ(found.info_text, f.recover_info != nullptr ? f.recover_info : f.info);
  EXPECT_EQ(found.part_offset, f.fs_offset);
  EXPECT_EQ(found.part_size, f.part_size);
}

// Real md members need the kernel's md driver to assemble an array; without
// it the md superblocks are covered by hand-made sectors that blkid confirms.
TEST(MdadmFixture, MembersOfEachMetadataVersionAreFound) {
  // Each missing prerequisite skips the whole test.
  if (!have_tool("mdadm") || !have_tool("losetup"))
    GTEST_SKIP() << "mdadm or losetup is missing: md members are tested with hand-made superblocks only";
  // Without /proc/mdstat there is no md driver, and mdadm --create cannot build an array.
  if (access("/proc/mdstat", F_OK) != 0)
    GTEST_SKIP() << "no md driver here (/proc/mdstat is missing): mdadm cannot create arrays, md members are "
                    "tested with hand-made superblocks only";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const struct {
    const char *metadata;
    u32 kind;
  } versions[] = {{"0.90", UP_MD}, {"1.0", UP_MD1}, {"1.1", UP_MD1}, {"1.2", UP_MD1}};
  // For each metadata version, two 16 MiB files on loop devices become a two-member mirror, which
  // is then stopped. File a must then be recognised with that version's kind.
  for (const auto &v : versions) {
    SCOPED_TRACE(v.metadata);
    const std::string a = scratch.file(std::string("a") + v.metadata), b = scratch.file(std::string("b") + v.metadata);
    ASSERT_TRUE(run_quiet("truncate -s 16M '" + a + "' '" + b + "'"));
    const std::string la = command_output("losetup -f --show '" + a + "'");
    const std::string lb = command_output("losetup -f --show '" + b + "'");
    // Detaches whichever device was attached before skipping.
    if (la.empty() || lb.empty()) {
      run_quiet("losetup -d " + la + "; losetup -d " + lb);
      GTEST_SKIP() << "no loop devices here: md members are tested with hand-made superblocks only";
    }
    // --run creates the array without asking for confirmation.
    const bool made = run_quiet(std::string("mdadm --create /dev/md/vesk-fs-test --run --level=1 --raid-devices=2 ") +
                                "--metadata=" + v.metadata + " " + la + " " + lb);
    // The array is stopped and both devices detached before file a is opened, so the file is read
    // only once mdadm and the loop devices are done with it.
    run_quiet("mdadm --stop /dev/md/vesk-fs-test");
    run_quiet("losetup -d " + la + "; losetup -d " + lb);
    if (!made)
      GTEST_SKIP() << "mdadm cannot create an array here: md members are tested with hand-made superblocks only";
    disk_ptr disk(file_disk_open(a.c_str(), 0, 0, 0));
    ASSERT_NE(disk, nullptr);
    // The whole file is the listed member, so check_MD looks at each version's place within 16
    // MiB.
    partition_rec member = partition_at(0, disk->disk_size);
    EXPECT_EQ(check_MD(disk.get(), &member, 0), 0);
    EXPECT_EQ(member.upart_type, v.kind);
  }
}

// Each instance is named after its row, which is why the names hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tools, ToolFixture, ::testing::ValuesIn(fixtures),
                         [](const ::testing::TestParamInfo<tool_fixture> &info) { return info.param.name; });

}  // namespace
