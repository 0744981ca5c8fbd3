// Ticking on the results page: a tick on a folder applies to every file
// below, the folders above show how much of them is ticked, every tick is
// the result's selected bit; select all and cancel all, the context menu,
// moving between folders, and the keys the page keeps to itself.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include <QSortFilterProxyModel>

#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_recovery_button_group.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#include "gui/kit/vesk_push_button.h"
#include "recovery_test_support.h"

namespace {

class Selection : public RecoveryPageTest {
 protected:
  void SetUp() override {
    RecoveryPageTest::SetUp();
    choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
    top = addFat("/top.jpg", 1);
    d1 = addFat("/d/one.jpg", 1);
    d2 = addFat("/d/two.txt", 1);
    deep = addFat("/d/e/three.jpg", 1);
    page = enter();
    page->show();
    QApplication::processEvents();
  }

  bool selected(const fat_result *entry) const { return fat_result_selected(entry); }

  // A click on the check box of a row in `view`, as the view's delegate
  // turns it into a change of the row's check state.
  void clickCheck(QAbstractItemView *view, const QModelIndex &index) {
    QModelIndex shown = index;
    if (auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model()))
      shown = proxy->mapFromSource(index);
    ASSERT_EQ(shown.model(), view->model());
    ASSERT_TRUE(shown.flags() & Qt::ItemIsUserCheckable);
    const auto state = static_cast<Qt::CheckState>(shown.data(Qt::CheckStateRole).toInt());
    view->model()->setData(shown, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

  QModelIndex root() const { return page->resultModel->rootIndex(); }

  fat_result *top = nullptr, *d1 = nullptr, *d2 = nullptr, *deep = nullptr;
  VeskRecoveryPage *page = nullptr;
};

TEST_F(Selection, FileClickInTheTableUpdatesFoldersAbove) {
  page->showInTable(folder("d"));
  clickCheck(page->fileTable, file("d/one.jpg"));
  EXPECT_FALSE(selected(d1));
  EXPECT_EQ(checkState(folder("d")), Qt::PartiallyChecked) << "another child is still ticked";
  EXPECT_EQ(checkState(root()), Qt::PartiallyChecked);

  clickCheck(page->fileTable, file("d/two.txt"));
  page->showInTable(folder("d/e"));
  clickCheck(page->fileTable, file("d/e/three.jpg"));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Unchecked);
  EXPECT_EQ(checkState(folder("d")), Qt::Unchecked);
  EXPECT_EQ(checkState(root()), Qt::PartiallyChecked) << "top.jpg is still ticked";

  clickCheck(page->fileTable, file("d/e/three.jpg"));
  EXPECT_TRUE(selected(deep));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Checked);
  EXPECT_EQ(checkState(folder("d")), Qt::PartiallyChecked);
  EXPECT_FALSE(selected(d1));

  // Ticking the last unticked files makes the folders whole again.
  page->showInTable(folder("d"));
  clickCheck(page->fileTable, file("d/one.jpg"));
  clickCheck(page->fileTable, file("d/two.txt"));
  EXPECT_EQ(checkState(folder("d")), Qt::Checked);
  EXPECT_EQ(checkState(root()), Qt::Checked);

  // A click on a ticked file changes nothing else.
  page->resultModel->setData(file("d/one.jpg"), Qt::Checked, Qt::CheckStateRole);
  EXPECT_EQ(checkState(folder("d")), Qt::Checked);
}

