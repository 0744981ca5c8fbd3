// The FAT layout probes: the directory-entry test, the cluster-size vote, FAT
// kind boundaries and the sectors-per-cluster formula as tables, then real
// mkfs.fat volumes where the vote, the FAT32 root search and the
// root-directory size probes must find what the boot sector records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/fat_table.h"
#include "fat_images.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

using fat_test::layout;
using fat_test::source_file;

// --- Entry test ---------------------------------------------------------

struct entry_case {
  const char *what;
  const char *name;  // 11 bytes, or fewer followed by zeros
  size_t name_length;
  u8 attr;
  unsigned int index;
  bool fill_tail;  // a non-zero byte after the name
  int expected;
};

const entry_case ENTRY_CASES[] = {
    {"all zero", "", 0, 0x00, 3, false, 0},
    {"zero first byte, data after it", "", 0, 0x00, 3, true, 2},
    {"long-name part with any name", "abc*?......", 11, 0x0F, 20, false, 1},
    {"long-name bits among others", "abc*?......", 11, 0x4F, 20, false, 1},
    {"space first", " ABC    TXT", 11, 0x20, 3, false, 2},
    {"deleted, whatever follows", "\xe5" "bc*?..|||||", 11, 0x20, 3, false, 1},
    {"label early in its sector", "my disk    ", 11, 0x08, 9, false, 1},
    {"label later is tested by name", "my disk    ", 11, 0x08, 10, false, 2},
    {"upper-case label later", "MY DISK    ", 11, 0x08, 10, false, 1},
    {"plain short name", "README  TXT", 11, 0x20, 3, false, 1},
    {"lower-case letter", "readme  TXT", 11, 0x20, 3, false, 2},
    {"lower-case extension", "README  txt", 11, 0x20, 3, false, 2},
    {"star", "READ*   TXT", 11, 0x20, 3, false, 2},
    {"dot entry", ".          ", 11, 0x10, 0, false, 2},
    {"bar", "READ|   TXT", 11, 0x20, 3, false, 2},
    {"colon", "READ:   TXT", 11, 0x20, 3, false, 2},
    {"control byte", "READ\x01   TXT", 11, 0x20, 3, false, 2},
    {"0x05 stands for 0xE5", "\x05" "EADME  TXT", 11, 0x20, 3, false, 1},
    {"zero bytes after the first", "AB\0\0\0\0\0\0TXT", 11, 0x20, 3, false, 1},
    {"tilde and high bytes", "READ~1\xca\xfdTXT", 11, 0x20, 3, false, 1},
};

TEST(FatDirEntryKind, Table) {
  for (const entry_case &c : ENTRY_CASES) {
    u8 entry[32] = {};
    memcpy(entry, c.name, c.name_length);
    entry[11] = c.attr;
    if (c.fill_tail)
      entry[28] = 1;
    EXPECT_EQ(fat_dir_entry_kind(entry, c.index), c.expected) << c.what;
  }
}

// --- Cluster-size vote ----------------------------------------------------

struct vote_case {
  const char *what;
  std::vector<cluster_sample> samples;
  int found;
  u32 spc;
  u64 offset;
};

TEST(FindSectorsPerClusterAux, Table) {
  const vote_case cases[] = {
      {"three samples of one layout", {{1000, 5}, {1016, 7}, {1032, 9}}, 1, 8, 976},
      {"distance ratio 3", {{1000, 5}, {1003, 6}}, 0, 0, 0},
      {"one sample", {{1000, 5}}, 0, 0, 0},
      {"no sample", {}, 0, 0, 0},
      {"first cluster below 2", {{1000, 1}, {1008, 2}}, 0, 0, 0},
      {"cluster 2 would lie before sector 0", {{10, 5}, {26, 7}}, 0, 0, 0},
      {"256 sectors per cluster", {{1000, 5}, {1512, 7}}, 0, 0, 0},
      {"clusters going down", {{1000, 9}, {1016, 7}}, 0, 0, 0},
      {"equal counts: the first candidate", {{1000, 5}, {1008, 6}, {3000, 10}, {3004, 11}}, 1, 8, 976},
      {"more votes win", {{1000, 5}, {1004, 6}, {2000, 10}, {2008, 11}, {2016, 12}}, 1, 8, 1936},
  };
  for (const vote_case &c : cases) {
    u32 spc = 0;
    u64 offset = 0;
    LogCapture log;
    EXPECT_EQ(find_sectors_per_cluster_aux(c.samples.data(), static_cast<unsigned>(c.samples.size()), &spc, &offset,
                                           1, 100000),
              c.found)
        << c.what;
    if (c.found == 1) {
      EXPECT_EQ(spc, c.spc) << c.what;
      EXPECT_EQ(offset, c.offset) << c.what;
    }
  }
}

