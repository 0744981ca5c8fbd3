// The partition-recovery wizard over images whose partition table was wiped:
// the disk page and the chosen disk, the disk scan on its worker thread and
// its progress bar, the list of found partitions with their texts and the
// statuses the current table suggests, the validity of edited statuses, and
// writing the table only after confirmation, read back by sfdisk and
// sgdisk; a disk that cannot be written gets a failure notice and keeps its
// bytes. The line under the table follows the disk's own table before a
// write and says what every answer of the write was, as its box does.
#include <sys/stat.h>

#include <memory>

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "engine/common/progress.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "engine/common/partition_list.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "workers/vesk_threads.h"
#include "file_size_limit.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

// The line under a valid found list while the disk holds no table.
const char *const kNoTableOnDisk = "磁盘上读不到分区表，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复";

std::vector<u8> sectorZero(const std::string &image) {
  std::vector<u8> bytes = read_file(image);
  bytes.resize(512);
  return bytes;
}

std::vector<sfdisk_part> dataPartitions(const std::string &image, int *extended) {
  std::vector<sfdisk_part> data;
  *extended = 0;
  for (const sfdisk_part &p : sfdisk_partitions(image)) {
    if (p.type == 0x05 || p.type == 0x0F || p.type == 0x85)
      (*extended)++;
    else
      data.push_back(p);
  }
  return data;
}

class PartitionWizard : public LostPartitionDiskTest {
 protected:
  void openWizard(const std::string &paths) {
    drives_ = std::make_unique<drive_list>(paths);
    wizard_ = std::make_unique<VeskPartRecoveryWizardFace>();
    gPartWizard = wizard_.get();
    wizard_->resize(800, 600);
  }

  // Next on the disk page: the scan runs on its thread and the wizard moves
  // on by itself.
  bool scanWithThread() {
    gDiskSelectPage->next();
    EXPECT_EQ(wizard_->body(), gDiskScanPage);
    return spinUntil([this] { return wizard_->body() == gPartListPage; }, 300000);
  }

  // What the thread runs, called here, then the list page entered.
  void scanDirectly() {
    part_list_free(gFoundPartitions);
    gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 1, 1);
    align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
    showPartitionWizardPage(gPartWizard, gPartListPage);
  }

  QComboBox *box(int row) { return qobject_cast<QComboBox *>(gPartListPage->table->cellWidget(row, 4)); }
  QString text(int row, int column) {
    QTableWidgetItem *item = gPartListPage->table->item(row, column);
    return item ? item->text() : QString();
  }

  // The rows stand for the nodes of gFoundPartitions, in order.
  void expectRowsFollowTheList() {
    std::vector<partition_rec *> records;
    for (partition_node *node = gFoundPartitions; node; node = node->next)
      records.push_back(node->part);
    EXPECT_EQ(gPartListPage->partitions, records);
    EXPECT_EQ(gPartListPage->table->rowCount(), static_cast<int>(records.size()));
    ASSERT_EQ(gPartListPage->statusBoxes.size(), static_cast<qsizetype>(records.size()));
    for (int r = 0; r < static_cast<int>(records.size()); r++)
      EXPECT_EQ(gPartListPage->statusBoxes[r], box(r));
  }
};

TEST_F(PartitionWizard, DiskPageListsTheDisksAndFollowsTheCurrentRow) {
  const std::string big = scratch_.file("big.img"), small = scratch_.file("small.img");
  ASSERT_TRUE(run_quiet("truncate -s 2G '" + big + "' && truncate -s 1048575 '" + small + "'"));
  openWizard(big + ":" + image_ + ":" + small);
  EXPECT_EQ(wizard_->body(), gDiskSelectPage);
  EXPECT_EQ(gPartWizardPages, (QList<QWidget *>{gDiskSelectPage, gDiskScanPage, gPartListPage}));
  EXPECT_TRUE(gIdle);
  auto *table = gDiskSelectPage->findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(gDiskRows.size(), 3);
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), zh("存储介质"));
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), zh("存储空间"));
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral(" "));
  const char *sizes[] = {"2048MB", "64MB", "0MB"};
  const std::string paths[] = {big, image_, small};
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    // Images report no model: the row names the image.
    EXPECT_EQ(table->item(r, 0)->text(), QString::fromStdString(paths[r]));
    EXPECT_EQ(gDiskRows[r].name, QString::fromStdString(paths[r]));
    EXPECT_EQ(table->item(r, 1)->text(), zh(sizes[r]));
    EXPECT_FALSE(table->item(r, 0)->flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(gSelectedDisk, gDiskRows[0].disk);
  EXPECT_EQ(gSelectedDiskIndex, 0);

  table->setCurrentCell(1, 1);
  EXPECT_EQ(gSelectedDisk, gDiskRows[1].disk);
  EXPECT_EQ(gSelectedDiskIndex, 1);
  EXPECT_EQ(gSelectedDiskName, QString::fromStdString(image_));
  table->setCurrentCell(-1, -1);
  EXPECT_EQ(gSelectedDisk, gDiskRows[1].disk) << "no current row keeps the choice";
}

