// The results page: layout, the model builders, ticking, navigation,
// search, recovery and preview.
#include "gui/wizards/vesk_recovery_page.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "carver/deferred.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/output_safety.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_frame.h"
#include "gui/wizards/vesk_pre_view_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog_face.h"
#include "output/copy_failure.h"
#include "gui/wizards/vesk_recovery_button_group.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#include "output/copy_out.h"
#include "output/safe_path.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"
#include "workers/vesk_threads.h"

namespace {

const char *const kPictureExtensions[] = {".jpg", ".png", ".bmp", ".jpeg", ".gif",
                                          ".pbm", ".pgm", ".ppm", ".xbm",  ".xpm"};

// A busy dialog in front of the page while a long loop runs.
VeskProgressDialogFace *busyDialog(const QString &title, const QString &info, int maximum) {
  auto *busy = new VeskProgressDialogFace(nullptr);
  busy->setTitle(title);
  busy->setWindowModality(Qt::WindowModal);
  busy->setInfoText(info);
  busy->body->progressBar->setRange(0, maximum);
  busy->body->progressBar->setValue(0);
  busy->show();
  return busy;
}

// Why an output path that is neither a folder nor one to be made is
// refused; `bare` is the path without its trailing '/'.
QString outputPathProblem(const QString &bare, const QFileInfo &info) {
  if (info.exists())
    return VeskRecoveryPage::tr("“%1”不是文件夹。").arg(bare);
  if (info.isSymLink())
    return VeskRecoveryPage::tr("“%1”是指向不存在位置的链接。").arg(bare);
  if (!QDir::isAbsolutePath(bare))
    return VeskRecoveryPage::tr("恢复路径必须是以“/”开头的完整路径。");
  return VeskRecoveryPage::tr("恢复路径“%1”不存在，而要新建的文件夹，其路径中不能含有“.”或“..”。").arg(bare);
}

// Whether recovered files may go into the output folder: a file or a
// relative path is refused, the folder's place is checked (a folder not made
// yet by its nearest existing parent), and only then is a missing folder
// made on the user's word.
bool outputFolderReady(const QString &path) {
  // Without its trailing '/', so that a file is seen as one.
  QString bare = path;
  while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
    bare.chop(1);
  const QFileInfo info(bare);
  // A folder to be made through "." or ".." could end elsewhere than the
  // parent it is judged by.
  const QStringList parts = bare.split(QLatin1Char('/'));
  const bool dotted = parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."));
  const bool missing = !info.exists() && !info.isSymLink() && QDir::isAbsolutePath(path) && !dotted;
  if (!info.isDir() && !missing) {
    VeskMessageBox::warning(nullptr, VeskRecoveryPage::tr("警告"),
                            VeskRecoveryPage::tr("非法的存储路径!") + QLatin1Char('\n') + outputPathProblem(bare, info),
                            VeskMessageBox::Ok);
    return false;
  }
  if (!confirmOutputFolder(path))
    return false;
  if (!missing)
    return true;
  const QString question = VeskRecoveryPage::tr("恢复路径“%1”不存在，是否创建该文件夹？").arg(path);
  if (VeskMessageBox::warning(nullptr, VeskRecoveryPage::tr("警告"), question,
                              VeskMessageBox::Ok | VeskMessageBox::Cancel) == 0)
    return false;
  return makeOutputFolder(path);
}

}  // namespace

