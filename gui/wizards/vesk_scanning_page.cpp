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
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_recovery_page.h"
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
  auto *barRow = new QHBoxLayout;
  barRow->addWidget(progressBar);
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
  scanThread = new VeskScanningThread(chosenJob(), this);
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
  if (total != 0) {
    const double ratio = done * 1000.0 / total;
    if (ratio < static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
      const int value = static_cast<int>(ratio);
      if (value > progressBar->value())
        progressBar->setValue(value);
    }
  }
  foundLabel->setText(tr("发现文件数量: %1").arg(gFoundCount.load(std::memory_order_relaxed)));
  // The newest line stays in view, unless the user scrolled up to read.
  QScrollBar *scroll = logView->verticalScrollBar();
  const bool atEnd = scroll->value() >= scroll->maximum();
  const int before = logModel->rowCount();
  followScanLog(logModel, &logFirstLine);
  if (atEnd && logModel->rowCount() != before)
    logView->scrollToBottom();
}

void VeskScanningPage::finishScanning() {
  gIdle = true;
  removeDirRecursively(tempFolderPath());
  progressBar->setMaximum(1);
  progressBar->setValue(1);
  progressBar->repaint();
  if (scan_log_copy_from(0, nullptr) == 0)
    status_add_line(tr("没有找到任何文件...").toStdString().c_str());
  followScanLog(logModel, &logFirstLine);
  if (pollTimer)
    pollTimer->stop();
  gProgressDone = 0;
  clearScanLog();
  delete pollTimer;
  pollTimer = nullptr;
  if (scanThread) {
    scanThread->wait();
    delete scanThread;
    scanThread = nullptr;
  }
  next();
}

void VeskScanningPage::next() {
  if (gDataWizard && gRecoveryPage)
    showWizardPage(gDataWizard, gRecoveryPage);
}