// Without a usable disk the page keeps its header and footer, names each
// entry that could not be opened and why, and its button closes the wizard.
TEST(PartitionWizardNoDisk, SaysWhyAndLeadsOut) {
  ScratchDir scratch;
  const std::string missing = scratch.file("missing.img"), empty = scratch.file("empty.img"),
                    odd = scratch.file("odd.img");
  ASSERT_TRUE(run_quiet("truncate -s 0 '" + empty + "' && truncate -s 1M '" + odd + "'"));
  drive_list drives(missing + ":" + empty + ":" + odd + "@1024");
  BoxAnswerer boxes;
  VeskPartRecoveryWizardFace wizard;
  wizard.resize(800, 600);
  showAndWait(&wizard);
  const QString reasons = zh("没有找到可用的磁盘。\n以下磁盘无法打开:\n") + QString::fromStdString(missing) +
                          zh(" (文件或设备不存在)\n") + QString::fromStdString(empty) + zh(" (大小为0)\n") +
                          QString::fromStdString(odd) + zh("@1024 (扇区大小只能是512或4096)");
  EXPECT_EQ(boxes.titles, QStringList{zh("警告")});
  EXPECT_EQ(boxes.texts, QStringList{zh("获取磁盘分区信息失败\n") + reasons});
  EXPECT_EQ(wizard.body(), gDiskSelectPage);
  EXPECT_EQ(gDiskSelectPage->noticeLabel->text(), reasons);
  EXPECT_TRUE(gDiskSelectPage->noticeLabel->isVisible());
  EXPECT_EQ(gDiskSelectPage->table->rowCount(), 0);
  ASSERT_NE(gDiskSelectPage->footer, nullptr);
  EXPECT_TRUE(gDiskSelectPage->footer->isVisible());
  EXPECT_TRUE(drawsStrip(gDiskSelectPage->footer->nextButton, "navibutton/close.png"));
  EXPECT_EQ(gSelectedDisk, nullptr);
  gDiskSelectPage->footer->nextButton->click();
  EXPECT_EQ(wizard.result(), QDialog::Rejected);
  EXPECT_FALSE(wizard.isVisible());
}

// A usable disk behind an entry that cannot be opened keeps its name, and
// the page names the entry it could not open.
TEST(PartitionWizardNoDisk, UnopenedEntryIsNamedBesideTheDisks) {
  ScratchDir scratch;
  const std::string missing = scratch.file("missing.img"), good = scratch.file("good.img");
  ASSERT_TRUE(run_quiet("truncate -s 8M '" + good + "'"));
  drive_list drives(missing + ":" + good);
  BoxAnswerer boxes;
  VeskPartRecoveryWizardFace wizard;
  EXPECT_TRUE(boxes.texts.isEmpty());
  ASSERT_EQ(gDiskRows.size(), 1);
  ASSERT_EQ(gDiskSelectPage->table->rowCount(), 1);
  EXPECT_EQ(gDiskSelectPage->table->item(0, 0)->text(), QString::fromStdString(good));
  EXPECT_EQ(gDiskSelectPage->noticeLabel->text(),
            zh("以下磁盘无法打开:\n") + QString::fromStdString(missing) + zh(" (文件或设备不存在)"));
  EXPECT_TRUE(drawsStrip(gDiskSelectPage->footer->nextButton, "navibutton/next.png"));
  EXPECT_EQ(gSelectedDisk, gDiskRows[0].disk);
}

TEST(DiskScanPageProgress, BarMovesOnlyForward) {
  VeskDiskScanPage page;
  EXPECT_EQ(gProgressTotal.load(), 100u);
  EXPECT_EQ(gProgressDone.load(), 0u);
  EXPECT_EQ(page.progressBar->maximum(), 100);
  EXPECT_EQ(page.progressBar->value(), 0);
  EXPECT_FALSE(page.timer->isActive());
  EXPECT_EQ(page.searchThread, nullptr) << "the search thread is made when the page is entered";
  const struct {
    u64 done, total;
    int bar;
    const char *text;
  } steps[] = {{512, 1024, 50000, "进度: 512/1024"},
               {100, 1024, 50000, "进度: 512/1024"},  // backwards: nothing moves
               {7, 0, 50000, "进度: 512/1024"},       // no total yet
               {~0ull, 1, 50000, "进度: 512/1024"},   // beyond the bar
               {1024, 1024, 100000, "进度: 1024/1024"}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.done);
    gProgressDone = step.done;
    gProgressTotal = step.total;
    page.updateGUI();
    EXPECT_EQ(page.progressBar->maximum(), 100000);
    EXPECT_EQ(page.progressBar->value(), step.bar);
    EXPECT_EQ(page.progressText->toPlainText(), zh(step.text));
  }
  gProgressDone = 0;
  gProgressTotal = 100000;
}