VeskRecoveryPage::VeskRecoveryPage(QWidget *parent) : VeskWizardPage(parent) {
  auto *searchLabel = new QLabel(tr("搜索文件:"), this);
  searchEdit = new QLineEdit(this);
  auto *searchButton = new VeskPushButton(this);
  searchButton->setPixmap(QPixmap(imagePath(QStringLiteral("pushbutton/search.png"))));

  auto *pathLabel = new QLabel(tr("选择恢复路径"), this);
  pathEdit = new QLineEdit(this);
  auto *pathButton = new VeskPushButton(this);
  pathButton->setPixmap(QPixmap(imagePath(QStringLiteral("pushbutton/loadfile.png"))));

  auto *groupRow = new QHBoxLayout;
  groupRow->addSpacing(20);
  groupRow->addWidget(searchLabel);
  groupRow->addWidget(searchEdit);
  groupRow->addWidget(searchButton);
  groupRow->addSpacing(20);
  groupRow->addWidget(pathLabel);
  groupRow->addWidget(pathEdit);
  groupRow->addWidget(pathButton);
  groupRow->addSpacing(20);
  groupRow->setContentsMargins(5, 5, 5, 5);
  auto *group = new QGroupBox(this);
  group->setLayout(groupRow);

  splitter = new VeskFrame(this);
  folderTree = new VeskTreeView(this);
  folderTree->setExpandsOnDoubleClick(true);
  fileTable = new VeskTableView(this);
  fileTable->setContextMenuPolicy(Qt::CustomContextMenu);
  fileTable->setGridStyle(Qt::NoPen);
  fileTable->verticalHeader()->setFixedWidth(0);
  splitter->addWidget(folderTree);
  splitter->addWidget(fileTable);
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("filerecovery.png"))), this);

  auto *buttons = new VeskRecoveryButtonGroup(this);
  if (auto *dialog = qobject_cast<QDialog *>(parent))
    connect(buttons, &VeskRecoveryButtonGroup::next, dialog, &QDialog::accept);
  connect(buttons, &VeskRecoveryButtonGroup::selectAll, this, &VeskRecoveryPage::selectAll);
  connect(buttons, &VeskRecoveryButtonGroup::cancelAll, this, &VeskRecoveryPage::cancelAll);
  connect(buttons, &VeskRecoveryButtonGroup::preView, this, &VeskRecoveryPage::preView);
  connect(buttons, &VeskRecoveryButtonGroup::recovery, this, &VeskRecoveryPage::recoveryData);

  searchNote = new QLabel(this);
  searchNote->setWordWrap(true);
  searchNote->setTextFormat(Qt::PlainText);
  searchNote->setContentsMargins(8, 2, 8, 2);
  searchNote->hide();

  auto *column = new QVBoxLayout;
  column->addWidget(header);
  column->addWidget(group);
  column->addWidget(searchNote);
  column->addWidget(splitter);
  emptyNote = new QLabel(this);
  emptyNote->setWordWrap(true);
  emptyNote->hide();
  column->addWidget(emptyNote);
  column->addWidget(buttons);
  column->setContentsMargins(3, 0, 3, 0);
  setLayout(column);

  resultModel = new VeskResultModel(this);
  folderModel = new VeskFolderTreeModel(this);
  folderModel->setSourceModel(resultModel);
  folderTree->setModel(folderModel);
  fileTable->setModel(resultModel);
  for (QWidget *widget :
       std::initializer_list<QWidget *>{this, searchLabel, pathLabel, searchEdit, pathEdit, searchButton, pathButton,
                                        splitter, folderTree, fileTable, header, buttons})
    widget->setMouseTracking(true);

  connect(pathButton, &QPushButton::clicked, this, &VeskRecoveryPage::setFilePath);
  connect(searchButton, &QPushButton::clicked, this, &VeskRecoveryPage::extensionChanged);
  connect(folderTree, &VeskTreeView::folderChange, this, &VeskRecoveryPage::folderSelectionChanged);
  connect(fileTable, &VeskTableView::tvSpread, this, &VeskRecoveryPage::tableViewSpreadAt);
  connect(fileTable, &VeskTableView::tvSelectionChange, this, &VeskRecoveryPage::fileSelectionChanged);
  connect(fileTable, &QWidget::customContextMenuRequested, this, &VeskRecoveryPage::tableViewCustomMenu);
}

VeskRecoveryPage::~VeskRecoveryPage() {
  releaseJob();
  delete progressDialog;
  delete previewDialog;
}

