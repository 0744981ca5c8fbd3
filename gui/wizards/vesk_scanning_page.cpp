// The scanning page.
#include "gui/wizards/vesk_scanning_page.h"

#include <limits>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_result_model.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "workers/vesk_threads.h"

namespace {

// Brings the view's window of the scan log up to date: `first` is the line
// number of its first row. Lines before the newest never change, so only the
// newest shown line and those after it are taken again; a log that shrank
// (it was emptied) is copied afresh. The view keeps the newest kScanLogKept
// lines, as the log itself does.
void followScanLog(QStringListModel *model, size_t *first) {
  const size_t shown = static_cast<size_t>(model->rowCount());
  const size_t end = *first + shown;
  size_t from = 0;
  std::vector<std::string> lines;
  const size_t total = scan_log_copy_from(end > 0 ? end - 1 : 0, &lines, &from);
  if (total < end) {
    model->removeRows(0, model->rowCount());
    *first = 0;
    scan_log_copy_from(0, &lines, &from);
  } else if (from >= end || from < *first) {
    // Lines between the shown window and the copy are gone from the log.
    model->removeRows(0, model->rowCount());
    *first = from;
  }
  const int at = static_cast<int>(from - *first);
  model->removeRows(at, model->rowCount() - at);
  model->insertRows(at, static_cast<int>(lines.size()));
  for (size_t i = 0; i < lines.size(); i++) {
    QString line = QString::fromStdString(lines[i]);
    // A row shows one line: its line end would only be drawn as an ellipsis.
    if (line.endsWith(QLatin1Char('\n')))
      line.chop(1);
    model->setData(model->index(at + static_cast<int>(i)), line);
  }
  const int excess = model->rowCount() - static_cast<int>(kScanLogKept);
  if (excess > 0) {
    model->removeRows(0, excess);
    *first += static_cast<size_t>(excess);
  }
}

}  // namespace

void clearScanLog() {
  scan_log_clear();
}

VeskScanningPage::VeskScanningPage(QWidget *parent) : VeskWizardPage(parent) {
  progressBar = new QProgressBar(this);
  stopButton = new VeskPushButton(this);
  stopButton->setPixmap(QPixmap(imagePath(QStringLiteral("pushbutton/stop.png"))));
  auto *barRow = new QHBoxLayout;
  barRow->addWidget(progressBar);
  barRow->addWidget(stopButton);
  auto *group = new QGroupBox(this);
  group->setLayout(barRow);

  logView = new QListView(this);
  logView->setAlternatingRowColors(true);
  logModel = new QStringListModel(this);
  logView->setModel(logModel);

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("partscan.png"))), this);
  header->setMouseTracking(true);
  auto *footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskScanningPage::next);
  footer->nextButton->setEnabled(false);

  foundLabel = new QLabel(this);
  foundLabel->setStyleSheet(QStringLiteral("border: 1px gray;"));

  auto *column = new QVBoxLayout;
  column->setContentsMargins(3, 0, 3, 0);
  column->addWidget(header);
  column->addWidget(group);
  column->addWidget(logView);
  column->addWidget(foundLabel);
  column->addWidget(footer);
  setLayout(column);
  scanStarted = false;
  connect(stopButton, &QPushButton::clicked, this, &VeskScanningPage::askStop);
}

void VeskScanningPage::enterPage() {
  if (gDataWizard)
    gDataWizard->confirmClose = true;
  clearScanLog();
  progressBar->setValue(0);
  if (gDataWizard)
    gDataWizard->setResizable(true);
}

void VeskScanningPage::paintEvent(QPaintEvent *event) {
  VeskWizardPage::paintEvent(event);
  if (!scanStarted) {
    scanStarted = true;
    startScanning();
  }
}

void VeskScanningPage::startScanning() {
  pollTimer = new QTimer(this);
  connect(pollTimer, &QTimer::timeout, this, &VeskScanningPage::updateInfo);
  pollTimer->start(20);
  gFoundCount = 0;
  VeskJobChoice choice = chosenJob();
  if (gSelectPartitionPage != nullptr)
    choice.kinds = gSelectPartitionPage->kindChoice();
  scanThread = new VeskScanningThread(choice, this);
  closeWhenStopped = false;
  stopAsked = false;
  stopButton->setEnabled(true);
  gIdle = false;
  // Connected before the start, so that a thread ending at once is seen too.
  connect(scanThread, &QThread::finished, this, &VeskScanningPage::finishScanning, Qt::QueuedConnection);
  scanThread->start(QThread::InheritPriority);
}

