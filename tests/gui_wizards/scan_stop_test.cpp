// Stopping a scan from the wizard: the scanning page's stop button asks
// first, the scan ends at its next safe point, the bar stays where it was,
// and the results page lists what was found until then, says that the scan
// was stopped, and previews and recovers those files; closing the wizard
// during a scan asks and then closes it; a question answered with Cancel
// lets the scan go on to its end. The deep scan reads a disk double that
// holds every read from a place inside a large picture on, so that the stop
// always comes after the same pictures.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "carve_image.h"
#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_widget.h"
#include "gui/wizards/vesk_pre_view_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog_face.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

// The disk the stopped scans read: small pictures, one large picture, then
// small pictures again.
struct StopDisk {
  bool ok = false;
  Bytes image;
  std::vector<Bytes> before;  // the pictures that end before the large one starts
  std::vector<Bytes> all;     // every picture, in disk order
  u64 hold = 0;               // a place inside the large picture, far past its start
};

constexpr int kPicturesBefore = 12;
constexpr int kPicturesAfter = 6;
constexpr QSize kSmallPicture(40, 30);

const StopDisk &stopDisk() {
  static const StopDisk disk = [] {
    StopDisk made;
    ScratchDir scratch;
    std::vector<carve_test::placed_file> placed;
    for (int i = 0; i < kPicturesBefore + 1 + kPicturesAfter; i++) {
      // The deep scan guesses its block size from the first headers: gaps
      // of one to three sectors keep it at one sector.
      const bool large = i == kPicturesBefore;
      made.all.push_back(large ? noiseJpeg(2000, 1800, 99) : noiseJpeg(kSmallPicture.width(), kSmallPicture.height(), i + 1));
      placed.push_back({made.all.back(), 512u * (1 + i % 3), 0});
      if (i < kPicturesBefore)
        made.before.push_back(made.all.back());
    }
    const std::string path = scratch.file("stop.img");
    const std::vector<u64> offsets = carve_test::layout_image(path, placed);
    made.image = read_file(path);
    const u64 largeStart = offsets[kPicturesBefore];
    const u64 largeSize = made.all[kPicturesBefore].size();
    // The reads that hold the scan must not hold the bytes the pass needs to
    // close the pictures before: a few reader pieces and look-up windows lie
    // between.
    made.hold = largeStart + (1u << 20);
    made.ok = scratch.ok() && !made.image.empty() && largeSize > (2u << 20);
    return made;
  }();
  return disk;
}

// Holds every read that reaches `at` or beyond until it is opened.
class ReadGate {
 public:
  ReadGate(disk_handle *disk, u64 at) : disk_(disk), at_(at) {
    disk_double_faults(disk).before_read = [this](u64 offset, u32 count) { hold(offset, count); };
  }
  // Only once nothing reads the disk any more.
  ~ReadGate() { disk_double_faults(disk_).before_read = nullptr; }

  bool reached() const { return reached_.load(); }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  void hold(u64 offset, u32 count) {
    if (count == 0 || offset + count <= at_)
      return;
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    opened_.wait(lock, [this] { return open_; });
  }

  disk_handle *const disk_;
  const u64 at_;
  std::atomic<bool> reached_{false};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Saves a picture of the window, with the style sheet applied, in the
// screenshot folder.
void shoot(QWidget *window, const QString &folder, const char *file) {
  QApplication::processEvents();
  const QImage shot = window->grab().toImage();
  EXPECT_TRUE(looksDrawn(shot)) << file;
  EXPECT_TRUE(shot.save(QDir(folder).filePath(QString::fromLatin1(file)))) << file;
}

// Every file below a folder, by content, sorted.
std::vector<Bytes> filesBelow(const QString &folder) {
  std::vector<Bytes> found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext())
    found.push_back(read_file(QFile::encodeName(it.next()).toStdString()));
  std::sort(found.begin(), found.end());
  return found;
}

class ScanStop : public ::testing::Test {
 protected:
  void SetUp() override {
    previousWizard_ = gDataWizard;
    previousDisk_ = gSelectedDisk;
    previousRow_ = gSelectedPartition;
    previousMode_ = gRecoveryMode;
    ASSERT_TRUE(stopDisk().ok) << "the test disk could not be made";
    disk_.reset(mem_disk_new(stopDisk().image));
    partition_.part_size = disk_->disk_size;
    gate_ = std::make_unique<ReadGate>(disk_.get(), stopDisk().hold);
  }

