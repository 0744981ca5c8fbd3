// The results page: layout, the model builders, ticking, navigation,
// search, recovery and preview.
#include "gui/wizards/vesk_recovery_page.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <QDesktopServices>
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
#include <QScopedValueRollback>
#include <QSet>
#include <QSettings>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "carver/deferred.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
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
#include "gui/wizards/vesk_recovery_button_group.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"
#include "output/safe_path.h"
#include "workers/vesk_threads.h"

namespace {

// The engine record behind a file row, by recovery mode and file system.
enum class NodeKind { None, Carved, Ntfs, Fat };

NodeKind resultKind() {
  if (gRecoveryMode == recovery_mode::deep_scan)
    return NodeKind::Carved;
  if (isNtfsPartition(gSelectedPartition))
    return NodeKind::Ntfs;
  if (isFatPartition(gSelectedPartition))
    return NodeKind::Fat;
  return NodeKind::None;
}

// The node's recorded name as the engine holds it; null when it has none.
const char *nodeName(NodeKind kind, void *node) {
  if (node == nullptr)
    return nullptr;
  switch (kind) {
    case NodeKind::Carved: {
      const file_recovery *record = static_cast<unformat_file *>(node)->record;
      return record != nullptr ? record->name : nullptr;
    }
    case NodeKind::Ntfs:
      return static_cast<ntfs_file_node *>(node)->name;
    case NodeKind::Fat:
      return static_cast<file_entry *>(node)->name;
    case NodeKind::None:
      break;
  }
  return nullptr;
}

const QColor kHighlight(255, 220, 0);
const QColor kNeutral(255, 255, 255);

const char *const kPictureExtensions[] = {".jpg", ".png", ".bmp", ".jpeg", ".gif",
                                          ".pbm", ".pgm", ".ppm", ".xbm", ".xpm"};

// Recycle-bin records and zone-information streams are never shown.
bool hiddenName(const QString &name) {
  return name.contains(QLatin1String(":Zone.Identifier")) || name.contains(QLatin1String("$I")) ||
         name.contains(QLatin1String("$RECYCLE.BIN"));
}

void removeLeading(QString *text, QChar c) {
  if (text->startsWith(c))
    text->remove(0, 1);
}

VeskPathEntry pathEntry(void *node, const QString &name) {
  VeskPathEntry entry;
  entry.node = node;
  entry.pathComponents = name.split(QLatin1Char('/')).toVector();
  return entry;
}

QStandardItem *makeItem(const char *icon, const QString &text, Qt::ItemFlags flags) {
  auto *item = new QStandardItem(QIcon(QPixmap(imagePath(QLatin1String(icon)))), text);
  item->setFlags(flags);
  item->setCheckState(Qt::Checked);
  return item;
}

constexpr Qt::ItemFlags kTreeFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

// The role the table sorts by: the name in lower case, the size in bytes and
// the time in seconds, so that "2KB" sorts after "900B" and dates by time,
// not by their text.
constexpr int kSortRole = Qt::UserRole + 1;

QStandardItem *withSortKey(QStandardItem *item, const QVariant &key) {
  item->setData(key, kSortRole);
  return item;
}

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

// The state a folder takes from its direct children: ticked when all are,
// unticked when none is, partly ticked otherwise.
Qt::CheckState stateFromChildren(QStandardItem *item) {
  bool any = false;
  bool all = true;
  for (int row = 0; row < item->rowCount(); row++) {
    QStandardItem *child = item->child(row, 0);
    if (child == nullptr)
      continue;
    any = any || child->checkState() != Qt::Unchecked;
    all = all && child->checkState() == Qt::Checked;
  }
  return !any ? Qt::Unchecked : all ? Qt::Checked : Qt::PartiallyChecked;
}

// Gives every folder from `item` down the state of what it holds.
void refreshFolderStates(QStandardItem *item) {
  if (!item->hasChildren())
    return;
  for (int row = 0; row < item->rowCount(); row++)
    if (QStandardItem *child = item->child(row, 0))
      refreshFolderStates(child);
  item->setCheckState(stateFromChildren(item));
}

// What a search text asks for. Users type "*.jpg" or "*jpg" for the names
// ending so (a lone "*" or "*.*" for every name); any other text is looked
// for anywhere in the name. Case does not count.
struct NameSearch {
  explicit NameSearch(const QString &text) : wanted(text.toLower()) {
    if (wanted.startsWith(QLatin1Char('*'))) {
      wanted.remove(0, 1);
      atEnd = true;
      if (wanted == QLatin1String(".*"))
        wanted.clear();
    }
  }
  bool matches(const QString &name) const {
    const QString lower = name.toLower();
    return atEnd ? lower.endsWith(wanted) : lower.contains(wanted);
  }

