// Page 4 of the data-recovery wizard: the scan's results as a folder tree
// beside a file table sharing one model, ticking of files and folders (each
// tick mirrored in the selected bit of the engine result behind the row),
// search by name, picture preview and recovery of the ticked files into a
// chosen folder.
#pragma once

#include <QItemSelection>
#include <QList>
#include <QMap>
#include <QString>

#include "engine/common/types.h"
#include "gui/kit/vesk_wizard_page.h"
#include "gui/wizards/vesk_path_entry.h"

class QLineEdit;
class QMenu;
class QStandardItem;
class QStandardItemModel;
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

  // The builders of the model, one per result list, and the file counts
  // appended to every folder's text; the number of files below `item`.
  void buildFatResults();
  void buildCarvedResults();
  void buildNtfsResults();
  int updateFolderCount(QStandardItem *item);

  QMenu *contextMenu = nullptr;
  VeskRecoveryThread *recoveryThread = nullptr;
  VeskFrame *splitter = nullptr;
  VeskTreeView *folderTree = nullptr;
  VeskTableView *fileTable = nullptr;
  QStandardItem *rootItem = nullptr;
  QStandardItem *currentFileItem = nullptr;
  QStandardItemModel *resultModel = nullptr;
  QLineEdit *pathEdit = nullptr;
  QList<VeskPathEntry> ntfsPathEntries;
  QList<VeskPathEntry> fatPathEntries;
  QList<VeskPathEntry> carvePathEntries;
  QList<QStandardItem *> fileItems;
  QLineEdit *searchEdit = nullptr;
  QMap<QStandardItem *, void *> fileItemNodes;
  QMap<QString, QStandardItem *> folderItems;
  QTimer *pollTimer = nullptr;
  VeskProgressDialogFace *progressDialog = nullptr;
  int selectedCount = 0;
  int recoveredCount = 0;
  QString outputPath;

 public slots:
  void setAllChildItemsCheckstate(QStandardItem *item, Qt::CheckState state);
  void itemChanged(QStandardItem *item);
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
  // Set while the page changes check states itself (search, select all,
  // cancel all, propagation): such changes are never taken for a click.
  bool changingChecks = false;

  void startModel();
  void addResultRows(QList<VeskPathEntry> &entries, const QString &busyTitle);
  // Sets or clears the selected bit of the engine node behind a file item.
  void setNodeSelected(void *node, bool selected);
  // Writes the node's file into the temporary folder; the path it is
  // expected at there (below `temp`), empty when the node has no name.
  QString writePreviewFile(void *node, const QString &temp);
};

// The size and time texts of a file row.
QString resultSizeText(u64 size);
QString resultTimeText(s64 seconds);