  void TearDown() override {
    if (gate_ != nullptr)
      gate_->open();
    if (wizard_ != nullptr) {
      gScanningPage->stopAndWait();
      wizard_->hide();
      delete wizard_;
    }
    gDataWizard = previousWizard_;
    gSelectedDisk = previousDisk_;
    gSelectedPartition = previousRow_;
    gRecoveryMode = previousMode_;
    qApp->setStyleSheet(QString());
    gate_.reset();
    disk_.reset();
    gProgressDone = 0;
    gProgressTotal = 100000;
    gFoundCount = 0;
    scan_log_clear();
  }

  // Opens the wizard on the scanning page for a deep scan of the pictures
  // of the test disk, and waits until the scan has found the pictures
  // before the large one and is held inside it.
  void startScan() {
    {
      BoxAnswerer noDisk;  // the drive map lists no disk that opens
      wizard_ = new VeskDataRecoveryWizardFace(nullptr);
    }
    gDataWizard = wizard_;
    gRecoveryMode = recovery_mode::deep_scan;
    gSelectedDisk = disk_.get();
    gSelectedPartition = VeskPartitionRow();
    gSelectedPartition.part = &partition_;
    gSelectPartitionPage->fileTypeStrip->kinds = carve_test::kinds_of_extension("jpg");
    showWizardPage(wizard_, gScanningPage);
    wizard_->resize(800, 600);
    showAndWait(wizard_);
    const int before = static_cast<int>(stopDisk().before.size());
    ASSERT_TRUE(spinUntil([&] { return gate_->reached() && gFoundCount.load() == before; }, 120000))
        << "found " << gFoundCount.load() << ", held " << gate_->reached();
    ASSERT_TRUE(gScanningPage->isScanning());
  }

  bool waitForResults() {
    return spinUntil([&] { return wizard_->body() == gRecoveryPage && !gScanningPage->isScanning(); }, 120000);
  }

  VeskDataRecoveryWizardFace *wizard_ = nullptr;
  disk_ptr disk_;
  partition_rec partition_ = {};
  std::unique_ptr<ReadGate> gate_;
  ScratchDir scratch_;

 private:
  VeskDataRecoveryWizardFace *previousWizard_ = nullptr;
  disk_handle *previousDisk_ = nullptr;
  VeskPartitionRow previousRow_;
  recovery_mode previousMode_ = recovery_mode::deleted_files;
};