  QString wanted;
  bool atEnd = false;
};

// Whether the output folder exists, after offering to make it when it does
// not: an absolute path to nothing yet is made on the user's word; a file,
// a relative path or a folder that cannot be made is refused.
bool outputFolderReady(const QString &path) {
  // Without its trailing '/', so that a file is seen as one.
  QString bare = path;
  while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
    bare.chop(1);
  const QFileInfo info(bare);
  if (info.isDir())
    return true;
  if (!info.exists() && !info.isSymLink() && QDir::isAbsolutePath(path)) {
    const QString question = VeskRecoveryPage::tr("恢复路径“%1”不存在，是否创建该文件夹？").arg(path);
    if (VeskMessageBox::warning(nullptr, VeskRecoveryPage::tr("警告"), question,
                                VeskMessageBox::Ok | VeskMessageBox::Cancel) == 0)
      return false;
    if (QDir().mkpath(path))
      return true;
  }
  VeskMessageBox::warning(nullptr, VeskRecoveryPage::tr("警告"), VeskRecoveryPage::tr("非法的存储路径!"),
                          VeskMessageBox::Ok);
  return false;
}

}  // namespace

QString resultSizeText(u64 size) {
  if (size > 1048576)
    return QStringLiteral("%1MB").arg(size / 1048576);
  if (size > 1024)
    return QStringLiteral("%1KB").arg(size / 1024);
  return QStringLiteral("%1B").arg(size);
}

QString resultTimeText(s64 seconds) {
  struct tm local;
  const time_t t = static_cast<time_t>(seconds);
  if (seconds <= 0 || localtime_r(&t, &local) == nullptr)
    return VeskRecoveryPage::tr("未知");
  return QString::asprintf("%2d-%d-%4d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                           local.tm_hour, local.tm_min);
}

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
  if (parent != nullptr)
    connect(buttons, SIGNAL(next()), parent, SLOT(accept()));
  connect(buttons, &VeskRecoveryButtonGroup::selectAll, this, &VeskRecoveryPage::selectAll);
  connect(buttons, &VeskRecoveryButtonGroup::cancelAll, this, &VeskRecoveryPage::cancelAll);
  connect(buttons, &VeskRecoveryButtonGroup::preView, this, &VeskRecoveryPage::preView);
  connect(buttons, &VeskRecoveryButtonGroup::recovery, this, &VeskRecoveryPage::recoveryData);

  auto *column = new QVBoxLayout;
  column->addWidget(header);
  column->addWidget(group);
  column->addWidget(splitter);
  emptyNote = new QLabel(this);
  emptyNote->setWordWrap(true);
  emptyNote->hide();
  column->addWidget(emptyNote);
  column->addWidget(buttons);
  column->setContentsMargins(3, 0, 3, 0);
  setLayout(column);

  resultModel = new QStandardItemModel(this);
  folderTree->setModel(resultModel);
  fileTable->setModel(resultModel);
  for (QWidget *widget : std::initializer_list<QWidget *>{
           this, searchLabel, pathLabel, searchEdit, pathEdit, searchButton, pathButton, splitter, folderTree,
           fileTable, header, buttons})
    widget->setMouseTracking(true);

  connect(resultModel, &QStandardItemModel::itemChanged, this, &VeskRecoveryPage::itemChanged);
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
  // left it.
  if (gDataWizard != nullptr) {
    gDataWizard->setWindowState(Qt::WindowFullScreen);
    gDataWizard->show();
    gDataWizard->activateWindow();
  }

  switch (resultKind()) {
    case NodeKind::Carved:
      buildCarvedResults();
      break;
    case NodeKind::Ntfs:
      buildNtfsResults();
      break;
    case NodeKind::Fat:
      buildFatResults();
      break;
    case NodeKind::None:
      break;
  }
  if (rootItem != nullptr)
    updateFolderCount(rootItem);
  // An empty result says so, instead of a bare "(0)"; a scan that failed
  // or met unreadable sectors says so above what it found.
  const bool empty = fileItems.isEmpty();
  const bool troubled = job != nullptr && job->outcome.status != scan_status::not_run &&
                        (scanFailed(job->outcome) || job->outcome.unread_sectors > 0);
  emptyNote->setText(empty ? emptyResultText() : troubled ? scanStatusText(job->outcome, job->choice.mode) : QString());
  emptyNote->setVisible(empty || troubled);

  folderTree->setColumnWidth(0, 200);
  folderTree->expand(resultModel->index(0, 0));
  folderTree->hideColumn(1);
  folderTree->hideColumn(2);
  folderTree->header()->hide();
  folderTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  folderTree->setSelectionMode(QAbstractItemView::SingleSelection);

  fileTable->setColumnWidth(0, 200);
  fileTable->setSortingEnabled(true);
  // The name and the date take the width the window gains (a page without
  // results has no columns).
  if (fileTable->horizontalHeader()->count() == 3) {
    fileTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    fileTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  }
  if (rootItem != nullptr)
    fileTable->setRootIndex(rootItem->index());
  fileTable->resizeRowsToContents();
  fileTable->setSelectionBehavior(QAbstractItemView::SelectRows);
}

