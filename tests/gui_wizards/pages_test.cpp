// The first three pages of the data-recovery wizard and its frame: the mode
// tiles and gRecoveryMode, the partition table and the chosen partition, the
// file-type dialog and the carver's enable words, and the scanning page's
// timer, log and end.
#include <QAbstractItemModel>
#include <QApplication>
#include <QKeyEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QStringListModel>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "carver/carver.h"
#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_gui.h"
#include "gui/wizards/vesk_file_type_widget.h"
#include "gui/wizards/vesk_model_button.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "wizard_test_support.h"

namespace {

#define REQUIRE_DISKS()                                                         \
  if (!testDisks().ok)                                                          \
  GTEST_SKIP() << "needs sfdisk, mkfs.fat, mke2fs and mkntfs to make test disks"

int enabledKinds(const kind_set &kinds) {
  return static_cast<int>(kind_set_count_enabled(kinds));
}

TEST(ModePage, TilesSetTheModeAndExactlyOneIsMarked) {
  gRecoveryMode = recovery_mode::deep_scan;
  VeskRecoveryModePage page;
  EXPECT_EQ(gRecoveryMode, recovery_mode::deleted_files);
  EXPECT_TRUE(gIdle);
  const struct {
    VeskModelButton *tile;
    recovery_mode mode;
  } clicks[] = {{page.deepButton, recovery_mode::deep_scan},
                {page.formattedButton, recovery_mode::formatted_partition},
                {page.formattedButton, recovery_mode::formatted_partition},
                {page.deletedButton, recovery_mode::deleted_files}};
  for (const auto &c : clicks) {
    c.tile->click();
    EXPECT_EQ(gRecoveryMode, c.mode);
    for (VeskModelButton *tile : {page.deletedButton, page.formattedButton, page.deepButton})
      EXPECT_EQ(tile->selected, tile == c.tile);
  }
  EXPECT_EQ(page.deletedButton->size(), page.deletedButton->normalFrame.size());
}

TEST(PartitionPage, ListsThePartitionsAndFollowsTheCurrentRow) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().blank, testDisks().disk});
  VeskSelectPartitionPage page;
  auto *table = page.findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  // The partitions of the second disk, then the blank disk whole.
  ASSERT_EQ(table->rowCount(), 4);
  ASSERT_EQ(table->columnCount(), 6);
  const char *headers[] = {"盘符", "分区模式", "分区大小", "可用空间", "所在硬盘", ""};
  for (int c = 0; c < 6; c++)
    EXPECT_EQ(table->horizontalHeaderItem(c)->text(), QString::fromUtf8(headers[c]));
  // The file system by the kind recognised, not the engine's description
  // ("EXT4 Large file Sparse superblock"). Images are no mounted volumes:
  // the free space comes from the FAT and NTFS allocation tables; ext4's
  // are not read, so it shows "-".
  const char *cells[3][4] = {{"", "FAT32", "40MB", "39MB"}, {"", "ext4", "8MB", "-"}, {"", "NTFS", "12MB", "9MB"}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_EQ(table->item(r, c)->text(), QString::fromUtf8(cells[r][c])) << r << "," << c;
  // The disk column names the image the partition is on.
  EXPECT_EQ(table->item(0, 4)->text(), QString::fromStdString(testDisks().disk));
  // A long path is cut in the middle on one line, so that two images of
  // one folder read apart; the tooltip holds the whole path.
  EXPECT_EQ(table->item(0, 4)->toolTip(), QString::fromStdString(testDisks().disk));
  EXPECT_NE(table->itemDelegateForColumn(4), nullptr);
  EXPECT_FALSE(table->wordWrap());
  EXPECT_TRUE(page.noticeLabel->isHidden());
  EXPECT_EQ(table->item(3, 1)->text(), QString::fromUtf8("未识别到文件系统"));
  EXPECT_EQ(table->item(3, 2)->text(), QStringLiteral("1MB"));
  EXPECT_EQ(table->item(0, 5), nullptr);
  EXPECT_FALSE(table->item(0, 1)->flags() & Qt::ItemIsEditable);

  // The first row, on the second disk, is chosen from the start.
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[0].part);
  EXPECT_EQ(gSelectedDisk, gDiskRows[1].disk);
  EXPECT_EQ(gSelectedDiskIndex, 1);

  BoxAnswerer answerer;
  table->setCurrentCell(2, 1);
  spinEvents(50);
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[2].part);
  EXPECT_EQ(gSelectedPartition.partitionIndex, 2);
  EXPECT_EQ(gSelectedDisk, gDiskRows[1].disk);
  EXPECT_TRUE(answerer.texts.isEmpty());
  // An ext4 row is chosen all the same, with a notice; so is another cell of it.
  table->setCurrentCell(1, 1);
  spinEvents(50);
  table->setCurrentCell(1, 3);
  spinEvents(50);
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[1].part);
  ASSERT_EQ(answerer.texts.size(), 2);
  EXPECT_EQ(answerer.titles[0], QString::fromUtf8("温馨提示"));
  EXPECT_EQ(answerer.texts[0],
            QString::fromUtf8("Vesk数据恢复的删除文件恢复暂时只支持FAT、FAT32、NTFS、exFAT分区。您所选择的分区为ext4，"
                              "请使用深度扫描。"));

  // Deep scan shows the file-type strip and chooses every kind again; the
  // carver's shared table is left alone.
  page.fileTypeStrip->kinds = kind_set_make(false);
  gRecoveryMode = recovery_mode::deep_scan;
  page.enterPage();
  EXPECT_FALSE(page.fileTypeStrip->isHidden());
  EXPECT_EQ(enabledKinds(page.kindChoice()), FILE_KIND_COUNT);
  EXPECT_EQ(file_kinds_count_enabled(), 0u);
  gRecoveryMode = recovery_mode::deleted_files;
  page.enterPage();
  EXPECT_TRUE(page.fileTypeStrip->isHidden());
}