TEST_F(PartitionWizard, ScanThreadFillsTheListPage) {
  openWizard(image_);
  auto *scanFooter = gDiskScanPage->findChild<VeskWizardButtonWidget *>();
  ASSERT_NE(scanFooter, nullptr);
  ASSERT_TRUE(scanWithThread()) << "the scan did not end";
  EXPECT_TRUE(gIdle);
  EXPECT_EQ(gDiskScanPage->timer, nullptr);
  EXPECT_EQ(gDiskScanPage->searchThread, nullptr);
  EXPECT_EQ(gProgressDone.load(), 0u);
  EXPECT_EQ(gProgressTotal.load(), 0u);
  EXPECT_EQ(gDiskScanPage->progressBar->maximum(), 1);
  EXPECT_EQ(gDiskScanPage->progressBar->value(), 1);
  EXPECT_FALSE(scanFooter->nextButton->isEnabled());
  EXPECT_TRUE(gDiskScanPage->isHidden());

  QTableWidget *table = gPartListPage->table;
  ASSERT_EQ(table->columnCount(), 6);
  const char *headers[] = {"", "起始位置", "分区大小（扇区）", "分区模式", "分区状态", "是否丢失"};
  for (int c = 0; c < 6; c++)
    EXPECT_EQ(table->horizontalHeaderItem(c)->text(), zh(headers[c]));
  expectRowsFollowTheList();
  ASSERT_EQ(table->rowCount(), 3);
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    const LostPartition &lost = kLostPartitions[r];
    EXPECT_EQ(gPartListPage->partitions[r]->part_offset, lost.start * 512);
    EXPECT_EQ(gPartListPage->partitions[r]->part_size, lost.size * 512);
    // Images are no mounted volumes.
    EXPECT_EQ(text(r, 0), QString());
    EXPECT_EQ(text(r, 2), QString::asprintf("%10llu", static_cast<unsigned long long>(lost.size)) + zh(" 扇区"));
    // The file system by its kind, never the engine's description.
    EXPECT_EQ(text(r, 3), QLatin1String(lost.kind));
    // The wiped table knows none of them.
    EXPECT_EQ(text(r, 5), zh("是"));
    ASSERT_NE(box(r), nullptr);
    EXPECT_EQ(box(r)->count(), 5);
    // The drop-downs show the statuses a write would give.
    EXPECT_NE(gPartListPage->partitions[r]->status, static_cast<u32>(STATUS_DELETED));
    EXPECT_EQ(box(r)->currentText(), partitionKindName(static_cast<int>(gPartListPage->partitions[r]->status)));
    EXPECT_FALSE(table->item(r, 1)->flags() & Qt::ItemIsEditable);
  }
  EXPECT_EQ(table->currentRow(), 2);
  // The found list is valid, but the disk itself holds no table.
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh(kNoTableOnDisk));
  EXPECT_TRUE(gPartListPage->rebuildButton->isEnabled());

  // The list page's footer button ends the wizard and is drawn so; the
  // table is written by the button the status text names.
  auto *listFooter = gPartListPage->findChild<VeskWizardButtonWidget *>();
  ASSERT_NE(listFooter, nullptr);
  EXPECT_TRUE(drawsStrip(listFooter->nextButton, "navibutton/finish.png"));
  EXPECT_TRUE(drawsStrip(gPartListPage->rebuildButton, "pushbutton/rebuildpart.png"));
  // Nothing was written: finishing asks first, and Cancel keeps the wizard.
  {
    BoxAnswerer cancel(false);
    listFooter->nextPage();
    EXPECT_EQ(cancel.texts.size(), 1);
    EXPECT_NE(cancel.texts.value(0).indexOf(zh("还没有写入")), -1);
  }
  EXPECT_NE(wizard_->result(), QDialog::Accepted);
  {
    BoxAnswerer accept;
    listFooter->nextPage();
    EXPECT_EQ(accept.texts.size(), 1);
  }
  EXPECT_EQ(wizard_->result(), QDialog::Accepted);
}

// A drop-down changes its own row only; one that shows no item stands for
// no status: the user is told and the partition is left out.
TEST_F(PartitionWizard, DropDownChangesOnlyItsRow) {
  openWizard(image_);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  std::vector<u32> statuses;
  for (partition_rec *p : gPartListPage->partitions)
    statuses.push_back(p->status);

  box(0)->setCurrentIndex(0);
  statuses[0] = STATUS_PRIM_BOOT;
  for (int r = 0; r < 3; r++)
    EXPECT_EQ(gPartListPage->partitions[r]->status, statuses[r]) << r;

  BoxAnswerer boxes;
  box(1)->clear();
  EXPECT_EQ(boxes.titles, QStringList{zh("严重警告")});
  EXPECT_EQ(boxes.texts, QStringList{zh("程序内部设置了一种未定义的分区格式，将其自动转化为被删除的分区")});
  statuses[1] = STATUS_DELETED;
  for (int r = 0; r < 3; r++)
    EXPECT_EQ(gPartListPage->partitions[r]->status, statuses[r]) << r;
}

