// Formatted mode reads a FAT32 volume once, nearly empty or filled: a
// volume made by mkfs.fat, folders and files copied in by mtools, then
// formatted again. The sweep's block-size pass reads the whole volume
// looking for the folders it does not find; the main pass that follows
// reads none of it again but the blocks that may hold folder entries.
// Every 512-byte sector the disk is asked for is counted: only the FAT and
// the folders are read again, by the directory reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "volume_images.h"

namespace {

constexpr u64 SECTOR = 512;

// Sector ranges [first, last] as text, for a failed check.
std::string rangesText(const std::set<u64> &sectors) {
  std::string text;
  for (auto it = sectors.begin(); it != sectors.end();) {
    const u64 first = *it;
    u64 last = first;
    while (++it != sectors.end() && *it == last + 1)
      last = *it;
    text += " " + std::to_string(first) + (last != first ? "-" + std::to_string(last) : "");
  }
  return text;
}

// How often the formatted scan of the run's volume asked the disk for each
// 512-byte sector, and the bytes it asked for in all.
struct sector_reads {
  std::map<u64, int> count;
  u64 bytes = 0;
};

sector_reads formatted_scan_reads(rebuild_run &run) {
  sector_reads reads;
  io_counters &io = disk_double_io(run.disk.get());
  io.clear();
  EXPECT_EQ(
      fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()), 0);
  EXPECT_EQ(io.calls_left_out, 0u);
  for (const io_call &call : io.reads) {
    reads.bytes += call.count;
    for (u64 s = call.offset / SECTOR; call.count > 0 && s <= (call.offset + call.count - 1) / SECTOR; s++)
      reads.count[s]++;
  }
  return reads;
}

TEST(FormattedReadOnce, NearlyEmptyFat32IsReadOnce) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  // 64 MiB: more than the block-size pass keeps in memory (16 MiB).
  const std::vector<volume_file> files = {{"DCIM/100CAM/IMG_0001.JPG", pattern_bytes(1, 300000)},
                                          {"DCIM/100CAM/IMG_0002.JPG", pattern_bytes(2, 200000)},
                                          {"Docs/notes.txt", pattern_bytes(3, 5000)}};
  ASSERT_TRUE(make_fat_volume(dir, image, "-F 32 -s 1 -i 12345678", 65536, {"DCIM", "DCIM/100CAM", "Docs"}, files));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 32 -s 1 -i 87654321 " + shell_quote(image) + " >/dev/null"));

  rebuild_run run(image, UP_FAT32);
  ASSERT_TRUE(run.open);
  const std::map<u64, int> reads = formatted_scan_reads(run).count;

  // What was found is what mtools wrote: the three files under the folders
  // the sweep names.
  std::set<std::string> names;
  for (const auto &n : run.names())
    names.insert(n.first);
  ASSERT_EQ(names.size(), files.size()) << ::testing::PrintToString(names);
  EXPECT_EQ(run.copy_all(), static_cast<int>(files.size()));

  // Every sector of the volume was read: nothing was left out to read
  // less, and the sweep read each sector once. The directory reader reads
  // some again: the start of the FAT, whose chains it follows, once; the
  // folders' clusters (the new root, and the three old folders, a cluster
  // each) once, and the old folders twice more: when the sweep meets one,
  // its subfolders are listed and its files counted, and the listing is
  // made at the end.
  fat_layout layout;
  ASSERT_TRUE(fat_reader_layout(&run.reader, &layout));
  const u64 root_end = layout.data_start + layout.sectors_per_cluster;
  const u64 folders_end = root_end + 3 * layout.sectors_per_cluster;
  const u64 sectors = run.disk->disk_size / SECTOR;
  std::set<u64> unread, again;
  for (u64 s = 0; s < sectors; s++) {
    const auto found = reads.find(s);
    const int count = found != reads.end() ? found->second : 0;
    if (count == 0)
      unread.insert(s);
    const int most = s < root_end ? 2 : s < folders_end ? 4 : 1;
    if (count > most)
      again.insert(s);
  }
  EXPECT_TRUE(unread.empty()) << "sectors never read:" << rangesText(unread);
  EXPECT_TRUE(again.empty()) << "sectors read more often:" << rangesText(again);
}

