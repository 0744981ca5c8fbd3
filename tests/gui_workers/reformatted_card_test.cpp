// The formatted scan of a card that another tool formatted over, as the
// wizard runs it: the scan lists every old file under its path, says which
// layout it read them with, and the recovery through the same job writes
// each one byte-exact; the same format again says nothing of a layout.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "reformatted_card.h"
#include "workers_support.h"

namespace {

using ReformattedCard = WorkerTest;

TEST_F(ReformattedCard, FormattedScanSaysWhichLayoutItRebuiltWith) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  const std::vector<volume_file> files = card_files(scratch_);
  ASSERT_EQ(files.size(), 41u);
  int target_number = 0;
  for (const card_recipe *recipe : {&kSameLayout, &kMovedOneSector}) {
    SCOPED_TRACE(recipe->name);
    const std::string image = scratch_.file(std::string(recipe->name) + ".img");
    fat_image_layout first;
    ASSERT_TRUE(make_reformatted_card(scratch_, image, *recipe, files, {}, &first));
    chooseDisk(faultyDisk(image, {}), UP_FAT16, "FAT16", recovery_mode::formatted_partition);
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
    const std::vector<std::string> rows = fatResults();
    EXPECT_EQ(outcome.found, rows.size());
    if (recipe->moves_layout) {
      EXPECT_EQ(outcome.folder_layout_data_start, first.data_start);
      EXPECT_EQ(outcome.folder_layout_cluster_bytes, first.cluster_bytes);
      std::set<std::string> expected;
      for (const volume_file &f : files)
        expected.insert("/" + f.path);
      EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), expected);
    } else {
      EXPECT_EQ(outcome.folder_layout_data_start, 0u);
      EXPECT_EQ(outcome.folder_layout_cluster_bytes, 0u);
      EXPECT_FALSE(rows.empty());
    }
    selectAll();
    const std::string target = scratch_.file("out" + std::to_string(target_number++));
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(recoverInto(target), static_cast<int>(rows.size())) << "every row written whole";
    // Each written file is the original whose path ends its own: the whole
    // path, or below its top folder when the new root took the old one's
    // place.
    size_t matched = 0;
    for (const auto &written : filesBelow(target)) {
      for (const volume_file &f : files) {
        const size_t below = f.path.find('/');
        if (!recipe->moves_layout && below == std::string::npos)
          continue;
        const std::string tail = recipe->moves_layout ? "/" + f.path : f.path.substr(below);
        if (written.first.size() >= tail.size() &&
            written.first.compare(written.first.size() - tail.size(), tail.size(), tail) == 0) {
          EXPECT_TRUE(written.second == f.data) << written.first;
          matched++;
        }
      }
    }
    EXPECT_EQ(matched, rows.size());
  }
}

// A card used twice and formatted after each use, as the wizard scans it:
// both generations are listed, the note names the old layout for the old
// folders only, and the recovery writes every file byte-exact.
TEST_F(ReformattedCard, CardUsedTwiceNamesTheOldLayoutForTheOldFoldersOnly) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  // Five pictures: three of the first shoot, two of the second.
  std::vector<volume_file> old_files = card_new_files(scratch_, 5);
  ASSERT_EQ(old_files.size(), 5u);
  std::vector<volume_file> new_files(old_files.begin() + 3, old_files.end());
  old_files.resize(3);
  for (volume_file &f : old_files)
    f.path = "DCIM/100OLD/" + f.path;
  for (volume_file &f : new_files)
    f.path = "DCIM/101NEW/" + f.path;
  const std::string image = scratch_.file("used-twice.img");
  fat_image_layout first;
  ASSERT_TRUE(make_card_used_twice(scratch_, image, old_files, new_files, &first, nullptr));
  chooseDisk(faultyDisk(image, {}), UP_FAT32, "FAT32", recovery_mode::formatted_partition);
  const scan_outcome outcome = scanToEnd();
  EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
  EXPECT_EQ(outcome.folder_layout_data_start, first.data_start);
  EXPECT_EQ(outcome.folder_layout_cluster_bytes, first.cluster_bytes);
  EXPECT_TRUE(outcome.folder_layout_partial);
  EXPECT_FALSE(outcome.folders_before_partition);
  // The new DCIM lies first on the card, the old one after the filler.
  std::map<std::string, const volume_file *> expected;
  for (const volume_file &f : new_files)
    expected["/ROOT_DIR1/" + f.path.substr(strlen("DCIM/"))] = &f;
  for (const volume_file &f : old_files)
    expected["/ROOT_DIR2/" + f.path.substr(strlen("DCIM/"))] = &f;
  const std::vector<std::string> rows = fatResults();
  std::set<std::string> wanted;
  for (const auto &e : expected)
    wanted.insert(e.first);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), wanted);
  EXPECT_EQ(outcome.found, rows.size());
  selectAll();
  const std::string target = scratch_.file("out");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  EXPECT_EQ(recoverInto(target), static_cast<int>(expected.size()));
  const auto written = filesBelow(target);
  for (const auto &[path, file] : expected) {
    size_t matched = 0;
    for (const auto &w : written)
      if (w.first.size() >= path.size() && w.first.compare(w.first.size() - path.size(), path.size(), path) == 0) {
        EXPECT_TRUE(w.second == file->data) << path;
        matched++;
      }
    EXPECT_EQ(matched, 1u) << path;
  }
}

}  // namespace
