// The FAT reader given the layout a volume's old folders showed: each
// layout that could not be the volume's (cluster 2 where its boot sector or
// its table would have to be among them) is refused and leaves the reader
// as it was; a good one moves clusters and root directory, and every cluster
// reads as free from then on.
#include <cstdlib>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/fs/fat_dir.h"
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
  // from its first, and nothing is read of the table.
  const std::vector<u8> data = pattern_bytes(5, 3 * 4096 - 100);
  mem_disk_poke(disk.get(), fat_cluster_to_offset(disk.get(), &part, &reader, 7), data);
  file_entry entry;
  memset(&entry, 0, sizeof(entry));
  strcpy(entry.name, "old.bin");
  entry.inode = 7;
  entry.size = data.size();
  entry.mode = FILE_MODE_FILE | 0644;
  fat_result_list results;
  fat_result_select(fat_results_add(&results, &entry, "/old.bin"), true);
  disk_double_io(disk.get()).clear();
  ASSERT_EQ(copy_selected_files(disk.get(), &part, &reader, &results, dir.file("out").c_str()), 1);
  EXPECT_TRUE(read_file(dir.file("out/old.bin")) == data);
  const u64 table_end = boot.root_start * 512;
  for (const io_call &read : disk_double_io(disk.get()).reads)
    EXPECT_GE(read.offset, table_end) << "a read of the allocation tables at " << read.offset;
  reader.close(&reader);
}

}  // namespace
