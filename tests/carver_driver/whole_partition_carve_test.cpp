// A volume whose free-space map cannot be read or cannot be what it says
// (an exFAT volume whose allocation bitmap's entry was lost, whose bitmap
// cluster was zeroed or cannot be read): the live files tell which clusters
// are taken, as fsck.exfat rebuilds the bitmap, so the deep scan carves the
// deleted files byte-exact, none of the existing ones, on the cluster grid,
// and has nothing to warn of. Where the live files cannot tell either (the
// root folder cannot be read), the unknown clusters are carved as free, and
// the scan says that existing files may be among those found.
//
// A FAT16 written by mtools whose first FAT has 16 KiB unreadable: the
// second FAT answers, and the scan finds what it finds on the whole volume,
// the deleted files and none of the existing ones. With the same 16 KiB of
// both FATs unreadable the live files tell which clusters are taken; the
// clusters of their chains the walk cannot follow there are carved as
// unknown, and the scan says so, yet no existing file is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "engine/common/byte_order.h"
#include "lost_bitmap.h"
#include "reformatted_card.h"
#include "volume_images.h"

using driver_test::DriverTest;

namespace {

class FreeSpaceMap : public DriverTest {};

// Byte offset of cluster `c` of the exFAT volume.
u64 clusterAt(const std::vector<u8> &v, u64 c) {
  const u64 sector = u64{1} << v[108];
  return get_le32(&v[88]) * sector + (c - 2) * (sector << v[109]);
}

// Byte offset of the root's lost bitmap entry (type 0x01 where 0x81 was);
// 0 when there is none.
u64 lostEntryAt(const std::vector<u8> &v) {
  const u64 root = clusterAt(v, get_le32(&v[96]));
  for (u64 at = root; at + 32 <= v.size() && at < root + (u64{512} << v[109]); at += 32)
    if (v[at] == 0x01)
      return at;
  return 0;
}

TEST_F(FreeSpaceMap, LiveFilesTellWhatTheMapCannot) {
  const std::string image = scratch_.file("exfat.img");
  std::vector<volume_file> files;
  std::string skip;
  ASSERT_TRUE(make_exfat_without_bitmap(scratch_, image, &files, &skip));
  if (!skip.empty())
    GTEST_SKIP() << skip;
  const std::vector<u8> lost = read_file(image);
  const u64 entry = lostEntryAt(lost);
  ASSERT_NE(entry, 0u);
  const u64 bitmap = clusterAt(lost, get_le32(&lost[entry + 20]));
  const u64 root = clusterAt(lost, get_le32(&lost[96]));

  enum damage { ENTRY_LOST, BITMAP_ZEROED, BITMAP_UNREADABLE, ROOT_UNREADABLE };
  struct map_case {
    const char *name;
    damage how;
    bool told;  // the live files tell every cluster's state
  };
  const map_case cases[] = {
      {"entry lost", ENTRY_LOST, true},
      {"bitmap zeroed", BITMAP_ZEROED, true},
      {"bitmap unreadable", BITMAP_UNREADABLE, true},
      {"root unreadable", ROOT_UNREADABLE, false},
  };
  for (const map_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> volume = lost;
    if (c.how == BITMAP_ZEROED || c.how == BITMAP_UNREADABLE)
      volume[entry] = 0x81;
    if (c.how == BITMAP_ZEROED)
      std::fill(volume.begin() + static_cast<long>(bitmap), volume.begin() + static_cast<long>(bitmap + 512), 0);
    const std::string damaged = scratch_.file(std::string(c.name) + ".img");
    ASSERT_TRUE(write_file(damaged, volume));
    disk_ptr disk(fault_disk_wrap(mem_disk_load(damaged)));
    ASSERT_NE(disk, nullptr);
    if (c.how == BITMAP_UNREADABLE)
      disk_double_faults(disk.get()).fail_reads(bitmap, 512);
    if (c.how == ROOT_UNREADABLE)
      disk_double_faults(disk.get()).fail_reads(root, 512);
    // A part of the map unread leaves its unknown clusters to be carved on
    // the grid; the whole partition is not carved on its sectors.
    bool map_missing = false;
    bool part_unknown = false;
    carve_hooks hooks = {};
    hooks.free_space_map_missing = &map_missing;
    hooks.free_space_part_unknown = &part_unknown;
    results_.clear();
    ASSERT_EQ(deep_scan(disk.get(), UP_EXFAT, hooks), 0) << log_;
    EXPECT_FALSE(map_missing);
    EXPECT_EQ(part_unknown, !c.told);
    // The volume's cluster size is known from its boot sector either way.
    EXPECT_NE(log_.find("Pass 1 (blocksize=4096) STATUS_EXT2_OFF\n"), std::string::npos) << log_;

    std::vector<std::vector<u8>> saved;
    for (unformat_file *node : results())
      saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    for (size_t i = 0; i < files.size(); i++) {
      const bool found = std::find(saved.begin(), saved.end(), files[i].data) != saved.end();
      if (lost_bitmap_file_deleted(i) || !c.told) {
        EXPECT_TRUE(found) << files[i].path << " was not found byte-exact";
      } else {
        EXPECT_FALSE(found) << files[i].path << " exists, yet was carved";
      }
    }
  }
}

TEST_F(FreeSpaceMap, UnreadableFirstFatIsReadFromTheSecond) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is missing";
  const std::vector<volume_file> files = card_files(scratch_);
  ASSERT_FALSE(files.empty());
  const std::string image = scratch_.file("fat16.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 4", 64 * 1024, card_folders(files), files));
  // Every other file deleted.
  std::string deletions = "export MTOOLS_SKIP_CHECK=1";
  for (size_t i = 1; i < files.size(); i += 2)
    deletions += " && mdel -i " + shell_quote(image) + " " + shell_quote("::/" + files[i].path);
  ASSERT_TRUE(run_quiet(deletions));
  const std::vector<u8> boot = read_file(image);
  ASSERT_GE(boot.size(), 512u);
  const u64 first_fat = get_le16(&boot[14]) * 512ULL;
  const u64 fat_bytes = get_le16(&boot[22]) * 512ULL;
  ASSERT_GE(fat_bytes, 16384u);

  struct fat_case {
    const char *name;
    bool second_too;
  };
  std::vector<std::vector<u8>> healthy;
  for (const fat_case &c : {fat_case{"readable", false}, fat_case{"first FAT 16 KiB unreadable", false},
                            fat_case{"both FATs 16 KiB unreadable", true}}) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(fault_disk_wrap(mem_disk_load(image)));
    ASSERT_NE(disk, nullptr);
    const bool faulty = !healthy.empty();
    if (faulty)
      disk_double_faults(disk.get()).fail_reads(first_fat, 16384);
    if (c.second_too)
      disk_double_faults(disk.get()).fail_reads(first_fat + fat_bytes, 16384);
    // A part of the map unread leaves its unknown clusters to be carved on
    // the grid; the whole partition is not carved on its sectors.
    bool map_missing = false;
    bool part_unknown = false;
    carve_hooks hooks = {};
    hooks.free_space_map_missing = &map_missing;
    hooks.free_space_part_unknown = &part_unknown;
    results_.clear();
    ASSERT_EQ(deep_scan(disk.get(), UP_FAT16, hooks), 0) << log_;
    EXPECT_FALSE(map_missing);
    EXPECT_EQ(part_unknown, c.second_too);
    std::vector<std::vector<u8>> saved;
    for (unformat_file *node : results())
      saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    std::sort(saved.begin(), saved.end());
    if (!faulty) {
      healthy = saved;
      ASSERT_FALSE(healthy.empty());
    } else if (!c.second_too) {
      EXPECT_TRUE(saved == healthy) << saved.size() << " found, " << healthy.size() << " on the readable volume";
    }
    int existing = 0;
    for (size_t i = 0; i < files.size(); i += 2)
      existing += std::binary_search(saved.begin(), saved.end(), files[i].data) ? 1 : 0;
    EXPECT_EQ(existing, 0) << "existing files were carved";
  }
}

}  // namespace
