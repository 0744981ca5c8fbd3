// Families no Debian tool here makes (or that need a kernel driver to make):
// structures built from their field tables, confirmed by blkid's low-level
// probe, then checked and recovered as a listed partition and as a search
// hit.
#include <gtest/gtest.h>

#include <functional>

#include "engine/fs/befs.h"
#include "engine/fs/bsd.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/lvm.h"
#include "engine/fs/md.h"
#include "engine/fs/sun.h"
#include "engine/fs/swap.h"
#include "engine/fs/sysv.h"
#include "engine/fs/vmfs.h"
#include "engine/fs/zfs.h"
#include "fs_unix/fs_unix_util.h"

namespace {

using namespace fs_unix;
using namespace fs_build;

using check_fn = int (*)(disk_handle *, partition_rec *);
using recover_fn = int (*)(disk_handle *, const u8 *, partition_rec *);

// One row per hand-made family: how to build it, where it sits, the tool that must recognise it,
// and what check and recover must report for it.
struct hand_case {
  const char *name;
  // Called once per test. It returns the structure's bytes starting at its own first byte, and
  // `at` places them on the volume.
  std::function<bytes()> build;
  u64 at;  // byte offset of the structure from the volume's start
  // Used three times: as the scratch image's size, as the memory disk's size, and as the size of
  // the listed partition that check must leave untouched.
  u64 image_size;
  // The oracle: a command run on the image whose output must hold `seen`;
  // null when no tool here knows the kind.
  const char *oracle;
  // A substring, not the whole output. For example, "sysv" only has to occur somewhere in blkid's
  // output.
  const char *seen;
  // Lambdas without captures convert to this pointer type, so in the table each family's check,
  // whatever extra arguments it takes, is adapted to one signature.
  check_fn check;
  // Expected from both check and recover.
  u32 kind;
  // The info_text and volume_name that check must set; "" where the family reports none.
  const char *info;
  const char *label;
  // Gets the disk, the structure's own bytes as a search would hand them over, and the record to
  // fill. Some adapters, such as swap's, ignore the disk.
  recover_fn recover;
  u64 part_size;  // from recover
};

// The role list that the md 1.x rows pass to md1_superblock.
const std::vector<u16> two_roles = {0, 1};
// -p probes the device directly, and -o value -s TYPE prints only the type's value, so the output
// is a bare word such as "swap".
constexpr const char *BLKID = "blkid -p -o value -s TYPE";

// A row with a null oracle has no tool here that knows its kind, so it is tested only through
// check and recover.
const hand_case cases[] = {
    {"swap_v1", [] { return swap_v1_page(10, 0x07); }, 0, 1 << 20, BLKID, "swap",
     [](disk_handle *d, partition_rec *p) { return check_swap(d, p); }, UP_LINSWAP, "SWAP version 0", "",
     [](disk_handle *, const u8 *b, partition_rec *p) { return recover_swap(b, p); }, 339968},
    {"lvm1", [] { return lvm1_header(16384, 0x2000); }, 0, 8 << 20, BLKID, "LVM1_member",
     [](disk_handle *d, partition_rec *p) { return check_LVM(d, p, 0); }, UP_LVM, "LVM", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_LVM(d, b, p, 0, 0); }, 16384 * 512ULL},
    {"lvm2", [] { return lvm2_label(32, 8 << 20); }, 512, 8 << 20, BLKID, "LVM2_member",
     [](disk_handle *d, partition_rec *p) { return check_LVM2(d, p, 0); }, UP_LVM2, "LVM2", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_LVM2(d, b, p, 0, 0); }, 8 << 20},
    {"hfsx", [] { return hfsp_header("HX", 5, 4096, 256, 10); }, 1024, 1 << 20, BLKID, "hfsplus",
     [](disk_handle *d, partition_rec *p) { return check_HFSP(d, p, 0); }, UP_HFSX, "HFSX", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_HFSP(d, b, p, 0, 0, 0); }, 1 << 20},
    {"befs", [] { return befs_superblock(10, 1024); }, 512, 1 << 20, nullptr, nullptr,
     [](disk_handle *d, partition_rec *p) { return check_BeFS(d, p); }, UP_BEOS, "", "vesk-befs",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_BeFS(d, b, p, 0); }, 1 << 20},
    {"bsd_freebsd", [] { return bsd_label({{2048, 0, 7}, {0, 0, 0}, {4096, 0, 0}, {1024, 2048, 1}}, 4); }, 512,
     2 << 20, "fdisk -l", "Disklabel type: bsd", [](disk_handle *d, partition_rec *p) { return check_BSD(d, p, 0, 8); },
     UP_FREEBSD, "", "vesk-pack",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_BSD(d, b, p, 0, 0); }, 3071 * 512ULL},
    {"sun_x86", [] { return sun_label(512, {{0, 2, 16, 1000}, {2, 5, 0, 4096}}); }, 512, 2 << 20, nullptr,
     nullptr, [](disk_handle *d, partition_rec *p) { return check_sun_label(d, p, 0); }, UP_SUN, "", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_sun(d, b, p, 0, 0); }, 4096 * 512ULL},
    {"sysv4_le", [] { return sysv4_superblock(false, 2048, 2); }, 512, 2 << 20, BLKID, "sysv",
     [](disk_handle *d, partition_rec *p) { return check_sysv4(d, p, 0); }, UP_SYSV4, "SysV4", "pack01",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_sysv4(d, b, p, 0, 0); }, 2 << 20},
    {"sysv4_be", [] { return sysv4_superblock(true, 1024, 3); }, 512, 2 << 20, BLKID, "sysv",
     [](disk_handle *d, partition_rec *p) { return check_sysv4(d, p, 0); }, UP_SYSV4, "SysV4", "pack01",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_sysv4(d, b, p, 0, 0); }, 2 << 20},
    {"vmfs", [] { return vmfs_block(3, 4 << 20); }, 0x100000, 4 << 20, BLKID, "VMFS_volume_member",
     [](disk_handle *d, partition_rec *p) { return check_vmfs(d, p); }, UP_VMFS, "VMFS 3", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_vmfs(d, b, p, 0, 0); }, 4 << 20},
    {"zfs", [] { return zfs_header(5000, 64 << 20); }, 8192, 1 << 20, nullptr, nullptr,
     [](disk_handle *d, partition_rec *p) { return check_ZFS(d, p); }, UP_ZFS, "ZFS 5000 (Data size unknown)", "",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_ZFS(d, b, p, 0, 0); }, 64 << 20},
    {"md_1.1", [] { return md1_superblock(false, 0, 16000, "vesk:one", two_roles); }, 0, 8 << 20, BLKID,
     "linux_raid_member", [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); }, UP_MD1,
     "md 1.x Raid 1 - Array Slot : 0 (0, 1)", "vesk:one",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 16000 * 512ULL + 4096},
    {"md_1.2", [] { return md1_superblock(false, 8, 16000, "vesk:two", two_roles, 1); }, 4096, 8 << 20, BLKID,
     "linux_raid_member", [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); }, UP_MD1,
     "md 1.x Raid 1 - Array Slot : 1 (0, 1)", "vesk:two",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 16000 * 512ULL + 4096},
    // 8 MiB member: the 1.0 superblock sits 8 KiB before the end, at sector 16368.
    {"md_1.0", [] { return md1_superblock(false, 16368, 16000, "vesk:zero", two_roles); }, 16368 * 512ULL,
     8 << 20, BLKID, "linux_raid_member", [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); },
     UP_MD1, "md 1.x Raid 1 - Array Slot : 0 (0, 1)", "vesk:zero",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 16000 * 512ULL + 4096},
    // 8 MiB member: the 0.90 superblock fills the last 64 KiB.
    {"md_0.90_le", [] { return md090_superblock(false, 8128, {{0, 8, 17}, {1, 8, 33}}, {1, 8, 33}); },
     (8 << 20) - 65536, 8 << 20, BLKID, "linux_raid_member",
     [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); }, UP_MD,
     "md 0.90.0 Raid 1: devices 0(8,17) 1(8,33)*", "md3",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 8128 * 1024ULL + 65536},
    {"md_0.90_be", [] { return md090_superblock(true, 8128, {{0, 8, 17}, {1, 8, 33}}, {0, 8, 17}); },
     (8 << 20) - 65536, 8 << 20, BLKID, "linux_raid_member",
     [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); }, UP_MD,
     "md 0.90.0 Raid 1: devices 0(8,17)* 1(8,33)", "md3",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 8128 * 1024ULL + 65536},
    // md 1.x is little-endian by definition; blkid does not know a big-endian form.
    {"md_1.2_be", [] { return md1_superblock(true, 8, 16000, "vesk:be", two_roles); }, 4096, 8 << 20, nullptr,
     nullptr, [](disk_handle *d, partition_rec *p) { return check_MD(d, p, 0); }, UP_MD1,
     "md 1.x Raid 1 - Array Slot : 0 (0, 1)", "vesk:be",
     [](disk_handle *d, const u8 *b, partition_rec *p) { return recover_MD(d, b, p, 0, 0); }, 16000 * 512ULL + 4096},
};