void VeskRecoveryPage::enterPage() {
  // The scan has ended here: closing the wizard asks nothing (the question
  // is about an unfinished scan), so confirmClose stays as showWizardPage
  // left it. The wizard keeps its size rather than covering the screen,
  // which a window manager would let it do; the user may enlarge it.
  if (gDataWizard != nullptr) {
    gDataWizard->setResizable(true);
    gDataWizard->show();
    gDataWizard->activateWindow();
  }

  buildResults();
  // An empty result says so, instead of a bare "(0)"; a scan that failed,
  // was stopped before its end or has notes (unreadable sectors, a partition
  // past the disk's end) says so below what it found.
  const bool empty = resultModel->fileCount() == 0;
  const bool troubled = endedShort() || (job != nullptr && !scanNotes(job->outcome).isEmpty());
  emptyNote->setText(empty ? emptyResultText() : troubled ? scanStatusText(job->outcome, job->choice.mode) : QString());
  emptyNote->setVisible(empty || troubled);

  folderTree->setColumnWidth(0, 200);
  folderTree->expand(treeIndex(resultModel->rootIndex()));
  folderTree->hideColumn(1);
  folderTree->hideColumn(2);
  folderTree->header()->hide();
  folderTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  folderTree->setSelectionMode(QAbstractItemView::SingleSelection);

  fileTable->setColumnWidth(0, 200);
  // The results are built in name order: the header says so from the
  // start, and switching sorting on keeps that order.
  fileTable->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
  fileTable->setSortingEnabled(true);
  // The name and the date take the width the window gains.
  fileTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  fileTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  showInTable(resultModel->rootIndex());
  // Every row holds an icon and one line: all take the first row's height,
  // measured once rather than row by row.
  if (resultModel->rowCount(fileTable->rootIndex()) > 0) {
    fileTable->resizeRowToContents(0);
    fileTable->verticalHeader()->setDefaultSectionSize(fileTable->rowHeight(0));
  }
  fileTable->setSelectionBehavior(QAbstractItemView::SelectRows);
}

// ---- The model -----------------------------------------------------------

void VeskRecoveryPage::buildResults() {
  VeskProgressDialogFace *busy = busyDialog(tr("敬请稍候"), tr("正在初始化文件列表..."), 0);
  resultModel->build(job.get(), currentResultKind(job.get()), tempFolderPath());
  busy->close();
  delete busy;
}

void VeskRecoveryPage::showInTable(const QModelIndex &folder) {
  resultModel->setShownFolder(folder);
  fileTable->setRootIndex(folder);
}

QModelIndex VeskRecoveryPage::treeIndex(const QModelIndex &folder) const { return folderModel->mapFromSource(folder); }

QModelIndex VeskRecoveryPage::modelIndex(const QModelIndex &treeIndex) const {
  return folderModel->mapToSource(treeIndex);
}

// ---- Ticking -------------------------------------------------------------

void VeskRecoveryPage::selectAll() { resultModel->setAllSelected(true); }

void VeskRecoveryPage::cancelAll() { resultModel->setAllSelected(false); }

// ---- Navigation ----------------------------------------------------------

void VeskRecoveryPage::folderSelectionChanged(const QItemSelection &selected, const QItemSelection &) {
  for (const QModelIndex &index : selected.indexes()) {
    const QModelIndex folder = modelIndex(index);
    if (resultModel->isFolder(folder) && resultModel->rowCount(folder.siblingAtColumn(0)) > 0) {
      showInTable(folder.siblingAtColumn(0));
      return;
    }
  }
}

void VeskRecoveryPage::fileSelectionChanged(const QItemSelection &selected, const QItemSelection &) {
  for (const QModelIndex &index : selected.indexes()) {
    if (ResultRef result = resultModel->resultAt(index)) {
      currentFile = result;
      return;
    }
  }
}

void VeskRecoveryPage::tableViewSpreadAt(int row) {
  const QModelIndex shown = fileTable->rootIndex();
  if (!shown.isValid())
    return;
  const QModelIndex child = resultModel->index(row, 0, shown);
  if (!resultModel->isFolder(child) || resultModel->rowCount(child) == 0)
    return;
  showInTable(child);
  folderTree->expand(treeIndex(shown));
}

void VeskRecoveryPage::tableViewToParent() {
  const QModelIndex shown = fileTable->rootIndex();
  const QModelIndex parent = shown.parent();
  if (!shown.isValid() || !parent.isValid())
    return;
  folderTree->collapse(treeIndex(shown));
  showInTable(parent);
}

void VeskRecoveryPage::tableViewSelectAll() {
  const QModelIndex shown = fileTable->rootIndex();
  if (shown.isValid())
    resultModel->setData(shown, Qt::Checked, Qt::CheckStateRole);
}