// A disk without any partition: the page says the search found nothing.
TEST_F(PartitionWizard, NothingFoundIsSaid) {
  const std::string blank = scratch_.file("blank.img");
  ASSERT_TRUE(run_quiet("truncate -s 8M '" + blank + "'"));
  openWizard(blank);
  scanDirectly();
  EXPECT_EQ(gFoundPartitions, nullptr);
  EXPECT_EQ(gPartListPage->table->rowCount(), 0);
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("没有找到任何分区，没有可以恢复的分区表"));
  EXPECT_FALSE(gPartListPage->rebuildButton->isEnabled());
}

// Column 1 in sectors whatever the disk's unit; a disk whose table keeps
// C/H/S addresses (255 heads, 63 sectors) shows them in the tooltip.
TEST_F(PartitionWizard, BoundsInSectorsWithChsInTheTooltip) {
  openWizard(image_);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  const struct {
    int unit;
    const char *tooltip;
  } cases[] = {{UNIT_CHS, "C/H/S 0/32/33 - 1/102/37"}, {UNIT_SECTOR, ""}};
  QTableWidget *table = gPartListPage->table;
  EXPECT_FALSE(table->wordWrap());
  for (const auto &c : cases) {
    gSelectedDisk->unit = c.unit;
    gPartListPage->enterPage();
    EXPECT_EQ(text(0, 1), QString::fromLatin1("       2048      22527 ")) << c.unit;
    EXPECT_EQ(table->item(0, 1)->toolTip(), QString::fromLatin1(c.tooltip)) << c.unit;
    expectRowsFollowTheList();
    // Bounds and sizes fit their columns on one line.
    for (int r = 0; r < 3; r++)
      for (int column : {1, 2, 3}) {
        const QFontMetrics metrics(table->item(r, column)->font());
        EXPECT_LE(metrics.horizontalAdvance(text(r, column)), table->columnWidth(column)) << r << "," << column;
      }
  }
}

TEST_F(PartitionWizard, WritingBeforeAnyChangeWritesTheSearchStatuses) {
  openWizard(image_);
  scanDirectly();
  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  EXPECT_EQ(boxes.titles, (QStringList{zh("警告"), zh("温馨提示")}));
  ASSERT_EQ(boxes.texts.size(), 2);
  // The confirmation names the disk and its size.
  EXPECT_EQ(boxes.texts[0], zh("磁盘: ") + QString::fromStdString(image_) +
                                zh(", 64MB\n恢复以前的分区，可能导致当前分区表丢失，你确定要恢复分区吗?"));
  EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
  // Writable for the write only.
  EXPECT_FALSE(gSelectedDisk->access_mode & DISK_RW);
  int extended = 0;
  const std::vector<sfdisk_part> data = dataPartitions(image_, &extended);
  ASSERT_EQ(data.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(data[i].start, kLostPartitions[i].start);
    EXPECT_EQ(data[i].size, kLostPartitions[i].size);
  }
  // After the write the rows stand for the written list, which the disk now
  // holds.
  expectRowsFollowTheList();
  for (int r = 0; r < gPartListPage->table->rowCount(); r++)
    EXPECT_EQ(text(r, 5), zh("否")) << r;
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
}

TEST_F(PartitionWizard, EditedStatusesAreCheckedAndWrittenAfterConfirmation) {
  openWizard(image_);
  scanDirectly();
  QTableWidget *table = gPartListPage->table;
  ASSERT_EQ(table->rowCount(), 3);
  const struct {
    int indexes[3];
    bool valid;
  } edits[] = {{{0, 0, 3}, false},  // two bootable partitions
               {{0, 1, 3}, true}};
  for (const auto &edit : edits) {
    for (int r = 0; r < 3; r++)
      box(r)->setCurrentIndex(edit.indexes[r]);
    EXPECT_EQ(gPartListPage->validityLabel->text(), zh(edit.valid ? kNoTableOnDisk : "当前分区表无效，请调整分区"));
    EXPECT_EQ(gPartListPage->rebuildButton->isEnabled(), edit.valid);
  }
  const u32 statuses[] = {STATUS_PRIM_BOOT, STATUS_PRIM, STATUS_LOG};
  for (int r = 0; r < 3; r++)
    EXPECT_EQ(gPartListPage->partitions[r]->status, statuses[r]);

  // Cancel writes nothing and keeps the list.
  const partition_node *before = gFoundPartitions;
  {
    BoxAnswerer cancel(false);
    gPartListPage->recoveryPart();
    EXPECT_EQ(cancel.titles, QStringList{zh("警告")});
  }
  EXPECT_EQ(gFoundPartitions, before);
  EXPECT_EQ(sectorZero(image_), std::vector<u8>(512, 0));
  EXPECT_TRUE(sfdisk_partitions(image_).empty());

  {
    BoxAnswerer accept;
    gPartListPage->recoveryPart();
    EXPECT_EQ(accept.titles, (QStringList{zh("警告"), zh("温馨提示")}));
    // Once written, finishing asks nothing more.
    accept.titles.clear();
    gPartListPage->findChild<VeskWizardButtonWidget *>()->nextPage();
    EXPECT_TRUE(accept.titles.isEmpty());
  }
  int extended = 0;
  const std::vector<sfdisk_part> data = dataPartitions(image_, &extended);
  EXPECT_EQ(extended, 1);
  ASSERT_EQ(data.size(), 3u);
  const unsigned numbers[] = {1, 2, 5};
  const bool bootable[] = {true, false, false};
  // A FAT16 below 32 MiB gets the small-FAT16 type.
  const unsigned types[] = {0x04, 0x07, 0x83};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(data[i].number, numbers[i]);
    EXPECT_EQ(data[i].start, kLostPartitions[i].start);
    EXPECT_EQ(data[i].size, kLostPartitions[i].size);
    EXPECT_EQ(data[i].bootable, bootable[i]);
    EXPECT_EQ(data[i].type, types[i]);
  }

  // The sort made a new extended partition: the rows follow the written
  // list, and a later change touches only its records.
  expectRowsFollowTheList();
  ASSERT_EQ(table->rowCount(), 4);
  // The written table, logical partition and all, is valid.
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
  EXPECT_TRUE(gPartListPage->rebuildButton->isEnabled());
  EXPECT_EQ(box(2)->currentText(), zh("扩展分区"));
  EXPECT_EQ(box(3)->currentText(), zh("逻辑分区"));
  box(1)->setCurrentIndex(4);
  EXPECT_EQ(gPartListPage->partitions[1]->status, static_cast<u32>(STATUS_DELETED));
}

