// A volume whose free-space map cannot be found (an exFAT volume whose
// allocation bitmap's entry was lost): the deep scan cannot tell its free
// clusters from its used ones, nor take its first file starts for its grid,
// so it carves the whole partition on its sectors, finds every file there
// byte-exact, and says that it did so.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "lost_bitmap.h"

using driver_test::DriverTest;

namespace {

class FreeSpaceMap : public DriverTest {};

TEST_F(FreeSpaceMap, MissingMapCarvesTheWholePartitionOnItsSectors) {
  const std::string image = scratch_.file("exfat.img");
  std::vector<volume_file> files;
  std::string skip;
  ASSERT_TRUE(make_exfat_without_bitmap(scratch_, image, &files, &skip));
  if (!skip.empty())
    GTEST_SKIP() << skip;

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  bool map_missing = false;
  carve_hooks hooks = {};
  hooks.free_space_map_missing = &map_missing;
  ASSERT_EQ(deep_scan(disk.get(), UP_EXFAT, hooks), 0) << log_;
  EXPECT_TRUE(map_missing);
  EXPECT_NE(log_.find("Pass 1 (blocksize=512) STATUS_EXT2_OFF\n"), std::string::npos) << log_;

  std::vector<std::vector<u8>> saved;
  for (unformat_file *node : results())
    saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
  for (const volume_file &f : files)
    EXPECT_NE(std::find(saved.begin(), saved.end(), f.data), saved.end()) << f.path;
}

}  // namespace
