// Search by name: matches are ticked, highlighted with their folders and
// moved to the top of their folder's files; everything else is unticked; an
// empty search clears the highlight and keeps the ticks; a search without a
// match says so and changes nothing; "*.jpg" and "*jpg" look at the name's
// end.
#include <QBrush>
#include <QLabel>

#include "gui/wizards/vesk_tree_view.h"
#include "recovery_test_support.h"

namespace {

const QColor kHighlight(255, 220, 0);

// The background a row is drawn with; none when it is not highlighted.
QColor background(const QModelIndex &index) {
  const QVariant brush = index.data(Qt::BackgroundRole);
  return brush.isValid() ? brush.value<QBrush>().color() : QColor();
}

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
    const QModelIndex parent = folder(path);
    for (int row = 0; row < page->resultModel->rowCount(parent); row++)
      texts << text(page->resultModel->index(row, 0, parent));
    return texts;
  }

  QStringList selectedNames() {
    QStringList names;
    for (const fat_result &r : job().fatResults.items)
      if (fat_result_selected(&r))
        names << QString::fromStdString(fat_result_path(&r));
    return names;
  }

  std::vector<fat_result *> entries;
  VeskRecoveryPage *page = nullptr;
};

TEST_F(Search, MatchesIgnoringCaseAreTickedHighlightedAndFirst) {
  // A row the table has selected stays on its file when the rows move.
  page->showInTable(folder("pics"));
  page->fileTable->selectionModel()->select(file("pics/c.txt"),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  search(".JPG");
  EXPECT_EQ(selectedNames(), QStringList({"/pics/a.jpg", "/pics/B.Jpg"}));
  EXPECT_EQ(checkState(folder("pics")), Qt::PartiallyChecked) << "two of its four files match";
  EXPECT_EQ(checkState(folder("docs")), Qt::Unchecked);
  EXPECT_EQ(checkState(page->resultModel->rootIndex()), Qt::PartiallyChecked);
  EXPECT_EQ(background(folder("pics")), kHighlight) << "a folder holding a match stays highlighted";
  EXPECT_EQ(background(page->resultModel->rootIndex()), kHighlight);
  EXPECT_EQ(background(file("pics/a.jpg")), kHighlight);
  EXPECT_FALSE(background(folder("docs")).isValid());
  EXPECT_FALSE(background(file("pics/c.txt")).isValid());
  // Matches come first among the folder's files, in their order.
  EXPECT_EQ(rowTexts("pics"), QStringList({"a.jpg", "B.Jpg", "b.doc", "c.txt"}));
  const QModelIndexList chosen = page->fileTable->selectionModel()->selectedRows();
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(text(chosen[0]), "c.txt");
  // The folder tree still shows folders alone.
  EXPECT_EQ(page->folderTree->model()->rowCount(page->treeIndex(folder("pics"))), 0);
}

// The matches replace the user's ticks, and the page says so: how many
// were ticked, and how many ticked files the search unticked.
TEST_F(Search, SaysHowManyWereTickedAndWhatWasReplaced) {
  EXPECT_TRUE(page->searchNote->isHidden());
  // The user unticks by hand one matching file and one other file.
  page->resultModel->setData(file("pics/a.jpg"), Qt::Unchecked, Qt::CheckStateRole);
  page->resultModel->setData(file("docs/x.doc"), Qt::Unchecked, Qt::CheckStateRole);
  const struct {
    const char *text;
    const char *note;  // "" when the search says nothing on the page
  } cases[] = {
      // Two matches; four other files were ticked and are no longer.
      {"*.jpg", "已勾选与“*.jpg”匹配的2个文件。原来的勾选已被替换：另外4个文件已取消勾选。"},
      // The same again: nothing else was ticked.
      {"*.jpg", "已勾选与“*.jpg”匹配的2个文件。"},
      {".doc", "已勾选与“.doc”匹配的3个文件。原来的勾选已被替换：另外2个文件已取消勾选。"},
      {"zzz", ""},
      {"b", "已勾选与“b”匹配的2个文件。原来的勾选已被替换：另外2个文件已取消勾选。"},
      {"", ""},
  };
  BoxAnswerer answerer;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    search(c.text);
    const QString note = QString::fromUtf8(c.note);
    EXPECT_EQ(page->searchNote->isHidden(), note.isEmpty());
    if (!note.isEmpty()) {
      EXPECT_EQ(page->searchNote->text(), note);
    }
  }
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
  EXPECT_EQ(background(file("pics/a.jpg")), kHighlight);
  EXPECT_EQ(checkState(folder("pics")), Qt::PartiallyChecked);
  EXPECT_EQ(checkState(folder("docs")), Qt::Unchecked);
}

TEST_F(Search, NoMatchSaysSoAndKeepsTicks) {
  page->resultModel->setData(file("pics/c.txt"), Qt::Unchecked, Qt::CheckStateRole);
  const QStringList before = selectedNames();
  for (const char *text : {"*.png", ".png", "zzz"}) {
    SCOPED_TRACE(text);
    BoxAnswerer answerer;
    search(text);
    spinUntil([&] { return !answerer.texts.isEmpty(); }, 3000);
    EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8("没有找到与“%1”匹配的文件。").arg(QString::fromUtf8(text))}));
    EXPECT_EQ(selectedNames(), before);
    EXPECT_EQ(checkState(file("pics/a.jpg")), Qt::Checked);
    EXPECT_EQ(checkState(file("pics/c.txt")), Qt::Unchecked);
    for (const char *path : {"pics/a.jpg", "pics/B.Jpg", "docs/x.doc", "top.doc"})
      EXPECT_FALSE(background(file(path)).isValid()) << path;
  }
}

TEST_F(Search, EmptySearchClearsHighlightKeepsTicks) {
  search("a.jpg");
  EXPECT_EQ(background(folder("pics")), kHighlight);
  search("");
  EXPECT_EQ(selectedNames(), QStringList({"/pics/a.jpg"}));
  for (const char *path : {"pics/a.jpg", "pics/B.Jpg", "docs/x.doc", "top.doc"})
    for (QModelIndex up = file(path); up.isValid(); up = up.parent())
      EXPECT_FALSE(background(up).isValid()) << text(up).toStdString();
}

}  // namespace