// The pair (1,2) finds the candidate of the pairs (0,1) and (0,2) and adds
// nothing to it.
TEST(FindSectorsPerClusterAux, OnlyTheCreatingSampleAddsVotes) {
  const cluster_sample samples[] = {{1000, 5}, {1016, 7}, {1032, 9}};
  u32 spc = 0;
  u64 offset = 0;
  LogCapture log;
  ASSERT_EQ(find_sectors_per_cluster_aux(samples, 3, &spc, &offset, 1, 100000), 1);
  EXPECT_NE(log.text().find("Selected: sectors_per_cluster=8, cluster 2 at sector 976, nbr=2\n"), std::string::npos)
      << log.text();
}

TEST(FatTypeFromClusters, Boundaries) {
  const struct {
    u64 count;
    u32 kind;
  } cases[] = {{0, UP_FAT12}, {4084, UP_FAT12}, {4085, UP_FAT16}, {65524, UP_FAT16}, {65525, UP_FAT32},
               {0x0FFFFFF5, UP_FAT32}};
  for (const auto &c : cases)
    EXPECT_EQ(fat_type_from_clusters(c.count), c.kind) << c.count;
}

TEST(CalculSectorsPerCluster, Table) {
  const struct {
    u32 kind;
    u64 data_sectors;
    u32 fat_length;
    u32 ss;
    u32 expected;
  } cases[] = {
      {UP_FAT16, 999999, 256, 512, 16},       // E = 65536, quotient 15
      {UP_FAT16, 65535 * 4, 256, 512, 4},     // a power of two stays
      {UP_FAT16, 1000, 0, 512, 0},            // no FAT
      {UP_FAT12, 2847, 9, 512, 1},            // quotient 0
      {UP_FAT12, 20000, 9, 512, 8},           // E = 3072, quotient 6
      {UP_FAT32, 1000000, 1000, 512, 8},      // E = 128000, quotient 7
      {UP_FAT32, 1000000, 1000, 4096, 1},     // E = 1024000
      {UP_EXT2, 1000000, 1000, 512, 0},       // not a FAT
      {UP_FAT32, ~0ULL, 1, 512, 0},           // no 32-bit power of two
  };
  LogCapture log;
  for (const auto &c : cases)
    EXPECT_EQ(calcul_sectors_per_cluster(c.kind, c.data_sectors, c.fat_length, c.ss), c.expected)
        << c.kind << " " << c.data_sectors << " " << c.fat_length << " " << c.ss;
  EXPECT_NE(log.text().find("calcul_sectors_per_cluster: severe error\n"), std::string::npos);
}

// A sector that starts like a directory cluster: "." of `cluster`, then "..".
std::vector<u8> dot_sector(u32 cluster) {
  std::vector<u8> s(512, 0);
  memcpy(s.data(), ".          ", 11);
  s[11] = 0x10;
  s[26] = static_cast<u8>(cluster);
  s[27] = static_cast<u8>(cluster >> 8);
  memcpy(s.data() + 32, "..         ", 11);
  s[43] = 0x10;
  return s;
}

TEST(FindSectorsPerCluster, PartitionBelow32SectorsHasNoSample) {
  disk_ptr disk(mem_disk_new(64 * 512));
  for (u32 i = 0; i < 31; i++)
    mem_disk_poke(disk.get(), i * 512ULL, dot_sector(2 + i));
  partition_rec part = {};
  part.part_size = 31 * 512;
  u32 spc = 0;
  u64 offset = 0;
  LogCapture log;
  EXPECT_EQ(find_sectors_per_cluster(disk.get(), &part, 0, 0, 0, &spc, &offset), 0);
  EXPECT_EQ(log.text().find("sector "), std::string::npos) << log.text();
}