TEST_F(Selection, FolderClickInTheTreeAppliesBelow) {
  page->folderTree->expand(page->treeIndex(root()));
  QApplication::processEvents();
  clickCheck(page->folderTree, folder("d"));
  EXPECT_FALSE(selected(d1));
  EXPECT_FALSE(selected(d2));
  EXPECT_FALSE(selected(deep));
  EXPECT_TRUE(selected(top));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Unchecked);
  EXPECT_EQ(checkState(root()), Qt::PartiallyChecked);
  EXPECT_EQ(checkState(page->treeIndex(folder("d"))), Qt::Unchecked) << "the tree shows the same state";

  clickCheck(page->folderTree, folder("d"));
  EXPECT_TRUE(selected(d1) && selected(d2) && selected(deep));
  EXPECT_EQ(checkState(root()), Qt::Checked);

  // A partly ticked folder takes a click as "tick all".
  clickCheck(page->fileTable, file("d/two.txt"));
  EXPECT_EQ(checkState(folder("d")), Qt::PartiallyChecked);
  clickCheck(page->folderTree, folder("d"));
  EXPECT_EQ(checkState(folder("d")), Qt::Checked);
  EXPECT_TRUE(selected(d1) && selected(d2) && selected(deep));

  // The root's box ticks and unticks everything.
  clickCheck(page->folderTree, root());
  EXPECT_FALSE(selected(top) || selected(d1) || selected(d2) || selected(deep));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Unchecked);
}

// The check box shows the result's bit as it stands; a view repaints a
// row whose box changed.
TEST_F(Selection, CheckBoxIsTheSelectedBit) {
  d1->status &= ~FILE_STATUS_SELECTED;
  EXPECT_EQ(checkState(file("d/one.jpg")), Qt::Unchecked);
  d1->status |= FILE_STATUS_SELECTED;
  EXPECT_EQ(checkState(file("d/one.jpg")), Qt::Checked);

  QStringList changed;
  QObject::connect(page->resultModel, &QAbstractItemModel::dataChanged,
                   [&changed](const QModelIndex &from, const QModelIndex &to) {
                     for (int row = from.row(); row <= to.row(); row++)
                       changed << from.siblingAtRow(row).data().toString();
                   });
  page->resultModel->setData(file("d/e/three.jpg"), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_TRUE(changed.contains("three.jpg"));
  EXPECT_TRUE(changed.contains("e(1)"));
  EXPECT_TRUE(changed.contains("d(3)"));
  EXPECT_TRUE(changed.contains("(4)"));
}

TEST_F(Selection, SelectAllAndCancelAll) {
  auto *buttons = page->findChild<VeskRecoveryButtonGroup *>();
  ASSERT_NE(buttons, nullptr);
  emit buttons->cancelAllButton->clicked();
  EXPECT_FALSE(selected(top) || selected(d1) || selected(d2) || selected(deep));
  EXPECT_EQ(checkState(root()), Qt::Unchecked);
  EXPECT_EQ(checkState(folder("d/e")), Qt::Unchecked);
  emit buttons->selectAllButton->clicked();
  EXPECT_TRUE(selected(top) && selected(d1) && selected(d2) && selected(deep));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Checked);
  EXPECT_EQ(checkState(root()), Qt::Checked);
}

TEST_F(Selection, ContextMenuActionsAndNavigation) {
  QStringList texts;
  QTimer::singleShot(50, [&texts] {
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (menu == nullptr)
      return;
    for (QAction *action : menu->actions())
      texts << action->text();
    menu->close();
  });
  page->tableViewCustomMenu(QPoint());
  EXPECT_EQ(texts, QStringList({"预览", "全部选中", "全部取消", "上级目录"}));
  QMenu *first = page->contextMenu;
  ASSERT_NE(first, nullptr);
  QTimer::singleShot(50, [] {
    if (QWidget *menu = QApplication::activePopupWidget())
      menu->close();
  });
  page->tableViewCustomMenu(QPoint());
  EXPECT_NE(page->contextMenu, nullptr);

  // Double click on the folder row opens it; on a file nothing happens.
  const int dRow = folder("d").row();
  const int topRow = file("top.jpg").row();
  page->tableViewSpreadAt(topRow);
  EXPECT_EQ(page->fileTable->rootIndex(), root());
  page->tableViewSpreadAt(-1);
  EXPECT_EQ(page->fileTable->rootIndex(), root());
  page->tableViewSpreadAt(dRow);
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d"));

  // "全部取消" in d: d's files go, the root stays ticked for top.jpg.
  page->tableViewCancelAll();
  EXPECT_FALSE(selected(d1) || selected(d2) || selected(deep));
  EXPECT_EQ(checkState(folder("d")), Qt::Unchecked);
  EXPECT_EQ(checkState(root()), Qt::PartiallyChecked);
  // "全部选中" from a folder below ticks it; the folders above show how much
  // of them is ticked.
  page->resultModel->setData(file("top.jpg"), Qt::Unchecked, Qt::CheckStateRole);
  page->showInTable(folder("d/e"));
  page->tableViewSelectAll();
  EXPECT_TRUE(selected(deep));
  EXPECT_FALSE(selected(d1));
  EXPECT_FALSE(selected(top));
  EXPECT_EQ(checkState(folder("d/e")), Qt::Checked);
  EXPECT_EQ(checkState(folder("d")), Qt::PartiallyChecked);
  EXPECT_EQ(checkState(root()), Qt::PartiallyChecked);

  page->tableViewToParent();
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d"));
  page->tableViewToParent();
  page->tableViewToParent();
  EXPECT_EQ(page->fileTable->rootIndex(), root()) << "nothing above the top-level item";
}