// A disk whose only volume is an ext2/3/4 one found through its superblock
// copy (the primary superblock and the table wiped): after the write the
// message says the superblock came back, or names the volume and the check
// that is left to run.
class SuperblockCopyMessage : public PartitionWizard {
 protected:
  void writeDiskWith(const std::string &mke2fs) {
    if (!have_tool("mke2fs") || !have_tool("sfdisk"))
      GTEST_SKIP() << "e2fsprogs or sfdisk missing";
    const std::string image = scratch_.file("ext.img");
    ASSERT_TRUE(make_layout(image, 16 << 20, "label: dos\nstart=2048, size=24576, type=83\n"));
    ASSERT_TRUE(run_quiet("mke2fs -q -F " + mke2fs + " -E offset=1048576 '" + image + "' 12288k"));
    ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc status=none && "
                          "dd if=/dev/zero of='" + image + "' bs=512 seek=2050 count=2 conv=notrunc status=none"));
    openWizard(image);
    scanDirectly();
    ASSERT_EQ(gPartListPage->table->rowCount(), 1);
    gPartListPage->rebuildButton->click();
  }
};

TEST_F(SuperblockCopyMessage, RestoredIsSaid) {
  BoxAnswerer boxes;
  writeDiskWith("-t ext2 -b 1024");
  if (IsSkipped() || HasFatalFailure())
    return;
  EXPECT_EQ(boxes.titles, (QStringList{zh("警告"), zh("温馨提示")}));
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复\n已从备份恢复超级块：ext2（起始扇区 2048）"));
}

TEST_F(SuperblockCopyMessage, NotRestoredNamesTheVolumeAndTheCheck) {
  BoxAnswerer boxes;
  // Group descriptors spread over the volume are not rebuilt.
  writeDiskWith("-t ext4 -b 1024 -O meta_bg,^resize_inode");
  if (IsSkipped() || HasFatalFailure())
    return;
  EXPECT_EQ(boxes.titles, (QStringList{zh("警告"), zh("警告")}));
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，但以下分区仍无法读取：\next4（起始扇区 2048）：主超级块未能从备份恢复，"
                               "仍无法读取；请对该分区运行 e2fsck -b 8193 -B 1024 修复后再使用"));
}

// The current table still holds the FAT16 partition as primary and the
// ext4 one as logical; the NTFS partition is lost. The drop-downs show the
// list's own statuses all the same.
TEST_F(PartitionWizard, CurrentTableSuggestsStatuses) {
  ASSERT_TRUE(make_layout(image_, 64ull << 20,
                          "label: dos\n"
                          "start=2048, size=20480, type=6\n"
                          "start=43008, size=88064, type=5\n"
                          "start=45056, size=20480, type=83\n"));
  openWizard(image_);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  const char *lost[] = {"否", "是", "否"};
  for (int r = 0; r < 3; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(box(r)->currentText(), partitionKindName(static_cast<int>(gPartListPage->partitions[r]->status)));
    EXPECT_EQ(text(r, 5), zh(lost[r]));
  }
}