// ---- Building the model ------------------------------------------------

void VeskRecoveryPage::startModel() {
  rootItem = new QStandardItem(QIcon(QPixmap(imagePath(QStringLiteral("harddisk.png")))), QString());
  // Selectable, so that choosing it again in the tree shows the root-level
  // files after a folder was opened.
  rootItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  rootItem->setCheckState(Qt::Checked);
  resultModel->appendRow(rootItem);
  folderItems.insert(QString(), rootItem);
  resultModel->setColumnCount(3);
  resultModel->setHorizontalHeaderLabels({tr("文件名"), tr("文件大小"), tr("最后修改时间")});
  resultModel->setSortRole(kSortRole);
}

void VeskRecoveryPage::buildFatResults() {
  startModel();
  for (file_entry *entry = job ? job->fatResults.next : nullptr; entry != nullptr; entry = entry->next) {
    QString name = QString::fromUtf8(entry->name, static_cast<int>(strnlen(entry->name, sizeof(entry->name))));
    removeLeading(&name, QLatin1Char('/'));
    if (hiddenName(name)) {
      entry->status = 0;
      continue;
    }
    fatPathEntries.append(pathEntry(entry, name));
  }
  addResultRows(fatPathEntries, tr("敬请稍侯"));
}

void VeskRecoveryPage::buildCarvedResults() {
  startModel();
  unformat_file *carved = job ? job->carved : nullptr;
  if (carved == nullptr) {
    addResultRows(carvePathEntries, tr("敬请稍候"));
    return;
  }
  QString temp = tempFolderPath();
  while (temp.endsWith(QLatin1Char('/')))
    temp.chop(1);
  for (unformat_file *node = carved->next; node != nullptr; node = node->next) {
    if (node->record == nullptr)
      continue;
    const char *raw = node->record->name;
    QString name = QString::fromUtf8(raw, static_cast<int>(strnlen(raw, sizeof(node->record->name))));
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!temp.isEmpty())
      name.remove(temp);
    removeLeading(&name, QLatin1Char('.'));
    removeLeading(&name, QLatin1Char('/'));
    if (hiddenName(name)) {
      node->flags = 0;
      continue;
    }
    carvePathEntries.append(pathEntry(node, name));
  }
  addResultRows(carvePathEntries, tr("敬请稍候"));
}

