// The deep scan of an exFAT volume whose allocation bitmap's entry was lost,
// as the user runs it: the partition page offers the exFAT volume, the scan
// on the scanning thread carves the whole partition, the recovery writes
// every file back byte for byte, and the scanning and results pages say
// that the whole partition was carved because its record of free space
// could not be read.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "lost_bitmap.h"
#include "wizard_test_support.h"

namespace {

TEST(FreeSpaceMap, DeepScanOfAVolumeWithoutItsMapSaysSo) {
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
  EXPECT_TRUE(scanned.outcome.whole_partition_carved);
  EXPECT_EQ(scanned.outcome.status, scan_status::found);
  const QString status = scanStatusText(scanned.outcome, recovery_mode::deep_scan);
  EXPECT_TRUE(status.endsWith(QString::fromUtf8(
      "\n无法读取该分区记录空闲空间的表，已按扇区扫描整个分区，找到的文件中可能包括现有的文件。")))
      << status.toStdString();
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(scanned.written.size()));
  for (const volume_file &file : files)
    EXPECT_TRUE(wroteBytes(scanned, file.data)) << file.path << " was not recovered byte for byte";
}

}  // namespace