void VeskScanningPage::updateInfo() {
  progressBar->setRange(0, 1000);
  const double done = static_cast<double>(gProgressDone.load(std::memory_order_relaxed));
  const double total = static_cast<double>(gProgressTotal.load(std::memory_order_relaxed));
  // A zero total or a ratio beyond an int says nothing new: the bar stays.
  // So it does once a stop is asked for, to show where the scan was: a
  // procedure winding down may still move the counters (to their end, or
  // through its last steps).
  if (total != 0 && !stopAsked) {
    const double ratio = done * 1000.0 / total;
    if (ratio < static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
      const int value = static_cast<int>(ratio);
      if (value > progressBar->value())
        progressBar->setValue(value);
    }
  }
  if (!stopAsked)
    foundLabel->setText(tr("发现文件数量: %1").arg(gFoundCount.load(std::memory_order_relaxed)));
  // The newest line stays in view, unless the user scrolled up to read.
  QScrollBar *scroll = logView->verticalScrollBar();
  const bool atEnd = scroll->value() >= scroll->maximum();
  const int before = logModel->rowCount();
  followScanLog(logModel, &logFirstLine);
  if (atEnd && logModel->rowCount() != before)
    logView->scrollToBottom();
}

bool VeskScanningPage::isScanning() const {
  return scanThread != nullptr;
}

void VeskScanningPage::askStop() {
  if (scanThread == nullptr || stopAsked)
    return;
  const int answer =
      VeskMessageBox::warning(this, tr("警告"), tr("扫描还没有结束。确定要停止扫描吗？已找到的文件会列出，可以预览和恢复。"),
                              VeskMessageBox::Ok | VeskMessageBox::Cancel);
  // The scan may have ended, or been stopped, while the question was open.
  if (answer == 0 || scanThread == nullptr || stopAsked)
    return;
  beginStop();
}

void VeskScanningPage::beginStop() {
  stopAsked = true;
  stopButton->setEnabled(false);
  scanThread->requestStop();
  foundLabel->setText(tr("正在停止扫描，请稍候..."));
}

void VeskScanningPage::stopScanning() {
  if (scanThread == nullptr)
    return;
  closeWhenStopped = true;
  if (!stopAsked)
    beginStop();
}

void VeskScanningPage::stopAndWait() {
  if (scanThread == nullptr)
    return;
  scanThread->requestStop();
  scanThread->wait();
  silentFinish = true;
  finishScanning();
}

void VeskScanningPage::finishScanning() {
  if (scanThread == nullptr)
    return;
  gIdle = true;
  removeDirRecursively(tempFolderPath());
  scanThread->wait();
  const scan_outcome outcome = scanThread->outcome();
  // A scan that ran to its end shows a full bar; a stopped one stays where
  // it was stopped.
  if (outcome.status != scan_status::stopped) {
    progressBar->setMaximum(1);
    progressBar->setValue(1);
  }
  progressBar->repaint();
  stopButton->setEnabled(false);
  std::unique_ptr<recovery_job> job = scanThread->takeJob();
  const recovery_mode mode = job != nullptr ? job->choice.mode : gRecoveryMode;
  const QString status = scanStatusText(outcome, mode);
  for (const QString &line : status.split(QLatin1Char('\n')))
    status_add_line((line + QLatin1Char('\n')).toStdString().c_str());
  followScanLog(logModel, &logFirstLine);
  if (pollTimer)
    pollTimer->stop();
  // The page moves on at once: the closing line, with the number the list
  // holds, is painted now, so that the last count the user sees is the
  // list's and not the live one the timer showed last.
  foundLabel->setText(status);
  foundLabel->repaint();
  gProgressDone = 0;
  clearScanLog();
  delete pollTimer;
  pollTimer = nullptr;
  delete scanThread;
  scanThread = nullptr;
  if (gRecoveryPage != nullptr)
    gRecoveryPage->setJob(std::move(job));
  if (silentFinish) {
    silentFinish = false;
    closeWhenStopped = false;
    return;
  }
  // The user closed the wizard and was told that its results go with it.
  if (closeWhenStopped) {
    closeWhenStopped = false;
    if (gDataWizard != nullptr && gDataWizard->stopping)
      gDataWizard->closeAfterStop();
    return;
  }
  // The results page says again how the scan ended when it went wrong or
  // was stopped.
  next();
}