// The kind and disk columns are not cut while the table has free width:
// "未识别到文件系统" shows whole, and the disk column grows with the window up
// to its longest path; in a narrow window it keeps its own width and cuts
// the path instead.
TEST(PartitionPage, ColumnsUseTheFreeWidth) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().blank, testDisks().disk});
  VeskSelectPartitionPage page;
  auto *table = page.findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 4);
  const QString disk = table->item(0, 4)->text();
  const QString blank = table->item(3, 4)->text();
  const QFontMetrics metrics = table->fontMetrics();
  const QAbstractItemView *view = table;
  page.resize(1600, 600);
  showAndWait(&page);
  spinEvents(20);
  EXPECT_GE(table->columnWidth(1), view->sizeHintForColumn(1));
  EXPECT_GT(table->columnWidth(1), metrics.horizontalAdvance(QString::fromUtf8("未识别到文件系统")));
  EXPECT_GE(table->columnWidth(4), view->sizeHintForColumn(4));
  EXPECT_GT(table->columnWidth(4), metrics.horizontalAdvance(disk));
  EXPECT_GT(table->columnWidth(4), metrics.horizontalAdvance(blank));
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
  for (const int c : {0, 2, 3})
    EXPECT_EQ(table->columnWidth(c), c == 0 ? 45 : 80) << c;

  // Narrower than the path: the column keeps its own width or the free
  // width, whichever is more, and the table does not scroll sideways.
  page.resize(800, 600);
  spinEvents(20);
  EXPECT_GE(table->columnWidth(4), 200);
  EXPECT_GT(table->columnWidth(1), metrics.horizontalAdvance(QString::fromUtf8("未识别到文件系统")));
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
}

TEST(PartitionPage, NoDiskWarnsAndChoosesNothing) {
  ScratchDir scratch;
  DriveMapScope map({scratch.file("missing.img")});
  BoxAnswerer answerer;
  VeskSelectPartitionPage page;
  spinEvents(20);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_TRUE(answerer.texts[0].startsWith(QString::fromUtf8("获取分区信息失败"))) << answerer.texts[0].toStdString();
  EXPECT_EQ(page.findChild<QTableWidget *>()->rowCount(), 0);
  EXPECT_EQ(gSelectedPartition.part, nullptr);
  EXPECT_TRUE(gDiskRows.isEmpty());
  EXPECT_EQ(gSelectedDisk, nullptr);
}

// A disk with no partition or file system is offered whole, without a
// warning, and chosen with its disk.
TEST(PartitionPage, BlankDiskIsOfferedWhole) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().blank});
  BoxAnswerer answerer;
  VeskSelectPartitionPage page;
  spinEvents(20);
  EXPECT_TRUE(answerer.texts.isEmpty());
  ASSERT_EQ(page.findChild<QTableWidget *>()->rowCount(), 1);
  ASSERT_EQ(gPartitionRows.size(), 1);
  EXPECT_TRUE(gPartitionRows[0].wholeDisk);
  EXPECT_EQ(gSelectedPartition.part, gPartitionRows[0].part);
  ASSERT_EQ(gDiskRows.size(), 1);
  EXPECT_EQ(gSelectedDisk, gDiskRows[0].disk);
}