void VeskRecoveryPage::buildNtfsResults() {
  startModel();
  const partition_rec *part = gSelectedPartition.part;
  // exFAT shares the NTFS partition types: only a real NTFS candidate is shown.
  if (part == nullptr ||
      (part->upart_type != UP_NTFS && (!is_ntfs_type(part) || part->upart_type == UP_EXFAT)) || !job)
    return;
  ntfs_file_node &results = job->ntfsResults;
  for (list_link *link = results.list.next; link != nullptr && link != &results.list; link = link->next)
    list_entry(link, ntfs_file_node, list)->status |= FILE_STATUS_SELECTED;

  for (list_link *link = results.list.next; link != nullptr && link != &results.list; link = link->next) {
    ntfs_file_node *node = list_entry(link, ntfs_file_node, list);
    QString name = node->name != nullptr ? QString::fromUtf8(node->name) : QString();
    if (hiddenName(name)) {
      node->status = 0;
      continue;
    }
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    removeLeading(&name, QLatin1Char('.'));
    removeLeading(&name, QLatin1Char('/'));
    ntfsPathEntries.append(pathEntry(node, name));
  }
  addResultRows(ntfsPathEntries, tr("敬请稍候"));
}

void VeskRecoveryPage::addResultRows(QList<VeskPathEntry> &entries, const QString &busyTitle) {
  if (!entries.isEmpty())
    std::sort(entries.begin(), entries.end());
  VeskProgressDialogFace *busy =
      busyDialog(busyTitle, tr("正在初始化文件列表..."), static_cast<int>(entries.size()));
  const NodeKind kind = resultKind();

  for (qsizetype i = 0; i < entries.size(); i++) {
    const VeskPathEntry &entry = entries[i];
    const QVector<QString> &parts = entry.pathComponents;
    const qsizetype count = parts.size();
    QString path;
    QStandardItem *parent = nullptr;
    qsizetype k = 0;
    while (k < count && folderItems.contains(path)) {
      parent = folderItems.value(path);
      path = path.isEmpty() ? parts[k] : path + QLatin1Char('/') + parts[k];
      k++;
    }
    // The folders between the last existing one and the file name.
    while (k - 1 < count - 1) {
      QStandardItem *folder =
          withSortKey(makeItem("folder.png", parts[k - 1], kTreeFlags), parts[k - 1].toLower());
      parent->appendRow(folder);
      folderItems.insert(path, folder);
      path = path + QLatin1Char('/') + parts[k];
      parent = folder;
      k++;
    }

    u64 size = 0;
    s64 time = 0;
    switch (kind) {
      case NodeKind::Carved: {
        auto *node = static_cast<unformat_file *>(entry.node);
        size = node->record->file_size;
        time = static_cast<s64>(node->record->time);
        node->flags |= UNFORMAT_SELECTED;
        break;
      }
      case NodeKind::Ntfs: {
        auto *node = static_cast<ntfs_file_node *>(entry.node);
        size = node->size;
        time = node->mtime;
        break;
      }
      case NodeKind::Fat: {
        auto *node = static_cast<file_entry *>(entry.node);
        size = node->size;
        time = node->mtime;
        node->status |= FILE_STATUS_SELECTED;
        break;
      }
      case NodeKind::None:
        break;
    }
    const QString fileName = parts.isEmpty() ? QString() : parts.last();
    QStandardItem *nameItem = withSortKey(makeItem("file.png", fileName, kTreeFlags), fileName.toLower());
    fileItemNodes.insert(nameItem, entry.node);
    fileItems.append(nameItem);
    auto *sizeItem = withSortKey(new QStandardItem(resultSizeText(size)), QVariant::fromValue<qulonglong>(size));
    sizeItem->setFlags(Qt::ItemIsSelectable);
    auto *timeItem = withSortKey(new QStandardItem(resultTimeText(time)), QVariant::fromValue<qlonglong>(time));
    timeItem->setFlags(Qt::ItemIsSelectable);
    parent->appendRow({nameItem, sizeItem, timeItem});
    folderTree->setRowHidden(nameItem->row(), parent->index(), true);
    busy->body->progressBar->setValue(static_cast<int>(i));
  }
  busy->close();
  delete busy;
}

