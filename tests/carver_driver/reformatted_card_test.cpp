// Cards formatted by one tool, filled with real photos and documents, and
// formatted again by another: the deep scan (the free space of the new
// format, every kind) finds every file that lies whole on the card and saves
// it byte for byte, whether the old files sit on the new cluster grid, one
// sector or part of a cluster off it, on a grid of another cluster size, or
// beside files of the new format on its own grid.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "reformatted_card.h"

using driver_test::DriverTest;

namespace {

class ReformattedCard : public DriverTest, public ::testing::WithParamInterface<card_recipe> {};

TEST_P(ReformattedCard, DeepScanSavesEveryWholeFileByteExact) {
  const card_recipe c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  const std::vector<std::string> old_files = card_files(scratch_);
  ASSERT_EQ(old_files.size(), 41u);
  const std::vector<std::string> new_files = card_new_files(scratch_, c.new_files);
  ASSERT_EQ(new_files.size(), static_cast<size_t>(c.new_files));
  const std::string image = scratch_.file("card.img");
  ASSERT_TRUE(make_reformatted_card(image, c, old_files, new_files)) << c.name;

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> card = mem_disk_contents(disk.get());
  // The files that lie whole on the card, by where they lie.
  std::map<u64, std::vector<u8>> whole;
  std::vector<std::string> all = old_files;
  all.insert(all.end(), new_files.begin(), new_files.end());
  size_t old_whole = 0;
  for (size_t i = 0; i < all.size(); i++) {
    std::vector<u8> bytes = read_file(all[i]);
    ASSERT_FALSE(bytes.empty()) << all[i];
    const std::vector<u64> places = places_of(card, bytes);
    if (places.empty())
      continue;
    old_whole += i < old_files.size() ? 1 : 0;
    whole[places[0]] = std::move(bytes);
  }
  // A format writes only its own areas: every old file survives it, unless
  // the new files took its place.
  if (c.new_files == 0) {
    EXPECT_EQ(old_whole, old_files.size());
  } else {
    EXPECT_GE(old_whole, old_files.size() - 8);
  }

  partition_rec part = {};
  part.part_offset = 0;
  part.part_size = disk->disk_size;
  part.upart_type = UP_FAT16;
  kind_set kinds = kind_set_make(true);
  carve_hooks hooks = {};
  hooks.kinds = kinds.data();
  ASSERT_EQ(run(disk.get(), part, 1, 1, "", &hooks), 0);

  std::vector<std::vector<u8>> saved;
  for (unformat_file *node : results()) {
    saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    // A result that starts where a whole file lies is that file.
    const auto at = whole.find(unformat_file_run(node, 0).start);
    if (at != whole.end()) {
      EXPECT_EQ(saved.back().size(), at->second.size()) << unformat_file_name(node);
      EXPECT_TRUE(saved.back() == at->second) << unformat_file_name(node) << " differs from the file";
    }
  }
  size_t found = 0;
  for (const auto &[place, bytes] : whole) {
    const bool saved_whole = std::find(saved.begin(), saved.end(), bytes) != saved.end();
    found += saved_whole ? 1 : 0;
    EXPECT_TRUE(saved_whole) << "the file at sector " << place / 512 << " (" << bytes.size() << " bytes) was not saved";
  }
  EXPECT_EQ(found, whole.size()) << results().size() << " results";
}

INSTANTIATE_TEST_SUITE_P(Cards, ReformattedCard,
                         ::testing::Values(kSameLayout, kMovedOneSector, kMovedPartOfCluster, kClusterSizeChanged,
                                           kNewFilesOnNewGrid),
                         [](const ::testing::TestParamInfo<card_recipe> &info) { return std::string(info.param.name); });

}  // namespace
