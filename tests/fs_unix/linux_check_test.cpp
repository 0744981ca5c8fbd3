// The Linux check chain: the order of its checks, which family a partition
// with two signatures is given, short reads, and the recognisers' places in
// the file-system table.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/fs/fs_table.h"
#include "engine/fs/linux_check.h"
#include "fs_unix/fs_unix_util.h"

namespace {

using namespace fs_unix;
using namespace fs_build;

// 8 MiB reaches past every read the chain makes, the furthest being btrfs's 4096 bytes at 65536.
constexpr u64 DISK = 8 << 20;

// On a zeroed disk every check refuses, so each check makes its read and the wrapper records every
// one of them.
TEST(CheckLinux, ChecksRunInChainOrder) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(DISK)));
  partition_rec p = partition_at(0, DISK);
  // check_linux returns 1 once no check in the chain accepts.
  EXPECT_EQ(check_linux(disk.get(), &p, 0), 1) << "a partition holding none of the eight";
  // Each entry is an offset and a length. Reordering the checks in check_linux, or changing what a
  // check reads, changes this list. XFS and LUKS both read sector 0.
  const std::vector<io_call> chain = {
      {32768, 512},   // JFS
      {65536, 4608},  // ReiserFS 3 and 4
      {1024, 1024},   // ext2/3/4
      {512, 512},     // cramfs
      {0, 512},       // XFS
      {0, 512},       // LUKS
      {65536, 4096},  // btrfs
      {65536, 512},   // GFS2
  };
  // The comparison is exact, so an extra, missing or resized read fails just as a reordered one
  // does.
  EXPECT_EQ(disk_double_io(disk.get()).reads, chain);
  // A refusal leaves the record as it was: type UP_UNK and no info.
  EXPECT_EQ(p.upart_type, UP_UNK);
  EXPECT_STREQ(p.info_text, "");
}

// A structure and its byte offset on the disk.
struct placed {
  u64 at;
  bytes structure;
};

