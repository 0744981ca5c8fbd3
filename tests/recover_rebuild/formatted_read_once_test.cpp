// Formatted mode reads a nearly empty FAT32 volume once: a volume made by
// mkfs.fat, a few folders and files copied in by mtools, then formatted
// again. The sweep's block-size pass reads the whole volume looking for
// the folders it does not find; the main pass that follows reads none of
// it again. Every 512-byte sector the disk is asked for is counted: only
// the FAT's start and the folders are read again, by the directory reader.
#include <gtest/gtest.h>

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
  io_counters &io = disk_double_io(run.disk.get());
  io.clear();
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  ASSERT_EQ(io.calls_left_out, 0u);
  std::map<u64, int> reads;
  for (const io_call &call : io.reads)
    for (u64 s = call.offset / SECTOR; call.count > 0 && s <= (call.offset + call.count - 1) / SECTOR; s++)
      reads[s]++;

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

}  // namespace