TEST_F(Selection, TreeAndTableSelectionDriveTheViews) {
  page->folderTree->expand(page->treeIndex(root()));
  page->folderTree->selectionModel()->select(page->treeIndex(folder("d")), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d"));
  EXPECT_EQ(page->currentFile, nullptr) << "a folder is no file";
  page->fileTable->selectionModel()->select(folder("d/e"),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(page->currentFile, nullptr);
  page->fileTable->selectionModel()->select(file("d/one.jpg"),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(page->currentFile, d1);
  page->fileTable->clearSelection();
  EXPECT_EQ(page->currentFile, d1) << "deselection keeps the preview target";
}

// Return and keypad Enter search when the box holds more than blanks; no
// key, Escape included, reaches the wizard.
TEST_F(Selection, KeysStayOnThePage) {
  const auto press = [&](int key, QEvent::Type type) {
    QKeyEvent event(type, key, Qt::NoModifier);
    QApplication::sendEvent(page->searchEdit, &event);
  };
  page->searchEdit->setText(QStringLiteral("   "));
  press(Qt::Key_Return, QEvent::KeyRelease);
  EXPECT_EQ(checkState(root()), Qt::Checked) << "a blank search changes nothing";
  page->searchEdit->setText(QStringLiteral(".txt"));
  // The pointer rests on the folder row the search ticks: no click.
  pointAt(page->fileTable, folder("d"));
  press(Qt::Key_Return, QEvent::KeyPress);
  press(Qt::Key_Return, QEvent::KeyRelease);
  EXPECT_TRUE(selected(d2));
  EXPECT_FALSE(selected(d1)) << "Return searched";
  page->selectAll();
  press(Qt::Key_Enter, QEvent::KeyPress);
  EXPECT_FALSE(selected(d1)) << "keypad Enter searched";

  VeskDataRecoveryWizardFace *previous = gDataWizard;
  BoxAnswerer answerer;  // the partition page may find no disk
  VeskDataRecoveryWizardFace wizard;
  gDataWizard = &wizard;
  auto *own = new VeskRecoveryPage(&wizard);
  wizard.setBodyWidget(own);
  wizard.resize(800, 600);
  wizard.show();
  QApplication::processEvents();
  const QSize before = wizard.size();
  own->enterPage();
  QApplication::processEvents();
  EXPECT_FALSE(wizard.confirmClose) << "the scan has ended: closing asks nothing";
  // The wizard keeps its size and does not take the screen, which a
  // window manager would let a maximised window do; the user may enlarge it.
  EXPECT_FALSE(wizard.windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(wizard.windowState() & Qt::WindowFullScreen);
  EXPECT_TRUE(wizard.isResizable());
  EXPECT_EQ(wizard.size(), before);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(own->searchEdit, &escape);
  QApplication::processEvents();
  EXPECT_TRUE(wizard.isVisible()) << "Escape must not close the wizard";
  gDataWizard = previous;
}

}  // namespace
