// The card of a user who formatted it again with another tool: 64 KiB
// clusters from sector 1,409 made by mtools, 41 photos and documents on
// them, then mkfs.fat with its clusters from sector 512. The partition page
// offers the new FAT16 volume, the deep scan of the scanning thread finds
// the old files one sector off its clusters, and the recovery writes every
// one of them back byte for byte.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "carver/deferred.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "reformatted_card.h"
#include "wizard_test_support.h"

namespace {

TEST(ReformattedCard, DeepScanRecoversTheFilesOffTheNewClusters) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::vector<volume_file> files = card_files(scratch);
  ASSERT_EQ(files.size(), 41u);
  const std::string image = scratch.file("card.img");
  ASSERT_TRUE(make_reformatted_card(scratch, image, kMovedOneSector, files, {}, nullptr));
  const std::vector<u8> card = read_file(image);
  for (const volume_file &file : files)
    ASSERT_FALSE(places_of(card, file.data).empty()) << file.path << " does not lie whole on the card";

  DeepScanPartitionPage deep(image);
  ASSERT_NE(deep.table, nullptr);
  ASSERT_EQ(deep.table->rowCount(), 1);
  ASSERT_EQ(gPartitionRows.size(), 1);
  EXPECT_EQ(gPartitionRows[0].part->upart_type, static_cast<u32>(UP_FAT16));
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[0].part);

  // The carver keeps its session file in the working folder.
  const ScannedRow scanned = scanRowAndRecoverAll(&deep.page, 0, scratch.path(), scratch.file("out"));
  EXPECT_GE(scanned.carved.size(), 41u);
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(scanned.written.size()));
  for (const volume_file &file : files)
    EXPECT_TRUE(wroteBytes(scanned, file.data)) << file.path << " was not recovered byte for byte";
}

}  // namespace