TEST(CheckLinux, EarlierFamilyWinsWhenTwoSignaturesMeet) {
  // An ext2 superblock with 0x08 put as a 4-byte value at offset 100. The cases below expect the
  // check to report this one as UP_EXT4.
  bytes ext4 = ext2_superblock();
  put_le(ext4, 100, 0x08, 4);
  const struct {
    const char *name;
    std::vector<placed> content;
    u32 kind;
    const char *info;
  } cases[] = {
      {"jfs_over_reiserfs",
       {{32768, jfs_superblock(1, 2048, 0, 0)}, {65536, rfs3_superblock("ReIsEr2Fs", 200, 1, 0)}},
       UP_JFS,
       "JFS 1"},
      {"reiserfs_over_ext",
       {{65536, rfs3_superblock("ReIsEr2Fs", 200, 1, 0)}, {1024, ext4}},
       UP_RFS2,
       "ReiserFS 3.6 with standard journal"},
      {"ext4_after_jfs_and_reiserfs_refuse", {{1024, ext4}, {512, cramfs_superblock(4096)}}, UP_EXT4, "EXT4"},
      {"cramfs_over_xfs", {{512, cramfs_superblock(4096)}, {0, xfs_superblock(4, 4096, 100)}}, UP_CRAMFS, "cramfs"},
      {"luks_over_btrfs",
       {{0, luks_header(1, 4096)}, {65536, btrfs_superblock(65536, DISK)}},
       UP_LUKS,
       "LUKS 1 (Data size unknown)"},
      {"btrfs_over_gfs2", {{65536, gfs2_superblock()}, {65536, btrfs_superblock(65536, DISK)}}, UP_BTRFS, "btrfs"},
      {"gfs2_last", {{65536, gfs2_superblock()}}, UP_GFS2, ""},
  };
  // Each case holds the structure of an earlier family in the chain together with one from a later
  // family, and expects the earlier family to win. "gfs2_last" holds GFS2 alone.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(mem_disk_new(DISK));
    // Structures are placed in list order. btrfs_over_gfs2 puts both at 65536, so only the
    // non-zero bytes of each survive together.
    for (const placed &s : c.content) {
      // Later structures are laid over earlier ones only where they have bytes
      // to say: zeros of a builder's tail do not erase the other signature.
      for (size_t i = 0; i < s.structure.size(); i++)
        if (s.structure[i] != 0)
          mem_disk_poke(disk.get(), s.at + i, &s.structure[i], 1);
    }
    partition_rec p = partition_at(0, DISK);
    ASSERT_EQ(check_linux(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_STREQ(p.info_text, c.info);
    // A check can change type and info but must keep the 8 MiB size.
    EXPECT_EQ(p.part_size, DISK) << "checks do not resize";
  }
}

// The superblock is at 1024, so a fault on 512 bytes at 1536 hits its second half. The check must
// refuse whether that half fails outright or comes back short.
TEST(CheckLinux, ShortOrFailedReadIsARefusal) {
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failed read" : "short read");
    disk_ptr disk(fault_disk_wrap(disk_with(DISK, 1024, ext2_superblock()).release()));
    if (fail)
      disk_double_faults(disk.get()).fail_reads(1536, 512);
    else
      disk_double_faults(disk.get()).shorten_reads(1536, 512);
    partition_rec p = partition_at(0, DISK);
    EXPECT_EQ(check_EXT2(disk.get(), &p, 0), 1);
    EXPECT_EQ(check_linux(disk.get(), &p, 0), 1);
    EXPECT_STREQ(p.info_text, "");
    disk_double_faults(disk.get()).clear();
    // Once the faults are cleared, the same disk is accepted, so the refusal came only from the
    // fault.
    EXPECT_EQ(check_EXT2(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, UP_EXT2);
  }
}

// The test looks for "JFS" instead of using index 0, so any families ahead of it in fs_table do
// not matter. Only the run of names that starts at JFS is checked.
TEST(FsTable, UnixFamiliesFollowTheLinuxChainThenTheOthers) {
  const char *const expected[] = {"JFS",
                                  "ReiserFS",
                                  "ext2/ext3/ext4",
                                  "cramfs",
                                  "XFS",
                                  "LUKS",
                                  "btrfs",
                                  "GFS2",
                                  "Linux swap",
                                  "LVM",
                                  "LVM2",
                                  "Linux md RAID",
                                  "HFS",
                                  "HFS+/HFSX",
                                  "BeFS",
                                  "UFS",
                                  "FreeBSD disklabel",
                                  "OpenBSD disklabel",
                                  "Sun label",
                                  "SysV4",
                                  "VMFS",
                                  "ZFS"};
  std::vector<std::string> names;
  // fs_table ends at its first null pointer.
  for (const fs_descriptor *const *d = fs_table; *d != nullptr; d++)
    names.push_back((*d)->name);
  auto first = std::find(names.begin(), names.end(), "JFS");
  ASSERT_NE(first, names.end());
  // Ensures there are enough names after JFS that first[i] stays in range below.
  ASSERT_GE(static_cast<size_t>(names.end() - first), std::size(expected));
  for (size_t i = 0; i < std::size(expected); i++)
    EXPECT_EQ(first[static_cast<std::ptrdiff_t>(i)], expected[i]);

  // Several kinds can map to one descriptor. UP_EXT2 and UP_EXT4 both give "ext2/ext3/ext4".
  const struct {
    u32 kind;
    const char *name;
  } kinds[] = {
      {UP_EXT2, "ext2/ext3/ext4"},
      {UP_EXT4, "ext2/ext3/ext4"},
      {UP_RFS4, "ReiserFS"},
      {UP_XFS3, "XFS"},
      {UP_LINSWAP2, "Linux swap"},
      {UP_LVM2, "LVM2"},
      {UP_MD1, "Linux md RAID"},
      {UP_HFSX, "HFS+/HFSX"},
      {UP_OPENBSD, "OpenBSD disklabel"},
      {UP_FREEBSD, "FreeBSD disklabel"},
      {UP_LVM, "LVM"},
      {UP_SUN, "Sun label"},
      {UP_UFS2, "UFS"},
      {UP_ZFS, "ZFS"},
      {UP_BEOS, "BeFS"},
      {UP_GFS2, "GFS2"},
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.kind);
    const fs_descriptor *d = fs_descriptor_for_kind(k.kind);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->name, k.name);
  }
}

