// Page 4 of the data-recovery wizard: the scan's results as a folder tree
// beside a file table, both over one results model (the tree through a
// folders-only view of it), ticking of files and folders (a tick is the
// selected bit of the engine result behind the row), search by name,
// picture preview and recovery of the ticked files into a chosen folder.
#pragma once

#include <QItemSelection>
#include <QString>

#include "engine/common/types.h"
#include "gui/kit/vesk_wizard_page.h"
#include "gui/wizards/vesk_result_model.h"

class QLineEdit;
class QMenu;
class QTimer;
class VeskFrame;
class VeskProgressDialogFace;
class VeskRecoveryThread;
class VeskTableView;
class VeskTreeView;

class VeskRecoveryPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskRecoveryPage(QWidget *parent = nullptr);
  ~VeskRecoveryPage() override;

  void enterPage() override;

  // Builds the model over the result list the scan left.
  void buildResults();
  // Shows a folder of the model in the table, in the table's order.
  void showInTable(const QModelIndex &folder);
  // The tree's index of a folder of the model, and back.
  QModelIndex treeIndex(const QModelIndex &folder) const;
  QModelIndex modelIndex(const QModelIndex &treeIndex) const;

  QMenu *contextMenu = nullptr;
  VeskRecoveryThread *recoveryThread = nullptr;
  VeskFrame *splitter = nullptr;
  VeskTreeView *folderTree = nullptr;
  VeskTableView *fileTable = nullptr;
  // The result last selected in the table: the preview's target.
  ResultRef currentFile = nullptr;
  VeskResultModel *resultModel = nullptr;
  VeskFolderTreeModel *folderModel = nullptr;
  QLineEdit *pathEdit = nullptr;
  QLineEdit *searchEdit = nullptr;
  QTimer *pollTimer = nullptr;
  VeskProgressDialogFace *progressDialog = nullptr;
  int selectedCount = 0;
  int recoveredCount = 0;
  QString outputPath;

 public slots:
  void selectAll();
  void cancelAll();
  void recoveryData();
  void setFilePath();
  void updateInfo();
  void finishRecovery();
  void preView();
  void extensionChanged();
  void folderSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
  void fileSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
  void tableViewSpreadAt(int row);
  void tableViewCustomMenu(const QPoint &position);
  void tableViewSelectAll();
  void tableViewCancelAll();
  void tableViewToParent();

 protected:
  void mouseMoveEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;

 private:
  // Writes the node's file into the temporary folder; the path it is
  // expected at there (below `temp`), empty when the node has no name.
  QString writePreviewFile(void *node, const QString &temp);
};