bool scanFailed(const scan_outcome &outcome) {
  switch (outcome.status) {
    case scan_status::volume_not_opened:
    case scan_status::not_supported:
    case scan_status::temp_folder_unusable:
    case scan_status::output_not_writable:
    case scan_status::carver_busy:
    case scan_status::not_run:
      return true;
    case scan_status::found:
    case scan_status::nothing_found:
    case scan_status::stopped:
      break;
  }
  return false;
}

QString scanStatusText(const scan_outcome &outcome, recovery_mode mode) {
  const QString reason = QString::fromStdString(outcome.reason);
  const qulonglong found = outcome.found;
  QString text;
  switch (outcome.status) {
    case scan_status::found:
      text = VeskScanningPage::tr("扫描完成，共找到%1个文件。").arg(found);
      break;
    case scan_status::nothing_found:
      text = nothingFoundText(outcome, mode, false);
      break;
    case scan_status::volume_not_opened:
      text = VeskScanningPage::tr("无法读取所选分区：%1。").arg(reason);
      break;
    case scan_status::not_supported:
      text = VeskScanningPage::tr("扫描没有运行：%1。").arg(reason);
      break;
    case scan_status::temp_folder_unusable:
      text = VeskScanningPage::tr("临时文件夹无法使用：%1。").arg(reason);
      break;
    case scan_status::output_not_writable:
      text = VeskScanningPage::tr("扫描没有完成：%1。已找到%2个文件。").arg(reason).arg(found);
      break;
    case scan_status::stopped:
      // What is listed is only part of what the scan might have found.
      text = found > 0 ? VeskScanningPage::tr("扫描已在结束前停止，只列出停止前找到的%1个文件。").arg(found)
                       : VeskScanningPage::tr("扫描已在结束前停止，停止前没有找到任何文件。");
      break;
    case scan_status::carver_busy:
      text = VeskScanningPage::tr("扫描没有运行：%1，请等它结束后再扫描。").arg(reason);
      break;
    case scan_status::not_run:
      text = VeskScanningPage::tr("扫描没有运行。");
      break;
  }
  return text + scanNotes(outcome);
}

QString nothingFoundText(const scan_outcome &outcome, recovery_mode mode, bool onResultsPage) {
  struct said {
    const char *scanning;
    const char *results;
  };
  // The deleted-files NTFS scan met old records past the MFT: the volume
  // was formatted over its files.
  static const said kFormatted = {
      "扫描完成，没有找到任何文件。分区中还有格式化之前的文件记录，建议使用“格式化恢复”再试一次，也可以使用“深度扫描”。",
      "没有找到任何文件。分区中还有格式化之前的文件记录，建议返回主界面，使用“格式化恢复”再试一次，也可以使用“深度扫描”。"};
  // The formatted NTFS scan met no earlier record, but a FAT volume's
  // tables or folders: the NTFS was made over it.
  static const said kOverFat = {
      "扫描完成，没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
      "建议使用“深度扫描”再试一次。",
      "没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
      "建议返回主界面，使用“深度扫描”再试一次。"};
  // ... and nothing else: most likely a volume never formatted over, whose
  // deleted files are the deleted-files scan's.
  static const said kNeverFormatted = {
      "扫描完成，没有找到格式化之前的文件。如果分区没有被格式化过，建议使用“删除文件恢复”再试一次。",
      "没有找到格式化之前的文件。如果分区没有被格式化过，建议返回主界面，使用“删除文件恢复”再试一次。"};
  static const said kTryDeepScan = {"扫描完成，没有找到任何文件。建议使用“深度扫描”再试一次。",
                                    "没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。"};
  static const said kNothing = {"扫描完成，没有找到任何文件。", "没有找到任何文件。"};
  // The root folder could not be read: the scan could not list its files,
  // which is no proof that there are none.
  static const said kRootUnread = {
      "无法读取该分区的根文件夹（磁盘读取错误），无法列出其中的文件和文件夹。建议使用“深度扫描”再试一次。",
      "无法读取该分区的根文件夹（磁盘读取错误），无法列出其中的文件和文件夹。建议返回主界面，使用“深度扫描”再试一次。"};
  const said *text = &kNothing;
  if (outcome.root_folder_unread)
    text = &kRootUnread;
  else if (outcome.records_past_mft)
    text = &kFormatted;
  else if (outcome.fat_before_format)
    text = &kOverFat;
  else if (outcome.no_records_past_mft)
    text = &kNeverFormatted;
  else if (mode != recovery_mode::deep_scan)
    text = &kTryDeepScan;
  return VeskScanningPage::tr(onResultsPage ? text->results : text->scanning);
}

