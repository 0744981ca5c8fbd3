// The formatted scan of a card that another tool formatted over, as the
// wizard runs it: the scan lists every old file under its path, says which
// layout it read them with, and the recovery through the same job writes
// each one byte-exact; the same format again says nothing of a layout.
#include <sys/stat.h>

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

}  // namespace