// The stop button half way through a deep scan: a question, then the
// results page with the pictures found before the stop, a note that the
// scan was stopped, a bar left where it was; the pictures are previewed
// and recovered whole.
TEST_F(ScanStop, StopButtonListsWhatWasFoundForPreviewAndRecovery) {
  const QString shots = screenshotFolder(scratch_.file("shots"));
  loadStyleSheet();
  ASSERT_NO_FATAL_FAILURE(startScan());
  VeskScanningPage *page = gScanningPage;
  shoot(wizard_, shots, "scanning_page_stop_button.png");
  ASSERT_NE(page->stopButton, nullptr);
  EXPECT_TRUE(page->stopButton->isVisible());
  EXPECT_TRUE(page->stopButton->isEnabled());
  EXPECT_TRUE(drawsStrip(page->stopButton, "pushbutton/stop.png"));
  QStringList asked;
  QPointer<QTimer> answer = onModalDialog("VeskMessageBox", [&](QWidget *widget) {
    auto *box = static_cast<VeskMessageBox *>(widget);
    asked << box->titleBarWidget()->title() << box->textLabel->text();
    shoot(box, shots, "stop_question.png");
    box->accept();
  });
  page->stopButton->click();
  delete answer.data();
  EXPECT_EQ(asked, QStringList({QString::fromUtf8("警告"), QString::fromUtf8("扫描还没有结束。确定要停止扫描吗？"
                                                                         "已找到的文件会列出，可以预览和恢复。")}));
  EXPECT_TRUE(page->stopAsked);
  EXPECT_FALSE(page->stopButton->isEnabled());
  EXPECT_EQ(page->foundLabel->text(), QString::fromUtf8("正在停止扫描，请稍候..."));
  shoot(wizard_, shots, "scanning_page_stopping.png");
  const int stoppedAt = page->progressBar->value();
  EXPECT_GT(stoppedAt, 0);
  EXPECT_LT(stoppedAt, 1000);
  gate_->open();
  ASSERT_TRUE(waitForResults());
  spinEvents(50);

  // The bar stays where the scan was stopped.
  EXPECT_EQ(page->progressBar->maximum(), 1000);
  EXPECT_EQ(page->progressBar->value(), stoppedAt);

  VeskRecoveryPage *results = gRecoveryPage;
  ASSERT_NE(results->job, nullptr);
  const size_t found = stopDisk().before.size();
  EXPECT_LT(found, stopDisk().all.size());
  EXPECT_EQ(results->job->outcome.status, scan_status::stopped);
  EXPECT_EQ(results->job->outcome.found, found);
  EXPECT_EQ(results->resultModel->fileCount(), static_cast<qsizetype>(found));
  const QString note = QString::fromUtf8("扫描已在结束前停止，只列出停止前找到的%1个文件。").arg(found);
  EXPECT_EQ(results->emptyNote->text(), note);
  EXPECT_TRUE(results->emptyNote->isVisible());
  EXPECT_EQ(page->foundLabel->text(), note);
  shoot(wizard_, shots, "recovery_page_stopped_scan.png");

  // A preview of the first picture listed.
  QSize shown;
  QPointer<QTimer> watcher = onModalDialog("VeskPreViewDialogFace", [&](QWidget *widget) {
    auto *dialog = static_cast<VeskPreViewDialogFace *>(widget);
    shown = dialog->body->loadedImage.size();
    dialog->accept();
  });
  results->currentFile = results->job->carved->next;
  {
    BoxAnswerer noWarning;
    results->preView();
    EXPECT_TRUE(spinUntil([&] { return results->isEnabled() && !results->isWorking(); }, 60000));
    spinEvents(20);
    EXPECT_TRUE(noWarning.texts.isEmpty()) << noWarning.texts.join(QLatin1Char('\n')).toStdString();
  }
  delete watcher.data();
  EXPECT_EQ(shown, kSmallPicture);

  // Every picture listed is recovered whole.
  BoxAnswerer done;
  UrlRecorder opened(QStringLiteral("file"));
  const QString out = QString::fromStdString(scratch_.file("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  results->selectAll();
  results->pathEdit->setText(out);
  results->recoveryData();
  ASSERT_TRUE(spinUntil([&] { return !done.texts.isEmpty(); }, 60000));
  EXPECT_EQ(results->recoveredCount, static_cast<int>(found));
  std::vector<Bytes> expected = stopDisk().before;
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(filesBelow(out + QStringLiteral("/Vesk数据恢复")) == expected);
}

// Cancel on the stop button's question and on the closing question: the
// scan goes on to its end, the bar fills and every picture is listed, with
// no note.
TEST_F(ScanStop, CancelledQuestionsLetTheScanGoOn) {
  ASSERT_NO_FATAL_FAILURE(startScan());
  VeskScanningPage *page = gScanningPage;
  {
    BoxAnswerer no(false);
    page->stopButton->click();
    wizard_->reject();
    EXPECT_EQ(no.titles.size(), 2);
  }
  EXPECT_FALSE(page->stopAsked);
  EXPECT_TRUE(page->stopButton->isEnabled());
  EXPECT_FALSE(wizard_->stopping);
  EXPECT_TRUE(wizard_->isVisible());
  EXPECT_TRUE(page->isScanning());
  gate_->open();
  ASSERT_TRUE(waitForResults());
  spinEvents(50);
  EXPECT_EQ(page->progressBar->value(), page->progressBar->maximum());
  ASSERT_NE(gRecoveryPage->job, nullptr);
  EXPECT_EQ(gRecoveryPage->job->outcome.status, scan_status::found);
  EXPECT_EQ(gRecoveryPage->resultModel->fileCount(), static_cast<qsizetype>(stopDisk().all.size()));
  EXPECT_TRUE(gRecoveryPage->emptyNote->isHidden());
}

// Closing the wizard during a scan: the question says that the scan stops
// and the wizard closes; after OK the wizard waits for the scan's end and
// closes, with no word more and without the results page.
TEST_F(ScanStop, ClosingDuringAScanAsksThenClosesTheWizard) {
  ASSERT_NO_FATAL_FAILURE(startScan());
  VeskScanningPage *page = gScanningPage;
  BoxAnswerer yes(true);
  wizard_->reject();
  ASSERT_EQ(yes.pictures.size(), 1);
  const QImage question(imagePath(QStringLiteral("ifexit.png")));
  EXPECT_EQ(yes.pictures[0], question.convertToFormat(yes.pictures[0].format()));
  EXPECT_TRUE(wizard_->stopping);
  EXPECT_TRUE(page->stopAsked);
  EXPECT_TRUE(wizard_->isVisible()) << "the wizard waits for the scan to end";
  gate_->open();
  ASSERT_TRUE(spinUntil([&] { return !wizard_->isVisible(); }, 120000));
  spinEvents(50);
  EXPECT_EQ(yes.titles.size(), 1) << yes.texts.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(wizard_->result(), QDialog::Rejected);
  EXPECT_FALSE(wizard_->stopping);
  EXPECT_EQ(wizard_->body(), page);
  EXPECT_FALSE(page->isScanning());
  EXPECT_TRUE(gIdle);
}

}  // namespace