// A volume filled with photos, far more than the 16 MiB the block-size
// pass keeps, and a few folders, fewer than the pass looks for: it reads
// the volume to its end, and the main pass reads only the folders' blocks
// again. The listing reads the FAT entries of the clusters its files name
// once more, to tell which are free: the volume, its reserved sectors and
// FATs, and the folders' clusters bound what the scan reads.
TEST(FormattedReadOnce, FilledFat32IsReadOnce) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  std::vector<volume_file> files;
  for (int i = 0; i < 10; i++)
    files.push_back({"DCIM/100CAM/IMG_000" + std::to_string(i) + ".JPG", pattern_bytes(1000 + i * 7, 5u << 20)});
  files.push_back({"Docs/notes.txt", pattern_bytes(3, 5000)});
  ASSERT_TRUE(make_fat_volume(dir, image, "-F 32 -s 1 -i 12345678", 65536, {"DCIM", "DCIM/100CAM", "Docs"}, files));
  // A folder made after the photos lies among them, far past the bytes the
  // block-size pass keeps.
  const volume_file late = {"Later/late.txt", pattern_bytes(4, 3000)};
  ASSERT_TRUE(write_file(dir.file("late.txt"), late.data));
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mmd -i " + shell_quote(image) + " ::/Later && mcopy -i " +
                        shell_quote(image) + " " + shell_quote(dir.file("late.txt")) + " ::/Later/late.txt"));
  files.push_back(late);
  ASSERT_TRUE(run_quiet("mkfs.fat -F 32 -s 1 -i 87654321 " + shell_quote(image) + " >/dev/null"));

  rebuild_run run(image, UP_FAT32);
  ASSERT_TRUE(run.open);
  const sector_reads reads = formatted_scan_reads(run);

  // Every file is found under the folders the sweep names and written
  // byte-exact.
  std::map<std::string, std::string> paths;  // by file name
  for (const auto &n : run.names())
    paths[n.first.substr(n.first.rfind('/') + 1)] = n.first;
  ASSERT_EQ(paths.size(), files.size()) << ::testing::PrintToString(paths);
  EXPECT_EQ(run.copy_all(), static_cast<int>(files.size()));
  for (const volume_file &f : files) {
    const std::string name = f.path.substr(f.path.rfind('/') + 1);
    ASSERT_EQ(paths.count(name), 1u) << name;
    EXPECT_TRUE(run.copied(paths[name]) == f.data) << paths[name];
  }

  fat_layout layout;
  ASSERT_TRUE(fat_reader_layout(&run.reader, &layout));
  const u64 folders_end = layout.data_start + 4 * layout.sectors_per_cluster;
  // The later folder's cluster, by its "." and ".." entries: the main pass
  // reads its look-up window from there (64 KiB) again, and the folder is
  // read three more times as the first folders are (its subfolders, its
  // files counted, the final listing).
  u64 late_folder = folders_end;
  for (; late_folder < run.disk->disk_size / SECTOR; late_folder++) {
    const std::vector<u8> start = mem_disk_peek(run.disk.get(), late_folder * SECTOR, 64);
    if (memcmp(start.data(), ".          ", 11) == 0 && memcmp(start.data() + 32, "..         ", 11) == 0)
      break;
  }
  constexpr u64 WINDOW = 65536 / SECTOR;
  EXPECT_LE(reads.bytes, run.disk->disk_size + (folders_end + WINDOW + 3) * SECTOR);
  std::set<u64> unread, again;
  for (u64 s = 0; s < run.disk->disk_size / SECTOR; s++) {
    const auto found = reads.count.find(s);
    const int count = found != reads.count.end() ? found->second : 0;
    if (count == 0)
      unread.insert(s);
    const int most = s < folders_end ? 4 : s == late_folder ? 5 : s > late_folder && s < late_folder + WINDOW ? 2 : 1;
    if (count > most)
      again.insert(s);
  }
  EXPECT_TRUE(unread.empty()) << "sectors never read:" << rangesText(unread);
  EXPECT_TRUE(again.empty()) << "sectors read more often:" << rangesText(again);
}

}  // namespace