TEST(FileTypes, ButtonsWriteTheKindSet) {
  const struct {
    const char *name;
    void (VeskFileTypeGUI::*press)();
    int enabled;
  } cases[] = {{"unchanged", nullptr, FILE_KIND_COUNT},
               {"all", &VeskFileTypeGUI::selectAll, FILE_KIND_COUNT},
               {"none", &VeskFileTypeGUI::cancelAll, 0},
               {"none then defaults", &VeskFileTypeGUI::selectDefaut, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kind_set kinds = kind_set_make(true);
    VeskFileTypeGUI body(&kinds);
    // Opening shows the kinds the scan will use: all of them here.
    EXPECT_EQ(body.kindTable->rowCount(), FILE_KIND_COUNT);
    EXPECT_EQ(body.checkItems.size(), FILE_KIND_COUNT);
    for (QTableWidgetItem *item : body.checkItems)
      ASSERT_EQ(item->checkState(), Qt::Checked);
    if (c.press == &VeskFileTypeGUI::selectDefaut)
      body.cancelAll();
    if (c.press)
      (body.*c.press)();
    body.accept();
    EXPECT_EQ(enabledKinds(kinds), c.enabled);
    EXPECT_EQ(file_kinds_count_enabled(), 0u) << "the carver's shared table is left alone";
  }
  // A set of a few kinds opens with exactly those checked.
  kind_set few = kind_set_make(false);
  few[3].enable = 1;
  few[7].enable = 1;
  {
    VeskFileTypeGUI body(&few);
    for (int i = 0; i < body.checkItems.size(); i++)
      EXPECT_EQ(body.checkItems[i]->checkState(), i == 3 || i == 7 ? Qt::Checked : Qt::Unchecked) << i;
  }
  // The defaults by extension; kinds without an extension are never among them.
  kind_set defaults = kind_set_make(true);
  VeskFileTypeGUI body(&defaults);
  body.selectDefaut();
  body.accept();
  QStringList chosen;
  for (int i = 0; defaults[i].kind; i++) {
    if (defaults[i].enable)
      chosen << QString::fromUtf8(defaults[i].kind->extension);
    if (defaults[i].kind->extension[0] == '\0') {
      EXPECT_EQ(defaults[i].enable, 0u) << defaults[i].kind->description;
    }
  }
  chosen.sort();
  EXPECT_EQ(chosen.join(QLatin1Char(' ')), QStringLiteral("7z bmp comicdoc doc flv gif jpg mp3 pdf png rar tif zip"));
}

TEST(FileTypes, SearchMovesMatchesUpAndKeepsTheChecks) {
  for (const char *pattern : {"jpg", "JPG"}) {
    SCOPED_TRACE(pattern);
    kind_set kinds = kind_set_make(false);
    VeskFileTypeGUI body(&kinds);
    body.selectAll();
    int jpgRow = -1;
    for (int i = 0; kinds[i].kind; i++)
      if (QString::fromUtf8(kinds[i].kind->extension) == QLatin1String("jpg"))
        jpgRow = i;
    ASSERT_GE(jpgRow, 0);
    body.checkItems[jpgRow]->setCheckState(Qt::Unchecked);
    body.searchEdit->setText(QString::fromLatin1(pattern));
    body.searchItem();
    QTableWidget *table = body.kindTable;
    // The matching rows come first, marked, their matching cells painted.
    int marked = 0;
    while (marked < table->rowCount() && table->item(marked, 3)->text() == QLatin1String("1"))
      marked++;
    ASSERT_GT(marked, 0);
    for (int r = marked; r < table->rowCount(); r++)
      EXPECT_EQ(table->item(r, 3)->text(), QStringLiteral("0"));
    int jpgShown = -1;
    for (int r = 0; r < marked; r++)
      if (table->item(r, 1)->text() == QLatin1String("jpg"))
        jpgShown = r;
    ASSERT_GE(jpgShown, 0);
    EXPECT_EQ(table->item(jpgShown, 1)->background().color(), QColor(255, 220, 0));
    EXPECT_EQ(table->item(marked, 1)->background().color(), QColor(255, 255, 255));
    // OK writes each kind's own word whatever the order.
    body.accept();
    EXPECT_EQ(kinds[jpgRow].enable, 0u);
    EXPECT_EQ(enabledKinds(kinds), FILE_KIND_COUNT - 1);
  }
  VeskFileTypeGUI body;
  body.searchItem();
  for (int r = 0; r < body.kindTable->rowCount(); r++)
    ASSERT_EQ(body.kindTable->item(r, 3)->text(), QStringLiteral("1")) << r;
}

TEST(FileTypes, DialogOkAndCancel) {
  VeskFileTypeWidget strip;
  EXPECT_EQ(enabledKinds(strip.kinds), FILE_KIND_COUNT);
  // Opened and confirmed without a change, the dialog changes nothing;
  // the defaults then OK choose them, and a change then Cancel keeps them.
  const struct {
    const char *name;
    bool defaults;
    bool ok;
    int enabled;
  } cases[] = {{"ok untouched", false, true, FILE_KIND_COUNT},
               {"defaults then ok", true, true, 13},
               {"ok untouched again", false, true, 13},
               {"all then cancel", false, false, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    onModalDialog("VeskFileTypeGUIFace", [&c](QWidget *dialog) {
      auto *body = dialog->findChild<VeskFileTypeGUI *>();
      if (c.defaults)
        body->selectDefaut();
      else if (!c.ok)
        body->selectAll();
      (c.ok ? body->okButton : body->cancelButton)->click();
    });
    strip.fileTypeButton->click();
    EXPECT_EQ(enabledKinds(strip.kinds), c.enabled);
  }
}

// Every way a scan ends, in the words the page shows.
TEST(ScanStatus, EachEndHasItsText) {
  const auto outcome = [](scan_status status, u64 found, u64 unread, const char *reason) {
    scan_outcome o;
    o.status = status;
    o.found = found;
    o.unread_sectors = unread;
    o.reason = reason;
    return o;
  };
  // What the NTFS scans met past the MFT: no record at all (and, or not,
  // what a FAT volume left), or records from before a format.
  const auto pastMft = [](scan_outcome o, bool noRecords, bool fatLeft, bool oldRecords) {
    o.no_records_past_mft = noRecords;
    o.fat_before_format = fatLeft;
    o.records_past_mft = oldRecords;
    return o;
  };
  const auto pastTheEnd = [](scan_outcome o, u64 disk, u64 end) {
    o.disk_size = disk;
    o.partition_end = end;
    return o;
  };
  const auto folderLayout = [](scan_outcome o, u64 dataStart, u32 clusterBytes) {
    o.folder_layout_data_start = dataStart;
    o.folder_layout_cluster_bytes = clusterBytes;
    return o;
  };
  const auto forSomeFolders = [](scan_outcome o) {
    o.folder_layout_partial = true;
    return o;
  };
  const auto foldersBeforePartition = [](scan_outcome o) {
    o.folders_before_partition = true;
    return o;
  };
  const auto wholePartition = [](scan_outcome o) {
    o.whole_partition_carved = true;
    return o;
  };
  const auto unknownClusters = [](scan_outcome o) {
    o.unknown_clusters_carved = true;
    return o;
  };
  const struct {
    scan_outcome outcome;
    recovery_mode mode;
    const char *text;
  } cases[] = {
      {outcome(scan_status::found, 86, 0, ""), recovery_mode::deep_scan, "扫描完成，共找到86个文件。"},
      {outcome(scan_status::nothing_found, 0, 0, ""), recovery_mode::deleted_files,
       "扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。"},
      {outcome(scan_status::nothing_found, 0, 0, ""), recovery_mode::deep_scan, "扫描完成，没有找到任何文件。"},
      {outcome(scan_status::volume_not_opened, 0, 0, "文件系统已损坏，无法读取"), recovery_mode::deleted_files,
       "无法读取所选分区：文件系统已损坏，无法读取。"},
      {outcome(scan_status::temp_folder_unusable, 0, 0, "cannot create"), recovery_mode::deep_scan,
       "临时文件夹无法使用：cannot create。"},
      {outcome(scan_status::output_not_writable, 3, 0, "临时文件夹所在的磁盘空间不足（/t）"),
       recovery_mode::deep_scan, "扫描没有完成：临时文件夹所在的磁盘空间不足（/t）。已找到3个文件。"},
      {outcome(scan_status::stopped, 640, 0, ""), recovery_mode::deep_scan,
       "扫描已在结束前停止，只列出停止前找到的640个文件。"},
      // Stopped before anything was found: it does not say that nothing is there.
      {outcome(scan_status::stopped, 0, 0, ""), recovery_mode::deleted_files,
       "扫描已在结束前停止，停止前没有找到任何文件。"},
      {outcome(scan_status::carver_busy, 0, 0, "另一个扫描正在进行"), recovery_mode::deep_scan,
       "扫描没有运行：另一个扫描正在进行，请等它结束后再扫描。"},
      {outcome(scan_status::found, 2, 24, ""), recovery_mode::formatted_partition,
       "扫描完成，共找到2个文件。\n有24个扇区无法读取，其中的文件可能没有找到或不完整。"},
      // The volume could not be opened for a read error.
      {outcome(scan_status::volume_not_opened, 0, 3, "磁盘读取错误，无法打开该分区的文件系统"),
       recovery_mode::deleted_files,
       "无法读取所选分区：磁盘读取错误，无法打开该分区的文件系统。\n有3个扇区无法读取，其中的文件可能没有找到或不完整。"},
      // It was read, some sectors failed, and nothing was listed: nothing
      // found, with the count.
      {outcome(scan_status::nothing_found, 0, 3, ""), recovery_mode::deep_scan,
       "扫描完成，没有找到任何文件。\n有3个扇区无法读取，其中的文件可能没有找到或不完整。"},
      // The mode does not read the file system: the partition was not
      // unreadable.
      {outcome(scan_status::not_supported, 0, 0, "格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复"),
       recovery_mode::formatted_partition,
       "扫描没有运行：格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复。"},
      // Every read the scan made succeeded; a sector it did not need could
      // not be read.
      {outcome(scan_status::nothing_found, 0, 1, ""), recovery_mode::deleted_files,
       "扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。\n有1个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {pastMft(outcome(scan_status::nothing_found, 0, 0, ""), true, false, false), recovery_mode::formatted_partition,
       "扫描完成，没有找到格式化之前的文件。如果分区没有被格式化过，建议使用“删除文件恢复”再试一次。"},
      // The hint names the mode that reads what the volume still holds.
      {pastMft(outcome(scan_status::nothing_found, 0, 0, ""), true, true, false), recovery_mode::formatted_partition,
       "扫描完成，没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
       "建议使用“深度扫描”再试一次。"},
      {pastMft(outcome(scan_status::nothing_found, 0, 2, ""), false, false, true), recovery_mode::deleted_files,
       "扫描完成，没有找到任何文件。分区中还有格式化之前的文件记录，建议使用“格式化恢复”再试一次，也可以使用“深度扫描”。"
       "\n有2个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {pastTheEnd(outcome(scan_status::nothing_found, 0, 0, ""), 1 << 20, 32 << 20), recovery_mode::deep_scan,
       "扫描完成，没有找到任何文件。\n分区超出了磁盘的末尾（磁盘只有1024KB，分区需要32.0MB），磁盘镜像可能不完整。"},
      {pastTheEnd(outcome(scan_status::found, 4, 2, ""), 3 << 20, (3 << 20) + 4096), recovery_mode::deleted_files,
       "扫描完成，共找到4个文件。\n有2个扇区无法读取，其中的文件可能没有找到或不完整。\n"
       "分区超出了磁盘的末尾（磁盘只有3145728字节，分区需要3149824字节），磁盘镜像可能不完整。"},
      // A formatted scan that read the old files with the layout of their
      // folders says which.
      {folderLayout(outcome(scan_status::found, 17, 0, ""), 1409, 65536), recovery_mode::formatted_partition,
       "扫描完成，共找到17个文件。\n当前引导扇区的分区布局与格式化之前的文件夹不符，已按旧的布局重建：数据区从第1409扇区开始，"
       "每簇65536字节。"},
      {pastTheEnd(folderLayout(outcome(scan_status::stopped, 3, 2, ""), 289, 2048), 1 << 20, 32 << 20),
       recovery_mode::formatted_partition,
       "扫描已在结束前停止，只列出停止前找到的3个文件。\n当前引导扇区的分区布局与格式化之前的文件夹不符，已按旧的布局重建："
       "数据区从第289扇区开始，每簇2048字节。\n有2个扇区无法读取，其中的文件可能没有找到或不完整。\n"
       "分区超出了磁盘的末尾（磁盘只有1024KB，分区需要32.0MB），磁盘镜像可能不完整。"},
      // Old folders beside new ones that the boot sector's layout places:
      // the old layout is named for the old folders only.
      {forSomeFolders(folderLayout(outcome(scan_status::found, 21, 0, ""), 1312, 4096)),
       recovery_mode::formatted_partition,
       "扫描完成，共找到21个文件。\n当前引导扇区的分区布局与格式化之前的部分文件夹不符，这些文件夹已按旧的布局重建："
       "数据区从第1312扇区开始，每簇4096字节；其余文件夹按当前的布局读取。"},
      // Old folders of a partition that began before this one point to the
      // partition search.
      {foldersBeforePartition(outcome(scan_status::nothing_found, 0, 0, "")), recovery_mode::formatted_partition,
       "扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。\n找到的格式化之前的文件夹属于一个在本分区之前开始的旧分区"
       "（磁盘可能被重新分区过），无法在本分区中读取。建议使用“分区恢复”找回旧分区后再试一次。"},
      // A partition the disk holds whole says nothing of it.
      {pastTheEnd(outcome(scan_status::found, 4, 0, ""), 3 << 20, 3 << 20), recovery_mode::deep_scan,
       "扫描完成，共找到4个文件。"},
      // A deep scan that could not read the volume's record of its free
      // space carved every sector: files in use are among what it lists.
      {wholePartition(outcome(scan_status::found, 9, 0, "")), recovery_mode::deep_scan,
       "扫描完成，共找到9个文件。\n无法读取该分区记录空闲空间的表，已按扇区扫描整个分区，找到的文件中可能包括现有的文件。"},
      // One that read the record but for a part carved the clusters no
      // other source told with the free space, on the volume's clusters.
      {unknownClusters(outcome(scan_status::found, 9, 16, "")), recovery_mode::deep_scan,
       "扫描完成，共找到9个文件。\n该分区记录空闲空间的表有一部分无法读取，其中无法确认是否正被使用的簇已和空闲空间一起按簇扫描，"
       "找到的文件中可能包括现有的文件。\n有16个扇区无法读取，其中的文件可能没有找到或不完整。"},
  };
  for (const auto &c : cases) {
    const QString text = scanStatusText(c.outcome, c.mode);
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    // Only a failure is reported as one.
    const bool failed = c.outcome.status == scan_status::volume_not_opened ||
                        c.outcome.status == scan_status::not_supported ||
                        c.outcome.status == scan_status::temp_folder_unusable ||
                        c.outcome.status == scan_status::output_not_writable ||
                        c.outcome.status == scan_status::carver_busy;
    EXPECT_EQ(scanFailed(c.outcome), failed) << text.toStdString();
  }
}

class ScanningPageTest : public ::testing::Test {
 protected:
  // The scans these pages start read no disk of an earlier test.
  void SetUp() override {
    previousDisk_ = gSelectedDisk;
    gSelectedDisk = nullptr;
    gProgressDone = 0;
    gProgressTotal = 100000;
    gFoundCount = 0;
    scan_log_clear();
  }
  void TearDown() override {
    gSelectedDisk = previousDisk_;
    gProgressDone = 0;
    gProgressTotal = 100000;
    scan_log_clear();
  }
  QStringList shownLog(VeskScanningPage &page) { return page.logModel->stringList(); }
  disk_handle *previousDisk_ = nullptr;
};

TEST_F(ScanningPageTest, TimerShowsCountersAndLog) {
  VeskScanningPage page;
  page.enterPage();
  const struct {
    u64 done, total;
    int bar;
  } ticks[] = {
      {500, 1000, 500},   // half way
      {100, 1000, 500},   // a new pass restarts the counter: the bar stays
      {700, 1000, 700},   //
      {5, 0, 700},        // no total: no move
      {3000, 1000, 700},  // beyond the end: no move
      {99999, 100000, 999},
  };
  for (const auto &t : ticks) {
    gProgressDone = t.done;
    gProgressTotal = t.total;
    page.updateInfo();
    EXPECT_EQ(page.progressBar->value(), t.bar) << t.done << "/" << t.total;
  }
  EXPECT_EQ(page.progressBar->maximum(), 1000);

  gFoundCount = 42;
  status_add_file("a.jpg");
  status_add_line("正在扫描MFT...");
  status_replace_last("当前进度：10%");
  page.updateInfo();
  EXPECT_EQ(page.foundLabel->text(), QString::fromUtf8("发现文件数量: 42"));
  EXPECT_EQ(shownLog(page), QStringList({QString::fromUtf8("扫描到文件:a.jpg"), QString::fromUtf8("当前进度：10%")}));
  // The newest line is replaced in place; new lines are added after it.
  status_replace_last("当前进度：20%");
  status_add_file("b.png");
  page.updateInfo();
  EXPECT_EQ(shownLog(page),
            QStringList({QString::fromUtf8("扫描到文件:a.jpg"), QString::fromUtf8("当前进度：20%"),
                         QString::fromUtf8("扫描到文件:b.png")}));
  scan_log_clear();
  status_add_line("x");
  page.updateInfo();
  EXPECT_EQ(shownLog(page), QStringList({QStringLiteral("x")}));
}

// A scan that reports many thousands of files: the view keeps the newest
// lines only, in order, and goes on following the log from where it is.
TEST_F(ScanningPageTest, LogShowsTheNewestLinesOnly) {
  VeskScanningPage page;
  page.enterPage();
  const auto fileLine = [](int n) { return QStringLiteral("扫描到文件:f%1.jpg").arg(n); };
  int added = 0;
  for (int tick = 0; tick < 4; tick++) {
    for (int i = 0; i < 1500; i++, added++)
      status_add_file(("f" + std::to_string(added) + ".jpg").c_str());
    page.updateInfo();
    const QStringList shown = shownLog(page);
    ASSERT_EQ(shown.size(), static_cast<qsizetype>(kScanLogKept)) << "tick " << tick;
    EXPECT_EQ(shown.last(), fileLine(added - 1));
    EXPECT_EQ(shown.first(), fileLine(added - static_cast<int>(kScanLogKept)));
  }
  // A few new lines between ticks move the window on by as many.
  status_replace_last("当前进度：50%");
  status_add_file("last.jpg");
  page.updateInfo();
  const QStringList shown = shownLog(page);
  ASSERT_EQ(shown.size(), static_cast<qsizetype>(kScanLogKept));
  EXPECT_EQ(shown.mid(shown.size() - 3),
            QStringList({fileLine(added - 2), QStringLiteral("当前进度：50%"), QStringLiteral("扫描到文件:last.jpg")}));
  EXPECT_EQ(shown.first(), fileLine(added + 1 - static_cast<int>(kScanLogKept)));
}

// The newest line stays in view while lines come in; a user who scrolled
// up to read is left where they are until they go back to the end.
TEST_F(ScanningPageTest, LogKeepsItsNewestLineInView) {
  VeskScanningPage page;
  // Only the log is looked at here: no scan starts on the first paint.
  page.scanStarted = true;
  page.resize(600, 400);
  page.enterPage();
  showAndWait(&page);
  QScrollBar *bar = page.logView->verticalScrollBar();
  const auto newestShown = [&page] {
    const QModelIndex newest = page.logModel->index(page.logModel->rowCount() - 1);
    return page.logView->viewport()->rect().contains(page.logView->visualRect(newest).center());
  };
  int line = 0;
  const auto addLines = [&line](int count) {
    for (int i = 0; i < count; i++)
      status_add_line(("line " + std::to_string(line++)).c_str());
  };
  for (int tick = 0; tick < 5; tick++) {
    addLines(100);
    page.updateInfo();
    QApplication::processEvents();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "tick " << tick;
    EXPECT_TRUE(newestShown()) << "tick " << tick;
  }
  bar->setValue(10);
  addLines(50);
  page.updateInfo();
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 10) << "the user reads older lines";
  bar->setValue(bar->maximum());
  addLines(50);
  page.updateInfo();
  QApplication::processEvents();
  EXPECT_TRUE(newestShown());
}

// A scan whose worker ends at once (no partition chosen): the page says why
// in words, and still finishes and moves to the results, which say it too
// instead of "nothing found".
TEST_F(ScanningPageTest, ScanEndsOnTheResultsPage) {
  BoxAnswerer answerer;  // no partition to list
  gIdle = true;
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  auto *wizard = new VeskDataRecoveryWizardFace(nullptr);
  gDataWizard = wizard;
  gFoundCount = 7;
  status_add_line("old line");
  showWizardPage(wizard, gScanningPage);
  EXPECT_TRUE(wizard->confirmClose);
  EXPECT_TRUE(wizard->isResizable());
  EXPECT_EQ(wizard->body(), gScanningPage);
  gProgressDone = 10;
  showAndWait(wizard);
  // The scan runs on a worker thread; on a busy machine it can take a while.
  EXPECT_TRUE(spinUntil([&] { return wizard->body() == gRecoveryPage; }, 60000));
  spinEvents(50);
  EXPECT_TRUE(gScanningPage->scanStarted);
  EXPECT_TRUE(gIdle);
  EXPECT_EQ(gFoundCount, 0);
  EXPECT_EQ(gProgressDone, 0u);
  EXPECT_EQ(gScanningPage->progressBar->value(), gScanningPage->progressBar->maximum());
  const QString why = QString::fromUtf8("无法读取所选分区：没有选择分区。");
  EXPECT_EQ(gScanningPage->logModel->stringList(), QStringList({why}));
  EXPECT_EQ(gRecoveryPage->emptyNote->text(), why);
  EXPECT_FALSE(gRecoveryPage->emptyNote->isHidden());
  EXPECT_EQ(scan_log_copy_from(0, nullptr), 0u);
  EXPECT_EQ(gScanningPage->scanThread, nullptr);
  EXPECT_EQ(wizard->body(), gRecoveryPage);
  EXPECT_TRUE(gScanningPage->isHidden());
  // The scan has ended: closing the wizard asks no question about it.
  EXPECT_FALSE(wizard->confirmClose);
  {
    BoxAnswerer no(false);
    wizard->reject();
    QApplication::processEvents();
    EXPECT_TRUE(no.texts.isEmpty() && no.titles.isEmpty());
    EXPECT_FALSE(wizard->isVisible());
  }
  wizard->hide();
  delete wizard;
  gDataWizard = previous;
}

// A "vesk-tmp" in the temporary parent that is not the application's (here
// a link to a folder of the user's) stops the way to the scanning page with
// a message; the link and what it points at stay as they were.
TEST(PartitionPage, ForeignTemporaryFolderStartsNoScan) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().blank});
  BoxAnswerer answerer;
  const char *parent = getenv("VESK_TEMP_DIR");
  ASSERT_NE(parent, nullptr);
  const QString place = QFile::decodeName(parent) + QStringLiteral("/vesk-tmp");
  removeDirRecursively(place);
  QTemporaryDir target;
  ASSERT_TRUE(target.isValid());
  QFile keep(target.filePath(QStringLiteral("keep.txt")));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("k");
  keep.close();
  ASSERT_TRUE(QFile::link(target.path(), place));

  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = {};
  part.part_size = 1 << 20;
  part.upart_type = UP_FAT16;  // a file system the mode reads
  disk_handle *previousDisk = gSelectedDisk;
  const VeskPartitionRow previousRow = gSelectedPartition;
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  gDataWizard = nullptr;
  {
    VeskSelectPartitionPage page;  // offers the blank disk whole
    answerer.texts.clear();
    gSelectedDisk = disk.get();
    gSelectedPartition = VeskPartitionRow();
    gSelectedPartition.part = &part;
    page.next();
  }
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf(QString::fromUtf8("无法使用临时文件夹")), -1) << answerer.texts[0].toStdString();
  EXPECT_NE(answerer.texts[0].indexOf(QString::fromUtf8("是符号链接")), -1) << answerer.texts[0].toStdString();
  EXPECT_TRUE(QFileInfo(place).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(target.filePath(QStringLiteral("keep.txt"))));
  EXPECT_EQ(gScanningPage == nullptr || !gScanningPage->scanStarted, true);
  QFile::remove(place);
  gDataWizard = previous;
  gSelectedDisk = previousDisk;
  gSelectedPartition = previousRow;
}

