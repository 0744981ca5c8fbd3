// The disk scan page.
#include "gui/wizards/vesk_disk_scan_page.h"

#include <limits>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "workers/vesk_threads.h"

VeskDiskScanPage::VeskDiskScanPage(QWidget *parent) : VeskWizardPage(parent) {
  progressBar = new QProgressBar(this);
  auto *barRow = new QHBoxLayout;
  barRow->addWidget(progressBar);
  auto *group = new QGroupBox(this);
  group->setLayout(barRow);

  progressText = new QPlainTextEdit(this);

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("diskscan.png"))), this);
  header->setMouseTracking(true);
  auto *footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskDiskScanPage::next);
  // The wizard moves on by itself when the search ends.
  footer->nextButton->setEnabled(false);

  auto *column = new QVBoxLayout;
  column->setContentsMargins(3, 0, 3, 0);
  column->addWidget(header);
  column->addWidget(group);
  column->addWidget(progressText);
  column->addWidget(footer);
  setLayout(column);

  timer = new QTimer(this);
  timer->setInterval(20);
  connect(timer, &QTimer::timeout, this, &VeskDiskScanPage::updateGUI);

  gProgressTotal = 100;
  gProgressDone = 0;
  progressBar->setMaximum(100);
  progressBar->setValue(0);
  progressValue = 0;
}

void VeskDiskScanPage::enterPage() {
  // One search per page: it is made for the disk chosen by then.
  if (searchStarted)
    return;
  searchStarted = true;
  searchThread = new VeskScanningDiskThread(gSelectedDisk, this);
  // Queued: the end of the job is handled on the GUI thread.
  connect(searchThread, &QThread::finished, this, &VeskDiskScanPage::finishScan, Qt::QueuedConnection);
  gIdle = false;
  searchThread->start(QThread::InheritPriority);
  timer->start();
}

void VeskDiskScanPage::updateGUI() {
  progressBar->setRange(0, 100000);
  const u64 done = gProgressDone.load(std::memory_order_relaxed);
  const u64 total = gProgressTotal.load(std::memory_order_relaxed);
  // A zero total, or a ratio beyond an int, says nothing new: the bar stays.
  if (total == 0)
    return;
  progressValue = static_cast<double>(done) * 100000.0 / static_cast<double>(total);
  if (!(progressValue < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
    return;
  const int value = static_cast<int>(progressValue);
  if (value <= progressBar->value())
    return;
  progressBar->setValue(value);
  progressShown = tr("进度: %1/%2").arg(done).arg(total);
  showProgressText();
}

void VeskDiskScanPage::showClosing() {
  closingShown = true;
  showProgressText();
}

void VeskDiskScanPage::showProgressText() {
  const QString closing = tr("搜索结束后将关闭分区恢复向导，请稍候...");
  if (!closingShown)
    progressText->setPlainText(progressShown);
  else if (progressShown.isEmpty())
    progressText->setPlainText(closing);
  else
    progressText->setPlainText(progressShown + QLatin1Char('\n') + closing);
}

void VeskDiskScanPage::finishScan() {
  gIdle = true;
  progressBar->setRange(0, 1);
  progressBar->setValue(1);
  gProgressTotal = 0;
  gProgressDone = 0;
  if (timer) {
    timer->stop();
    delete timer;
    timer = nullptr;
  }
  if (searchThread) {
    // finished() leaves the thread just before it has ended.
    searchThread->wait();
    // The list of an earlier search is replaced, not kept.
    part_list_free(gFoundPartitions);
    gFoundPartitions = searchThread->takeFoundPartitions();
    gPartitionAlignment = searchThread->partitionAlignment();
    if (gPartListPage)
      gPartListPage->searchUnreadSectors = searchThread->unreadSectors();
    delete searchThread;
    searchThread = nullptr;
  }
  // The user closed the wizard during the search: it ends now that the
  // search has, without the list.
  if (gPartWizard != nullptr && gPartWizard->closing) {
    gPartWizard->closeAfterSearch();
    return;
  }
  next();
}

void VeskDiskScanPage::next() {
  if (gPartWizard && gPartListPage)
    showPartitionWizardPage(gPartWizard, gPartListPage);
}
