// Page 4 of the data-recovery wizard: the scan's results as a folder tree
// beside a file table, both over one results model (the tree through a
// folders-only view of it), ticking of files and folders (a tick is the
// selected bit of the engine result behind the row), search by name,
// picture preview and recovery of the ticked files into a chosen folder.
#pragma once

#include <memory>

#include <QItemSelection>
#include <QString>

#include "engine/common/types.h"
#include "gui/kit/vesk_wizard_page.h"
#include "gui/wizards/vesk_result_model.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTimer;
class VeskFrame;
class VeskPreviewThread;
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
  // Takes the scan's job, whose results the page shows (an earlier job is
  // released first).
  void setJob(std::unique_ptr<recovery_job> scanned);
  // Stops and waits for a worker still running, then lets the job go.
  void releaseJob();
  // Whether a recovery or a preview copy runs.
  bool isWorking() const;
  // Asks the user before a running recovery is stopped; true to stop.
  bool confirmStop();
  // Asks the running recovery or preview to stop at its next safe point;
  // finishRecovery or showPreview then says what was done.
  void stopWork();
  // What the page says when the scan found nothing (or could not run).
  QString emptyResultText() const;
  // The scan failed or was stopped before its end: its list is not all
  // there is, and the page says why.
  bool endedShort() const;

  // The scan's job, borrowed by the workers the page starts.
  std::unique_ptr<recovery_job> job;

  QMenu *contextMenu = nullptr;
  VeskRecoveryThread *recoveryThread = nullptr;
  VeskPreviewThread *previewThread = nullptr;
  VeskProgressDialogFace *previewDialog = nullptr;
  QString previewFolder;
  bool previewCancelled = false;
  VeskFrame *splitter = nullptr;
  VeskTreeView *folderTree = nullptr;
  VeskTableView *fileTable = nullptr;
  // The result last selected in the table: the preview's target.
  ResultRef currentFile = nullptr;
  VeskResultModel *resultModel = nullptr;
  VeskFolderTreeModel *folderModel = nullptr;
  QLineEdit *pathEdit = nullptr;
  // Below the results: what the scan found when it found nothing, how it
  // went wrong, or that it was stopped before its end.
  QLabel *emptyNote = nullptr;
  QLineEdit *searchEdit = nullptr;
  // Below the search row: what the last search did to the ticks.
  QLabel *searchNote = nullptr;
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
  // The end of a preview copy: the picture shown, unless cancelled.
  void showPreview();
  void cancelPreview();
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
  // False, after telling the user, while an earlier worker still ends.
  bool readyForWork();
};

// The summary of a recovery the user stopped: written, failed and why,
// not started.
QString recoveryStoppedText(const recovery_tally &tally, const copy_tally &failures);