// The disk is listed read-only and opened for writing only when the write
// is confirmed: the image's mode refuses it then.
TEST_F(PartitionWizard, ReadOnlyDiskRefusesTheWrite) {
  ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
  FileModesApply modes;
  if (!modes.ok())
    GTEST_SKIP() << "cannot hold root to file modes here";
  openWizard(image_);
  ASSERT_NE(gSelectedDisk, nullptr);
  EXPECT_FALSE(gSelectedDisk->access_mode & DISK_RW);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  BoxAnswerer boxes;
  gPartListPage->recoveryPart();
  ASSERT_EQ(boxes.titles, (QStringList{zh("警告"), zh("警告")}));
  EXPECT_TRUE(boxes.texts[1].startsWith(zh("写入分区表失败！"))) << boxes.texts[1].toStdString();
  EXPECT_EQ(sectorZero(image_), std::vector<u8>(512, 0));
  expectRowsFollowTheList();
}

TEST_F(PartitionWizard, SchemeWithoutWriterIsRefused) {
  openWizard(image_);
  scanDirectly();
  const scheme_desc *scheme = gSelectedDisk->scheme;
  gSelectedDisk->scheme = &scheme_sun;
  BoxAnswerer boxes;
  gPartListPage->recoveryPart();
  gSelectedDisk->scheme = scheme;
  ASSERT_EQ(boxes.titles, (QStringList{zh("警告"), zh("警告")}));
  EXPECT_TRUE(boxes.texts[1].contains(zh("mac、sun、xbox暂不支持写入。"))) << boxes.texts[1].toStdString();
  EXPECT_EQ(sectorZero(image_), std::vector<u8>(512, 0));
}

// Bytes put over an image at `offset`.
bool patchImage(const std::string &image, u64 offset, const std::vector<u8> &bytes) {
  FILE *f = fopen(image.c_str(), "r+b");
  if (!f)
    return false;
  const bool ok =
      fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The lost-partition disk under a Humax table: one entry for the FAT16
// partition, every 32-bit word stored byte-reversed as the recorders do.
bool makeHumaxDisk(const std::string &image) {
  std::vector<u8> logical(512, 0);
  const u32 count = kLostPartitions[0].size, start = kLostPartitions[0].start;
  for (int i = 0; i < 4; i++) {
    logical[450 + i] = static_cast<u8>(count >> (24 - 8 * i));
    logical[458 + i] = static_cast<u8>(start >> (24 - 8 * i));
  }
  logical[510] = 0x55;
  logical[511] = 0xAA;
  std::vector<u8> sector(512);
  for (size_t i = 0; i < 512; i++)
    sector[i] = logical[i / 4 * 4 + 3 - i % 4];
  return patchImage(image, 0, sector);
}

// A 64 MiB GPT disk made by sgdisk with a FAT16 and an ext4 partition,
// named and with attributes set (the ext4 one bootable by legacy BIOS, as
// installers mark it); `sgdisk -i` of each partition in *entries, when
// given.
bool makeNamedGptDisk(const std::string &image, std::vector<std::string> *entries = nullptr) {
  if (!have_tool("sgdisk") || !run_quiet("rm -f '" + image + "' && truncate -s 64M '" + image + "'") ||
      !run_quiet("sgdisk -n 1:2048:22527 -t 1:0700 -c 1:'Basic data partition' -n 2:22528:43007 -t 2:8300 "
                 "-c 2:rootfs -A 2:set:2 '" + image + "'") ||
      !format_fat(image, {1, 2048, 20480, 6, false}, 16) || !format_ext4(image, {2, 22528, 20480, 0x83, false}))
    return false;
  for (int number = 1; entries && number <= 2; number++)
    entries->push_back(pipe_output("sgdisk -i " + std::to_string(number) + " '" + image + "' 2>/dev/null"));
  return true;
}

// Wipes the primary and backup GPT headers; both entry arrays and the
// protective MBR stay, so the disk is still taken as a GPT disk.
bool wipeGptHeaders(const std::string &image) {
  const u64 lastLba = (64ull << 20) / 512 - 1;
  return patchImage(image, 512, std::vector<u8>(512, 0)) && patchImage(image, lastLba * 512, std::vector<u8>(512, 0));
}

bool makeZeroedGptDisk(const std::string &image) {
  return makeNamedGptDisk(image) && wipeGptHeaders(image);
}

// The first three columns of the partition lines of `sgdisk -p`: number,
// first and last sector.
std::vector<std::string> sgdiskBounds(const std::string &image) {
  const std::string out = pipe_output("sgdisk -p '" + image + "' 2>/dev/null");
  std::vector<std::string> lines;
  size_t at = out.find("Number");
  while (at != std::string::npos && (at = out.find('\n', at)) != std::string::npos) {
    at++;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    char number[16], first[32], last[32];
    if (sscanf(line.c_str(), "%15s %31s %31s", number, first, last) == 3)
      lines.push_back(std::string(number) + " " + first + " " + last);
  }
  return lines;
}

// Before any write the line speaks of the found list and of the disk's own
// table: a valid list on a disk that holds no table does not read as a
// valid table; a disk with a table keeps the short text; a scheme whose
// tables are never written is not offered, and says so.
struct BeforeWriteCase {
  const char *name;
  bool (*make)(const std::string &image);  // null: the lost-partition disk as made
  const char *line;
  bool offered;
};

bool restoreLostTable(const std::string &image) {
  return make_layout(image, 64ull << 20,
                     "label: dos\nstart=2048, size=20480, type=6\nstart=22528, size=20480, type=7\n"
                     "start=43008, size=88064, type=5\nstart=45056, size=20480, type=83\n");
}

const BeforeWriteCase kBeforeWriteCases[] = {
    {"zeroed_mbr", nullptr, kNoTableOnDisk, true},
    {"intact_mbr", restoreLostTable, "当前分区表有效", true},
    {"zeroed_gpt", makeZeroedGptDisk, kNoTableOnDisk, true},
    {"humax", makeHumaxDisk, "该磁盘的分区方案（Humax）不支持写入分区表。", false},
};

void PrintTo(const BeforeWriteCase &c, std::ostream *os) {
  *os << c.name;
}

class LineBeforeAnyWrite : public PartitionWizard, public ::testing::WithParamInterface<BeforeWriteCase> {};

TEST_P(LineBeforeAnyWrite, FollowsTheDisksOwnTable) {
  const BeforeWriteCase &c = GetParam();
  if (c.make && !c.make(image_))
    GTEST_SKIP() << "could not make the disk (sgdisk missing?)";
  const std::vector<u8> before = read_file(image_);
  openWizard(image_);
  scanDirectly();
  ASSERT_GT(gPartListPage->table->rowCount(), 0);
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh(c.line));
  EXPECT_EQ(gPartListPage->rebuildButton->isEnabled(), c.offered);
  // A status change keeps a disk that cannot be written from being offered.
  if (!c.offered) {
    box(0)->setCurrentIndex(4);
    EXPECT_EQ(gPartListPage->validityLabel->text(), zh(c.line));
    EXPECT_FALSE(gPartListPage->rebuildButton->isEnabled());
  }
  EXPECT_TRUE(read_file(image_) == before) << "nothing is written before the user confirms";
}

