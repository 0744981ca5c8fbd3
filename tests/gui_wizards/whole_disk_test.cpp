// A disk with no partition table and no file system: the partition page
// offers it whole, the deep scan carves the real files laid out on it and
// the recovery writes them back bit-exact; the other modes tell the user
// that they need a file system.
#include <QTableWidget>

#include <gtest/gtest.h>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "wizard_test_support.h"

namespace {

const char kWholeDiskKind[] = "未识别到文件系统";
const char kNeedsFileSystem[] =
    "此磁盘上没有识别到分区或文件系统。恢复删除的文件和格式化的分区都需要文件系统，此磁盘只能用深度扫描恢复文件。";

TEST(WholeDisk, RawImageIsOfferedWholeAndDeepScanned) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick is needed to make the pictures";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // Real pictures laid out on 4 KiB boundaries of a 4 MiB image that has
  // no table and no file system.
  const std::string image = scratch.file("raw.img");
  ASSERT_TRUE(run_quiet("truncate -s 4M '" + image + "'"));
  std::vector<std::vector<unsigned char>> pictures;
  const char *makes[] = {"-seed 3 -size 320x240 plasma:fractal -quality 85 a.jpg",
                         "-seed 4 -size 200x150 plasma:fractal a.png",
                         "-seed 5 -size 160x120 plasma:fractal -quality 70 b.jpg"};
  const char *names[] = {"a.jpg", "a.png", "b.jpg"};
  u64 at = 8192;
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(run_quiet("cd '" + scratch.path() + "' && convert " + makes[i]));
    pictures.push_back(read_file(scratch.file(names[i])));
    ASSERT_FALSE(pictures.back().empty());
    ASSERT_TRUE(run_quiet("dd if='" + scratch.file(names[i]) + "' of='" + image + "' bs=4096 seek=" +
                          std::to_string(at / 4096) + " conv=notrunc status=none"));
    at = (at + pictures.back().size() + 4095) / 4096 * 4096;
  }

  DeepScanPartitionPage deep(image);
  QTableWidget *table = deep.table;
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 1);
  ASSERT_EQ(gPartitionRows.size(), 1);
  const VeskPartitionRow &row = gPartitionRows[0];
  EXPECT_TRUE(row.wholeDisk);
  EXPECT_EQ(row.part->part_offset, 0u);
  EXPECT_EQ(row.part->part_size, 4u << 20);
  EXPECT_EQ(table->item(0, 1)->text(), QString::fromUtf8(kWholeDiskKind));
  EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("4MB"));
  EXPECT_EQ(gSelectedPartition.part, row.part);
  EXPECT_EQ(gSelectedDisk, gDiskRows[0].disk);

  // The other modes cannot use it and say why; Next stays on the page.
  for (recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::formatted_partition}) {
    SCOPED_TRACE(static_cast<int>(mode));
    gRecoveryMode = mode;
    BoxAnswerer answerer;
    deep.page.next();
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_EQ(answerer.texts[0], QString::fromUtf8(kNeedsFileSystem));
  }

  // The deep scan carves the whole disk; the recovery writes the pictures.
  gRecoveryMode = recovery_mode::deep_scan;
  // The carver keeps its session file in the working folder.
  const ScannedRow scanned = scanRowAndRecoverAll(&deep.page, 0, scratch.path(), scratch.file("out"));
  EXPECT_EQ(scanned.writtenCount, static_cast<int>(scanned.written.size()));
  for (size_t i = 0; i < pictures.size(); i++)
    EXPECT_TRUE(wroteBytes(scanned, pictures[i])) << names[i];
}

// A disk whose partitions are named gets no whole-disk row; a blank disk
// beside it does, after them.
TEST(WholeDisk, OnlyDisksWithoutRowsGetOne) {
  if (!testDisks().ok)
    GTEST_SKIP() << "needs sfdisk, mkfs.fat, mke2fs and mkntfs to make test disks";
  DriveMapScope map({testDisks().blank, testDisks().disk});
  collectDisksAndPartitions();
  ASSERT_EQ(gPartitionRows.size(), 3);
  addWholeDiskRows();
  ASSERT_EQ(gPartitionRows.size(), 4);
  const VeskPartitionRow &row = gPartitionRows[3];
  EXPECT_TRUE(row.wholeDisk);
  EXPECT_EQ(row.diskIndex, 0);
  EXPECT_EQ(row.partitionIndex, 3);
  EXPECT_EQ(row.part->part_size, 1u << 20);
  EXPECT_EQ(row.infoText, QString::fromUtf8(kWholeDiskKind));
  for (int i = 0; i < 3; i++)
    EXPECT_FALSE(gPartitionRows[i].wholeDisk) << i;
  // A second call adds nothing.
  addWholeDiskRows();
  EXPECT_EQ(gPartitionRows.size(), 4);
  releaseDisksAndPartitions();
}

}  // namespace