void VeskRecoveryPage::tableViewCancelAll() {
  const QModelIndex shown = fileTable->rootIndex();
  if (shown.isValid())
    resultModel->setData(shown, Qt::Unchecked, Qt::CheckStateRole);
}

void VeskRecoveryPage::tableViewCustomMenu(const QPoint &) {
  delete contextMenu;
  contextMenu = new QMenu(this);
  connect(contextMenu->addAction(QIcon(), tr("预览")), &QAction::triggered, this, &VeskRecoveryPage::preView);
  connect(contextMenu->addAction(QIcon(), tr("全部选中")), &QAction::triggered, this,
          &VeskRecoveryPage::tableViewSelectAll);
  connect(contextMenu->addAction(QIcon(), tr("全部取消")), &QAction::triggered, this,
          &VeskRecoveryPage::tableViewCancelAll);
  connect(contextMenu->addAction(QIcon(), tr("上级目录")), &QAction::triggered, this,
          &VeskRecoveryPage::tableViewToParent);
  contextMenu->exec(QCursor::pos());
}

// ---- Mouse and keys ------------------------------------------------------

void VeskRecoveryPage::mouseMoveEvent(QMouseEvent *event) { event->accept(); }

// No key goes on to the wizard, so Escape never closes it from here. The
// search box keeps the release of Return to itself, so Return is taken on
// its press, like keypad Enter.
void VeskRecoveryPage::keyPressEvent(QKeyEvent *event) {
  if ((event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) && !searchEdit->text().trimmed().isEmpty())
    extensionChanged();
}

void VeskRecoveryPage::keyReleaseEvent(QKeyEvent *) {}

// ---- Search --------------------------------------------------------------

void VeskRecoveryPage::extensionChanged() {
  const QString text = searchEdit->text();
  searchNote->hide();
  if (text.isEmpty()) {
    resultModel->clearHighlight();
    return;
  }
  VeskProgressDialogFace *busy = busyDialog(tr("敬请稍侯"), tr("正在搜索..."), 0);
  qsizetype unticked = 0;
  const qsizetype matches = resultModel->searchNames(text, &unticked);
  busy->close();
  delete busy;
  // A search that finds nothing says so and leaves the user's ticks alone.
  if (matches == 0) {
    VeskMessageBox::information(this, tr("温馨提示"), tr("没有找到与“%1”匹配的文件。").arg(text), VeskMessageBox::Ok);
    return;
  }
  // The matches become the user's choice: the page says how many were
  // ticked and what of the earlier choice was dropped.
  QString note = tr("已勾选与“%1”匹配的%2个文件。").arg(text, QString::number(matches));
  if (unticked > 0)
    note += tr("原来的勾选已被替换：另外%1个文件已取消勾选。").arg(unticked);
  searchNote->setText(note);
  searchNote->show();
}

// ---- Recovery ------------------------------------------------------------

void VeskRecoveryPage::setFilePath() {
  QSettings settings;
  const QString start = settings.value(QStringLiteral("DataRecovery/FilePath")).toString();
  const QString chosen = QFileDialog::getExistingDirectory(this, tr("恢复路径"), start, QFileDialog::ShowDirsOnly);
  settings.setValue(QStringLiteral("DataRecovery/FilePath"), chosen);
  pathEdit->setText(chosen);
}