// Each structure is placed at 4096 + at and the partition starts at 4096, so a check that ignores
// the partition's offset reads the wrong bytes and refuses.
TEST(FsTable, DescriptorChecksConfirmTheirOwnFamilies) {
  const struct {
    u32 kind;
    u64 at;
    bytes structure;
    const char *info;
  } cases[] = {
      {UP_JFS, 32768, jfs_superblock(1, 2048, 0, 0), "JFS 1"},
      {UP_GFS2, 65536, gfs2_superblock(), ""},
      {UP_LUKS, 0, luks_header(2, 0x4000), "LUKS 2 (Data size unknown)"},
      {UP_LINSWAP2, 0, swap_v2_page(100), "SWAP2 version 1"},
      {UP_LVM2, 512, lvm2_label(32, DISK), "LVM2"},
      {UP_LVM, 0, lvm1_header(2048, 16), "LVM"},
      {UP_OPENBSD, 512, bsd_label(std::vector<bsd_slot>(12, {10, 0, 0}), 12), ""},
      {UP_FREEBSD, 512, bsd_label(std::vector<bsd_slot>(4, {10, 0, 0}), 4), ""},
      {UP_BEOS, 512, befs_superblock(10, 10), ""},
      {UP_VMFS, 1 << 20, vmfs_block(6, 1), "VMFS 6"},
      {UP_ZFS, 8192, zfs_header(28, 1), "ZFS 28 (Data size unknown)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const fs_descriptor *d = fs_descriptor_for_kind(c.kind);
    ASSERT_NE(d, nullptr);
    // 2 * DISK + 4096 bytes holds the whole 2 * DISK partition after its 4096-byte start.
    disk_ptr disk = disk_with(2 * DISK + 4096, 4096 + c.at, c.structure);
    partition_rec p = partition_at(4096, 2 * DISK);
    ASSERT_EQ(d->check(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_STREQ(p.info_text, c.info);
  }
}

// bsd_label and the LVM builders each feed two descriptors. The descriptor for the other variant
// must refuse without labelling the record, and the accepting one then fills that same record.
TEST(FsTable, SplitFamiliesCheckOnlyTheirOwnVariant) {
  const struct {
    const char *name;
    const fs_descriptor *refusing;
    const fs_descriptor *accepting;
    u64 at;
    bytes structure;
    u32 kind;
  } cases[] = {
      {"OpenBSD label of 12 slots", &fs_desc_freebsd, &fs_desc_openbsd, 512,
       bsd_label(std::vector<bsd_slot>(12, {10, 0, 0}), 12), UP_OPENBSD},
      {"LVM2 label", &fs_desc_lvm, &fs_desc_lvm2, 512, lvm2_label(32, DISK), UP_LVM2},
      {"LVM header", &fs_desc_lvm2, &fs_desc_lvm, 0, lvm1_header(2048, 16), UP_LVM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk = disk_with(DISK, c.at, c.structure);
    partition_rec p = partition_at(0, DISK);
    EXPECT_NE(c.refusing->check(disk.get(), &p, 0), 0);
    // The refusing check must leave the type at UP_UNK, so a record it turns down carries nothing
    // into the next check.
    EXPECT_EQ(p.upart_type, UP_UNK);
    ASSERT_EQ(c.accepting->check(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
  }
}

}  // namespace
