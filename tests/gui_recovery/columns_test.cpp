// The file table's columns and the folder tree's root: a click on a column
// header sorts by that column (sizes and times by value, not by their
// text), the name and date columns take the width the window gains, and the
// root can be chosen again in the tree after a folder was opened.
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
    page = enter();
    page->resize(900, 600);
    page->show();
    QApplication::processEvents();
  }

  // The names of the file rows the table shows at the root, top to bottom.
  QStringList shownFiles() {
    QStringList names;
    QStandardItem *root = page->rootItem;
    for (int row = 0; row < root->rowCount(); row++)
      if (page->fileItems.contains(root->child(row, 0)))
        names << root->child(row, 0)->text();
    return names;
  }

  VeskRecoveryPage *page = nullptr;
};

TEST_F(Columns, HeaderClickSortsByThatColumn) {
  QHeaderView *header = page->fileTable->horizontalHeader();
  EXPECT_TRUE(header->sectionsClickable());
  const struct {
    int section;
    QStringList ascending;
  } cases[] = {
      {0, {"a.jpg", "b.txt", "C.doc"}},
      {1, {"b.txt", "a.jpg", "C.doc"}},
      {2, {"C.doc", "b.txt", "a.jpg"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section);
    clickHeader(header, c.section);
    if (header->sortIndicatorOrder() != Qt::AscendingOrder)
      clickHeader(header, c.section);
    EXPECT_EQ(header->sortIndicatorSection(), c.section);
    EXPECT_EQ(shownFiles(), c.ascending);
    clickHeader(header, c.section);
    QStringList descending = c.ascending;
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(shownFiles(), descending) << "a second click turns the order";
  }
  // Sorting moves rows under the folders too, and files stay out of the tree.
  for (int row = 0; row < page->rootItem->rowCount(); row++) {
    QStandardItem *item = page->rootItem->child(row, 0);
    EXPECT_EQ(page->folderTree->isRowHidden(row, page->rootItem->index()), page->fileItems.contains(item))
        << item->text().toStdString();
  }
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
  const auto clickTreeRow = [this](QStandardItem *item) {
    clickViewport(page->folderTree, page->folderTree->visualRect(item->index()).center());
  };
  clickTreeRow(folder("d"));
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d")->index());
  clickTreeRow(page->rootItem);
  EXPECT_EQ(page->fileTable->rootIndex(), page->rootItem->index()) << "the root-level files show again";
  EXPECT_EQ(shownFiles().size(), 3);
}

}  // namespace