void VeskRecoveryPage::recoveryData() {
  if (!readyForWork())
    return;
  // Nothing found, or nothing ticked: there is nothing to write, and no
  // output folder is asked for.
  if (job == nullptr || job->resultCount() == 0) {
    VeskMessageBox::information(this, tr("温馨提示"), emptyResultText(), VeskMessageBox::Ok);
    return;
  }
  if (::selectedCount(job.get()) == 0) {
    VeskMessageBox::information(this, tr("温馨提示"), tr("您还没有选中任何文件，请先勾选要恢复的文件。"),
                                VeskMessageBox::Ok);
    return;
  }
  outputPath = pathEdit->text().trimmed();
  if (outputPath.isEmpty()) {
    setFilePath();
    outputPath = pathEdit->text().trimmed();
    if (outputPath.isEmpty())
      return;
  }
  // Paths here use "/": a trailing backslash typed by the user counts as the
  // separator.
  if (outputPath.endsWith(QLatin1Char('\\')))
    outputPath.chop(1);
  if (!outputPath.endsWith(QLatin1Char('/')))
    outputPath += QLatin1Char('/');
  if (!outputFolderReady(outputPath))
    return;
  outputPath += tr("Vesk数据恢复") + QLatin1Char('/');
  if (!checkOutputSubfolder(outputPath))
    return;

  delete progressDialog;
  progressDialog = new VeskProgressDialogFace(nullptr);
  progressDialog->setTitle(tr("敬请稍候"));
  progressDialog->setWindowModality(Qt::WindowModal);
  progressDialog->setInfoText(tr("正在恢复文件..."));
  progressDialog->enableStop(tr("停止"));
  connect(progressDialog, &VeskProgressDialogFace::stopRequested, this, [this] {
    if (confirmStop())
      stopWork();
  });

  // The worker of the previous recovery has finished; only one is kept.
  delete recoveryThread;
  recoveryThread = new VeskRecoveryThread(job.get(), this);
  delete pollTimer;
  pollTimer = new QTimer(this);
  connect(pollTimer, &QTimer::timeout, this, &VeskRecoveryPage::updateInfo);
  pollTimer->start(20);
  connect(recoveryThread, &QThread::finished, this, &VeskRecoveryPage::finishRecovery, Qt::QueuedConnection);

  recoveryThread->targetPath = outputPath;

  selectedCount = countSelectedResults(job.get(), resultModel->kind());
  gProgressTotal = static_cast<u64>(static_cast<s64>(selectedCount));
  progressDialog->body->progressBar->setMaximum(selectedCount);
  progressDialog->body->progressBar->setValue(0);
  progressDialog->show();

  // The ticks stay as they are while the worker reads them.
  setEnabled(false);
  gIdle = false;
  recoveryThread->start(QThread::InheritPriority);
}

void VeskRecoveryPage::updateInfo() {
  if (progressDialog != nullptr)
    progressDialog->body->progressBar->setValue(static_cast<int>(static_cast<u32>(gProgressDone.load())));
}

void VeskRecoveryPage::finishRecovery() {
  if (recoveryThread == nullptr || !recoveryThread->isFinished())
    return;
  gIdle = true;
  if (progressDialog != nullptr)
    progressDialog->body->progressBar->setValue(static_cast<int>(static_cast<u32>(gProgressTotal.load())));
  if (pollTimer != nullptr)
    pollTimer->stop();
  gProgressDone = 0;
  recoveryThread->wait();
  const recovery_tally tally = recoveryThread->tally;
  recoveredCount = tally.written;
  if (progressDialog != nullptr)
    progressDialog->close();
  setEnabled(true);
  if (recoveredCount > selectedCount)
    recoveredCount = selectedCount;
  const QString text = tally.stopped ? recoveryStoppedText(tally, tally.failures)
                                     : recoveryDoneText(selectedCount, recoveredCount, tally.failures);
  // The files written but counted apart are marked in the list too.
  resultModel->markApart(tally.failures.unconfirmed_results, tally.failures.unconfirmed);
  // A summary with failures is a warning.
  if (tally.stopped || recoveredCount < selectedCount)
    VeskMessageBox::warning(this, tr("温馨提示"), text, VeskMessageBox::Ok);
  else
    VeskMessageBox::information(this, tr("温馨提示"), text, VeskMessageBox::Ok);
  if (gDataWizard != nullptr && gDataWizard->stopping) {
    gDataWizard->closeAfterStop();
    return;
  }
  if (recoveredCount > 0 || tally.failures.failed[COPY_WRITTEN_UNCONFIRMED] > 0)
    QDesktopServices::openUrl(QUrl::fromLocalFile(outputPath));
}

QString recoveryStoppedText(const recovery_tally &tally, const copy_tally &failures) {
  QString text =
      VeskRecoveryPage::tr("文件恢复已停止：总共选择了%1个文件，成功恢复%2个文件，%3个文件恢复失败，%4个文件没有恢复。")
          .arg(tally.selected)
          .arg(tally.written)
          .arg(tally.failed)
          .arg(tally.notStarted());
  const QString done = recoveryDoneText(tally.written + tally.failed, tally.written, failures);
  // The reasons of the failures, as the completion message gives them.
  const qsizetype reasons = done.indexOf(QStringLiteral("。"));
  if (tally.failed > 0 && reasons >= 0 && reasons + 1 < done.size())
    text += done.mid(reasons + 1);
  return text;
}

