// Formatted mode on a disk partitioned again: its FAT32 began at sector 63,
// the new partition begins at sector 2048 and holds a FAT32 of its own. The
// old folders past the new data area keep the old volume's cluster numbers,
// whose data area starts before the new partition does: no layout this
// partition can have fits them, so no row is made of them (read through the
// new layout they gave rows of garbled names and sizes), and the rebuild
// says that they point before the partition's start. Read in the older
// partition, which the partition search finds, every file comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fs/fat_dir.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "reformatted_card.h"

namespace {

// Formatted mode over the partition of `kind` from sector `start` to the
// disk's end: the rows it lists (path and size), what it read with which
// layout, and whether its reader holds the old folders' layout.
struct formatted_scan {
  bool opened = false;
  std::vector<std::string> rows;
  fat_formatted_layouts layouts;
  bool folder_layout = false;
};

formatted_scan formatted_scan_at(const std::string &image, u64 start, u32 kind) {
  formatted_scan scan;
  rebuild_run run(image, kind, start);
  scan.opened = run.open;
  if (!run.open)
    return scan;
  EXPECT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                  nullptr, &scan.layouts),
            0);
  for (const fat_result &r : run.results.items)
    scan.rows.push_back(fat_result_path(&r) + " (" + std::to_string(r.size) + " bytes)");
  fat_layout held;
  scan.folder_layout = fat_reader_folder_layout(&run.reader, &held);
  return scan;
}

TEST(RepartitionedDisk, FoldersOfAnOlderPartitionGiveNoRows) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the disk";
  if (!have_tool("sfdisk"))
    GTEST_SKIP() << "sfdisk is needed to make the disk";
  ScratchDir dir;
  const std::vector<volume_file> files = card_files(dir);
  ASSERT_EQ(files.size(), 41u);
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(make_repartitioned_disk(dir, image, files));
  // Every old file survives the new format, on the old volume's clusters.
  const fat_image_layout old = fat_image_layout_at(image, kOldPartitionStart);
  const fat_image_layout now = fat_image_layout_at(image, kNewPartitionStart);
  ASSERT_EQ(old.kind, static_cast<u32>(UP_FAT32));
  ASSERT_EQ(now.kind, static_cast<u32>(UP_FAT32));
  ASSERT_LT(kOldPartitionStart + old.data_start, kNewPartitionStart);
  const std::vector<u8> bytes = read_file(image);
  for (const volume_file &f : files)
    ASSERT_FALSE(places_of(bytes, f.data).empty()) << f.path << " does not lie whole on the disk";

  const formatted_scan scan = formatted_scan_at(image, kNewPartitionStart, UP_FAT32);
  ASSERT_TRUE(scan.opened);
  EXPECT_EQ(scan.rows, std::vector<std::string>());
  EXPECT_TRUE(scan.layouts.folders_before_partition);
  EXPECT_EQ(scan.layouts.folder_layout_folders, 0u);
  EXPECT_FALSE(scan.folder_layout);

  // The older partition that the partition search finds: read there,
  // formatted mode lists every file in a folder below its top folder (which
  // it names ROOT_DIR and a number, the root being taken as cleared) and
  // writes it byte-exact.
  rebuild_run older(image, UP_FAT32, kOldPartitionStart);
  ASSERT_TRUE(older.open);
  ASSERT_EQ(fat_rebuild_formatted(older.disk.get(), &older.partition, &older.reader, &older.results,
                                  older.temp.path().c_str()),
            0);
  older.copy_all();
  size_t in_folders = 0;
  for (const volume_file &f : files) {
    const size_t top = f.path.find('/');
    if (top == std::string::npos)
      continue;
    in_folders++;
    const std::string below = f.path.substr(top);
    size_t listed = 0;
    for (const auto &n : older.names())
      if (n.first.rfind("/ROOT_DIR", 0) == 0 && n.first.size() > below.size() &&
          n.first.compare(n.first.size() - below.size(), below.size(), below) == 0 &&
          n.first.find('/', 1) == n.first.size() - below.size()) {
        listed++;
        EXPECT_TRUE(older.copied(n.first) == f.data) << n.first;
      }
    EXPECT_EQ(listed, 1u) << f.path;
  }
  EXPECT_GT(in_folders, 30u);
}

// A FAT16 at sector 63 partitioned again a little later, so that the old
// volume's cluster 2 lies in the new partition, though too near its start
// for the old boot sector and the table that the old clusters need. The old
// folders past the new areas still agree on that layout, but it was never a
// volume of this partition: it is refused, and the rebuild says that the
// folders point before the partition. Read with it, the file that a folder
// names in the clusters the new format wrote over came out as the new
// table's bytes.
TEST(RepartitionedDisk, LayoutWithoutRoomForItsTableIsRefused) {
  if (!have_tool("sfdisk") || !have_tool("mkfs.fat") || !have_tool("mmove"))
    GTEST_SKIP() << "sfdisk, mkfs.fat and mtools are needed to make the disk";
  ScratchDir dir;
  const std::string image = dir.file("disk.img");
  const u64 sectors = 131072;
  const auto fat16_at = [&](u64 start) {
    return "echo 'start=" + std::to_string(start) + ", type=6' | sfdisk -q " + shell_quote(image) +
           " && mkfs.fat -F 16 -s 4 --offset " + std::to_string(start) + " " + shell_quote(image) + " " +
           std::to_string((sectors - start) / 2);
  };
  const std::string old_volume = image + "@@" + std::to_string(kOldPartitionStart * 512);
  // A file first in the old root, then the folders and their files; the
  // first file is moved into a folder at the end.
  const volume_file early = {"early.bin", pattern_bytes(7, 256 << 10)};
  const std::vector<volume_file> files = {{"A/a1.bin", pattern_bytes(8, 30000)},
                                          {"A/a2.bin", pattern_bytes(9, 50000)},
                                          {"B/b1.bin", pattern_bytes(10, 40000)}};
  ASSERT_TRUE(fill_volume(dir,
                          "truncate -s " + std::to_string(sectors * 512) + " " + shell_quote(image) + " && " +
                              fat16_at(kOldPartitionStart),
                          old_volume, {early}));
  ASSERT_TRUE(fill_volume(dir, "true", old_volume, files));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mmove -i " + shell_quote(old_volume) + " ::/early.bin ::/A/"));
  const fat_image_layout old = fat_image_layout_at(image, kOldPartitionStart);
  ASSERT_EQ(old.kind, static_cast<u32>(UP_FAT16));
  // The old cluster 2, 40 sectors into the new partition.
  const u64 new_start = kOldPartitionStart + old.data_start - 40;
  ASSERT_TRUE(run_quiet(fat16_at(new_start)));
  const std::vector<u8> bytes = read_file(image);
  for (const volume_file &f : files)
    ASSERT_FALSE(places_of(bytes, f.data).empty()) << f.path << " does not lie whole on the disk";
  ASSERT_TRUE(places_of(bytes, early.data).empty()) << "the new format left the first file whole";

  const formatted_scan scan = formatted_scan_at(image, new_start, UP_FAT16);
  ASSERT_TRUE(scan.opened);
  EXPECT_EQ(scan.rows, std::vector<std::string>());
  EXPECT_TRUE(scan.layouts.folders_before_partition);
  EXPECT_FALSE(scan.folder_layout);
}

}  // namespace
