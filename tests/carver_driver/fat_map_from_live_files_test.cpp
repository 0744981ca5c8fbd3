// The deep scan of a FAT16 written by mtools whose FAT has the same sector
// unreadable in both copies: the live files tell which of that sector's
// clusters are taken, as fsck.fat rebuilds a table. Where every live chain
// can be followed, the scan finds what it finds on the readable volume and
// has nothing to warn of; where a live chain crosses the unreadable sector,
// what the walk cannot follow is carved as unknown, the scan says so, and
// still no existing file is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "engine/common/byte_order.h"
#include "volume_images.h"

using driver_test::DriverTest;

namespace {

class FatMapFromLiveFiles : public DriverTest {};

const u64 kCluster = 2048;  // mkfs.fat -s 4
const u64 kClustersPerFatSector = 256;

// A picture made by ImageMagick, as `name` below the root.
volume_file picture(const ScratchDir &dir, const std::string &name, int w, int h, int seed) {
  const std::string path = driver_test::make_jpeg(dir.path(), name, w, h, seed);
  return {name, path.empty() ? std::vector<u8>{} : read_file(path)};
}

u64 clusters_of(const volume_file &f) { return (f.data.size() + kCluster - 1) / kCluster; }

TEST_F(FatMapFromLiveFiles, LiveChainsTellTheClustersNoFatCopyHolds) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdel") || !have_tool("fsck.fat") ||
      !have_tool("fls") || !driver_test::have_image_tools())
    GTEST_SKIP() << "dosfstools, mtools, sleuthkit or ImageMagick missing";
  // Clusters 2 to 255 (FAT sector 0): a live file of zeros. Clusters of FAT
  // sector 1: small live pictures of one cluster each, between deleted
  // pictures of several, then deleted zeros up to cluster 511. Clusters of
  // FAT sector 2: live pictures of several clusters between deleted ones.
  std::vector<volume_file> files = {{"head.bin", std::vector<u8>(254 * kCluster, 0)}};
  std::vector<std::string> deleted;
  u64 next = 256;
  for (int i = 0; i < 12; i++) {
    files.push_back(picture(scratch_, "s" + std::to_string(i) + ".jpg", 40 + 4 * i, 32, 10 + i));
    next += clusters_of(files.back());
    if (i % 2 == 0) {
      files.push_back(picture(scratch_, "d" + std::to_string(i) + ".jpg", 120 + 16 * i, 90, 40 + i));
      deleted.push_back(files.back().path);
      next += clusters_of(files.back());
    }
  }
  ASSERT_LT(next, 511u);
  files.push_back({"pad.bin", std::vector<u8>((512 - next) * kCluster, 0)});
  deleted.push_back("pad.bin");
  for (int i = 0; i < 4; i++) {
    files.push_back(picture(scratch_, "b" + std::to_string(i) + ".jpg", 320, 240, 70 + i));
    if (i < 3) {
      files.push_back(picture(scratch_, "e" + std::to_string(i) + ".jpg", 200, 160, 90 + i));
      deleted.push_back(files.back().path);
    }
  }
  for (const volume_file &f : files)
    ASSERT_FALSE(f.data.empty()) << f.path;
  for (const volume_file &f : files) {
    if (f.path[0] == 's') {
      ASSERT_EQ(clusters_of(f), 1u) << f.path;
    }
  }

  const std::string image = scratch_.file("fat16.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 4", 16 * 1024, {}, files));
  std::string deletions = "export MTOOLS_SKIP_CHECK=1";
  for (const std::string &name : deleted)
    deletions += " && mdel -i " + shell_quote(image) + " ::/" + name;
  ASSERT_TRUE(run_quiet(deletions));
  ASSERT_TRUE(run_quiet("fsck.fat -n " + shell_quote(image)));
  // The second reader lists as deleted exactly the files deleted (short
  // names, their first letter gone).
  std::string fls = pipe_output("fls -r -d -p " + shell_quote(image) + " 2>/dev/null");
  std::transform(fls.begin(), fls.end(), fls.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(static_cast<size_t>(std::count(fls.begin(), fls.end(), '\n')), deleted.size()) << fls;
  for (const std::string &name : deleted)
    EXPECT_NE(fls.find("\t_" + name.substr(1) + "\n"), std::string::npos) << name << " is not deleted:\n" << fls;

  const std::vector<u8> volume = read_file(image);
  ASSERT_GE(volume.size(), 512u);
  ASSERT_EQ(get_le16(&volume[11]) * volume[13], kCluster);
  const u64 first_fat = get_le16(&volume[14]) * 512ULL;
  const u64 fat_bytes = get_le16(&volume[22]) * 512ULL;
  const u64 data = first_fat + 2 * fat_bytes + get_le16(&volume[17]) * 32ULL;
  // Each picture lies where the layout above puts it.
  const auto fat_sector_of = [&](const volume_file &f) {
    const auto at = std::search(volume.begin(), volume.end(), f.data.begin(), f.data.end());
    const u64 offset = static_cast<u64>(at - volume.begin());
    return at == volume.end() || offset < data ? ~0ULL : ((offset - data) / kCluster + 2) / kClustersPerFatSector;
  };
  for (const volume_file &f : files) {
    if (f.path.find(".jpg") != std::string::npos) {
      ASSERT_EQ(fat_sector_of(f), f.path[0] == 's' || f.path[0] == 'd' ? 1u : 2u) << f.path;
    }
  }

  const auto is_deleted = [&](const volume_file &f) {
    return std::find(deleted.begin(), deleted.end(), f.path) != deleted.end();
  };
  struct map_case {
    const char *name;
    u64 fat_sector;  // unreadable in both copies; ~0: none
    bool told;       // the live files tell every cluster's state
  };
  std::vector<std::vector<u8>> healthy;
  for (const map_case &c : {map_case{"readable", ~0ULL, true},
                            map_case{"single-cluster live files in the unreadable sector", 1, true},
                            map_case{"live chains crossing the unreadable sector", 2, false}}) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(fault_disk_wrap(mem_disk_load(image)));
    ASSERT_NE(disk, nullptr);
    if (c.fat_sector != ~0ULL) {
      disk_double_faults(disk.get()).fail_reads(first_fat + c.fat_sector * 512, 512);
      disk_double_faults(disk.get()).fail_reads(first_fat + fat_bytes + c.fat_sector * 512, 512);
    }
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
    EXPECT_EQ(part_unknown, !c.told);
    std::vector<std::vector<u8>> saved;
    for (unformat_file *node : results())
      saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    std::sort(saved.begin(), saved.end());
    for (const volume_file &f : files) {
      if (f.path.find(".jpg") == std::string::npos)
        continue;
      const bool found = std::binary_search(saved.begin(), saved.end(), f.data);
      if (is_deleted(f)) {
        EXPECT_TRUE(found) << f.path << " was deleted, yet not found byte-exact";
      } else {
        EXPECT_FALSE(found) << f.path << " exists, yet was found";
      }
    }
    if (healthy.empty()) {
      healthy = saved;
      ASSERT_FALSE(healthy.empty());
    } else if (c.told) {
      EXPECT_TRUE(saved == healthy) << saved.size() << " found, " << healthy.size() << " on the readable volume";
    }
  }
}

}  // namespace