// ---- Working state --------------------------------------------------------

void VeskRecoveryPage::setJob(std::unique_ptr<recovery_job> scanned) {
  releaseJob();
  job = std::move(scanned);
}

void VeskRecoveryPage::releaseJob() {
  if (previewThread != nullptr)
    previewThread->requestStop();
  for (QThread *worker : {static_cast<QThread *>(recoveryThread), static_cast<QThread *>(previewThread)}) {
    if (worker != nullptr && job != nullptr && worker->isRunning()) {
      job->stop.store(true, std::memory_order_relaxed);
      worker->wait();
    }
  }
  delete recoveryThread;
  recoveryThread = nullptr;
  delete previewThread;
  previewThread = nullptr;
  // The result shown last belonged to the job released.
  currentFile = nullptr;
  job.reset();
}

bool VeskRecoveryPage::isWorking() const {
  return (recoveryThread != nullptr && !recoveryThread->isFinished()) ||
         (previewThread != nullptr && !previewThread->isFinished());
}

bool VeskRecoveryPage::confirmStop() {
  // A preview only waits for its copy: it is stopped without a question.
  if (recoveryThread == nullptr || recoveryThread->isFinished())
    return true;
  return VeskMessageBox::warning(this, tr("警告"), tr("文件还没有恢复完成。确定要停止恢复吗？已恢复的文件会保留。"),
                                 VeskMessageBox::Ok | VeskMessageBox::Cancel) != 0;
}

void VeskRecoveryPage::stopWork() {
  if (job != nullptr)
    job->stop.store(true, std::memory_order_relaxed);
  if (progressDialog != nullptr && recoveryThread != nullptr && !recoveryThread->isFinished())
    progressDialog->setInfoText(tr("正在停止，当前文件写完后停止..."));
  if (previewThread != nullptr && !previewThread->isFinished())
    cancelPreview();
}

bool VeskRecoveryPage::readyForWork() {
  if (!isWorking())
    return true;
  VeskMessageBox::information(this, tr("温馨提示"), tr("上一次操作还在结束中，请稍候再试。"), VeskMessageBox::Ok);
  return false;
}

bool VeskRecoveryPage::endedShort() const {
  return job != nullptr && job->outcome.status != scan_status::not_run &&
         (scanFailed(job->outcome) || job->outcome.status == scan_status::stopped);
}

QString VeskRecoveryPage::emptyResultText() const {
  // A scan that failed says why, and a stopped one that it was stopped: it
  // did not find "nothing".
  if (endedShort())
    return scanStatusText(job->outcome, job->choice.mode);
  // The scan read its volume and found nothing; its notes follow.
  if (job == nullptr)
    return nothingFoundText(scan_outcome(), gRecoveryMode, true);
  return nothingFoundText(job->outcome, job->choice.mode, true) + scanNotes(job->outcome);
}

// ---- Preview -------------------------------------------------------------

