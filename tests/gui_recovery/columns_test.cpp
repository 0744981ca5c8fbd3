// The file table's columns and the folder tree's root: a click on a column
// header sorts the shown folder by that column (sizes and times by value,
// not by their text), at every depth, and a folder opened later takes the
// same order; the name and date columns take the width the window gains,
// and the root can be chosen again in the tree after a folder was opened.
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>

#include "recovery_test_support.h"

namespace {

// A left click, press and release, at `at` in the viewport of `view`.
void clickViewport(QAbstractScrollArea *view, QPoint at) {
  QWidget *viewport = view->viewport();
  const QPointF local(at);
  const QPointF global(viewport->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &release);
  QApplication::processEvents();
}

void clickHeader(QHeaderView *header, int section) {
  clickViewport(header, QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                               header->height() / 2));
}

// The names of the file rows the table shows, top to bottom.
QStringList shownFileNames(VeskRecoveryPage *page) {
  QStringList names;
  const QModelIndex shown = page->fileTable->rootIndex();
  for (int row = 0; row < page->resultModel->rowCount(shown); row++) {
    const QModelIndex child = page->resultModel->index(row, 0, shown);
    if (!page->resultModel->isFolder(child))
      names << child.data().toString();
  }
  return names;
}

// Sorts the table by the column, ascending.
void sortAscending(QHeaderView *header, int section) {
  clickHeader(header, section);
  if (header->sortIndicatorOrder() != Qt::AscendingOrder)
    clickHeader(header, section);
}

class Columns : public RecoveryPageTest {
 protected:
  void SetUp() override {
    RecoveryPageTest::SetUp();
    choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
    // Sizes whose texts sort otherwise than their values ("900B" > "2KB"),
    // and days whose texts do too ("9-1-2014" > "10-1-2014").
    addFat("/b.txt", 900, 1389225600);      // 9 January 2014
    addFat("/a.jpg", 2048, 1389312000);     // 10 January 2014
    addFat("/C.doc", 5000000, 1357689600);  // 9 January 2013
    addFat("/d/inner.txt", 1);
    // The same three names, sizes and dates two and three folders down, in
    // folders that hold no file of their own on the way.
    for (const char *folder : {"/x/y/", "/x/y/z/"}) {
      addFat((std::string(folder) + "b.txt").c_str(), 900, 1389225600);
      addFat((std::string(folder) + "a.jpg").c_str(), 2048, 1389312000);
      addFat((std::string(folder) + "C.doc").c_str(), 5000000, 1357689600);
    }
    page = enter();
    page->resize(900, 600);
    page->show();
    QApplication::processEvents();
  }

  QStringList shownFiles() { return shownFileNames(page); }

  VeskRecoveryPage *page = nullptr;
};

TEST_F(Columns, HeaderClickSortsByThatColumn) {
  QHeaderView *header = page->fileTable->horizontalHeader();
  EXPECT_TRUE(header->sectionsClickable());
  EXPECT_EQ(header->sortIndicatorSection(), 0);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_EQ(shownFiles(), QStringList({"a.jpg", "b.txt", "C.doc"})) << "built in name order";
  const struct {
    int section;
    QStringList ascending;
  } cases[] = {
      {0, {"a.jpg", "b.txt", "C.doc"}},
      {1, {"b.txt", "a.jpg", "C.doc"}},
      {2, {"C.doc", "b.txt", "a.jpg"}},
  };
  for (const QString &path : {QString(), QStringLiteral("x/y"), QStringLiteral("x/y/z")}) {
    page->showInTable(folder(path));
    for (const auto &c : cases) {
      SCOPED_TRACE(path.toStdString() + " column " + std::to_string(c.section));
      sortAscending(header, c.section);
      EXPECT_EQ(header->sortIndicatorSection(), c.section);
      EXPECT_EQ(shownFiles(), c.ascending);
      clickHeader(header, c.section);
      QStringList descending = c.ascending;
      std::reverse(descending.begin(), descending.end());
      EXPECT_EQ(shownFiles(), descending) << "a second click turns the order";
    }
  }
  // A folder opened after the click shows the order the header shows.
  page->showInTable(folder("x/y"));
  sortAscending(header, 1);
  page->tableViewSpreadAt(0);
  EXPECT_EQ(page->fileTable->rootIndex(), folder("x/y/z"));
  EXPECT_EQ(shownFiles(), QStringList({"b.txt", "a.jpg", "C.doc"}));
  // The tree still lists folders alone.
  const QAbstractItemModel *tree = page->folderTree->model();
  EXPECT_EQ(tree->rowCount(page->treeIndex(page->resultModel->rootIndex())), 2);
  EXPECT_EQ(tree->rowCount(page->treeIndex(folder("x/y"))), 1);
}

TEST_F(Columns, NameAndDateTakeTheWidthTheWindowGains) {
  QHeaderView *header = page->fileTable->horizontalHeader();
  const int name = header->sectionSize(0);
  const int size = header->sectionSize(1);
  const int date = header->sectionSize(2);
  page->resize(1600, 900);
  QApplication::processEvents();
  EXPECT_GT(header->sectionSize(0), name + 100);
  EXPECT_GT(header->sectionSize(2), date + 100);
  EXPECT_EQ(header->sectionSize(1), size);
  EXPECT_GE(header->sectionSize(0) + header->sectionSize(1) + header->sectionSize(2),
            page->fileTable->viewport()->width() - 2)
      << "the columns fill the table";
}

TEST_F(Columns, RootCanBeChosenAgainAfterAFolder) {
  page->folderTree->expandAll();
  QApplication::processEvents();
  const auto clickTreeRow = [this](const QModelIndex &index) {
    clickViewport(page->folderTree, page->folderTree->visualRect(page->treeIndex(index)).center());
  };
  clickTreeRow(folder("d"));
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d"));
  clickTreeRow(page->resultModel->rootIndex());
  EXPECT_EQ(page->fileTable->rootIndex(), page->resultModel->rootIndex()) << "the root-level files show again";
  EXPECT_EQ(shownFiles().size(), 3);
}

using SizeColumn = RecoveryPageTest;

// Sizes up to the largest an NTFS record can claim sort by their bytes,
// whatever their texts ("1.0TB" < "512B" < "9.0GB" < "900.0MB"), and the
// longest text fits its column whole.
TEST_F(SizeColumn, LargeSizesSortByBytesAndFitTheColumn) {
  choose(recovery_mode::deleted_files, "NTFS", UP_NTFS);
  addNtfs("/a.bin", 1ull << 40);
  addNtfs("/b.bin", 512);
  addNtfs("/c.bin", 9ull << 30);
  addNtfs("/d.bin", 900ull << 20);
  addNtfs("/e.bin", ~0ull);
  addNtfs("/f.bin", 1ull << 62);
  VeskRecoveryPage *page = enter();
  page->resize(900, 600);
  page->show();
  QApplication::processEvents();
  QHeaderView *header = page->fileTable->horizontalHeader();
  sortAscending(header, 1);
  EXPECT_EQ(shownFileNames(page), QStringList({"b.bin", "d.bin", "c.bin", "a.bin", "f.bin", "e.bin"}));
  const QModelIndex largest = file(QStringLiteral("e.bin")).siblingAtColumn(1);
  EXPECT_EQ(text(largest), QStringLiteral("16777215.9TB"));
  EXPECT_LT(page->fileTable->fontMetrics().horizontalAdvance(text(largest)), header->sectionSize(1));
}

}  // namespace
