// Ticking on the results page: a click propagates down and up, a change by
// code stays with its item, every tick is mirrored in the node's selected
// bit; select all and cancel all, the context menu, moving between folders,
// and the keys the page keeps to itself.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>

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

  bool selected(const file_entry *entry) const { return (entry->status & FILE_STATUS_SELECTED) != 0; }

  // A click on the check box of `item` in `view`: the pointer is over it
  // when its state changes.
  void clickCheck(QAbstractItemView *view, QStandardItem *item) {
    pointAt(view, item);
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    pointAway(page);
  }

  file_entry *top = nullptr, *d1 = nullptr, *d2 = nullptr, *deep = nullptr;
  VeskRecoveryPage *page = nullptr;
};

TEST_F(Selection, FileClickInTheTableUpdatesFoldersAbove) {
  page->fileTable->setRootIndex(folder("d")->index());
  clickCheck(page->fileTable, file("d/one.jpg"));
  EXPECT_FALSE(selected(d1));
  EXPECT_EQ(folder("d")->checkState(), Qt::PartiallyChecked) << "another child is still ticked";
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked);

  clickCheck(page->fileTable, file("d/two.txt"));
  page->fileTable->setRootIndex(folder("d/e")->index());
  clickCheck(page->fileTable, file("d/e/three.jpg"));
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Unchecked);
  EXPECT_EQ(folder("d")->checkState(), Qt::Unchecked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked) << "top.jpg is still ticked";

  clickCheck(page->fileTable, file("d/e/three.jpg"));
  EXPECT_TRUE(selected(deep));
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Checked);
  EXPECT_EQ(folder("d")->checkState(), Qt::PartiallyChecked);
  EXPECT_FALSE(selected(d1));

  // Ticking the last unticked files makes the folders whole again.
  page->fileTable->setRootIndex(folder("d")->index());
  clickCheck(page->fileTable, file("d/one.jpg"));
  clickCheck(page->fileTable, file("d/two.txt"));
  EXPECT_EQ(folder("d")->checkState(), Qt::Checked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::Checked);
}

TEST_F(Selection, FolderClickInTheTreeAppliesBelow) {
  page->folderTree->expand(page->rootItem->index());
  QApplication::processEvents();
  clickCheck(page->folderTree, folder("d"));
  EXPECT_FALSE(selected(d1));
  EXPECT_FALSE(selected(d2));
  EXPECT_FALSE(selected(deep));
  EXPECT_TRUE(selected(top));
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Unchecked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked);

  clickCheck(page->folderTree, folder("d"));
  EXPECT_TRUE(selected(d1) && selected(d2) && selected(deep));
  EXPECT_EQ(page->rootItem->checkState(), Qt::Checked);

  // A partly ticked folder takes a click as "tick all".
  file("d/two.txt")->setCheckState(Qt::Unchecked);
  folder("d")->setCheckState(Qt::PartiallyChecked);
  clickCheck(page->folderTree, folder("d"));
  EXPECT_EQ(folder("d")->checkState(), Qt::Checked);
  EXPECT_TRUE(selected(d1) && selected(d2) && selected(deep));
}

TEST_F(Selection, ChangesByCodeStayWithTheirItem) {
  pointAway(page);
  folder("d")->setCheckState(Qt::Unchecked);
  EXPECT_EQ(file("d/one.jpg")->checkState(), Qt::Checked);
  EXPECT_TRUE(selected(d1));
  file("d/one.jpg")->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(selected(d1));
  EXPECT_EQ(page->rootItem->checkState(), Qt::Checked);

  // A colour or text change mirrors the check box, whatever the bit held.
  d1->status |= FILE_STATUS_SELECTED;
  file("d/one.jpg")->setBackground(QColor(255, 220, 0));
  EXPECT_FALSE(selected(d1));
  top->status &= ~FILE_STATUS_SELECTED;
  file("top.jpg")->setText(QStringLiteral("top.jpg "));
  EXPECT_TRUE(selected(top));
}

TEST_F(Selection, SelectAllAndCancelAll) {
  auto *buttons = page->findChild<VeskRecoveryButtonGroup *>();
  ASSERT_NE(buttons, nullptr);
  emit buttons->cancelAllButton->clicked();
  EXPECT_FALSE(selected(top) || selected(d1) || selected(d2) || selected(deep));
  EXPECT_EQ(page->rootItem->checkState(), Qt::Unchecked);
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Unchecked);
  emit buttons->selectAllButton->clicked();
  EXPECT_TRUE(selected(top) && selected(d1) && selected(d2) && selected(deep));
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Checked);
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
  const int dRow = folder("d")->row();
  const int topRow = file("top.jpg")->row();
  page->tableViewSpreadAt(topRow);
  EXPECT_EQ(page->fileTable->rootIndex(), page->rootItem->index());
  page->tableViewSpreadAt(-1);
  EXPECT_EQ(page->fileTable->rootIndex(), page->rootItem->index());
  page->tableViewSpreadAt(dRow);
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d")->index());

  // "全部取消" in d: d's files go, the root stays ticked for top.jpg.
  page->tableViewCancelAll();
  EXPECT_FALSE(selected(d1) || selected(d2) || selected(deep));
  EXPECT_EQ(folder("d")->checkState(), Qt::Unchecked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked);
  // "全部选中" from a folder below ticks it; the folders above show how much
  // of them is ticked.
  file("top.jpg")->setCheckState(Qt::Unchecked);
  page->rootItem->setCheckState(Qt::Unchecked);
  page->fileTable->setRootIndex(folder("d/e")->index());
  page->tableViewSelectAll();
  EXPECT_TRUE(selected(deep));
  EXPECT_FALSE(selected(d1));
  EXPECT_EQ(folder("d/e")->checkState(), Qt::Checked);
  EXPECT_EQ(folder("d")->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(page->rootItem->checkState(), Qt::PartiallyChecked);

  page->tableViewToParent();
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d")->index());
  page->tableViewToParent();
  page->tableViewToParent();
  EXPECT_EQ(page->fileTable->rootIndex(), page->rootItem->index()) << "nothing above the top-level item";
}

TEST_F(Selection, TreeAndTableSelectionDriveTheViews) {
  page->folderTree->selectionModel()->select(folder("d")->index(), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(page->fileTable->rootIndex(), folder("d")->index());
  EXPECT_EQ(page->currentFileItem, nullptr) << "a folder is no file";
  page->fileTable->selectionModel()->select(folder("d/e")->index(),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(page->currentFileItem, nullptr);
  page->fileTable->selectionModel()->select(file("d/one.jpg")->index(),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(page->currentFileItem, file("d/one.jpg"));
  page->fileTable->clearSelection();
  EXPECT_EQ(page->currentFileItem, file("d/one.jpg")) << "deselection keeps the preview target";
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
  EXPECT_EQ(page->rootItem->checkState(), Qt::Checked) << "a blank search changes nothing";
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
  wizard.show();
  own->enterPage();
  EXPECT_FALSE(wizard.confirmClose) << "the scan has ended: closing asks nothing";
  // More room for the results, with the desktop's panels left in view.
  EXPECT_TRUE(wizard.windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(wizard.windowState() & Qt::WindowFullScreen);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(own->searchEdit, &escape);
  QApplication::processEvents();
  EXPECT_TRUE(wizard.isVisible()) << "Escape must not close the wizard";
  gDataWizard = previous;
}

}  // namespace