QString scanNotes(const scan_outcome &outcome) {
  QString notes;
  // The formatted scan read the old files with the layout their folders
  // showed: files it lists sit where the boot sector says nothing is. When
  // other folders fit the boot sector's layout, only the old ones were.
  if (outcome.folder_layout_cluster_bytes > 0)
    notes += QLatin1Char('\n') +
             (outcome.folder_layout_partial
                  ? VeskScanningPage::tr("当前引导扇区的分区布局与格式化之前的部分文件夹不符，这些文件夹已按旧的布局重建："
                                         "数据区从第%1扇区开始，每簇%2字节；其余文件夹按当前的布局读取。")
                  : VeskScanningPage::tr("当前引导扇区的分区布局与格式化之前的文件夹不符，已按旧的布局重建："
                                         "数据区从第%1扇区开始，每簇%2字节。"))
                 .arg(static_cast<qulonglong>(outcome.folder_layout_data_start))
                 .arg(outcome.folder_layout_cluster_bytes);
  // Old folders of a partition that began before this one: no layout of
  // this partition reads them, the partition search finds the old one.
  if (outcome.folders_before_partition)
    notes += QLatin1Char('\n') +
             VeskScanningPage::tr("找到的格式化之前的文件夹属于一个在本分区之前开始的旧分区（磁盘可能被重新分区过），"
                                  "无法在本分区中读取。建议使用“分区恢复”找回旧分区后再试一次。");
  // What a scan lists without the root folder came from folders found
  // elsewhere: the root's own files are not among it.
  if (outcome.root_folder_unread && outcome.found > 0)
    notes += QLatin1Char('\n') +
             VeskScanningPage::tr("无法读取该分区的根文件夹（磁盘读取错误），其中的文件没有列出；"
                                  "列出的是在其他文件夹中找到的文件，这些文件夹放在LOSTDIR下。建议再使用“深度扫描”找回其余的文件。");
  // Without the volume's record of its free space the deep scan carved
  // every sector of the partition: files still in use are listed too. With
  // a part of it unread, only the clusters no other source told were
  // carved with the free space, on the volume's clusters.
  if (outcome.whole_partition_carved)
    notes += QLatin1Char('\n') +
             VeskScanningPage::tr("无法读取该分区记录空闲空间的表，已按扇区扫描整个分区，找到的文件中可能包括现有的文件。");
  else if (outcome.unknown_clusters_carved)
    notes += QLatin1Char('\n') +
             VeskScanningPage::tr("该分区记录空闲空间的表有一部分无法读取，其中无法确认是否正被使用的簇已和空闲空间一起按簇扫描，"
                                  "找到的文件中可能包括现有的文件。");
  if (outcome.unread_sectors > 0)
    notes += QLatin1Char('\n') + VeskScanningPage::tr("有%1个扇区无法读取，其中的文件可能没有找到或不完整。")
                                      .arg(static_cast<qulonglong>(outcome.unread_sectors));
  const QString pastEnd = pastDiskEndText(outcome.disk_size, outcome.partition_end);
  if (!pastEnd.isEmpty())
    notes += QLatin1Char('\n') + pastEnd;
  return notes;
}

void VeskScanningPage::next() {
  if (gDataWizard && gRecoveryPage)
    showWizardPage(gDataWizard, gRecoveryPage);
}