TEST(GetSubdirectory, DotDotOfTheDirectoryAtAnOffset) {
  disk_ptr disk(mem_disk_new(64 * 512));
  std::vector<u8> s = dot_sector(9);
  s[32 + 26] = 7;
  mem_disk_poke(disk.get(), 4096, s);
  LogCapture log;
  EXPECT_EQ(get_subdirectory(disk.get(), 4096, 9), 7u);
  EXPECT_EQ(get_subdirectory(disk.get(), 4096, 8), 1u);  // "." names another cluster
  EXPECT_EQ(get_subdirectory(disk.get(), 4608, 9), 1u);  // no directory there
  disk_double_faults(disk.get()).fail_reads(4096, 512);
  EXPECT_EQ(get_subdirectory(disk.get(), 4096, 9), 1u);
  EXPECT_NE(log.text().find("fat_dir, get_subdirectory(), can't read directory\n"), std::string::npos);
}

// --- Real volumes -----------------------------------------------------------

class FatVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fat_test::have_fat_tools())
      GTEST_SKIP() << "mkfs.fat and mtools are needed for real FAT volumes";
    ASSERT_TRUE(dir_.ok());
  }
  // The volume's bytes at byte `part_offset` of a larger memory disk.
  disk_handle *disk_at(const std::vector<u8> &image, u64 part_offset, partition_rec *part) {
    disk_handle *disk = mem_disk_new(part_offset + image.size() + 65536);
    mem_disk_poke(disk, part_offset, image);
    *part = {};
    part->part_offset = part_offset;
    part->part_size = image.size();
    return disk;
  }
  ScratchDir dir_;
};

struct vote_variant {
  const char *name;
  const char *mkfs_options;
  unsigned kib;
};

TEST_F(FatVolumes, VoteFindsClusterSizeAndClusterTwo) {
  const vote_variant variants[] = {
      {"FAT12", "-F 12 -s 2", 2048},
      {"FAT16", "-F 16 -s 4", 16384},
      {"FAT32", "-F 32 -s 1", 34000},
  };
  for (const vote_variant &v : variants) {
    SCOPED_TRACE(v.name);
    const std::string image = dir_.file(std::string(v.name) + ".img");
    ASSERT_TRUE(fat_test::make_volume(image, v.mkfs_options, v.kib));
    ASSERT_TRUE(fat_test::add_file(dir_, image, {"/first.bin", pattern_bytes(1, 3000), 1562243696}));
    for (const char *folder : {"/Alpha", "/Beta", "/Alpha/Gamma", "/Delta"})
      ASSERT_TRUE(fat_test::add_folder(image, folder));
    ASSERT_TRUE(fat_test::add_file(dir_, image, {"/Alpha/Gamma/g.bin", pattern_bytes(2, 5000), 1562243696}));
    const std::vector<u8> bytes = read_file(image);
    const layout l = fat_test::read_layout(bytes);
    partition_rec part;
    disk_ptr disk(disk_at(bytes, 1 << 20, &part));
    u32 spc = 0;
    u64 offset = 0;
    LogCapture log;
    ASSERT_EQ(find_sectors_per_cluster(disk.get(), &part, 1, 0, 0, &spc, &offset), 1) << log.text();
    EXPECT_EQ(spc, l.sectors_per_cluster);
    EXPECT_EQ(offset, l.data_start);
  }
}