int VeskRecoveryPage::updateFolderCount(QStandardItem *item) {
  int total = 0;
  for (int row = 0; row < item->rowCount(); row++) {
    QStandardItem *child = item->child(row, 0);
    if (child != nullptr && child->hasChildren())
      total += updateFolderCount(child);
    else
      total += 1;
  }
  item->setText(item->text() + QStringLiteral("(%1)").arg(total));
  return total;
}

// ---- Ticking -------------------------------------------------------------

void VeskRecoveryPage::setNodeSelected(void *node, bool selected) {
  switch (resultKind()) {
    case NodeKind::Carved: {
      u32 &flags = static_cast<unformat_file *>(node)->flags;
      flags = selected ? (flags | UNFORMAT_SELECTED) : (flags & ~static_cast<u32>(UNFORMAT_SELECTED));
      break;
    }
    case NodeKind::Ntfs: {
      u32 &status = static_cast<ntfs_file_node *>(node)->status;
      status = selected ? (status | FILE_STATUS_SELECTED) : (status & ~static_cast<u32>(FILE_STATUS_SELECTED));
      break;
    }
    case NodeKind::Fat: {
      u32 &status = static_cast<file_entry *>(node)->status;
      status = selected ? (status | FILE_STATUS_SELECTED) : (status & ~static_cast<u32>(FILE_STATUS_SELECTED));
      break;
    }
    case NodeKind::None:
      break;
  }
}

void VeskRecoveryPage::itemChanged(QStandardItem *item) {
  const auto found = fileItemNodes.constFind(item);
  if (found != fileItemNodes.constEnd())
    setNodeSelected(found.value(), item->checkState() == Qt::Checked);

  // Only a change of the item under the pointer in a view under the pointer
  // is the user's click; every other change (by code, by the propagation
  // itself) stays with the item it was made on, also while the pointer
  // happens to rest on that item.
  if (changingChecks)
    return;
  QModelIndex index;
  if (fileTable->underMouse())
    index = fileTable->indexAt(fileTable->lastMousePos);
  else if (folderTree->underMouse())
    index = folderTree->indexAt(folderTree->lastMousePos);
  else
    return;
  if (resultModel->itemFromIndex(index) != item)
    return;

  const QScopedValueRollback<bool> byCode(changingChecks, true);
  const Qt::CheckState state = item->checkState();
  setAllChildItemsCheckstate(item, state);
  for (QStandardItem *ancestor = item->parent(); ancestor != nullptr; ancestor = ancestor->parent())
    ancestor->setCheckState(stateFromChildren(ancestor));
}

void VeskRecoveryPage::setAllChildItemsCheckstate(QStandardItem *item, Qt::CheckState state) {
  item->setCheckState(state);
  for (int row = 0; row < item->rowCount(); row++)
    if (QStandardItem *child = item->child(row, 0))
      setAllChildItemsCheckstate(child, state);
}

void VeskRecoveryPage::selectAll() {
  const QScopedValueRollback<bool> byCode(changingChecks, true);
  for (QStandardItem *file : std::as_const(fileItems))
    for (QStandardItem *item = file; item != nullptr && item->checkState() != Qt::Checked; item = item->parent())
      item->setCheckState(Qt::Checked);
  if (rootItem != nullptr)
    refreshFolderStates(rootItem);
}

void VeskRecoveryPage::cancelAll() {
  const QScopedValueRollback<bool> byCode(changingChecks, true);
  for (QStandardItem *file : std::as_const(fileItems))
    for (QStandardItem *item = file; item != nullptr && item->checkState() != Qt::Unchecked;
         item = item->parent())
      item->setCheckState(Qt::Unchecked);
}

// ---- Navigation ----------------------------------------------------------

void VeskRecoveryPage::folderSelectionChanged(const QItemSelection &selected, const QItemSelection &) {
  for (const QModelIndex &index : selected.indexes()) {
    QStandardItem *item = resultModel->itemFromIndex(index);
    if (item != nullptr && item->rowCount() > 0 && item->columnCount() > 0) {
      fileTable->setRootIndex(item->index());
      return;
    }
  }
}