// gtest prints failing parameters through PrintTo, so a failure shows the case name instead of a
// dump of the struct's bytes.
void PrintTo(const hand_case &c, std::ostream *out) { *out << c.name; }

class HandMade : public ::testing::TestWithParam<hand_case> {};

// Each case writes its structure twice: first into a scratch image for the oracle, if the case has
// one, and then into a memory disk for check and recover. The oracle only confirms that the bytes
// really form the family; the engine's verdict comes from the memory disk.
TEST_P(HandMade, BlkidAgreesAndCheckAndRecoverFill) {
  const hand_case &c = GetParam();
  const bytes structure = c.build();
  if (c.oracle != nullptr) {
    // The tool is the oracle up to its first space, so "fdisk -l" gives "fdisk". With no space,
    // find returns npos and substr keeps the whole string.
    const std::string tool = std::string(c.oracle).substr(0, std::string(c.oracle).find(' '));
    if (!have_tool(tool.c_str()))
      GTEST_SKIP() << tool << " is missing: the hand-made " << c.name << " cannot be confirmed";
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string path = scratch.file(std::string(c.name) + ".img");
    // write_image seeks to c.at, writes the structure, then truncates to image_size, so the rest
    // of the image reads as zeros.
    ASSERT_TRUE(write_image(path, c.image_size, c.at, structure));
    // command_output drops standard error and trailing blanks, and the search is for a substring.
    EXPECT_NE(command_output(std::string(c.oracle) + " '" + path + "'").find(c.seen), std::string::npos)
        << c.oracle << " does not see the hand-made " << c.name;
  }

  // The same bytes at the same offset as in the scratch image, now on a 512-byte-sector memory
  // disk.
  disk_ptr disk = disk_with(c.image_size, c.at, structure);
  // Stands for a partition that a table lists: it starts at 0 with the image's size.
  partition_rec listed = partition_at(0, c.image_size);
  // A result of 0 means the family was accepted.
  ASSERT_EQ(c.check(disk.get(), &listed), 0);
  EXPECT_EQ(listed.upart_type, c.kind);
  EXPECT_STREQ(listed.info_text, c.info);
  EXPECT_STREQ(listed.volume_name, c.label);
  // check only labels the record, so both the offset and the size it was given must come back
  // unchanged.
  EXPECT_EQ(listed.part_offset, 0u) << "a check does not move the partition";
  EXPECT_EQ(listed.part_size, c.image_size) << "a check does not resize the partition";

  // Stands for a search hit. The size that recover reports comes from the structure, not the
  // image: zfs must give 64 MiB from a 1 MiB image.
  partition_rec found = partition_at(0);
  ASSERT_EQ(c.recover(disk.get(), structure.data(), &found), 0);
  EXPECT_EQ(found.upart_type, c.kind);
  // For md_0.90, 8128 * 1024 + 65536 = 8388608, which is the whole 8 MiB member.
  EXPECT_EQ(found.part_size, c.part_size);
  // This is 0 even for md_1.0, whose superblock lies 16368 sectors into the volume.
  EXPECT_EQ(found.part_offset, 0u);
}

// gtest test names may hold only letters, digits and underscores, so "md_1.1" becomes "md_1_1".
INSTANTIATE_TEST_SUITE_P(Families, HandMade, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<hand_case> &info) {
                           std::string name = info.param.name;
                           for (char &ch : name)
                             if (ch == '.')
                               ch = '_';
                           return name;
                         });

}  // namespace