void VeskRecoveryPage::preView() {
  if (!readyForWork())
    return;
  if (currentFile == nullptr) {
    VeskMessageBox::warning(this, tr("警告"), tr("您需要先选中文件，再进行预览."), VeskMessageBox::Ok);
    return;
  }
  void *node = currentFile;
  std::string raw;
  const QString name = resultName(resultModel->kind(), node, &raw) ? QString::fromStdString(raw).toLower() : QString();
  bool picture = false;
  for (const char *extension : kPictureExtensions)
    picture = picture || name.contains(QLatin1String(extension));
  if (!picture) {
    VeskMessageBox::warning(this, tr("警告"), tr("您所选择的文件不支持预览功能，暂时只支持常见图片格式的预览。"),
                            VeskMessageBox::Ok);
    return;
  }
  if (job == nullptr)
    return;

  removeDirRecursively(tempFolderPath());
  previewFolder = checkedTempFolder();
  if (previewFolder.isEmpty())
    return;
  // The copy runs in a worker behind a wait with a cancel; the page keeps
  // still meanwhile, as during a recovery.
  job->stop.store(false, std::memory_order_relaxed);
  delete previewThread;
  QString folder = previewFolder;
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
    folder.chop(1);
  previewThread = new VeskPreviewThread(job.get(), node, folder, this);
  previewCancelled = false;
  delete previewDialog;
  previewDialog = new VeskProgressDialogFace(nullptr);
  previewDialog->setTitle(tr("敬请稍候"));
  previewDialog->setWindowModality(Qt::WindowModal);
  previewDialog->setInfoText(tr("正在生成预览..."));
  previewDialog->body->progressBar->setRange(0, 0);
  previewDialog->enableStop(tr("取消"));
  connect(previewDialog, &VeskProgressDialogFace::stopRequested, this, &VeskRecoveryPage::cancelPreview);
  connect(previewThread, &QThread::finished, this, &VeskRecoveryPage::showPreview, Qt::QueuedConnection);
  setEnabled(false);
  gIdle = false;
  previewDialog->show();
  previewThread->start(QThread::InheritPriority);
}

void VeskRecoveryPage::cancelPreview() {
  previewCancelled = true;
  // The copy ends within its file; what it wrote is removed.
  if (previewThread != nullptr)
    previewThread->requestStop();
  if (previewDialog != nullptr)
    previewDialog->setInfoText(tr("正在取消预览..."));
}

void VeskRecoveryPage::showPreview() {
  if (previewThread == nullptr || !previewThread->isFinished())
    return;
  previewThread->wait();
  gIdle = true;
  setEnabled(true);
  if (previewDialog != nullptr) {
    previewDialog->close();
    previewDialog->deleteLater();
    previewDialog = nullptr;
  }
  const QString expected = previewThread->expectedPath();
  const QString temp = previewFolder;
  if (gDataWizard != nullptr && gDataWizard->stopping) {
    removeDirRecursively(temp);
    gDataWizard->closeAfterStop();
    return;
  }
  if (previewCancelled) {
    removeDirRecursively(temp);
    return;
  }

  // The file written should be the one expected; when the copy had to name
  // it otherwise, the last file of its folder stands in for it, as does a
  // folder whose trailing dot the file system would not keep.
  QString candidate;
  if (!expected.isEmpty()) {
    QFileInfo expectedInfo(expected);
    QDir folder = expectedInfo.dir();
    if (!folder.exists()) {
      QString replaced = expected;
      replaced.replace(QLatin1String("./"), QLatin1String("_/")).replace(QLatin1String(".\\"), QLatin1String("_\\"));
      folder = QFileInfo(replaced).dir();
    }
    if (expectedInfo.isFile() && !expectedInfo.isSymLink()) {
      candidate = expectedInfo.absoluteFilePath();
    } else if (folder.exists()) {
      const QFileInfoList entries =
          folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name | QDir::IgnoreCase);
      for (const QFileInfo &entry : entries)
        if (!entry.absoluteFilePath().contains(QLatin1Char('$')))
          candidate = entry.absoluteFilePath();
    }
  }
  QImage image;
  if (!candidate.isEmpty()) {
    QImageReader reader(candidate);
    reader.setDecideFormatFromContent(true);
    image = reader.read();
  }
  if (image.isNull()) {
    // A file whose data another file holds now cannot be recovered either:
    // the notice says so instead of advising its recovery.
    const bool overwritten =
        !previewThread->written() && previewThread->failures().failed[COPY_FAILED_OVERWRITTEN] > 0;
    const QString text =
        overwritten ? tr("生成预览失败，该文件的数据已被覆盖") : tr("生成预览失败，请尝试直接恢复该文件");
    VeskMessageBox::warning(this, tr("警告"), text, VeskMessageBox::Ok);
    if (!expected.isEmpty())
      QFile::remove(expected);
    return;
  }
  VeskPreViewDialogFace dialog(nullptr);
  dialog.setTitle(tr("图像预览"));
  dialog.body->setImage(QPixmap::fromImage(image));
  dialog.resize(800, 600);
  dialog.exec();
  QFile::remove(expected);
  removeDirRecursively(temp);
}
