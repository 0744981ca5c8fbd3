// An exFAT card whose removed folder tree's clusters a new file took
// (make_exfat_card, clusters of 128 KiB: the new file's random bytes fill
// every cluster the tree left), through the data-recovery wizard: the
// card's row on the partition page, the deleted-files scan on its worker,
// every listed file ticked and recovered. The two files deleted after the
// new file was written are listed, by their names, and written with their
// own bytes; nothing else is listed, written or counted.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

TEST(ExfatTakenFolder, OnlyTheFilesStillThereAreListedAndWritten) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  exfat_card card;
  std::string skip;
  const bool made = make_exfat_card(dir, image, "128K", pattern_bytes(28, 4 * 1024 * 1024), &card, &skip);
  if (!skip.empty())
    GTEST_SKIP() << skip;
  ASSERT_TRUE(made);
  std::map<std::string, std::vector<u8>> deleted;
  for (const volume_file &f : card.deleted)
    deleted["/" + f.path] = f.data;

  gRecoveryMode = recovery_mode::deleted_files;
  DriveMapScope map({image});
  BoxAnswerer boxes;
  auto page = std::make_unique<VeskSelectPartitionPage>();
  page->enterPage();
  const VeskPartitionRow *row = partitionRowAt(0);
  ASSERT_NE(row, nullptr) << "the card has no row";
  const ScannedRow scanned = scanRowAndRecoverAll(page.get(), row->partitionIndex, dir.file("work"), dir.file("out"));

  const std::set<std::string> expected = {"/Keep/deleted after.bin", "/Keep/Ça, été à côté.txt"};
  EXPECT_EQ(std::set<std::string>(scanned.fat.begin(), scanned.fat.end()), expected);
  EXPECT_EQ(scanned.outcome.found, expected.size());
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(expected.size()));
  EXPECT_EQ(scanned.written.size(), expected.size());
  for (const auto &w : scanned.written) {
    EXPECT_TRUE(deleted.count(w.first) && deleted.at(w.first) == w.second)
        << w.first << " was written with bytes not its own";
  }
}

}  // namespace
