// The model the results page builds from each result list: folders made on
// the way, file rows tied to their nodes and ticked, hidden recycle-bin and
// zone entries, counts, size and time texts, and a tree without file rows.
#include <QStandardItemModel>

#include "gui/wizards/vesk_tree_view.h"
#include "recovery_test_support.h"

namespace {

using ResultTree = RecoveryPageTest;

// Every row of the folder tree under `item` that is shown there.
int shownRows(VeskRecoveryPage *page, QStandardItem *item) {
  int shown = 0;
  for (int row = 0; row < item->rowCount(); row++)
    if (!page->folderTree->isRowHidden(row, item->index()))
      shown++;
  return shown;
}

TEST_F(ResultTree, FatFoldersCountsAndSelection) {
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  file_entry *a = addFat("/a.txt", 1024);
  file_entry *x = addFat("/d/x", 1025);
  file_entry *y = addFat("/d/e/y", 3ull << 30);
  file_entry *bin = addFat("/$RECYCLE.BIN/S-1/$IABC.jpg", 10);
  VeskRecoveryPage *page = enter();

  EXPECT_EQ(page->rootItem->text(), "(3)");
  ASSERT_NE(folder("d"), nullptr);
  EXPECT_EQ(folder("d")->text(), "d(2)");
  EXPECT_EQ(folder("d/e")->text(), "e(1)");
  EXPECT_EQ(folder("$RECYCLE.BIN"), nullptr);
  EXPECT_EQ(page->fileItems.size(), 3);

  ASSERT_NE(file("a.txt"), nullptr);
  EXPECT_EQ(page->fileItemNodes.value(file("a.txt")), a);
  EXPECT_EQ(page->fileItemNodes.value(file("d/x")), x);
  EXPECT_EQ(page->fileItemNodes.value(file("d/e/y")), y);
  for (QStandardItem *item : page->fileItems)
    EXPECT_EQ(item->checkState(), Qt::Checked);
  EXPECT_EQ(a->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(y->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(bin->status, 0u) << "a hidden entry is neither selected nor marked deleted";

  // Size column texts, and the header.
  QStandardItem *root = page->rootItem;
  const auto sizeOf = [](QStandardItem *item) { return item->parent()->child(item->row(), 1)->text(); };
  EXPECT_EQ(sizeOf(file("a.txt")), "1024B");
  EXPECT_EQ(sizeOf(file("d/x")), "1KB");
  EXPECT_EQ(sizeOf(file("d/e/y")), "3072MB");
  EXPECT_EQ(page->resultModel->horizontalHeaderItem(0)->text(), "文件名");
  EXPECT_EQ(page->resultModel->horizontalHeaderItem(1)->text(), "文件大小");
  EXPECT_EQ(page->resultModel->horizontalHeaderItem(2)->text(), "最后修改时间");

  // The tree shows folders only; the table starts at the root.
  EXPECT_EQ(shownRows(page, root), 1);
  EXPECT_EQ(shownRows(page, folder("d/e")), 0);
  EXPECT_EQ(page->fileTable->rootIndex(), root->index());
  EXPECT_EQ(page->resultModel->rowCount(root->index()), 2);
}

TEST_F(ResultTree, SizeAndTimeTexts) {
  const struct {
    u64 size;
    const char *text;
  } sizes[] = {{0, "0B"}, {1024, "1024B"}, {1025, "1KB"}, {1048576, "1024KB"}, {1048577, "1MB"},
               {3ull << 30, "3072MB"}, {5ull << 40, "5242880MB"}};
  for (const auto &c : sizes)
    EXPECT_EQ(resultSizeText(c.size), c.text) << c.size;

  EXPECT_EQ(resultTimeText(0), "未知");
  EXPECT_EQ(resultTimeText(-5), "未知");
  struct tm when = {};
  when.tm_year = 2014 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_isdst = -1;
  EXPECT_EQ(resultTimeText(mktime(&when)), " 5-3-2014 09:07");
}

TEST_F(ResultTree, CarvedResultsUnderTheCarvingFolder) {
  choose(recovery_mode::deep_scan, "NTFS", UP_NTFS);
  unformat_file *jpg = addCarved("VeskDataRecover.1/f0000100.jpg", 0, 2048, 0);
  unformat_file *png = addCarved("VeskDataRecover.1/f0000200.png", 0, 10);
  // A name still carrying the temporary folder loses it.
  const QString temp = tempFolderPath();
  const std::string prefixed = temp.toStdString() + "VeskDataRecover.2\\f0000300.gif";
  unformat_file *gif = addCarved(prefixed.c_str(), 0, 10);
  VeskRecoveryPage *page = enter();

  EXPECT_EQ(page->rootItem->text(), "(3)");
  ASSERT_NE(folder("VeskDataRecover.1"), nullptr);
  EXPECT_EQ(folder("VeskDataRecover.1")->text(), "VeskDataRecover.1(2)");
  EXPECT_EQ(page->fileItemNodes.value(file("VeskDataRecover.1/f0000100.jpg")), jpg);
  EXPECT_EQ(page->fileItemNodes.value(file("VeskDataRecover.2/f0000300.gif")), gif);
  EXPECT_EQ(jpg->flags & UNFORMAT_SELECTED, static_cast<u32>(UNFORMAT_SELECTED));
  EXPECT_EQ(png->flags & UNFORMAT_SELECTED, static_cast<u32>(UNFORMAT_SELECTED));
  EXPECT_EQ(unformat_list_count_selected(job().carved), 3);
  EXPECT_EQ(file("VeskDataRecover.1/f0000100.jpg")->parent()->child(0, 2)->text(), "未知");
}

TEST_F(ResultTree, NtfsResultsSelectedAndZoneStreamsHidden) {
  choose(recovery_mode::deleted_files, "NTFS", UP_NTFS);
  ntfs_file_node *doc = addNtfs("/docs/report.doc", 5000);
  ntfs_file_node *zone = addNtfs("/docs/report.doc:Zone.Identifier", 26);
  ntfs_file_node *lost = addNtfs("/丢失的目录/inode_77", 3);
  ntfs_file_node *bin = addNtfs("/$RECYCLE.BIN/x.txt", 3);
  VeskRecoveryPage *page = enter();

  EXPECT_EQ(page->rootItem->text(), "(2)");
  EXPECT_EQ(page->fileItemNodes.value(file("docs/report.doc")), doc);
  EXPECT_NE(file("丢失的目录/inode_77"), nullptr);
  EXPECT_EQ(doc->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(lost->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(zone->status, 0u);
  EXPECT_EQ(bin->status, 0u);
  EXPECT_EQ(ntfs_list_count(&job().ntfsResults, 1), 2);
}

// Results of an NTFS list on a partition that is not NTFS (exFAT shares the
// partition type) are not shown.
TEST_F(ResultTree, NtfsListOnAnotherKindShowsTheRootAlone) {
  choose(recovery_mode::deleted_files, "NTFS exFAT", UP_EXFAT);
  ntfs_file_node *node = addNtfs("/a.txt", 1);
  VeskRecoveryPage *page = enter();
  EXPECT_EQ(page->rootItem->text(), "(0)");
  EXPECT_EQ(page->rootItem->rowCount(), 0);
  EXPECT_EQ(node->status & FILE_STATUS_SELECTED, 0u);
}

TEST_F(ResultTree, EmptyListAndOddPaths) {
  choose(recovery_mode::formatted_partition, "FAT16", UP_FAT16);
  {
    VeskRecoveryPage *page = enter();
    EXPECT_EQ(page->rootItem->text(), "(0)");
    EXPECT_EQ(page->fileItems.size(), 0);
  }
  addFat("/a//b.txt", 1);
  addFat("/LOSTDIR/../x.txt", 1);
  VeskRecoveryPage *page = enter();
  ASSERT_NE(folder("a"), nullptr);
  ASSERT_NE(folder("a/"), nullptr);
  EXPECT_EQ(folder("a/")->text(), "(1)") << "two slashes in a row give a folder with an empty text";
  EXPECT_NE(file("LOSTDIR/../x.txt"), nullptr);
}

// Deeper paths sort first, then by their components.
TEST(VeskPathEntryOrder, DeeperFirstThenLexical) {
  const auto entry = [](std::initializer_list<QString> parts) {
    VeskPathEntry e;
    e.pathComponents = QVector<QString>(parts);
    return e;
  };
  EXPECT_TRUE(entry({"d", "e", "y"}) < entry({"a"}));
  EXPECT_FALSE(entry({"a"}) < entry({"d", "e"}));
  EXPECT_TRUE(entry({"a", "z"}) < entry({"b", "a"}));
  EXPECT_FALSE(entry({"a", "b"}) < entry({"a", "b"}));
  EXPECT_TRUE(entry({"B"}) < entry({"a"})) << "code-unit order";
}

}  // namespace
