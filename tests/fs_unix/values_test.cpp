// The recognisers' own values and refusals on hand-made structures: ext
// backup superblocks and refusal codes, kinds and texts by version, sizes of
// swap, LUKS, LVM, HFS, UFS, BSD and the other families, and the range checks
// that keep a damaged superblock from giving a size past 64 bits.
#include <gtest/gtest.h>

#include "engine/fs/befs.h"
#include "engine/fs/bsd.h"
#include "engine/fs/btrfs.h"
#include "engine/fs/ext2.h"
#include "engine/fs/gfs2.h"
#include "engine/fs/hfs.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/jfs.h"
#include "engine/fs/luks.h"
#include "engine/fs/lvm.h"
#include "engine/fs/recogniser.h"
#include "engine/fs/reiserfs.h"
#include "engine/fs/sun.h"
#include "engine/fs/swap.h"
#include "engine/fs/sysv.h"
#include "engine/fs/ufs.h"
#include "engine/fs/vmfs.h"
#include "engine/fs/xfs.h"
#include "fs_unix/fs_unix_util.h"
#include "log_capture.h"

namespace {

using namespace fs_unix;
using namespace fs_build;

/* ext2/3/4 */

bytes ext2_backup_group3() {
  // An ext2 superblock copy as stored in block group 3 of a 64 MiB volume.
  bytes sb = ext2_superblock();
  put_le(sb, 4, 65536, 4);  // 64 MiB of 1 KiB blocks
  // 1000 free blocks, unequal to the block count; RefusalCodes shows that equal counts are
  // refused.
  put_le(sb, 12, 1000, 4);
  put_le(sb, 90, 3, 2);  // the copy of block group 3
  return sb;
}

// boot_offset 25166848 is block 24577 of 1 KiB, that is 1 + 3 * 8192. A candidate at 51381248
// therefore puts the volume's start at 51381248 - 25166848 = 26214400.
TEST(Ext2, BackupSuperblockMovesTheStartBack) {
  disk_ptr disk(mem_disk_new(128 << 20));
  partition_rec p = partition_at(51381248);
  ASSERT_EQ(recover_EXT2(disk.get(), ext2_backup_group3().data(), &p, 0, 0), 0);
  EXPECT_EQ(p.part_offset, 26214400u);
  EXPECT_EQ(p.boot_offset, 25166848u);
  // 65536 blocks of 1 KiB.
  EXPECT_EQ(p.part_size, 64u << 20);
  EXPECT_EQ(p.boot_origin, 1024u);
  EXPECT_EQ(p.boot_size, 1024u);
  EXPECT_EQ(p.blocksize, 1024u);
  EXPECT_STREQ(p.info_text, "EXT2 Backup superblock");
  EXPECT_EQ(p.mbr_type, 0x83u);
  EXPECT_EQ(p.sun_type, 0x83u);
  EXPECT_EQ(p.mac_type, 0x83u);
  EXPECT_EQ(memcmp(p.type_guid, GUID_LINUX_DATA, 16), 0);
}

// A candidate at 20000000 lies before 25166848, so the start would fall below byte 0. The recover
// refuses, logs the reason and leaves part_offset as it was.
TEST(Ext2, BackupSuperblockBeforeItsOwnOffsetIsRefused) {
  LogCapture log;
  partition_rec p = partition_at(20000000);
  EXPECT_EQ(recover_EXT2(nullptr, ext2_backup_group3().data(), &p, 0, 0), 1);
  EXPECT_EQ(p.part_offset, 20000000u);
  EXPECT_NE(log.text().find("recover_EXT2: part_offset problem\n"), std::string::npos);
}

// Group 65535 with 0x100000 blocks per group starts near block 65535 * 2^20, about 2^36, which is
// past 32 bits. The candidate at 2^50 is large enough for the subtraction, so only that 32-bit
// limit refuses it.
TEST(Ext2, BackupGroupWhoseBlockPasses32BitsIsRefused) {
  bytes sb = ext2_backup_group3();
  put_le(sb, 90, 0xFFFF, 2);
  put_le(sb, 32, 0x00100000, 4);  // blocks per group: group 65535 starts past block 2^32
  partition_rec p = partition_at(1ULL << 50);
  EXPECT_EQ(recover_EXT2(nullptr, sb.data(), &p, 0, 0), 1);
  EXPECT_EQ(p.part_offset, 1ULL << 50);
}

// The feature words at 92, 96 and 100 choose the kind and the words after it. Per the table,
// compat 0x04 gives EXT3, and incompat 0x40, 0x80 or 0x100, or ro_compat 0x08, give EXT4.
// ro_compat 0x01 adds Sparse superblock and 0x02 adds Large file; incompat 0x04 adds Recover and
// 0x08 adds Journal dev.
TEST(Ext2, InfoTextNamesKindAndFeatures) {
  const struct {
    u32 compat, incompat, ro_compat;
    u32 kind;
    const char *info;
  } cases[] = {
      {0x04, 0, 0x03, UP_EXT3, "EXT3 Large file Sparse superblock"},
      {0, 0, 0, UP_EXT2, "EXT2"},
      {0x04, 0x40 | 0x80, 0, UP_EXT4, "EXT4"},
      {0, 0x100, 0, UP_EXT4, "EXT4"},
      {0, 0, 0x08, UP_EXT4, "EXT4"},
      {0, 0x04 | 0x08, 0x01, UP_EXT2, "EXT2 Sparse superblock Recover Journal dev"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    bytes sb = ext2_superblock();
    put_le(sb, 92, c.compat, 4);
    put_le(sb, 96, c.incompat, 4);
    put_le(sb, 100, c.ro_compat, 4);
    partition_rec p = partition_at(0, 8 << 20);
    // test_EXT2 sets the kind; set_EXT2_info sets the text and the volume name.
    ASSERT_EQ(test_EXT2(sb.data(), &p), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_EQ(set_EXT2_info(sb.data(), &p, 0), 0);
    EXPECT_STREQ(p.info_text, c.info);
    EXPECT_STREQ(p.volume_name, "vesk-ext");
  }
}

// Each damaged field gives its own nonzero code from test_EXT2 against an 8192 KiB partition. For
// example, 8193 blocks at offset 4 exceed the partition and give 8.
TEST(Ext2, RefusalCodes) {
  const struct {
    const char *fault;
    size_t offset;
    u32 value;
    int size;
    int code;
  } cases[] = {
      {"magic", 56, 0xEF54, 2, 1},
      {"free_blocks_equal_count", 12, 8192, 4, 2},
      {"free_inodes_equal_count", 16, 2048, 4, 3},
      {"error_behaviour", 60, 4, 2, 4},
      {"state", 58, 4, 2, 5},
      {"blocks_above_4k", 24, 3, 4, 7},
      {"larger_than_partition", 4, 8193, 4, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    bytes sb = ext2_superblock();
    put_le(sb, c.offset, c.value, c.size);
    partition_rec p = partition_at(0, 8192 * 1024);
    EXPECT_EQ(test_EXT2(sb.data(), &p), c.code);
    // A refusal leaves upart_type at UP_UNK.
    EXPECT_EQ(p.upart_type, UP_UNK) << "a refused test leaves the kind";
  }
  // Without a partition there is no size test.
  bytes big = ext2_superblock();
  put_le(big, 4, 8193, 4);
  EXPECT_EQ(test_EXT2(big.data(), nullptr), 0);
  EXPECT_EQ(recover_EXT2(nullptr, big.data(), nullptr, 0, 0), 0);
}

/* btrfs, XFS, ReiserFS, JFS, GFS2 */

TEST(Btrfs, CopyNamingAnotherPlaceIsABackupButKeepsTheCandidate) {
  // A superblock whose recorded byte number is not 65536 is taken as a copy: the text gains Backup
  // superblock, but the candidate stays the start and boot_origin stays 65536.
  const struct {
    u64 bytenr;
    const char *info;
  } cases[] = {{65536, "btrfs"}, {64 << 20, "btrfs Backup superblock"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_btrfs(nullptr, btrfs_superblock(c.bytenr, 256 << 20).data(), &p, 0, 0), 0);
    EXPECT_STREQ(p.info_text, c.info);
    EXPECT_STREQ(p.volume_name, "vesk-btrfs");
    EXPECT_EQ(p.part_offset, 0u);
    EXPECT_EQ(p.boot_offset, 0u);
    EXPECT_EQ(p.part_size, 256u << 20);
    EXPECT_EQ(p.blocksize, 4096u);
    EXPECT_EQ(p.boot_origin, 65536u);
  }
  // Zeroing the 4-byte field at byte 233 makes test_btrfs refuse the superblock.
  bytes no_sector = btrfs_superblock(65536, 1 << 20);
  put_le(no_sector, 233, 0, 4);
  partition_rec p = partition_at(0);
  EXPECT_EQ(test_btrfs(no_sector.data(), &p), 1);
}

// The low 4 bits of the version choose the kind, with 1 to 4 mapping to the four XFS kinds. 0xB4A5
// has low bits 5, still gets UP_XFS4 and the text for 4, and is the only case that logs Unknown
// XFS version.
TEST(Xfs, KindByVersionNibble) {
  const struct {
    u16 version;
    u32 kind;
    const char *info;
  } cases[] = {
      {0x0001, UP_XFS, "XFS <=6.1"},
      {0x1002, UP_XFS2, "XFS 6.2 - attributes"},
      {0x0083, UP_XFS3, "XFS 6.2 - new inode version"},
      {0x0004, UP_XFS4, "XFS 6.2+ - bitmap version"},
      {0xB4A5, UP_XFS4, "XFS 6.2+ - bitmap version"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    LogCapture log;
    disk_ptr disk(mem_disk_new(1 << 20));
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_xfs(disk.get(), xfs_superblock(c.version, 4096, 1000).data(), &p, 0, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_STREQ(p.info_text, c.info);
    EXPECT_STREQ(p.volume_name, "vesk-xfs");
    // 1000 blocks of 4096 bytes.
    EXPECT_EQ(p.part_size, 4096000u);
    EXPECT_EQ(log.text().find("Unknown XFS version") != std::string::npos, (c.version & 0xF) == 5);
  }
}

// Block sizes 0, 1000 and 2^17 are refused, as is 65536 * 2^50 = 2^66 bytes; each refusal leaves
// part_size at 0.
TEST(Xfs, SizeFromABlockSizeOutOfRangeOrPast64BitsIsRefused) {
  const struct {
    u32 block_size;
    u64 blocks;
  } cases[] = {{0, 100}, {1000, 100}, {1U << 17, 100}, {65536, 1ULL << 50}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.block_size);
    partition_rec p = partition_at(0);
    EXPECT_EQ(recover_xfs(nullptr, xfs_superblock(4, c.block_size, c.blocks).data(), &p, 0, 0), 1);
    EXPECT_EQ(p.part_size, 0u);
  }
}

// The magic picks the kind, and state 2 adds need recovery. With the ReIsEr3Fs magic, the journal
// field picks 3.5 for 1, 3.6 for 2 and ? for other values. The ReIsErFs case gives no name.
TEST(ReiserFs, TextsByMagicJournalAndState) {
  const struct {
    const char *magic;
    u16 state;
    u16 journal;
    u32 kind;
    const char *info;
    const char *label;
  } cases[] = {
      {"ReIsEr2Fs", 2, 0, UP_RFS2, "ReiserFS 3.6 with standard journal, need recovery", "vesk-rfs"},
      {"ReIsErFs", 1, 0, UP_RFS, "ReiserFS 3.5 with standard journal", ""},
      {"ReIsEr3Fs", 1, 1, UP_RFS3, "ReiserFS 3.5 with non standard journal", "vesk-rfs"},
      {"ReIsEr3Fs", 1, 2, UP_RFS3, "ReiserFS 3.6 with non standard journal", "vesk-rfs"},
      {"ReIsEr3Fs", 1, 7, UP_RFS3, "ReiserFS ? with non standard journal", "vesk-rfs"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_rfs(nullptr, rfs3_superblock(c.magic, 8448, c.state, c.journal).data(), &p, 0, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_STREQ(p.info_text, c.info);
    EXPECT_STREQ(p.volume_name, c.label);
    // 8448 blocks of 4096 bytes.
    EXPECT_EQ(p.part_size, 8448u * 4096);
  }
}

// test_rfs writes the kind before its sanity tests, so a refused superblock still leaves the kind
// set. A 99-block 3.x superblock and an 8192-byte-block ReiserFS 4 one are the refused inputs
// here.
TEST(ReiserFs, RefusalsAfterTheKindIsSet) {
  partition_rec p = partition_at(0);
  EXPECT_EQ(test_rfs(nullptr, rfs3_superblock("ReIsEr2Fs", 99, 1, 0).data(), &p, 0), 1);
  EXPECT_EQ(p.upart_type, UP_RFS2) << "the kind is written before the sanity tests";
  partition_rec q = partition_at(0);
  EXPECT_EQ(test_rfs4(nullptr, rfs4_superblock(8192, 100).data(), &q, 0), 1);
  EXPECT_EQ(q.upart_type, UP_RFS4);
  partition_rec r = partition_at(0);
  // ReiserFS 4 with 2048 blocks of 4096 bytes is accepted.
  ASSERT_EQ(recover_rfs(nullptr, rfs4_superblock(4096, 2048).data(), &r, 0, 0), 0);
  EXPECT_STREQ(r.info_text, "ReiserFS 4");
  EXPECT_EQ(r.part_size, 2048u * 4096);
  partition_rec s = partition_at(0);
  // 2^60 blocks of 4096 bytes is 2^72 bytes.
  EXPECT_EQ(recover_rfs(nullptr, rfs4_superblock(4096, 1ULL << 60).data(), &s, 0, 0), 1)
      << "a block count whose size passes 64 bits";
}

// The expected size adds the sectors and the two areas in 4096-byte blocks: 30304 * 512 + (256 +
// 52) * 4096 = 16 MiB.
TEST(Jfs, VersionTextAndSizeWithLogAndFsckAreas) {
  partition_rec p = partition_at(0);
  ASSERT_EQ(recover_JFS(nullptr, jfs_superblock(2, 30304, 256, 52).data(), &p, 0, 0), 0);
  EXPECT_STREQ(p.info_text, "JFS 2");
  EXPECT_STREQ(p.volume_name, "");
  EXPECT_EQ(p.part_size, 16u << 20);
  EXPECT_EQ(p.boot_origin, 32768u);
  EXPECT_EQ(p.blocksize, 4096u);
  // A 4 GiB in-line log: the areas' size is not cut to 32 bits.
  partition_rec q = partition_at(0);
  // 0x100000 * 4096 is exactly 2^32, which a 32-bit product would wrap to 0.
  ASSERT_EQ(recover_JFS(nullptr, jfs_superblock(1, 2048, 0x100000, 0).data(), &q, 0, 0), 0);
  // This version-1 superblock gives the stored name, while the version-2 one above gives an empty
  // name.
  EXPECT_STREQ(q.volume_name, "vesk-jfs");
  EXPECT_EQ(q.part_size, 2048u * 512 + (4ULL << 30));
  bytes bad = jfs_superblock(1, 2048, 0, 0);
  put_le(bad, 24, 0, 4);  // physical block size 0
  partition_rec r = partition_at(0);
  EXPECT_EQ(recover_JFS(nullptr, bad.data(), &r, 0, 0), 1);
}

// The hit is given one sector of the disk, so 512 or 4096 bytes.
TEST(Gfs2, SearchHitIsOneSectorLong) {
  for (u32 sector_size : {512u, 4096u}) {
    disk_ptr disk(mem_disk_new(1 << 20, sector_size));
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_gfs2(disk.get(), gfs2_superblock().data(), &p, 0), 0);
    EXPECT_EQ(p.part_size, sector_size);
    EXPECT_EQ(p.mbr_type, 0x83u);
    EXPECT_EQ(p.upart_type, UP_GFS2);
  }
}

/* swap, LUKS, LVM */

TEST(Swap, SizesOfBothVersions) {
  // v1 sizes follow the highest set bit of the page map: bit 2 of byte 10 is page 10 * 8 + 2 = 82,
  // giving 83 pages = 339968 bytes. Bit 0 of byte 0 gives one page, and no set bit is refused. v2
  // sizes are the last page number plus one, and a last page of 0 is refused.
  const struct {
    const char *name;
    bytes page;
    int result;
    u64 size;
  } cases[] = {
      {"v1_byte10_0x07", swap_v1_page(10, 0x07), 0, 339968},
      {"v1_byte0_0x01", swap_v1_page(0, 0x01), 0, 4096},
      {"v1_no_page", swap_v1_page(-1, 0), 1, 0},
      {"v2_last_0", swap_v2_page(0), 1, 0},
      {"v2_last_262143", swap_v2_page(262143), 0, 262144ULL * 4096},
      {"v2_last_1", swap_v2_page(1), 0, 2 * 4096},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_swap(c.page.data(), &p), c.result);
    EXPECT_EQ(p.part_size, c.size);
    if (c.result == 0) {
      EXPECT_EQ(p.mbr_type, 0x82u);
      EXPECT_EQ(p.mac_type, 0x82u);
      EXPECT_EQ(p.sun_type, 0x82u);
      EXPECT_EQ(memcmp(p.type_guid, GUID_LINUX_SWAP, 16), 0);
    }
  }
}

// v1 gives 2 MiB in both of its cases. v2 gives twice the header area, for example 0x4000 gives
// 0x8000. 0x5000 is refused, and so is 2^63, whose double is 2^64.
TEST(Luks, HeaderAreaSizeByVersion) {
  const struct {
    const char *name;
    u16 version;
    u64 area;
    u32 sector_size;
    int result;
    u64 size;
    const char *info;
  } cases[] = {
      {"v1", 1, 4096, 512, 0, 2 << 20, "LUKS 1 (Data size unknown)"},
      {"v1_4k_sectors", 1, 512, 4096, 0, 2 << 20, "LUKS 1 (Data size unknown)"},
      {"v2_16k", 2, 0x4000, 512, 0, 0x8000, "LUKS 2 (Data size unknown)"},
      {"v2_4m", 2, 0x400000, 512, 0, 0x800000, "LUKS 2 (Data size unknown)"},
      {"v2_not_a_power_of_two", 2, 0x5000, 512, 1, 0, ""},
      {"v2_huge", 2, 1ULL << 63, 512, 1, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(mem_disk_new(16 << 20, c.sector_size));
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_LUKS(disk.get(), luks_header(c.version, c.area).data(), &p, 0, 0), c.result);
    EXPECT_EQ(p.part_size, c.size);
    EXPECT_STREQ(p.info_text, c.info);
    if (c.result == 0) {
      // unique_guid is compared with 16 characters of UUID text, not with parsed bytes.
      EXPECT_EQ(memcmp(p.unique_guid, "0e7f1c7a-5b1d-4f", 16), 0);
    }
  }
}

// Extent sizes 16, 0x400000 and 0x2000000 are accepted, while 8, 24 and 0x2000010 are refused.
// Each listed header field, set to the value shown, makes test_LVM refuse.
TEST(Lvm, ExtentSizeAndLabelOffsetLimits) {
  const struct {
    u32 extent_size;
    int result;
  } extents[] = {{8, 1}, {16, 0}, {24, 1}, {0x400000, 0}, {0x2000000, 0}, {0x2000010, 1}};
  for (const auto &c : extents) {
    SCOPED_TRACE(c.extent_size);
    partition_rec p = partition_at(0);
    EXPECT_EQ(test_LVM(nullptr, lvm1_header(16384, c.extent_size).data(), &p, 0, 0), c.result);
  }
  const struct {
    const char *fault;
    size_t offset;
    u32 value;
  } refusals[] = {
      {"pv_size", 444, 0x80000001}, {"status", 436, 2},         {"allocatable", 440, 1}, {"lv_count", 448, 257},
      {"pe_total", 456, 1025},      {"pe_allocated", 460, 101}, {"version", 2, 3},
  };
  for (const auto &c : refusals) {
    SCOPED_TRACE(c.fault);
    bytes h = lvm1_header(16384, 0x2000);
    // The version field at offset 2 is 2 bytes wide; the others are 4.
    put_le(h, c.offset, c.value, c.offset == 2 ? 2 : 4);
    partition_rec p = partition_at(0);
    EXPECT_EQ(test_LVM(nullptr, h.data(), &p, 0, 0), 1);
  }
  // A 65-character name at byte 172 is refused.
  bytes long_name = lvm1_header(16384, 0x2000);
  put_text(long_name, 172, std::string(65, 'v'));
  partition_rec q = partition_at(0);
  EXPECT_EQ(test_LVM(nullptr, long_name.data(), &q, 0, 0), 1);

  // An LVM2 label at offset 400 is accepted with its 1 GiB size; at 401 it is refused and the size
  // stays 0.
  for (u32 offset : {400u, 401u}) {
    SCOPED_TRACE(offset);
    partition_rec p = partition_at(0);
    EXPECT_EQ(recover_LVM2(nullptr, lvm2_label(offset, 1 << 30).data(), &p, 0, 0), offset == 400 ? 0 : 1);
    EXPECT_EQ(p.part_size, offset == 400 ? 1u << 30 : 0u);
  }
}

/* HFS, HFS+, BeFS */

TEST(Hfs, BlockSizeAndVolumeSizeLimits) {
  // Block sizes 1000 and 0 are refused and 1024 is accepted. 65535 blocks of 64 MiB are refused
  // while 65535 of 32 MiB pass, and a volume of no blocks is refused.
  const struct {
    const char *name;
    u16 blocks;
    u32 block_size;
    int result;
  } cases[] = {
      {"block_1000", 100, 1000, 1},
      {"block_1024", 100, 1024, 0},
      {"block_0", 100, 0, 1},
      {"65535_blocks_of_64MiB", 65535, 64 << 20, 1},
      {"65535_blocks_of_32MiB", 65535, 32 << 20, 0},
      {"no_blocks", 0, 512, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(0);
    EXPECT_EQ(test_HFS(nullptr, hfs_mdb(c.blocks, c.block_size, 4, 0, "v").data(), &p, 0, 0), c.result);
  }
  partition_rec p = partition_at(0);
  // 11 free blocks out of 10 is refused.
  EXPECT_EQ(test_HFS(nullptr, hfs_mdb(10, 512, 4, 11, "v").data(), &p, 0, 0), 1) << "more free than all blocks";
}

// The length byte at 36 says 40 characters, written from byte 37, but only 27 are kept.
TEST(Hfs, VolumeNameIsCutAt27Characters) {
  bytes mdb = hfs_mdb(100, 1024, 4, 0, "");
  mdb[36] = 40;
  for (int i = 0; i < 40 && 37 + i < 512; i++)
    mdb[37 + i] = static_cast<u8>('A' + i % 26);
  partition_rec p = partition_at(0);
  ASSERT_EQ(recover_HFS(nullptr, mdb.data(), &p, 0, 0, 0), 0);
  EXPECT_STREQ(p.volume_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZA");
  // 100 blocks of 1024 bytes, plus 4 * 512, plus 1024, is 105472 bytes.
  EXPECT_EQ(p.part_size, 100u * 1024 + 4 * 512 + 1024);
  EXPECT_EQ(p.mbr_type, 0xAFu);
  EXPECT_EQ(p.mac_type, 0xAFu);
  EXPECT_EQ(memcmp(p.type_guid, GUID_MAC_HFS, 16), 0);
}

// A backup header at the candidate sits 1024 bytes before the volume's end, so the start is the
// candidate minus (size - 1024). Here size = 1000 * 4096 + 4 * 512 + 1024 = 4099072, and the
// candidate is 1 MiB + 4098048.
TEST(Hfs, BackupHeaderPutsTheStartBeforeTheEnd) {
  disk_ptr disk(mem_disk_new(8ULL << 30));
  const u64 size = 1000u * 4096 + 4 * 512 + 1024;
  const u64 start = 1 << 20;
  partition_rec p = partition_at(start + size - 1024);
  ASSERT_EQ(recover_HFS(disk.get(), hfs_mdb(1000, 4096, 4, 0, "Backup").data(), &p, 0, 0, 1), 0);
  EXPECT_EQ(p.part_offset, start);
  EXPECT_EQ(p.boot_offset, size - 1024);
  EXPECT_EQ(p.part_size, size);
  // A candidate at 1024 is far below size - 1024, so the start would fall below 0; the call
  // refuses and leaves the offset.
  partition_rec near_start = partition_at(1024);
  EXPECT_EQ(recover_HFS(disk.get(), hfs_mdb(1000, 4096, 4, 0, "x").data(), &near_start, 0, 0, 1), 1);
  EXPECT_EQ(near_start.part_offset, 1024u);
}

// H+ needs version 4 and HX needs version 5; a mismatch is refused and leaves UP_UNK. A 1000-byte
// block and 101 free blocks out of 100 are refused too.
TEST(HfsPlus, SignatureAndVersionMustMatch) {
  const struct {
    const char *signature;
    u16 version;
    int result;
    u32 kind;
  } cases[] = {{"H+", 4, 0, UP_HFSP}, {"H+", 5, 1, UP_UNK}, {"HX", 5, 0, UP_HFSX}, {"HX", 4, 1, UP_UNK}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.signature) + std::to_string(c.version));
    partition_rec p = partition_at(0);
    EXPECT_EQ(test_HFSP(nullptr, hfsp_header(c.signature, c.version, 4096, 100, 1).data(), &p, 0, 0), c.result);
    EXPECT_EQ(p.upart_type, c.kind);
  }
  partition_rec p = partition_at(0);
  EXPECT_EQ(test_HFSP(nullptr, hfsp_header("H+", 4, 1000, 100, 1).data(), &p, 0, 0), 1);
  EXPECT_EQ(test_HFSP(nullptr, hfsp_header("H+", 4, 4096, 100, 101).data(), &p, 0, 0), 1);
}

// 1000000 blocks of 4096 is 4096000000 bytes. The header 1024 bytes before the end puts
// boot_offset at 4095998976, and the candidate 4097047552 minus that gives a start of 1 MiB.
TEST(HfsPlus, BackupHeaderGivesTheVolume) {
  disk_ptr disk(mem_disk_new(8ULL << 30));
  partition_rec p = partition_at(4097047552ULL);
  ASSERT_EQ(recover_HFSP(disk.get(), hfsp_header("H+", 4, 4096, 1000000, 10).data(), &p, 0, 0, 1), 0);
  EXPECT_EQ(p.part_offset, 1048576u);
  EXPECT_EQ(p.boot_offset, 4095998976u);
  EXPECT_EQ(p.part_size, 4096000000u);
  EXPECT_EQ(p.boot_origin, 1024u);
  EXPECT_EQ(p.boot_size, 512u);
  EXPECT_STREQ(p.info_text, "HFS+");
  // On a disk of 4096-byte sectors a header 2 KiB into the disk would put the
  // start before the disk's first byte.
  disk_ptr disk4k(mem_disk_new(1 << 20, 4096));
  // With one 4096-byte block, the header lies 3072 bytes into the volume, more than the
  // candidate's 2048.
  partition_rec early = partition_at(2048);
  EXPECT_EQ(recover_HFSP(disk4k.get(), hfsp_header("H+", 4, 4096, 1, 0).data(), &early, 0, 0, 1), 1);
  EXPECT_EQ(early.part_offset, 2048u);
}

// The size is blocks << shift: 1024 << 10 = 1 MiB and 10 << 13 = 81920. Shifts 8 and 40 are
// refused, and 1 << 50 blocks at shift 16 reach 2^66.
TEST(Befs, SizeFromTheBlockShiftInRange) {
  const struct {
    u32 shift;
    u64 blocks;
    int result;
    u64 size;
  } cases[] = {{10, 1024, 0, 1 << 20}, {13, 10, 0, 81920}, {8, 10, 1, 0}, {40, 10, 1, 0}, {16, 1ULL << 50, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shift);
    partition_rec p = partition_at(0);
    EXPECT_EQ(recover_BeFS(nullptr, befs_superblock(c.shift, c.blocks).data(), &p, 0), c.result);
    EXPECT_EQ(p.part_size, c.size);
  }
}

/* UFS, BSD, Sun, SysV4, VMFS */

TEST(Ufs, FragmentSizesAndByteOrders) {
  const struct {
    const char *name;
    int version;
    bool big_endian;
    u32 fsize;
    int result;
  } cases[] = {
      {"ufs1_be_2048", 1, true, 2048, 0},  {"ufs1_be_8192", 1, true, 8192, 1}, {"ufs1_le_512", 1, false, 512, 0},
      {"ufs1_le_3000", 1, false, 3000, 1}, {"ufs2_be_4096", 2, true, 4096, 0}, {"ufs2_le_1024", 2, false, 1024, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(0);
    const int result =
        recover_ufs(nullptr, ufs_superblock(c.version, c.big_endian, 1000, c.fsize, "/x").data(), &p, 0, 0);
    EXPECT_EQ(result, c.result);
    if (result == 0) {
      EXPECT_EQ(p.upart_type, c.version == 2 ? UP_UFS2 : UP_UFS);
      EXPECT_EQ(p.part_size, 1000u * c.fsize);
      EXPECT_STREQ(p.info_text, c.version == 2 ? "UFS2" : "UFS1");
    }
  }
  partition_rec p = partition_at(0);
  // 2^62 fragments of 4096 bytes is 2^74 bytes.
  EXPECT_EQ(recover_ufs(nullptr, ufs_superblock(2, false, 1ULL << 62, 4096, "/").data(), &p, 0, 0), 1)
      << "a size past 64 bits";
}

// The stored mount point becomes the volume name and picks the Solaris type and GUID. /data gets
// type 2 with the home GUID, and the MBR type stays 0.
TEST(Ufs, MountPointChoosesTheSolarisType) {
  const struct {
    const char *mount;
    u32 sun_type;
    const u8 *guid;
  } cases[] = {
      {"/", 2, GUID_SOLARIS_ROOT},     {"/var", 7, GUID_SOLARIS_VAR},
      {"/usr", 4, GUID_SOLARIS_USR},   {"/export/home", 8, GUID_SOLARIS_HOME},
      {"/data", 2, GUID_SOLARIS_HOME},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mount);
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_ufs(nullptr, ufs_superblock(1, false, 1000, 1024, c.mount).data(), &p, 0, 0), 0);
    EXPECT_STREQ(p.volume_name, c.mount);
    EXPECT_EQ(p.sun_type, c.sun_type);
    EXPECT_EQ(memcmp(p.type_guid, c.guid, 16), 0);
    EXPECT_EQ(p.mbr_type, 0u);
  }
}

// test_BSD with a limit of 8 slots refuses a 9-slot label, while recover_BSD takes it as OpenBSD.
// Only slot 8 has a type; it covers sectors 200 to 699, so the size is 699 sectors from the
// candidate at 0.
TEST(Bsd, NineSlotsAreOpenBsdOnly) {
  std::vector<bsd_slot> slots(9, {100, 0, 0});
  slots[8] = {500, 200, 7};
  const bytes label = bsd_label(slots, 9);
  partition_rec p = partition_at(0);
  EXPECT_EQ(test_BSD(nullptr, label.data(), &p, 0, 0, 8), 1);
  ASSERT_EQ(recover_BSD(nullptr, label.data(), &p, 0, 0), 0);
  EXPECT_EQ(p.upart_type, UP_OPENBSD);
  EXPECT_EQ(p.mbr_type, 0xA6u);
  EXPECT_EQ(p.part_size, 699u * 512);
  EXPECT_STREQ(p.volume_name, "vesk-pack");
}

// Flipping the low bit of the checksum at byte 136 must still log the label and its slot before
// the refusal, along with the xor that would match.
TEST(Bsd, ChecksumOffByOneIsRefusedAfterTheSlotsAreLogged) {
  bytes label = bsd_label({{1000, 63, 7}}, 1);
  label[136] ^= 1;
  LogCapture log;
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec p = partition_at(63 * 512);
  EXPECT_EQ(test_BSD(disk.get(), label.data(), &p, 1, 0, 8), 1);
  const std::string text = log.text();
  EXPECT_NE(text.find("\nBSD offset 63, nbr_part 1, CHS=(100,255,63) "), std::string::npos);
  EXPECT_NE(text.find("Bad CRC! CRC must be xor'd by 0001\n"), std::string::npos);
  EXPECT_NE(text.find("BSD a: 4.2BSD fast filesystem, offset        63, size      1000 0/1/1 -> "), std::string::npos);
  EXPECT_EQ(p.upart_type, UP_UNK);
}

// The size runs from the candidate to the last sector of the typed slot with the highest offset,
// for example 2000 + 100 - 1 - 63 = 2036 sectors, not to the slot ending furthest out. No typed
// slot, or one before the candidate, gives 0 while the label is still accepted.
TEST(Bsd, SizeRunsToTheLastSectorBeforeTheHighestSlotsEnd) {
  disk_ptr disk(mem_disk_new(1 << 20));
  const struct {
    const char *name;
    std::vector<bsd_slot> slots;
    u64 candidate;
    u64 size;
  } cases[] = {
      {"slot_at_candidate", {{1000, 63, 7}}, 63 * 512, 999 * 512},
      {"highest_offset_wins", {{5000, 63, 7}, {100, 2000, 1}, {10, 100, 0}}, 63 * 512, (2099 - 63) * 512},
      {"no_used_slot", {{1000, 63, 0}}, 63 * 512, 0},
      {"slot_before_candidate", {{10, 0, 7}}, 63 * 512, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(c.candidate);
    ASSERT_EQ(recover_BSD(disk.get(), bsd_label(c.slots, static_cast<u16>(c.slots.size())).data(), &p, 0, 0), 0);
    EXPECT_EQ(p.part_size, c.size);
    EXPECT_EQ(p.mbr_type, 0xA5u);
    EXPECT_EQ(p.upart_type, UP_FREEBSD);
  }
}

// Each slice entry starts with its number and tag and ends with its size. The Whole disk slice,
// tag 5, gives 4096 sectors of the label's sector size; a slice with tag 0 is not logged.
TEST(SunLabel, SlicesAreLoggedAndTheWholeLabelSliceGivesTheSize) {
  LogCapture log;
  disk_ptr disk(mem_disk_new(4 << 20));
  partition_rec p = partition_at(1 << 20);
  const bytes label = sun_label(512, {{0, 2, 16, 1000}, {2, 5, 0, 4096}, {5, 0, 10, 10}});
  ASSERT_EQ(recover_sun(disk.get(), label.data(), &p, 1, 0), 0);
  EXPECT_EQ(p.part_size, 4096u * 512);
  EXPECT_EQ(p.mbr_type, 0xBFu);
  EXPECT_EQ(memcmp(p.type_guid, GUID_SOLARIS_ROOT, 16), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("\nSUN Marker at 0/32/33\n"), std::string::npos);
  EXPECT_NE(text.find(" 0 P SunOS root"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2 P Whole disk"), std::string::npos) << text;
  EXPECT_EQ(text.find(" 5 P "), std::string::npos) << "a slice without a tag is not listed";

  // Only a sector size a disk can have (a power of two from 512 to 4096)
  // gives a size.
  const struct {
    u16 sector_size;
    bool accepted;
  } sizes[] = {{256, false},  {511, false}, {512, true},  {1000, false}, {1024, true},
               {1536, false}, {2048, true}, {4096, true}, {8192, false}, {32768, false}};
  // Each accepted size multiplies the 4096-sector slice; for example, 2048 gives 8 MiB.
  for (const auto &c : sizes) {
    SCOPED_TRACE(c.sector_size);
    partition_rec q = partition_at(0);
    EXPECT_EQ(recover_sun(disk.get(), sun_label(c.sector_size, {{2, 5, 0, 4096}}).data(), &q, 0, 0),
              c.accepted ? 0 : 1);
    EXPECT_EQ(q.part_size, c.accepted ? 4096ULL * c.sector_size : 0);
  }
}

// Types 1, 2 and 4 give blocks of 512, 1024 and 4096 bytes. Types 0, 5 and 0x80000000 are refused,
// yet the kind is set in every case.
TEST(SysV4, BlockSizeTypeInRangeGivesTheSize) {
  const struct {
    bool big_endian;
    u32 type;
    int result;
    u64 size;
  } cases[] = {{false, 1, 0, 1000 * 512}, {true, 2, 0, 1000 * 1024}, {false, 4, 0, 1000 * 4096},
               {false, 0, 1, 0},          {true, 5, 1, 0},           {false, 0x80000000, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    partition_rec p = partition_at(0);
    EXPECT_EQ(recover_sysv4(nullptr, sysv4_superblock(c.big_endian, 1000, c.type).data(), &p, 0, 0), c.result);
    EXPECT_EQ(p.part_size, c.size);
    EXPECT_EQ(p.upart_type, UP_SYSV4);
  }
}

// The check needs the whole block at 1 MiB; a disk ending 512 bytes past 1 MiB gives a short read
// and a refusal.
TEST(Vmfs, CheckNeedsTheWholeBlockAt1MiB) {
  disk_ptr disk = disk_with(2 << 20, 1 << 20, vmfs_block(5, 1 << 30));
  partition_rec p = partition_at(0, 2 << 20);
  ASSERT_EQ(check_vmfs(disk.get(), &p), 0);
  EXPECT_STREQ(p.info_text, "VMFS 5");
  bytes half = vmfs_block(5, 1 << 30);
  half.resize(512);
  disk_ptr small = disk_with((1 << 20) + 512, 1 << 20, half);
  partition_rec q = partition_at(0, (1 << 20) + 512);
  EXPECT_EQ(check_vmfs(small.get(), &q), 1) << "a short read is a refusal";
}

}  // namespace
