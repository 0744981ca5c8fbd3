// A disk partitioned again over an older partition, as its user meets it:
// the data-recovery wizard lists the new FAT32 at sector 2048, and its
// formatted scan meets old folders numbered in the clusters of the old
// FAT32 at sector 63, whose data area begins before the new partition. It
// lists no row of them (read through the new layout they gave rows of
// garbled names and sizes), and the scanning and results pages say that
// they belong to an older partition and point to 分区恢复, whose search
// then lists that FAT32 at sector 63.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "partition_test_support.h"
#include "reformatted_card.h"
#include "support_qt/wizard_run.h"

using namespace disk_images;

namespace {

const char kOlderPartition[] =
    "找到的格式化之前的文件夹属于一个在本分区之前开始的旧分区（磁盘可能被重新分区过），无法在本分区中读取。"
    "建议使用“分区恢复”找回旧分区后再试一次。";

TEST(RepartitionedDisk, FormattedScanPointsToThePartitionSearch) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the disk";
  if (!have_tool("sfdisk"))
    GTEST_SKIP() << "sfdisk is needed to make the disk";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::vector<volume_file> files = card_files(scratch);
  ASSERT_EQ(files.size(), 41u);
  const std::string image = scratch.file("disk.img");
  ASSERT_TRUE(make_repartitioned_disk(scratch, image, files));

  gRecoveryMode = recovery_mode::formatted_partition;
  {
    drive_list drives(image);
    BoxAnswerer boxes;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    const VeskPartitionRow *row = partitionRowAt(kNewPartitionStart * 512);
    ASSERT_NE(row, nullptr) << "no row for the new partition";
    EXPECT_EQ(partitionModeText(*row).toStdString(), "FAT32");
    const ScannedRow scanned =
        scanRowAndRecoverAll(page.get(), row->partitionIndex, scratch.path(), scratch.file("out"));
    EXPECT_EQ(scanned.fat, std::vector<std::string>());
    EXPECT_EQ(scanned.outcome.status, scan_status::nothing_found) << scanned.outcome.reason;
    // The scanning page's last lines, and the results page's text.
    EXPECT_EQ(scanStatusText(scanned.outcome, recovery_mode::formatted_partition).toStdString(),
              std::string("扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。\n") + kOlderPartition);
    EXPECT_EQ(scanned.emptyText,
              std::string("没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。\n") + kOlderPartition);
  }
  gRecoveryMode = recovery_mode::deleted_files;

  bool old_found = false;
  for (const SearchedRow &row : searchedRows(image))
    old_found = old_found || (row.start == kOldPartitionStart * 512 && row.cell == QString::fromUtf8("FAT32"));
  EXPECT_TRUE(old_found) << "the partition search does not list the FAT32 at sector " << kOldPartitionStart;

  drive_list none(scratch.file("none.img"));
  collectDisksAndPartitions();
}

}  // namespace