void VeskRecoveryPage::fileSelectionChanged(const QItemSelection &selected, const QItemSelection &) {
  for (const QModelIndex &index : selected.indexes()) {
    QStandardItem *item = resultModel->itemFromIndex(index);
    if (item != nullptr && fileItemNodes.contains(item)) {
      currentFileItem = item;
      return;
    }
  }
}

void VeskRecoveryPage::tableViewSpreadAt(int row) {
  QStandardItem *shown = resultModel->itemFromIndex(fileTable->rootIndex());
  if (shown == nullptr)
    return;
  QStandardItem *child = shown->child(row, 0);
  if (child == nullptr || !child->hasChildren())
    return;
  fileTable->setRootIndex(child->index());
  folderTree->expand(shown->index());
}

void VeskRecoveryPage::tableViewToParent() {
  QStandardItem *shown = resultModel->itemFromIndex(fileTable->rootIndex());
  if (shown == nullptr || shown->parent() == nullptr)
    return;
  folderTree->collapse(shown->index());
  fileTable->setRootIndex(shown->parent()->index());
}

void VeskRecoveryPage::tableViewSelectAll() {
  const QScopedValueRollback<bool> byCode(changingChecks, true);
  QStandardItem *shown = resultModel->itemFromIndex(fileTable->rootIndex());
  if (shown == nullptr)
    return;
  setAllChildItemsCheckstate(shown, Qt::Checked);
  for (QStandardItem *ancestor = shown->parent(); ancestor != nullptr; ancestor = ancestor->parent())
    ancestor->setCheckState(stateFromChildren(ancestor));
}

void VeskRecoveryPage::tableViewCancelAll() {
  const QScopedValueRollback<bool> byCode(changingChecks, true);
  QStandardItem *shown = resultModel->itemFromIndex(fileTable->rootIndex());
  if (shown == nullptr)
    return;
  setAllChildItemsCheckstate(shown, Qt::Unchecked);
  for (QStandardItem *ancestor = shown->parent(); ancestor != nullptr; ancestor = ancestor->parent())
    ancestor->setCheckState(stateFromChildren(ancestor));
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

void VeskRecoveryPage::mouseMoveEvent(QMouseEvent *event) {
  event->accept();
}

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
  const QScopedValueRollback<bool> byCode(changingChecks, true);
  const QString text = searchEdit->text();
  const NameSearch search(text);
  const auto matches = [&search](QStandardItem *item) { return search.matches(item->text()); };
  // A search that finds nothing says so and leaves the user's ticks alone.
  if (!text.isEmpty() && std::none_of(fileItems.cbegin(), fileItems.cend(), matches)) {
    VeskMessageBox::information(this, tr("温馨提示"), tr("没有找到与“%1”匹配的文件。").arg(text), VeskMessageBox::Ok);
    return;
  }
  VeskProgressDialogFace *busy = busyDialog(tr("敬请稍侯"), tr("正在搜索..."), static_cast<int>(fileItems.size()));
  if (!text.isEmpty()) {
    cancelAll();
    busy->setInfoText(tr("正在搜索文件(1/2)..."));
    QSet<QStandardItem *> highlighted;
    for (qsizetype i = 0; i < fileItems.size(); i++) {
      QStandardItem *item = fileItems[i];
      QStandardItem *parent = item->parent();
      if (matches(item)) {
        highlighted.insert(item);
        item->setBackground(kHighlight);
        if (parent != nullptr) {
          // Matches move to the top of their folder; the row put back must
          // be hidden in the tree again.
          parent->insertRow(0, parent->takeRow(item->row()));
          folderTree->setRowHidden(0, parent->index(), true);
        }
        for (QStandardItem *ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent()) {
          highlighted.insert(ancestor);
          ancestor->setBackground(kHighlight);
          ancestor->setCheckState(Qt::Checked);
        }
      } else {
        item->setBackground(kNeutral);
        for (QStandardItem *ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent())
          if (!highlighted.contains(ancestor))
            ancestor->setBackground(kNeutral);
      }
      busy->body->progressBar->setValue(static_cast<int>(i));
    }
    busy->setInfoText(tr("正在调整视图(2/2)..."));
    for (qsizetype i = 0; i < fileItems.size(); i++) {
      if (matches(fileItems[i]))
        fileItems[i]->setCheckState(Qt::Checked);
      busy->body->progressBar->setValue(static_cast<int>(i));
    }
    if (rootItem != nullptr)
      refreshFolderStates(rootItem);
  } else {
    if (QStandardItem *shown = resultModel->itemFromIndex(fileTable->rootIndex()))
      for (int row = 0; row < shown->rowCount(); row++)
        if (QStandardItem *child = shown->child(row, 0))
          child->setBackground(kNeutral);
    for (qsizetype i = 0; i < fileItems.size(); i++) {
      for (QStandardItem *item = fileItems[i]; item != nullptr; item = item->parent())
        item->setBackground(kNeutral);
      busy->body->progressBar->setValue(static_cast<int>(i));
    }
  }
  busy->close();
  delete busy;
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
  if (!confirmOutputFolder(outputPath))
    return;
  outputPath += tr("Vesk数据恢复") + QLatin1Char('/');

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
  QDir().mkpath(outputPath);

  selectedCount = ::selectedCount(job.get());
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
  recoveredCount = recoveryThread->successCount;
  if (progressDialog != nullptr)
    progressDialog->close();
  setEnabled(true);
  if (recoveredCount > selectedCount)
    recoveredCount = selectedCount;
  const QString text = tally.stopped ? recoveryStoppedText(tally, recoveryThread->failures)
                                     : recoveryDoneText(selectedCount, recoveredCount, recoveryThread->failures);
  // A summary with failures is a warning.
  if (tally.stopped || recoveredCount < selectedCount)
    VeskMessageBox::warning(this, tr("温馨提示"), text, VeskMessageBox::Ok);
  else
    VeskMessageBox::information(this, tr("温馨提示"), text, VeskMessageBox::Ok);
  if (gDataWizard != nullptr && gDataWizard->stopping) {
    gDataWizard->closeAfterStop();
    return;
  }
  if (recoveredCount > 0)
    QDesktopServices::openUrl(QUrl::fromLocalFile(outputPath));
}

