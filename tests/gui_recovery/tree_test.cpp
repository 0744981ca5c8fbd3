// The model the results page builds from each result list: folders made on
// the way, file rows tied to their results and ticked, hidden recycle-bin
// and zone entries, counts, size and time texts, the order of folders and
// files, and a tree without file rows.
#include "gui/wizards/vesk_tree_view.h"
#include "recovery_test_support.h"

namespace {

using ResultTree = RecoveryPageTest;

// The texts of the rows under a model row, top to bottom.
QStringList rowTexts(const QModelIndex &parent) {
  QStringList texts;
  const QAbstractItemModel *model = parent.model();
  for (int row = 0; row < model->rowCount(parent); row++)
    texts << model->index(row, 0, parent).data().toString();
  return texts;
}

TEST_F(ResultTree, FatFoldersCountsAndSelection) {
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  fat_result *a = addFat("/a.txt", 1024);
  fat_result *x = addFat("/d/x", 1025);
  fat_result *y = addFat("/d/e/y", 3ull << 30);
  fat_result *bin = addFat("/$RECYCLE.BIN/S-1/$IABC.jpg", 10);
  VeskRecoveryPage *page = enter();
  VeskResultModel *model = page->resultModel;

  const QModelIndex root = model->rootIndex();
  EXPECT_EQ(text(root), "(3)");
  ASSERT_TRUE(folder("d").isValid());
  EXPECT_EQ(text(folder("d")), "d(2)");
  EXPECT_EQ(text(folder("d/e")), "e(1)");
  EXPECT_FALSE(folder("$RECYCLE.BIN").isValid());
  EXPECT_EQ(model->fileCount(), 3);

  ASSERT_TRUE(file("a.txt").isValid());
  EXPECT_EQ(model->resultAt(file("a.txt")), a);
  EXPECT_EQ(model->resultAt(file("d/x")), x);
  EXPECT_EQ(model->resultAt(file("d/e/y")), y);
  EXPECT_EQ(model->resultAt(folder("d")), nullptr);
  for (const char *path : {"a.txt", "d/x", "d/e/y"})
    EXPECT_EQ(checkState(file(path)), Qt::Checked) << path;
  EXPECT_EQ(checkState(root), Qt::Checked);
  EXPECT_EQ(a->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(y->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(bin->status, 0u) << "a hidden entry is neither selected nor marked deleted";

  // Size column texts, and the header.
  const auto sizeOf = [](const QModelIndex &index) { return index.siblingAtColumn(1).data().toString(); };
  EXPECT_EQ(sizeOf(file("a.txt")), "1024B");
  EXPECT_EQ(sizeOf(file("d/x")), "1KB");
  EXPECT_EQ(sizeOf(file("d/e/y")), "3.0GB");
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "文件名");
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "文件大小");
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "最后修改时间");
  EXPECT_FALSE(file("a.txt").siblingAtColumn(1).flags() & Qt::ItemIsUserCheckable);

  // The tree shows folders only; the table starts at the root.
  const QAbstractItemModel *tree = page->folderTree->model();
  EXPECT_EQ(tree->rowCount(page->treeIndex(root)), 1);
  EXPECT_EQ(tree->rowCount(page->treeIndex(folder("d"))), 1);
  EXPECT_EQ(tree->rowCount(page->treeIndex(folder("d/e"))), 0);
  EXPECT_EQ(page->fileTable->rootIndex(), root);
  EXPECT_EQ(rowTexts(root), QStringList({"d(2)", "a.txt"}));
}

TEST_F(ResultTree, SizeAndTimeTexts) {
  const struct {
    u64 size;
    const char *text;
  } sizes[] = {{0, "0B"},
               {1023, "1023B"},
               {1024, "1024B"},
               {1025, "1KB"},
               {1048575, "1023KB"},
               {1048576, "1024KB"},
               // Megabytes keep one decimal, cut: 1.0 to 1.9 MB read apart.
               {1048577, "1.0MB"},
               {1048576 + 104857, "1.0MB"},
               {1048576 + 104858, "1.1MB"},
               {1048576 * 3 / 2, "1.5MB"},
               {2 * 1048576 - 1, "1.9MB"},
               {2 * 1048576, "2.0MB"},
               {(1ull << 30) - 1, "1023.9MB"},
               // From a gigabyte and a terabyte on, their own units.
               {1ull << 30, "1.0GB"},
               {(1ull << 30) + 107374182, "1.0GB"},
               {(1ull << 30) + 107374183, "1.1GB"},
               {3ull << 30, "3.0GB"},
               {(1ull << 40) - 1, "1023.9GB"},
               {1ull << 40, "1.0TB"},
               {5ull << 40, "5.0TB"},
               {1ull << 62, "4194304.0TB"},
               {~0ull, "16777215.9TB"}};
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
  EXPECT_EQ(resultTimeText(mktime(&when)), "2014-03-05 09:07");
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

  EXPECT_EQ(text(page->resultModel->rootIndex()), "(3)");
  ASSERT_TRUE(folder("VeskDataRecover.1").isValid());
  EXPECT_EQ(text(folder("VeskDataRecover.1")), "VeskDataRecover.1(2)");
  EXPECT_EQ(page->resultModel->resultAt(file("VeskDataRecover.1/f0000100.jpg")), jpg);
  EXPECT_EQ(page->resultModel->resultAt(file("VeskDataRecover.2/f0000300.gif")), gif);
  EXPECT_EQ(jpg->flags & UNFORMAT_SELECTED, static_cast<u32>(UNFORMAT_SELECTED));
  EXPECT_EQ(png->flags & UNFORMAT_SELECTED, static_cast<u32>(UNFORMAT_SELECTED));
  EXPECT_EQ(unformat_list_count_selected(job().carved), 3);
  EXPECT_EQ(file("VeskDataRecover.1/f0000100.jpg").siblingAtColumn(2).data().toString(), "未知");
}

