// Cards formatted by one tool, filled with real photos and documents, and
// formatted again by another: the deep scan (the free space of the new
// format, every kind) finds every file that lies whole on the card and saves
// it byte for byte, whether the old files sit on the new cluster grid, one
// sector or part of a cluster off it, on a grid of another cluster size
// (FAT16 and FAT32), or beside files of the new format on its own grid, also
// where those new files fill the head of the free space and the old ones
// come only after them.
#include <gtest/gtest.h>

#include <map>
#include <set>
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
  const std::vector<volume_file> old_files = card_files(scratch_);
  ASSERT_EQ(old_files.size(), 41u);
  const std::vector<volume_file> new_files = card_new_files(scratch_, c.new_files, c.new_file_size);
  ASSERT_EQ(new_files.size(), static_cast<size_t>(c.new_files));
  const std::string image = scratch_.file("card.img");
  std::string skip;
  ASSERT_TRUE(make_reformatted_card(scratch_, image, c, old_files, new_files, nullptr, &skip)) << c.name;
  if (!skip.empty())
    GTEST_SKIP() << skip;

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> card = mem_disk_contents(disk.get());
  // The files that lie whole on the card, by where they lie.
  std::map<u64, const volume_file *> whole;
  std::vector<volume_file> all = old_files;
  all.insert(all.end(), new_files.begin(), new_files.end());
  size_t old_whole = 0;
  for (size_t i = 0; i < all.size(); i++) {
    const std::vector<u64> places = places_of(card, all[i].data);
    if (places.empty())
      continue;
    old_whole += i < old_files.size() ? 1 : 0;
    whole[places[0]] = &all[i];
  }
  // A format writes only its own areas: every old file survives it, unless
  // the new files took its place.
  if (c.new_files == 0) {
    EXPECT_EQ(old_whole, old_files.size());
  } else {
    EXPECT_GE(old_whole, old_files.size() - 8);
  }

  ASSERT_EQ(deep_scan(disk.get(), fat_image_layout_of(image).kind), 0);

  std::vector<std::vector<u8>> saved;
  for (unformat_file *node : results()) {
    saved.push_back(driver_test::save_result(disk.get(), node, scratch_.file("out")));
    // A result that starts where a whole file lies is that file.
    const auto at = whole.find(unformat_file_run(node, 0).start);
    if (at != whole.end()) {
      EXPECT_EQ(saved.back().size(), at->second->data.size()) << at->second->path;
      EXPECT_TRUE(saved.back() == at->second->data) << unformat_file_name(node) << " differs from " << at->second->path;
    }
  }
  std::set<std::string> missed;
  for (const auto &[place, file] : whole)
    if (std::find(saved.begin(), saved.end(), file->data) == saved.end())
      missed.insert(file->path + " at sector " + std::to_string(place / 512));
  EXPECT_TRUE(missed.empty()) << "whole files not saved, of " << whole.size() << "; " << results().size()
                              << " results: " << ::testing::PrintToString(missed);
}

INSTANTIATE_TEST_SUITE_P(Cards, ReformattedCard, ::testing::ValuesIn(kCardRecipes),
                         [](const ::testing::TestParamInfo<card_recipe> &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(ReusedCards, ReformattedCard, ::testing::ValuesIn(kReusedCardRecipes),
                         [](const ::testing::TestParamInfo<card_recipe> &info) { return std::string(info.param.name); });

}  // namespace
