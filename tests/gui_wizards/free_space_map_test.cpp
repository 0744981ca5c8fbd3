// The deep scan of an exFAT volume whose allocation bitmap's entry was lost,
// as the user runs it: the partition page offers the exFAT volume, the scan
// on the scanning thread takes the live files for the map of what is in
// use, as fsck.exfat rebuilds the bitmap, so the recovery writes every
// deleted file back byte for byte and none of the existing ones, and the
// scanning page has nothing to warn of.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "lost_bitmap.h"
#include "wizard_test_support.h"

namespace {

TEST(FreeSpaceMap, DeepScanOfAVolumeWithoutItsMapTakesTheLiveFiles) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch.file("exfat.img");
  std::vector<volume_file> files;
  std::string skip;
  ASSERT_TRUE(make_exfat_without_bitmap(scratch, image, &files, &skip));
  if (!skip.empty())
    GTEST_SKIP() << skip;

  DeepScanPartitionPage deep(image);
  ASSERT_NE(deep.table, nullptr);
  ASSERT_EQ(gPartitionRows.size(), 1);
  EXPECT_EQ(gPartitionRows[0].part->upart_type, static_cast<u32>(UP_EXFAT));

  const ScannedRow scanned = scanRowAndRecoverAll(&deep.page, 0, scratch.path(), scratch.file("out"));
  EXPECT_FALSE(scanned.outcome.whole_partition_carved);
  EXPECT_EQ(scanned.outcome.status, scan_status::found);
  const QString status = scanStatusText(scanned.outcome, recovery_mode::deep_scan);
  EXPECT_FALSE(status.contains(QString::fromUtf8("无法读取该分区记录空闲空间的表"))) << status.toStdString();
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(scanned.written.size()));
  for (size_t i = 0; i < files.size(); i++) {
    if (lost_bitmap_file_deleted(i)) {
      EXPECT_TRUE(wroteBytes(scanned, files[i].data)) << files[i].path << " was not recovered byte for byte";
    } else {
      EXPECT_FALSE(wroteBytes(scanned, files[i].data)) << files[i].path << " exists, yet was carved";
    }
  }
}

}  // namespace