TEST_F(ResultTree, NtfsResultsSelectedAndZoneStreamsHidden) {
  choose(recovery_mode::deleted_files, "NTFS", UP_NTFS);
  ntfs_file_node *doc = addNtfs("/docs/report.doc", 5000);
  ntfs_file_node *zone = addNtfs("/docs/report.doc:Zone.Identifier", 26);
  ntfs_file_node *lost = addNtfs("/丢失的目录/inode_77", 3);
  ntfs_file_node *bin = addNtfs("/$RECYCLE.BIN/x.txt", 3);
  VeskRecoveryPage *page = enter();

  EXPECT_EQ(text(page->resultModel->rootIndex()), "(2)");
  EXPECT_EQ(page->resultModel->resultAt(file("docs/report.doc")), doc);
  EXPECT_TRUE(file("丢失的目录/inode_77").isValid());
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
  EXPECT_EQ(text(page->resultModel->rootIndex()), "(0)");
  EXPECT_EQ(page->resultModel->rowCount(page->resultModel->rootIndex()), 0);
  EXPECT_EQ(node->status & FILE_STATUS_SELECTED, 0u);
}

TEST_F(ResultTree, EmptyListAndOddPaths) {
  choose(recovery_mode::formatted_partition, "FAT16", UP_FAT16);
  {
    VeskRecoveryPage *page = enter();
    EXPECT_EQ(text(page->resultModel->rootIndex()), "(0)");
    EXPECT_EQ(page->resultModel->fileCount(), 0);
  }
  addFat("/a//b.txt", 1);
  addFat("/LOSTDIR/../x.txt", 1);
  addFat("//lead.txt", 1);
  enter();
  ASSERT_TRUE(folder("a").isValid());
  ASSERT_TRUE(folder("a/").isValid());
  EXPECT_EQ(text(folder("a/")), "(1)") << "two slashes in a row give a folder with an empty text";
  EXPECT_TRUE(file("LOSTDIR/../x.txt").isValid());
  EXPECT_TRUE(file("lead.txt").isValid()) << "an empty first component folds into the root";
}

// Folders come first, in name order with numbers by value (the sweep's
// ROOT_DIR2 before ROOT_DIR10), then the files in name order whatever
// order the list held them in.
TEST_F(ResultTree, FoldersByNumberThenFilesByName) {
  choose(recovery_mode::formatted_partition, "FAT32", UP_FAT32);
  for (const char *path : {"/ROOT_DIR10/a.txt", "/b.txt", "/ROOT_DIR2/DIR11/c.txt", "/ROOT_DIR2/DIR3/c.txt",
                           "/A.txt", "/ROOT_DIR1/x", "/DIR_SEG1/y", "/a.txt", "/ROOT_DIR2/z", "/文档/预算.xls",
                           "/文档/报告.doc", "/文档/a.doc"})
    addFat(path, 1);
  VeskRecoveryPage *page = enter();
  const QModelIndex root = page->resultModel->rootIndex();
  EXPECT_EQ(rowTexts(root), QStringList({"DIR_SEG1(1)", "ROOT_DIR1(1)", "ROOT_DIR2(3)", "ROOT_DIR10(1)", "文档(3)",
                                         "A.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(rowTexts(folder("ROOT_DIR2")), QStringList({"DIR3(1)", "DIR11(1)", "z"}));
  EXPECT_EQ(rowTexts(folder("文档")), QStringList({"a.doc", "报告.doc", "预算.xls"}));
  // The tree lists the same folders in the same order.
  const QAbstractItemModel *tree = page->folderTree->model();
  EXPECT_EQ(rowTexts(page->treeIndex(root)),
            QStringList({"DIR_SEG1(1)", "ROOT_DIR1(1)", "ROOT_DIR2(3)", "ROOT_DIR10(1)", "文档(3)"}));
  EXPECT_EQ(tree->rowCount(page->treeIndex(folder("ROOT_DIR2"))), 2);
}

}  // namespace