INSTANTIATE_TEST_SUITE_P(Disks, LineBeforeAnyWrite, ::testing::ValuesIn(kBeforeWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The GPT disk whose headers were wiped is written as a GPT again: both
// copies pass sgdisk's check and hold the partitions where they were, each
// with the type, unique GUID, attributes and name its surviving entry had,
// so that what mounts it by PARTUUID or PARTLABEL still finds it.
TEST_F(PartitionWizard, ZeroedGptIsWrittenAndVerified) {
  std::vector<std::string> before;
  if (!makeNamedGptDisk(image_, &before) || !wipeGptHeaders(image_))
    GTEST_SKIP() << "sgdisk missing";
  ASSERT_EQ(before.size(), 2u);
  ASSERT_NE(before[1].find("Partition name: 'rootfs'"), std::string::npos) << before[1];
  openWizard(image_);
  ASSERT_EQ(gSelectedDisk->scheme, &scheme_gpt);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 2);
  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  EXPECT_EQ(boxes.titles, (QStringList{zh("警告"), zh("温馨提示")}));
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
  const std::string verify = pipe_output("sgdisk -v '" + image_ + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  EXPECT_EQ(sgdiskBounds(image_), (std::vector<std::string>{"1 2048 22527", "2 22528 43007"}));
  std::vector<std::string> after;
  for (int number = 1; number <= 2; number++)
    after.push_back(pipe_output("sgdisk -i " + std::to_string(number) + " '" + image_ + "' 2>/dev/null"));
  EXPECT_EQ(after, before);
}

// Every answer of the write, and the refusal to open the disk for writing,
// reaches the user the same way in the box and on the line under the
// table: a failure names its own reason in both, and the line adds that the
// disk still holds no table; only a table that reads back as written is
// reported as written.
struct WriteCase {
  const char *name;
  // What the wizard lists instead of the disk image (null: the image).
  std::string (*listed)(const std::string &image, std::string *skip);
  // What happens between the scan and the write; a scheme it sets is put
  // back after the write; the object returned lives while the write runs.
  std::shared_ptr<void> (*arrange)(const std::string &image, std::string *skip);
  const char *reason;  // null: the table is written
  // What the line adds about the disk's table after a failure: by default
  // that the wiped disk still holds none. The None scheme reads the whole
  // disk as its one partition, so it always reads something.
  const char *diskState = "磁盘上读不到分区表。";
};

void PrintTo(const WriteCase &c, std::ostream *os) {
  *os << c.name;
}

// A writer that says it wrote the table and wrote nothing.
int writesNothing(disk_handle *, const partition_node *, int, int, table_write_report *) {
  return 0;
}

std::shared_ptr<void> useScheme(const scheme_desc *scheme) {
  gSelectedDisk->scheme = scheme;
  return nullptr;
}

const WriteCase kWriteCases[] = {
    {"written", nullptr, [](const std::string &, std::string *) { return std::shared_ptr<void>(); }, nullptr},
    {"no_partition_left", nullptr,
     [](const std::string &, std::string *) {
       for (QComboBox *box : gPartListPage->statusBoxes)
         box->setCurrentIndex(4);
       return std::shared_ptr<void>();
     },
     "没有可写入的分区。"},
    {"scheme_refused", nullptr, [](const std::string &, std::string *) { return useScheme(&scheme_sun); },
     "mac、sun、xbox暂不支持写入。"},
    {"writer_refused", nullptr, [](const std::string &, std::string *) { return useScheme(&scheme_humax); },
     "找到的分区无法写成Humax分区表。"},
    {"write_error", nullptr,
     [](const std::string &, std::string *skip) {
       auto limit = std::make_shared<FileSizeLimit>(0);
       if (!limit->ok())
         *skip = "cannot lower the file size limit";
       return std::shared_ptr<void>(limit);
     },
     "读写磁盘时出错：写入位置超出了允许的文件大小。主引导记录（MBR）无法写入，磁盘没有改动。"},
    {"no_writer", nullptr, [](const std::string &, std::string *) { return useScheme(&scheme_none); },
     "该磁盘的分区方案（None）不支持写入分区表。", ""},
    {"not_read_back", nullptr,
     [](const std::string &, std::string *) {
       static const scheme_desc silent = [] {
         scheme_desc scheme = scheme_i386;
         scheme.write_table = writesNothing;
         return scheme;
       }();
       return useScheme(&silent);
     },
     "从磁盘读回的分区表与写入的分区不一致。"},
    {"open_denied", nullptr,
     [](const std::string &image, std::string *skip) {
       auto modes = std::make_shared<FileModesApply>();
       if (chmod(image.c_str(), 0444) != 0 || !modes->ok())
         *skip = "cannot hold root to file modes here";
       return std::shared_ptr<void>(modes);
     },
     "无法以写入方式打开磁盘：没有写入该磁盘的权限。磁盘没有改动。"},
    {"open_replaced", nullptr,
     [](const std::string &image, std::string *skip) {
       if (!run_quiet("truncate -s +1M '" + image + "'"))
         *skip = "cannot grow the image";
       return std::shared_ptr<void>();
     },
     "无法以写入方式打开磁盘：磁盘已不存在或已被更换。磁盘没有改动。"},
    {"open_read_only_image",
     [](const std::string &image, std::string *skip) {
       const std::string ewf = image + ".ewf";
       if (!have_tool("ewfacquire") ||
           !run_quiet("ewfacquire -q -t '" + ewf + "' -u -c none -S 1G '" + image + "' </dev/null"))
         *skip = "ewfacquire missing";
       return ewf + ".E01";
     },
     [](const std::string &, std::string *) { return std::shared_ptr<void>(); },
     "无法以写入方式打开磁盘：磁盘是只读的（写保护的介质或只读的镜像）。磁盘没有改动。"},
};

class WriteResult : public PartitionWizard, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteResult, LineAndBoxAgree) {
  const WriteCase &c = GetParam();
  std::string skip;
  const std::string listed = c.listed ? c.listed(image_, &skip) : image_;
  if (!skip.empty())
    GTEST_SKIP() << skip;
  openWizard(listed);
  scanDirectly();
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  const scheme_desc *scheme = gSelectedDisk->scheme;
  BoxAnswerer boxes;
  {
    std::shared_ptr<void> held = c.arrange(image_, &skip);
    if (!skip.empty()) {
      gSelectedDisk->scheme = scheme;
      GTEST_SKIP() << skip;
    }
    // The button may be off (nothing left to write): the slot is what it runs.
    gPartListPage->recoveryPart();
  }
  gSelectedDisk->scheme = scheme;
  chmod(image_.c_str(), 0644);
  ASSERT_EQ(boxes.titles.size(), 2);
  ASSERT_EQ(boxes.texts.size(), 2);
  const QString line = gPartListPage->validityLabel->text();
  if (!c.reason) {
    EXPECT_EQ(boxes.titles[1], zh("温馨提示"));
    EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
    EXPECT_EQ(line, zh("当前分区表有效"));
    EXPECT_TRUE(gPartListPage->rebuildButton->isEnabled());
    int status = -1;
    const std::string verify = pipe_output("sfdisk -V '" + image_ + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << verify;
    int extended = 0;
    EXPECT_EQ(dataPartitions(image_, &extended).size(), 3u);
  } else {
    const QString box = zh("写入分区表失败！") + zh(c.reason);
    EXPECT_EQ(boxes.titles[1], zh("警告"));
    EXPECT_EQ(boxes.texts[1], box);
    EXPECT_EQ(line, box + zh(c.diskState));
    EXPECT_EQ(sectorZero(image_), std::vector<u8>(512, 0));
    // Finishing still warns that nothing was written.
    EXPECT_FALSE(gPartListPage->written);
  }
  expectRowsFollowTheList();
}

INSTANTIATE_TEST_SUITE_P(Results, WriteResult, ::testing::ValuesIn(kWriteCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