// A FAT32 root directory of two clusters: cluster 2 full of files, the
// second holding the folders. The search accepts the second and walks the
// FAT back to cluster 2.
TEST_F(FatVolumes, Fat32RootFoundThroughItsSecondCluster) {
  const std::string image = dir_.file("root.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 32 -s 1", 34000));
  for (int i = 1; i <= 16; i++) {
    char name[16];
    snprintf(name, sizeof(name), "/F%02d.TXT", i);
    ASSERT_TRUE(fat_test::add_file(dir_, image, {name, pattern_bytes(100 + i, 300), 1562243696}));
  }
  for (const char *folder : {"/DIRA", "/DIRB", "/DIRC"})
    ASSERT_TRUE(fat_test::add_folder(image, folder));
  const std::vector<u8> bytes = read_file(image);
  const layout l = fat_test::read_layout(bytes);
  ASSERT_EQ(l.root_cluster, 2u);
  partition_rec part;
  disk_ptr disk(disk_at(bytes, 0, &part));
  // The root's chain goes on past cluster 2, so the search must walk back.
  const u32 second = get_next_cluster(disk.get(), &part, UP_FAT32, l.reserved, 2);
  ASSERT_GE(second, 3u);
  ASSERT_LT(second, 0x0FFFFFF8u);
  const size_t dira = fat_test::find_short_entry(bytes, "DIRA       ");
  ASSERT_NE(dira, std::string::npos);
  ASSERT_EQ(dira / l.sector_size, l.cluster_sector(second));
  LogCapture log;
  EXPECT_EQ(fat32_find_root_cluster(disk.get(), &part, l.sectors_per_cluster, l.clusters, l.reserved, l.fat_length, 0,
                                    1, 0, 0, l.fats),
            2u)
      << log.text();
}

TEST_F(FatVolumes, Fat32RootSearchFailsWithTooFewFolders) {
  const std::string image = dir_.file("few.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 32 -s 1", 34000));
  ASSERT_TRUE(fat_test::add_folder(image, "/ONE"));
  ASSERT_TRUE(fat_test::add_folder(image, "/TWO"));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/ONE/INSIDE.BIN", pattern_bytes(7, 100), 1562243696}));
  const std::vector<u8> bytes = read_file(image);
  const layout l = fat_test::read_layout(bytes);
  partition_rec part;
  disk_ptr disk(disk_at(bytes, 0, &part));
  const size_t one = fat_test::find_short_entry(bytes, "ONE        ");
  ASSERT_NE(one, std::string::npos);
  const u32 one_cluster = fat_test::entry_first_cluster(bytes.data() + one);
  LogCapture log;
  EXPECT_EQ(fat32_find_root_cluster(disk.get(), &part, l.sectors_per_cluster, l.clusters, l.reserved, l.fat_length, 0,
                                    0, 0, 0, l.fats),
            0u);
  const std::string text = log.text();
  EXPECT_NE(text.find("Search root cluster failed\n"), std::string::npos);
  EXPECT_NE(text.find("First-level directory found at cluster " + std::to_string(one_cluster) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("DIR00001\n"), std::string::npos);
  EXPECT_NE(text.find("INSIDE.BIN"), std::string::npos);
}

TEST_F(FatVolumes, Fat32RootSearchWithoutClusterSize) {
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = {};
  part.part_size = 1 << 20;
  EXPECT_EQ(fat32_find_root_cluster(disk.get(), &part, 0, 100, 32, 8, 0, 0, 0, 0, 2), 0u);
}

// A FAT16 volume with the standard 512-entry root directory (32 sectors),
// some files in it, a folder behind the first files.
TEST_F(FatVolumes, Fat16RootDirectorySize) {
  const std::string image = dir_.file("f16.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 4", 16384));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/A long file name.bin", pattern_bytes(3, 7000), 1562243696}));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/SHORT.TXT", pattern_bytes(4, 100), 1562243696}));
  ASSERT_TRUE(fat_test::add_folder(image, "/Folder"));
  const std::vector<u8> bytes = read_file(image);
  const layout l = fat_test::read_layout(bytes);
  ASSERT_EQ(l.root_entries, 512u);
  ASSERT_EQ(l.data_start - l.root_start, 32u);
  // The confirmation recomputes the cluster size from the FAT length.
  ASSERT_EQ(calcul_sectors_per_cluster(UP_FAT16, l.total_sectors - l.data_start, l.fat_length, 512),
            l.sectors_per_cluster);
  partition_rec part;
  disk_ptr disk(disk_at(bytes, 1 << 20, &part));
  LogCapture log;
  // Backwards from the last root sector the run ends in the FAT's last
  // sector: one sector fewer than the sectors passed.
  EXPECT_EQ(find_dir_entries(disk.get(), &part, l.root_start + 31, 2), 496u);
  EXPECT_EQ(find_dir_entries_end(disk.get(), &part, l.root_start, 1), 512u);
  EXPECT_EQ(confirm_dir_entries(disk.get(), &part, l.reserved, l.fat_length, 2, 0, UP_FAT16, l.fats), 512u)
      << log.text();
  EXPECT_EQ(confirm_dir_entries(disk.get(), &part, l.reserved, l.fat_length, 0, 512, UP_FAT16, l.fats), 512u);

  // A forward scan that starts in an empty area finds nothing.
  EXPECT_EQ(find_dir_entries_end(disk.get(), &part, l.root_start + 20, 0), 0u);
  // An unreadable root directory cannot be confirmed.
  disk_double_faults(disk.get()).fail_reads(part.part_offset + l.root_start * 512, 512);
  EXPECT_EQ(confirm_dir_entries(disk.get(), &part, l.reserved, l.fat_length, 0, 512, UP_FAT16, l.fats), 0u);
  EXPECT_NE(log.text().find("FAT 1x can't read root directory\n"), std::string::npos);
}

