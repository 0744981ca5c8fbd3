// The FAT table location vote: single sectors read as pieces of a FAT, the
// candidate table, and the layout found on volumes made by mkfs.fat.
#include "engine/fs/fat_locate.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/common/byte_order.h"
#include "log_capture.h"
#include "repair_helpers.h"

namespace {

// Entry k of a FAT written for one contiguous file holds k + 1.
std::vector<u8> contiguous_fat(u32 width, u32 sectors) {
  // The table is zero-filled, so every bit that no entry reaches stays 0.
  std::vector<u8> fat(sectors * 512);
  // Entry count is the table's bits divided by the entry width: 4 sectors of FAT12 give 2048 * 8 /
  // 12 = 1365 entries, and FAT16 gives 1024.
  const u32 entries = sectors * 512 * 8 / width;
  for (u32 k = 0; k < entries; k++) {
    if (width == 16) {
      put_le16(fat.data() + 2 * k, static_cast<u16>(k + 1));
    } else if (width == 32) {
      put_le32(fat.data() + 4 * k, k + 1);
    } else {
      // A 12-bit entry k starts at byte k + k/2, so two entries share three bytes: entry 3 begins
      // at byte 4.
      const u32 at = k + k / 2;
      // Stops before a 16-bit read or write would reach past the end of the table.
      if (at + 1 >= fat.size())
        break;
      u16 word = get_le16(fat.data() + at);
      // Odd entries take the high 12 bits of the word and keep the low nibble of the even entry
      // before them. Even entries take the low 12 bits and keep the top nibble. For example, k = 1
      // writes 2 << 4 into the word at byte 1.
      word = (k & 1) != 0 ? static_cast<u16>((word & 0x000F) | ((k + 1) << 4))
                          : static_cast<u16>((word & 0xF000) | ((k + 1) & 0x0FFF));
      put_le16(fat.data() + at, word);
    }
  }
  return fat;
}

// Copies sector `index` of the table; the table must hold at least index + 1 sectors.
std::vector<u8> sector_of(const std::vector<u8> &fat, u32 index) {
  return std::vector<u8>(fat.begin() + index * 512, fat.begin() + (index + 1) * 512);
}

struct statistics_case {
  const char *name;
  std::vector<u8> sector;
  int fat12, fat16, fat32;
  u32 width;     // expected result
  u32 position;  // expected position when width is not 0
};

TEST(FatEntryStatistics, SectorsVoteForTheirPosition) {
  const std::vector<u8> fat12 = contiguous_fat(12, 4);
  const std::vector<u8> fat16 = contiguous_fat(16, 4);
  const std::vector<u8> fat32 = contiguous_fat(32, 4);
  // Two entries of a real FAT16 sector are made to hold the same cluster 500, a pointer that
  // appears twice.
  std::vector<u8> repeated = sector_of(fat16, 3);
  put_le16(repeated.data() + 10, 500);
  put_le16(repeated.data() + 20, 500);
  // Entry 10 of a FAT32 sector is set to 1, a value a chain entry cannot hold.
  std::vector<u8> holds_one = sector_of(fat32, 2);
  put_le32(holds_one.data() + 40, 1);
  // Only the first four bytes are set, to the FAT16 media signature; the rest of the sector is
  // zero.
  std::vector<u8> signature16(512);
  const u8 head[] = {0xF8, 0xFF, 0xFF, 0xFF};
  memcpy(signature16.data(), head, 4);
  const statistics_case cases[] = {
      // 256 votes for position 3 (values 769 to 1024).
      {"fat16_position3", sector_of(fat16, 3), 0, 1, 0, 16, 3},
      {"fat16_repeated_pointer", repeated, 0, 1, 0, 0, 0},
      // One vote only, but the signature was seen.
      {"fat16_signature_only", signature16, 0, 1, 0, 16, 0},
      {"fat32_zeros", std::vector<u8>(512), 0, 0, 1, 0, 0},
      {"fat32_position2", sector_of(fat32, 2), 0, 0, 1, 32, 2},
      {"fat32_entry_one", holds_one, 0, 0, 1, 0, 0},
      // Sectors 1 and 2 of a FAT12 begin at byte 2 and byte 1 of a pair.
      {"fat12_position1", sector_of(fat12, 1), 1, 0, 0, 12, 1},
      {"fat12_position2", sector_of(fat12, 2), 1, 0, 0, 12, 2},
      {"fat12_position3", sector_of(fat12, 3), 1, 0, 0, 12, 3},
  };
  for (const statistics_case &c : cases) {
    // The sentinel shows that the position is left unwritten whenever the result is 0.
    u32 position = 0xDEAD;
    // The three flags choose which widths may be tried, and each case enables exactly one.
    EXPECT_EQ(fat_entry_statistics(c.sector.data(), c.fat12, c.fat16, c.fat32, &position, 512), c.width) << c.name;
    if (c.width != 0)
      EXPECT_EQ(position, c.position) << c.name;
    else
      EXPECT_EQ(position, 0xDEADu) << c.name;
  }
}

TEST(FatFindType, FullTableReplacesTheLastWeakest) {
  // Sectors 1, 2 and 3 each hold the first sector of a FAT16: starts 1, 2, 3.
  const std::vector<u8> first = sector_of(contiguous_fat(16, 1), 0);
  // The copies carry the media signature, so each of them reads as the first sector of a FAT16.
  std::vector<u8> fat_start = first;
  const u8 head[] = {0xF8, 0xFF, 0xFF, 0xFF};
  memcpy(fat_start.data(), head, 4);
  disk_ptr disk(mem_disk_new(64 * 512));
  for (u32 s = 1; s <= 3; s++)
    mem_disk_poke(disk.get(), s * 512, fat_start);
  partition_rec part = whole_partition(64 * 512);
  // The table has room for two entries only, while three candidate starts exist.
  fat_start_vote table[2] = {};
  unsigned int count = 0;
  EXPECT_EQ(fat_find_type(disk.get(), &part, 8 * 512, 0, 1, 0, 0, 0, 0, &count, table, 2), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(table[0].start, 1u);
  // The second slot ends up holding the later start 3, which has one vote, in place of start 2.
  EXPECT_EQ(table[1].start, 3u);
  EXPECT_EQ(table[1].nbr, 1u);
  EXPECT_EQ(table[1].width, 16u);
}

class FatFindInfo : public ::testing::TestWithParam<fat_volume_case> {};

TEST_P(FatFindInfo, FindsTheLayoutMkfsWrote) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  const std::vector<u8> *bytes = case_volume(GetParam());
  ASSERT_NE(bytes, nullptr);
  disk_ptr disk(mem_disk_new(*bytes));
  partition_rec part = whole_partition(bytes->size());
  // Byte 14 of the boot sector is the 16-bit reserved-sector count.
  const u32 expected_reserved = get_le16(bytes->data() + 14);
  // Byte 22 holds the 16-bit FAT length; it is 0 on FAT32, whose 32-bit length is at byte 36.
  const u32 expected_length =
      get_le16(bytes->data() + 22) != 0 ? get_le16(bytes->data() + 22) : get_le32(bytes->data() + 36);
  u32 reserved = 0;
  u32 fat_length = 0;
  LogCapture log;
  // FAT12 volumes enable only the 12-bit search, and all others enable the 16-bit one. The 32-bit
  // search is enabled only for FAT32.
  const int fat12 = GetParam().kind == UP_FAT12;
  const u32 kind = fat_find_info(disk.get(), &reserved, &fat_length, &part, 64 * 512 + 3 * expected_length * 512,
                                 fat12, !fat12, GetParam().kind == UP_FAT32, 0, 0, 0);
  EXPECT_EQ(kind, GetParam().kind);
  EXPECT_EQ(reserved, expected_reserved);
  EXPECT_EQ(fat_length, expected_length);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatFindInfo, ::testing::ValuesIn(volume_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FatFindInfo, NoFatFound) {
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = whole_partition(1 << 20);
  u32 reserved = 7;
  u32 fat_length = 9;
  // An all-zero disk yields kind 0, and the FAT length is cleared to 0.
  EXPECT_EQ(fat_find_info(disk.get(), &reserved, &fat_length, &part, 64 * 512, 1, 1, 1, 0, 0, 0), 0u);
  EXPECT_EQ(fat_length, 0u);
  // The reserved count keeps its caller value when no FAT is found.
  EXPECT_EQ(reserved, 7u);
}

}  // namespace