QString recoveryStoppedText(const recovery_tally &tally, const copy_tally &failures) {
  QString text = VeskRecoveryPage::tr("文件恢复已停止：总共选择了%1个文件，成功恢复%2个文件，%3个文件恢复失败，%4个文件没有恢复。")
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

QString VeskRecoveryPage::emptyResultText() const {
  // A scan that failed says why; it did not find "nothing".
  if (job != nullptr && job->outcome.status != scan_status::not_run && scanFailed(job->outcome))
    return scanStatusText(job->outcome, job->choice.mode);
  const recovery_mode mode = job != nullptr ? job->choice.mode : gRecoveryMode;
  if (mode == recovery_mode::deep_scan)
    return tr("没有找到任何文件。");
  return tr("没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。");
}

// ---- Preview -------------------------------------------------------------

void VeskRecoveryPage::preView() {
  if (!readyForWork())
    return;
  if (currentFileItem == nullptr) {
    VeskMessageBox::warning(this, tr("警告"), tr("您需要先选中文件，再进行预览."), VeskMessageBox::Ok);
    return;
  }
  void *node = fileItemNodes.value(currentFileItem);
  const char *raw = nodeName(resultKind(), node);
  const QString name = raw != nullptr ? QString::fromUtf8(raw).toLower() : QString();
  bool picture = false;
  for (const char *extension : kPictureExtensions)
    picture = picture || name.contains(QLatin1String(extension));
  if (!picture) {
    VeskMessageBox::warning(this, tr("警告"),
                            tr("您所选择的文件不支持预览功能，暂时只支持常见图片格式的预览。"),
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
      const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                                         QDir::Name | QDir::IgnoreCase);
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
    VeskMessageBox::warning(this, tr("警告"), tr("生成预览失败，请尝试直接恢复该文件"), VeskMessageBox::Ok);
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
