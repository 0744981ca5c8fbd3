// Search by name: matches are ticked, highlighted with their folders and
// moved to the top of their folder; everything else is unticked; an empty
// search clears the highlight and keeps the ticks; a search without a match
// says so and changes nothing; "*.jpg" and "*jpg" look at the name's end.
#include <QStandardItemModel>

#include "gui/wizards/vesk_tree_view.h"
#include "recovery_test_support.h"

namespace {

const QColor kHighlight(255, 220, 0);
const QColor kNeutral(255, 255, 255);

class Search : public RecoveryPageTest {
 protected:
  void SetUp() override {
    RecoveryPageTest::SetUp();
    choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
    for (const char *path : {"/pics/a.jpg", "/pics/b.doc", "/pics/B.Jpg", "/pics/c.txt", "/docs/x.doc",
                             "/docs/my notes.txt", "/top.doc"})
      entries.push_back(addFat(path, 1));
    page = enter();
  }

  void search(const char *text) {
    page->searchEdit->setText(QString::fromUtf8(text));
    page->extensionChanged();
  }

  QStringList rowTexts(const QString &path) {
    QStringList texts;
    QStandardItem *item = folder(path);
    for (int row = 0; row < item->rowCount(); row++)
      texts << item->child(row, 0)->text();
    return texts;
  }

  QStringList selectedNames() {
    QStringList names;
    for (file_entry *entry = job().fatResults.next; entry != nullptr; entry = entry->next)
      if (entry->status & FILE_STATUS_SELECTED)
        names << QString::fromUtf8(entry->name);
    return names;
  }

  std::vector<file_entry *> entries;
  VeskRecoveryPage *page = nullptr;
};

TEST_F(Search, MatchesIgnoringCaseAreTickedHighlightedAndFirst) {
  search(".JPG");
  EXPECT_EQ(selectedNames(), QStringList({"/pics/a.jpg", "/pics/B.Jpg"}));
  EXPECT_EQ(folder("pics")->checkState(), Qt::PartiallyChecked) << "two of its four files match";
  EXPECT_EQ(folder("docs")->checkState(), Qt::Unchecked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(folder("pics")->background().color(), kHighlight) << "a folder holding a match stays highlighted";
  EXPECT_EQ(page->rootItem->background().color(), kHighlight);
  EXPECT_EQ(folder("docs")->background().color(), kNeutral);
  EXPECT_EQ(file("pics/c.txt")->background().color(), kNeutral);
  // Each match went to row 0 in turn: the reverse of their order.
  const QStringList rows = rowTexts("pics");
  EXPECT_EQ(rows.mid(0, 2), QStringList({"a.jpg", "B.Jpg"}));
  // The rows put back stay out of the folder tree.
  for (int row = 0; row < folder("pics")->rowCount(); row++)
    EXPECT_TRUE(page->folderTree->isRowHidden(row, folder("pics")->index()));
}

TEST_F(Search, RecoveryTakesExactlyTheMatches) {
  search(".doc");
  EXPECT_EQ(selectedNames(), QStringList({"/pics/b.doc", "/docs/x.doc", "/top.doc"}));
  EXPECT_EQ(file_list_count_selected(&job().fatResults), 3);
  search(" ");
  EXPECT_EQ(selectedNames(), QStringList({"/docs/my notes.txt"})) << "one blank matches names with a blank";
}

TEST_F(Search, StarMeansTheNameEndsSo) {
  const struct {
    const char *text;
    QStringList selected;
  } cases[] = {
      {"*.jpg", {"/pics/a.jpg", "/pics/B.Jpg"}},
      {"*JPG", {"/pics/a.jpg", "/pics/B.Jpg"}},
      {"*.doc", {"/pics/b.doc", "/docs/x.doc", "/top.doc"}},
      {"*s.txt", {"/docs/my notes.txt"}},
      {"*", {"/pics/a.jpg", "/pics/b.doc", "/pics/B.Jpg", "/pics/c.txt", "/docs/x.doc", "/docs/my notes.txt", "/top.doc"}},
      {"*.*", {"/pics/a.jpg", "/pics/b.doc", "/pics/B.Jpg", "/pics/c.txt", "/docs/x.doc", "/docs/my notes.txt", "/top.doc"}},
  };
  BoxAnswerer answerer;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    search(c.text);
    QStringList got = selectedNames();
    QStringList want = c.selected;
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(answerer.texts.isEmpty());
  search("*.jpg");
  EXPECT_EQ(file("pics/a.jpg")->background().color(), kHighlight);
  EXPECT_EQ(folder("pics")->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(folder("docs")->checkState(), Qt::Unchecked);
}

TEST_F(Search, NoMatchSaysSoAndKeepsTicks) {
  file("pics/c.txt")->setCheckState(Qt::Unchecked);
  const QStringList before = selectedNames();
  for (const char *text : {"*.png", ".png", "zzz"}) {
    SCOPED_TRACE(text);
    BoxAnswerer answerer;
    search(text);
    spinUntil([&] { return !answerer.texts.isEmpty(); }, 3000);
    EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8("没有找到与“%1”匹配的文件。").arg(QString::fromUtf8(text))}));
    EXPECT_EQ(selectedNames(), before);
    EXPECT_EQ(file("pics/a.jpg")->checkState(), Qt::Checked);
    EXPECT_EQ(file("pics/c.txt")->checkState(), Qt::Unchecked);
    for (QStandardItem *item : page->fileItems)
      EXPECT_NE(item->background().color(), kHighlight);
  }
}

TEST_F(Search, EmptySearchClearsHighlightKeepsTicks) {
  search("a.jpg");
  search("");
  EXPECT_EQ(selectedNames(), QStringList({"/pics/a.jpg"}));
  for (QStandardItem *item : page->fileItems)
    for (QStandardItem *up = item; up != nullptr; up = up->parent())
      EXPECT_EQ(up->background().color(), kNeutral) << up->text().toStdString();
}

}  // namespace