// The root directory right before a data area, found by its entries alone:
// a root of several sectors of long names, found back from the data area
// past its free entries; nothing where no entries end there, where the
// entries cannot be read, or where no area lies before the data.
TEST_F(FatVolumes, Fat16RootBeforeItsDataArea) {
  const std::string image = dir_.file("f16root.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 4", 16384));
  const std::vector<u8> empty = read_file(image);
  ASSERT_TRUE(fat_test::add_folder(image, "/Holiday photos"));
  for (int i = 10; i < 30; i++)
    ASSERT_TRUE(fat_test::add_file(
        dir_, image, {"/Root file number " + std::to_string(i) + ".txt", pattern_bytes(i, 100), 1562243696}));
  const std::vector<u8> bytes = read_file(image);
  const layout l = fat_test::read_layout(bytes);
  ASSERT_EQ(l.data_start - l.root_start, 32u);
  const fat_entry_limits limits = fat_format_limits(DIR_FAT16);
  partition_rec part;
  disk_ptr disk(disk_at(bytes, 1 << 20, &part));
  u64 start = 0;
  EXPECT_EQ(fat_root_before_data(disk.get(), &part, 512, l.data_start, limits, &start), 32u);
  EXPECT_EQ(start, l.root_start);
  // A data area that starts inside the free entries ends the same run.
  EXPECT_EQ(fat_root_before_data(disk.get(), &part, 512, l.data_start - 10, limits, &start), 22u);
  EXPECT_EQ(start, l.root_start);
  EXPECT_EQ(fat_root_before_data(disk.get(), &part, 512, 1, limits, &start), 0u);
  // The root directory's fourth sector holds entries but cannot be read.
  disk_double_faults(disk.get()).fail_reads(part.part_offset + (l.root_start + 3) * 512, 512);
  EXPECT_EQ(fat_root_before_data(disk.get(), &part, 512, l.data_start, limits, &start), 0u);
  // A root without entries ends in the FATs, which hold none.
  partition_rec empty_part;
  disk_ptr empty_disk(disk_at(empty, 0, &empty_part));
  EXPECT_EQ(fat_root_before_data(empty_disk.get(), &empty_part, 512, l.data_start, limits, &start), 0u);
}

TEST_F(FatVolumes, Fat16RootWithoutFolderKeepsTheGivenCount) {
  const std::string image = dir_.file("nofolder.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 4", 16384));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/SHORT.TXT", pattern_bytes(4, 100), 1562243696}));
  const std::vector<u8> bytes = read_file(image);
  const layout l = fat_test::read_layout(bytes);
  partition_rec part;
  disk_ptr disk(disk_at(bytes, 0, &part));
  LogCapture log;
  EXPECT_EQ(confirm_dir_entries(disk.get(), &part, l.reserved, l.fat_length, 0, 0, UP_FAT16, l.fats), 4096u);
  EXPECT_NE(log.text().find("No directory found\n"), std::string::npos);
}

}  // namespace
