// The card of a user who formatted it again with another tool: 64 KiB
// clusters from sector 1,409 made by mtools, 41 photos and documents on
// them, then mkfs.fat with its clusters from sector 512. The partition page
// offers the new FAT16 volume, the deep scan of the scanning thread finds
// the old files one sector off its clusters, and the recovery writes every
// one of them back byte for byte.
#include <QDirIterator>
#include <QTableWidget>

#include <algorithm>

#include <gtest/gtest.h>

#include "carver/deferred.h"
#include "carver_driver/driver_helpers.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "reformatted_card.h"
#include "workers/vesk_threads.h"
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

  DriveMapScope map({image});
  gRecoveryMode = recovery_mode::deep_scan;
  VeskSelectPartitionPage page;
  auto *table = page.findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 1);
  ASSERT_EQ(gPartitionRows.size(), 1);
  EXPECT_EQ(gPartitionRows[0].part->upart_type, static_cast<u32>(UP_FAT16));
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[0].part);

  // The carver keeps its session file in the working folder.
  driver_test::WorkDir working(scratch.path());
  ASSERT_TRUE(working.ok());
  VeskScanningThread scan(chosenJob());
  scan.start();
  ASSERT_TRUE(scan.wait());
  std::unique_ptr<recovery_job> job = scan.takeJob();
  ASSERT_NE(job->carved, nullptr);
  EXPECT_GE(unformat_list_count(job->carved), 41);
  for (unformat_file *node = job->carved->next; node != nullptr; node = node->next)
    unformat_file_select(node, true);
  VeskRecoveryThread recovery(job.get());
  recovery.targetPath = QString::fromStdString(scratch.file("out"));
  recovery.start();
  ASSERT_TRUE(recovery.wait());

  std::vector<std::vector<u8>> recovered;
  QDirIterator it(QString::fromStdString(scratch.file("out")), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    recovered.push_back(read_file(it.next().toStdString()));
  EXPECT_EQ(recovery.tally.written, static_cast<int>(recovered.size()));
  for (const volume_file &file : files)
    EXPECT_NE(std::find(recovered.begin(), recovered.end(), file.data), recovered.end())
        << file.path << " was not recovered byte for byte";
  gRecoveryMode = recovery_mode::deleted_files;
}

}  // namespace
