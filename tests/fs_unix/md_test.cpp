// md RAID members: where each superblock version lies, in both byte orders,
// the texts and sizes a superblock gives, and positions that cannot wrap.
#include <gtest/gtest.h>

#include "engine/fs/md.h"
#include "engine/fs/recogniser.h"
#include "fs_unix/fs_unix_util.h"
#include "log_capture.h"

namespace {

using namespace fs_unix;
using namespace fs_build;

// An 8 MiB member, the size most md cases give both to the disk and to the listed partition.
constexpr u64 MEMBER = 8 << 20;
// The table below expects the 0.90 superblock 64 KiB below the size rounded down to 64 KiB, so
// 8388608 - 65536 = 8323072 here. It expects no 0.90 place for sizes under 65536.
constexpr u64 POS_090 = MEMBER - 65536;
// 16368 * 512 = 8380416 = 8388608 - 8192. The table expects 1.0 at 8 KiB below the end, rounded
// down to 4 KiB, and no 1.0 place for sizes of 8192 or less.
constexpr u64 POS_10 = 16368 * 512ULL;  // 8 KiB before the end, on a 4 KiB boundary
// Two role slots, 0 and 1, for each 1.x superblock these tests build, unless a case passes its own
// list.
const std::vector<u16> roles = {0, 1};

// Each row gives a size and the places both position functions must report. Sizes just around 64
// KiB, 8 KiB and a 4 KiB step show where the rounding and the minimum sizes bite; for example,
// 65535 has no 0.90 place but has a 1.0 place at 61440 - 8192 = 53248.
TEST(MdPositions, VersionZeroNinetyAndOneZero) {
  const struct {
    u64 size;
    bool has_090;
    u64 pos_090;
    bool has_10;
    u64 pos_10;
  } cases[] = {
      {MEMBER, true, POS_090, true, POS_10},
      {MEMBER + 1000, true, POS_090, true, POS_10},
      {MEMBER + 4096, true, POS_090, true, POS_10 + 4096},
      {65536 + 511, true, 0, true, 65536 - 8192},
      {65535, false, 0, true, 65536 - 8192 - 4096},
      {8193, false, 0, true, 0},
      {8192, false, 0, false, 0},
      {0, false, 0, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    // 77 is a value neither function should report here. A call that returns true without writing
    // the position then fails, instead of passing on a value left over from an earlier case.
    u64 position = 77;
    EXPECT_EQ(md_sb090_position(c.size, &position), c.has_090);
    if (c.has_090) {
      EXPECT_EQ(position, c.pos_090);
    }
    // Reset again so the 1.0 check cannot see the 0.90 result.
    position = 77;
    EXPECT_EQ(md_sb10_position(c.size, &position), c.has_10);
    if (c.has_10) {
      EXPECT_EQ(position, c.pos_10);
    }
  }
}

// One superblock placement: a trace name, the byte order, the superblock's byte offset in the
// member, the log line check_MD must print and the kind it must set.
struct md_place {
  const char *name;
  bool big_endian;
  u64 at;
  const char *line;
  u32 kind;
};

// Builds the superblock for a place. At POS_090 it is a 0.90 one listing two members; anywhere
// else it is a 1.x one that records its own offset in 512-byte sectors.
bytes md_at(const md_place &c) {
  if (c.at == POS_090)
    return md090_superblock(c.big_endian, 8128, {{0, 8, 1}, {1, 8, 17}}, {1, 8, 17});
  // The recorded offset is 0 at the start, 8 at 4096 and 16368 at POS_10, each matching the place;
  // the next test shows that a mismatch is refused.
  return md1_superblock(c.big_endian, c.at == 0 ? 0 : c.at == 4096 ? 8 : c.at / 512, 16000, "vesk:md", roles);
}

// Each of the four versions sits at its own place on an 8 MiB member, in little- and big-endian
// form: 1.1 at byte 0, 1.2 at 4096, and 0.90 and 1.0 near the end.
TEST(CheckMd, EachVersionAtItsPlaceInBothByteOrders) {
  const md_place cases[] = {
      {"1.1", false, 0, "check_MD 1.1\n", UP_MD1},
      {"1.1_be", true, 0, "check_MD 1.1 (BigEndian)\n", UP_MD1},
      {"1.2", false, 4096, "check_MD 1.2\n", UP_MD1},
      {"1.2_be", true, 4096, "check_MD 1.2 (BigEndian)\n", UP_MD1},
      {"0.90", false, POS_090, "check_MD 0.90\n", UP_MD},
      {"0.90_be", true, POS_090, "check_MD 0.90 (BigEndian)\n", UP_MD},
      {"1.0", false, POS_10, "check_MD 1.0\n", UP_MD1},
      {"1.0_be", true, POS_10, "check_MD 1.0 (BigEndian)\n", UP_MD1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    disk_ptr disk = disk_with(MEMBER, c.at, md_at(c));
    partition_rec p = partition_at(0, MEMBER);
    // check_MD returns 0 when it recognises a member and fills the partition record.
    ASSERT_EQ(check_MD(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_NE(log.text().find(c.line), std::string::npos);
    // Recognising a member leaves the listed start and size as they were.
    EXPECT_EQ(p.part_offset, 0u);
    EXPECT_EQ(p.part_size, MEMBER);
    // The 0.90 superblock made by md_at yields the name md3; a 1.x one yields the array name it
    // stores.
    EXPECT_STREQ(p.volume_name, c.kind == UP_MD ? "md3" : "vesk:md");
  }
}

// A 1.x superblock is refused unless the sector offset it records names the place it was read
// from. A recorded 8 at byte 0, a recorded 0 at byte 4096 and a 1.0 copy recording 8 sectors too
// few are all rejected.
TEST(CheckMd, SuperblockMustRecordItsOwnPlace) {
  const struct {
    const char *name;
    u64 at;
    u64 recorded;
  } cases[] = {
      {"1.2_at_start", 0, 8},
      {"1.1_at_4096", 4096, 0},
      {"1.0_wrong_offset", POS_10, POS_10 / 512 - 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk = disk_with(MEMBER, c.at, md1_superblock(false, c.recorded, 16000, "x", roles));
    partition_rec p = partition_at(0, MEMBER);
    EXPECT_EQ(check_MD(disk.get(), &p, 0), 1);
  }
  // A superblock that is otherwise valid at byte 0 is refused once the 32-bit little-endian value
  // at its byte 4, which this test treats as the major version, is set to 2.
  disk_ptr other_major = disk_with(MEMBER, 0, md1_superblock(false, 0, 16000, "x", roles));
  mem_disk_poke(other_major.get(), 4, bytes{2, 0, 0, 0});
  partition_rec p = partition_at(0, MEMBER);
  EXPECT_EQ(check_MD(other_major.get(), &p, 0), 1);
}

// Partitions under 64 KiB have no 0.90 place. The check must read only the 1.1 and 1.2 blocks at
// the start and, when md_sb10_position gives one, the 1.0 block: 16384 adds a read at 65536 +
// 8192, while 8192 adds none.
TEST(CheckMd, SmallPartitionsAreNotReadAtEndPositions) {
  for (u64 size : {8192ULL, 16384ULL, 65535ULL}) {
    SCOPED_TRACE(size);
    // The wrapped empty disk records each read, so the list of reads can be compared exactly.
    disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
    partition_rec p = partition_at(65536, size);
    // The disk holds only zeros, so nothing is found and 1 is returned.
    EXPECT_EQ(check_MD(disk.get(), &p, 0), 1);
    std::vector<io_call> expected = {{65536, 4096}, {65536 + 4096, 4096}};
    u64 position;
    if (md_sb10_position(size, &position))
      expected.push_back({65536 + position, 4096});
    EXPECT_EQ(disk_double_io(disk.get()).reads, expected);
  }
}

// A partition starting 101 bytes before 2^64, with 1 MiB of size, has end places whose reads would
// also end past 2^64. Both the check and the end search must refuse without asking the disk.
TEST(CheckMd, PositionsPastTheEndOfAddressesAreNotRead) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
  partition_rec p = partition_at(~0ULL - 100, 1 << 20);
  // check_MD_at_end, the search tested last in this file, must refuse here too.
  EXPECT_EQ(check_MD(disk.get(), &p, 0), 1);
  EXPECT_EQ(check_MD_at_end(disk.get(), &p, 0), 1);
  // Even the first block ends past 2^64: the bounded reader refuses it
  // before the disk is asked.
  EXPECT_EQ(disk_double_io(disk.get()).reads, std::vector<io_call>{});
}

// A 0.90 superblock with 27 listed members, far more than the info text holds, shows three things:
// the listing, the skip of a member with no major number, and the star on this disk's own entry.
TEST(MdInfo, ZeroNinetyListsMembersAndMarksThisOne) {
  std::vector<md_disk> members;
  // Member i gets major 8 and minor 16 * i + 1. Member 1 is therefore (8,17), the same as the
  // this-disk entry passed below, and is the one starred.
  for (u32 i = 0; i < 27; i++)
    members.push_back({i, 8, 16 * i + 1});
  members[2] = {2, 0, 33};  // no major: not a member
  disk_ptr disk = disk_with(MEMBER, POS_090, md090_superblock(false, 8128, members, {1, 8, 17}));
  partition_rec p = partition_at(0, MEMBER);
  ASSERT_EQ(check_MD(disk.get(), &p, 0), 0);
  // Members are appended while the text is at most 53 characters long.
  EXPECT_STREQ(p.info_text, "md 0.90.0 Raid 1: devices 0(8,1) 1(8,17)* 3(8,49) 4(8,65)");
  EXPECT_STREQ(p.volume_name, "md3");
}

// A 1.x superblock with 300 role slots and a name longer than 32 characters shows that both the
// slot list and the name are cut to their fields.
TEST(MdInfo, ManyRoleSlotsStayWithinTheField) {
  std::vector<u16> many(300, 7);
  // 0xFFFE is printed as failed and 0xFFFF as empty, as the expected prefix shows.
  many[1] = 0xFFFE;
  many[2] = 0xFFFF;
  // The last argument, 5, is the slot that the expected text reports as this member's Array Slot.
  const bytes sb = md1_superblock(false, 8, 16000, "a-name-of-more-than-32-characters-long", many, 5);
  partition_rec p = partition_at(0);
  // recover_MD is called with no disk; here it works only on the given superblock bytes.
  ASSERT_EQ(recover_MD(nullptr, sb.data(), &p, 0, 0), 0);
  const std::string info = p.info_text;
  EXPECT_EQ(info.rfind("md 1.x Raid 1 - Array Slot : 5 (7, failed, empty, 7, 7, ", 0), 0u) << info;
  // The list is cut short but closed, so the text stays within 79 characters and still ends in a
  // parenthesis.
  EXPECT_LE(info.size(), 79u);
  EXPECT_EQ(info.back(), ')');
  // The name keeps only its first 32 characters.
  EXPECT_STREQ(p.volume_name, "a-name-of-more-than-32-character");

  // Empty slots at the end of the list are not printed, so these three slots give just (3).
  std::vector<u16> trailing = {3, 0xFFFF, 0xFFFF};
  partition_rec q = partition_at(0);
  ASSERT_EQ(recover_MD(nullptr, md1_superblock(true, 8, 16000, "t", trailing).data(), &q, 0, 0), 0);
  EXPECT_STREQ(q.info_text, "md 1.x Raid 1 - Array Slot : 0 (3)");

  // With 385 slots no list is printed at all, only the slot number.
  std::vector<u16> too_many(385, 1);
  partition_rec r = partition_at(0);
  ASSERT_EQ(recover_MD(nullptr, md1_superblock(false, 8, 16000, "t", too_many).data(), &r, 0, 0), 0);
  EXPECT_STREQ(r.info_text, "md 1.x Raid 1 - Array Slot : 0");
}

// Both sector sizes must give the same sizes; the type codes and GUIDs are checked for each sector
// size.
TEST(RecoverMd, SizesAndIdentity) {
  for (u32 sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    disk_ptr disk(mem_disk_new(1 << 20, sector_size));
    partition_rec p = partition_at(0);
    ASSERT_EQ(recover_MD(disk.get(), md090_superblock(false, 1048576, {{0, 8, 1}}, {0, 8, 1}).data(), &p, 0, 0), 0);
    // 1073807360 = 1048576 * 1024 + 65536, with no factor of the disk's sector size.
    EXPECT_EQ(p.part_size, 1073807360u) << "md counts 512-byte sectors on every disk";
    EXPECT_EQ(p.mbr_type, 0xFDu);
    EXPECT_EQ(p.sun_type, 0xFDu);
    EXPECT_EQ(memcmp(p.type_guid, GUID_LINUX_RAID, 16), 0);
    // The unique GUID must hold exactly these 16 bytes for the 0.90 superblock built above.
    const u8 set_id[16] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                           0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD};
    EXPECT_EQ(memcmp(p.unique_guid, set_id, 16), 0);

    partition_rec q = partition_at(0);
    ASSERT_EQ(recover_MD(disk.get(), md1_superblock(true, 8, 2000, "be", roles).data(), &q, 0, 0), 0);
    EXPECT_EQ(q.upart_type, UP_MD1);
    // 2000 * 512 + 4096 = 1028096 bytes for this big-endian 1.x superblock.
    EXPECT_EQ(q.part_size, 2000u * 512 + 4096);
  }
  partition_rec huge = partition_at(0);
  // 2^60 sectors of 512 bytes is 2^69 bytes, past 64 bits, so recover_MD refuses and leaves the
  // size at 0.
  EXPECT_EQ(recover_MD(nullptr, md1_superblock(false, 8, 1ULL << 60, "h", roles).data(), &huge, 0, 0), 1);
  EXPECT_EQ(huge.part_size, 0u);
  bytes major2 = md1_superblock(false, 8, 2000, "x", roles);
  // The same byte-4 change as in the check test; recover_MD refuses it as well.
  major2[4] = 2;
  partition_rec other = partition_at(0);
  EXPECT_EQ(recover_MD(nullptr, major2.data(), &other, 0, 0), 1);
}

// A superblock found at an end place moves the member's start to the superblock's place minus its
// recorded offset. For tail_member, (1 MiB + 8380416) - (16368 - 2048) * 512 = 2 MiB. A recorded
// offset 8 sectors past the place would give 1 MiB - 4096, which is refused with the offset left
// alone.
TEST(CheckMdAtEnd, FindsEndSuperblocksAndMovesToTheMembersStart) {
  const struct {
    const char *name;
    bytes sb;
    u64 at;
    int result;
    u64 offset;
  } cases[] = {
      {"0.90", md090_superblock(false, 8128, {{0, 8, 1}}, {0, 8, 1}), POS_090, 0, 1 << 20},
      {"0.90_be", md090_superblock(true, 8128, {{0, 8, 1}}, {0, 8, 1}), POS_090, 0, 1 << 20},
      {"1.0", md1_superblock(false, POS_10 / 512, 16000, "e", roles), POS_10, 0, 1 << 20},
      {"1.0_be", md1_superblock(true, POS_10 / 512, 16000, "e", roles), POS_10, 0, 1 << 20},
      // The superblock of a member that starts 1 MiB later.
      {"1.0_tail_member", md1_superblock(false, POS_10 / 512 - 2048, 14000, "e", roles), POS_10, 0, 2 << 20},
      {"1.0_offset_past_its_place", md1_superblock(false, POS_10 / 512 + 8, 16000, "e", roles), POS_10, 1, 1 << 20},
      // A superblock naming sector 0 starts a member at its own place.
      {"1.1_at_end", md1_superblock(false, 0, 16000, "e", roles), POS_10, 0, (1 << 20) + POS_10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A 16 MiB disk with the superblock at 1 MiB + at, which is inside the listed member.
    disk_ptr disk = disk_with(16 << 20, (1 << 20) + c.at, c.sb);
    partition_rec p = partition_at(1 << 20, MEMBER);
    EXPECT_EQ(check_MD_at_end(disk.get(), &p, 0), c.result);
    EXPECT_EQ(p.part_offset, c.offset);
  }
}

}  // namespace