// From the keyboard: Tab moves the focus from tile to tile and on to Next,
// and Enter presses the button that holds the focus.
TEST(WizardFrame, TabThenEnterPressesTheFocusedButton) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().disk});
  VeskDataRecoveryWizardFace wizard;
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  gDataWizard = &wizard;
  showAndWait(&wizard);
  wizard.activateWindow();
  spinEvents(50);
  auto *next = gRecoveryModePage->findChild<VeskWizardButtonWidget *>()->nextButton;
  QStringList chain;
  for (int i = 0; i < 12 && QApplication::focusWidget() != next; i++) {
    QWidget *focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : &wizard;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &tab);
    chain << (QApplication::focusWidget() != nullptr ? QString::fromLatin1(QApplication::focusWidget()->metaObject()->className())
                                                      : QStringLiteral("none"));
  }
  ASSERT_EQ(QApplication::focusWidget(), next) << chain.join(QLatin1Char(' ')).toStdString();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(next, &enter);
  QKeyEvent enterUp(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(next, &enterUp);
  spinEvents(50);
  EXPECT_EQ(gRecoveryMode, recovery_mode::deleted_files) << "no tile was pressed";
  EXPECT_EQ(wizard.body(), gSelectPartitionPage) << chain.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(next->isDefault()) << "Enter with no button in focus goes on";
  gDataWizard = previous;
}

