// Helpers of the results-page tests.
#include "recovery_test_support.h"

#include <cstring>

#include <QAbstractItemView>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSortFilterProxyModel>

#include "carver/carver.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "gui/gui_state.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#include "support_qt/scan_choice.h"

// Releases any scan choice left from an earlier test and resets the shared idle flag and progress
// counters, so each test starts from the same global state.
void RecoveryPageTest::SetUp() {
  releaseScanChoice();
  gIdle = true;
  gProgressDone = 0;
  gProgressTotal = 100000;
}

// The page goes first, since it may hold the job that enter() moved into it; then any job never
// handed over, then the scan choice.
void RecoveryPageTest::TearDown() {
  page_.reset();
  job_.reset();
  releaseScanChoice();
}

// Once a page is entered and holds a job, that job is returned. Otherwise a pending job_ is built
// on first use from chosenJob(), so choose() should come before the first call.
recovery_job &RecoveryPageTest::job() {
  if (page_ != nullptr && page_->job != nullptr)
    return *page_->job;
  if (job_ == nullptr)
    job_ = std::make_unique<recovery_job>(chosenJob());
  return *job_;
}

// partition_ is a fixture member whose address goes into the global gSelectedPartition, so it
// lasts as long as the test. Resetting job_ drops results added before this call, and the next
// job() rebuilds from the new choice.
void RecoveryPageTest::choose(recovery_mode mode, const char *info, u32 kind) {
  gRecoveryMode = mode;
  snprintf(partition_.info_text, sizeof(partition_.info_text), "%s", info);
  partition_.upart_type = kind;
  gSelectedPartition.part = &partition_;
  gSelectedPartition.infoText = QString::fromUtf8(info);
  job_.reset();
}

// A zeroed entry marked as a deleted regular file, appended to whichever job job() returns.
fat_result *RecoveryPageTest::addFat(const char *path, u64 size, s64 mtime) {
  file_entry entry;
  memset(&entry, 0, sizeof(entry));
  entry.mode = FILE_MODE_FILE | 0755;
  entry.size = size;
  entry.mtime = mtime;
  entry.status = FILE_STATUS_DELETED;
  return fat_results_add(&job().fatResults, &entry, path);
}

ntfs_file_node *RecoveryPageTest::addNtfs(const char *path, u64 size, s64 mtime) {
  return ntfs_list_add(&job().ntfsResults, path, 0, 0100444, size, mtime, FILE_STATUS_DELETED);
}

unformat_file *RecoveryPageTest::addCarved(const char *name, u64 start, u64 size, time_t time) {
  unformat_file *&carved = job().carved;
  if (carved == nullptr) {
    carved = unformat_list_new();
  }
  file_recovery record;
  file_recovery_reset(&record);
  snprintf(record.name, sizeof(record.name), "%s", name);
  record.location.start = start;
  // The end is inclusive: start 100 and size 50 give end 149. A size of 0 still gives a one-byte
  // range ending at start.
  record.location.end = start + (size > 0 ? size : 1) - 1;
  record.location.data = 1;
  record.file_size = size;
  record.time = time;
  unformat_file *node = new_unformat_file(&record);
  // The carver leaves the word as it finds it; the page must not rely on it.
  node->flags = 0xFFFF0000u;
  list_append_tail(carved, node);
  return node;
}

VeskRecoveryPage *RecoveryPageTest::enter() {
  // The results added so far go to the new page, from the old one too.
  std::unique_ptr<recovery_job> results = std::move(job_);
  // With no pending job, the old page's job is taken, so entering again keeps its results.
  if (results == nullptr && page_ != nullptr)
    results = std::move(page_->job);
  if (results == nullptr)
    results = std::make_unique<recovery_job>(chosenJob());
  page_ = std::make_unique<VeskRecoveryPage>();
  page_->setJob(std::move(results));
  page_->resize(800, 600);
  page_->enterPage();
  return page_.get();
}

QModelIndex RecoveryPageTest::folder(const QString &path) {
  return page_->resultModel->folderIndex(path);
}

QModelIndex RecoveryPageTest::file(const QString &path) {
  return page_->resultModel->fileIndex(path);
}

// visualRect needs the view's own index, so a source index is mapped through a sort/filter proxy
// first. The move goes to the viewport, where item views take mouse events.
void pointAt(QAbstractItemView *view, const QModelIndex &index) {
  QModelIndex shown = index;
  if (auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model()))
    shown = proxy->mapFromSource(index);
  view->setAttribute(Qt::WA_UnderMouse, true);
  const QPoint centre = view->visualRect(shown).center();
  QMouseEvent move(QEvent::MouseMove, QPointF(centre), QPointF(view->viewport()->mapToGlobal(centre)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view->viewport(), &move);
}

// Only the flags are cleared; no leave event is sent.
void pointAway(VeskRecoveryPage *page) {
  page->folderTree->setAttribute(Qt::WA_UnderMouse, false);
  page->fileTable->setAttribute(Qt::WA_UnderMouse, false);
}

// Blue with a yellow rectangle at the centre, half the size: 640x400 gives 320x200 at (160, 100).
// If saving fails, the vector is empty.
std::vector<u8> pictureBytes(int width, int height, const char *format) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.fillRect(image.rect(), QColor(30, 90, 200));
  painter.fillRect(QRect(width / 4, height / 4, width / 2, height / 2), QColor(240, 180, 20));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::vector<u8>(bytes.begin(), bytes.end());
}
