// The FAT reader given the layout a volume's old folders showed: each
// layout that could not be the volume's (cluster 2 where its boot sector or
// its table would have to be among them) is refused and leaves the reader
// as it was; a good one moves clusters and root directory, and every cluster
// reads as free from then on: a file of its is read on from its first
// cluster, and fails as overwritten once the volume's own table gives that
// cluster to a file.
#include <cstdlib>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/fs/fat_dir.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"

namespace {

bool same_layout(const fat_layout &a, const fat_layout &b) {
  return a.kind == b.kind && a.bytes_per_sector == b.bytes_per_sector &&
         a.sectors_per_cluster == b.sectors_per_cluster && a.data_start == b.data_start &&
         a.root_start == b.root_start && a.root_sectors == b.root_sectors && a.root_cluster == b.root_cluster &&
         a.from_folders == b.from_folders;
}

TEST(FatFolderLayout, RefusedUnlessTheVolumeCouldHaveIt) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "mkfs.fat missing";
  ScratchDir dir;
  const std::string image = dir.file("f16.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 4 -C " + shell_quote(image) + " 16384"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const u64 sectors = disk->disk_size / 512;
  partition_rec part = test_partition(disk->disk_size, UP_FAT16);
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  ASSERT_EQ(dir_partition_fat_init(disk.get(), &part, &reader, 0), 0);
  fat_layout boot;
  ASSERT_TRUE(fat_reader_layout(&reader, &boot));
  EXPECT_FALSE(boot.from_folders);
  EXPECT_EQ(boot.kind, static_cast<u32>(UP_FAT16));

  const fat_layout good = {UP_FAT16, 512, 8, 400, 300, 32, 0, true};
  const auto with = [&](auto change) {
    fat_layout l = good;
    change(l);
    return l;
  };
  const struct {
    const char *name;
    fat_layout layout;
  } refused[] = {
      {"3 sectors per cluster", with([](fat_layout &l) { l.sectors_per_cluster = 3; })},
      {"no sectors per cluster", with([](fat_layout &l) { l.sectors_per_cluster = 0; })},
      {"256 sectors per cluster", with([](fat_layout &l) { l.sectors_per_cluster = 256; })},
      {"no FAT kind", with([](fat_layout &l) { l.kind = 0; })},
      {"data area at the boot sector", with([](fat_layout &l) { l.data_start = 0; })},
      // 2,047 clusters of FAT16 need a table of 8 sectors after the boot
      // sector: cluster 2 cannot come before sector 9.
      {"cluster 2 where the table its clusters need lies",
       with([](fat_layout &l) {
         l.data_start = 8;
         l.root_sectors = 0;
       })},
      {"root directory inside the table", with([](fat_layout &l) { l.root_start = 5; })},
      {"data area past the partition", with([&](fat_layout &l) { l.data_start = sectors; })},
      {"no whole cluster in the partition", with([&](fat_layout &l) { l.data_start = sectors - 7; })},
      {"data area past 64 bits of sectors", with([](fat_layout &l) { l.data_start = ~0ULL; })},
      {"root directory into the data area", with([](fat_layout &l) { l.root_start = 390; })},
      {"root directory at the boot sector", with([](fat_layout &l) { l.root_start = 0; })},
      {"root directory after the data area", with([](fat_layout &l) { l.root_start = 500; })},
      {"root directory longer than the format allows",
       with([](fat_layout &l) {
         l.data_start = 9000;
         l.root_start = 100;
         l.root_sectors = 4097;
       })},
      {"FAT32 root at cluster 1",
       with([](fat_layout &l) {
         l.kind = UP_FAT32;
         l.root_cluster = 1;
       })},
      {"FAT32 root past the last cluster",
       with([&](fat_layout &l) {
         l.kind = UP_FAT32;
         l.root_cluster = static_cast<u32>((sectors - 400) / 8 + 2);
       })},
  };
  for (const auto &r : refused) {
    EXPECT_FALSE(fat_reader_use_folder_layout(&reader, &part, r.layout)) << r.name;
    fat_layout now;
    ASSERT_TRUE(fat_reader_layout(&reader, &now));
    EXPECT_TRUE(same_layout(now, boot)) << r.name;
  }

  ASSERT_TRUE(fat_reader_use_folder_layout(&reader, &part, good));
  fat_layout now;
  ASSERT_TRUE(fat_reader_layout(&reader, &now));
  EXPECT_TRUE(same_layout(now, good));
  EXPECT_EQ(fat_cluster_to_offset(disk.get(), &part, &reader, 2), 400u * 512);
  EXPECT_EQ(fat_cluster_to_offset(disk.get(), &part, &reader, 5), (400u + 24) * 512);
  EXPECT_EQ(fat_cluster_to_offset(disk.get(), &part, &reader, 0), 300u * 512);
  EXPECT_EQ(fat_offset_to_cluster(disk.get(), &part, &reader, (400u + 24) * 512), 5u);
  fat_entry_limits limits;
  ASSERT_TRUE(fat_entry_limits_of(&reader, &limits));
  EXPECT_EQ(limits.cluster_size, 4096u);
  EXPECT_EQ(limits.last_cluster, static_cast<u32>((sectors - 400) / 8 + 1));
  // The volume's table is another layout's: a file's clusters follow on
  // from its first, whatever links the table holds at their numbers (here a
  // chain of two clusters from 7), and the file is written whole. The table
  // tells only which clusters the volume as it is now gives to its files:
  // once it gives the cluster the file's first bytes lie in (numbered in
  // the boot sector's layout) to a file, the old file fails as overwritten.
  // Each copy reads with a reader opened after the table was changed.
  const std::vector<u8> head = read_file(image);
  ASSERT_GE(head.size(), 512u);
  const u64 table = get_le16(&head[14]) * 512ULL;
  const u64 table_bytes = get_le16(&head[22]) * 512ULL;
  ASSERT_EQ(head[16], 2);
  const auto link = [&](u64 cluster, u16 value) {
    for (u64 copy = 0; copy < 2; copy++)
      mem_disk_poke(disk.get(), table + copy * table_bytes + cluster * 2,
                    {static_cast<u8>(value), static_cast<u8>(value >> 8)});
  };
  link(7, 8);
  link(8, 0xFFFF);
  const std::vector<u8> data = pattern_bytes(5, 3 * 4096 - 100);
  const u64 at = fat_cluster_to_offset(disk.get(), &part, &reader, 7);
  ASSERT_GE(at, boot.data_start * 512);
  mem_disk_poke(disk.get(), at, data);
  file_entry entry;
  memset(&entry, 0, sizeof(entry));
  strcpy(entry.name, "old.bin");
  entry.inode = 7;
  entry.size = data.size();
  entry.mode = FILE_MODE_FILE | 0644;
  fat_result_list results;
  fat_result_select(fat_results_add(&results, &entry, "/old.bin"), true);
  const struct {
    const char *name;
    bool taken;
  } copies[] = {{"out", false}, {"taken", true}};
  for (const auto &c : copies) {
    SCOPED_TRACE(c.name);
    if (c.taken)
      link((at - boot.data_start * 512) / (boot.sectors_per_cluster * 512ULL) + 2, 0xFFFF);
    dir_data fresh;
    memset(&fresh, 0, sizeof(fresh));
    ASSERT_EQ(dir_partition_fat_init(disk.get(), &part, &fresh, 0), 0);
    ASSERT_TRUE(fat_reader_use_folder_layout(&fresh, &part, good));
    copy_tally failures = {};
    EXPECT_EQ(copy_selected_files(disk.get(), &part, &fresh, &results, dir.file(c.name).c_str(), &failures),
              c.taken ? 0 : 1);
    EXPECT_EQ(failures.failed[COPY_FAILED_OVERWRITTEN], c.taken ? 1 : 0);
    EXPECT_EQ(copy_tally_total(&failures), c.taken ? 1 : 0);
    if (!c.taken) {
      EXPECT_TRUE(read_file(dir.file("out/old.bin")) == data);
    }
    fresh.close(&fresh);
  }
  reader.close(&reader);
}

}  // namespace