TEST(WizardFrame, BuildsFourPagesAndAsksBeforeClosingOnLaterPages) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().disk});
  gRecoveryMode = recovery_mode::deep_scan;
  VeskDataRecoveryWizardFace wizard;
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  gDataWizard = &wizard;
  ASSERT_EQ(gDataWizardPages.size(), 4);
  EXPECT_EQ(gDataWizardPages[0], gRecoveryModePage);
  EXPECT_EQ(gDataWizardPages[1], gSelectPartitionPage);
  EXPECT_EQ(gDataWizardPages[2], gScanningPage);
  EXPECT_EQ(gDataWizardPages[3], gRecoveryPage);
  EXPECT_EQ(wizard.body(), gRecoveryModePage);
  EXPECT_EQ(gRecoveryMode, recovery_mode::deleted_files);
  EXPECT_FALSE(wizard.isResizable());
  EXPECT_EQ(wizard.titleBarWidget()->title(), QString::fromUtf8("数据恢复向导"));
  for (QWidget *page : gDataWizardPages)
    EXPECT_EQ(page->isHidden(), page != gRecoveryModePage);

  // Next goes to the partition page; closing there needs no answer.
  showAndWait(&wizard);
  gRecoveryModePage->findChild<VeskWizardButtonWidget *>()->nextButton->click();
  EXPECT_EQ(wizard.body(), gSelectPartitionPage);
  EXPECT_TRUE(wizard.isResizable());
  EXPECT_FALSE(wizard.confirmClose);

  // Once a page asks for it, Cancel keeps the wizard open and OK closes it.
  wizard.confirmClose = true;
  {
    BoxAnswerer no(false);
    wizard.reject();
    EXPECT_EQ(no.texts.size(), 1);
    EXPECT_TRUE(wizard.isVisible());
  }
  {
    BoxAnswerer yes(true);
    wizard.reject();
    EXPECT_EQ(yes.titles.size(), 1);
    EXPECT_EQ(yes.titles.value(0), QString::fromUtf8("警告"));
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
  }
  gDataWizard = previous;
}

}  // namespace
