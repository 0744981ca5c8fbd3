// The wizards closed with their title bar's × while their work runs on a
// slow disk, from the main window as the user does it, then the other
// wizard opened, which releases the disks and lists them again:
//
// - the partition wizard during its search: the search cannot be stopped
//   once started, so the wizard asks first, says that it closes when the
//   search has ended, and stays until then;
// - the data-recovery wizard during a deep scan: it asks first, stops the
//   scan and closes once the scan has ended.
//
// The disk answers the workers' reads past its middle only when the test
// lets it.
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/vesk_main_window.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "partition_test_support.h"
#include "platform/device_faults.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

// A slow disk: while held, every read at or past gHoldAt made by a thread
// other than the interface's waits until the disk is let go.
std::mutex gMutex;
std::condition_variable gLetGo;
bool gHeld = false;
bool gReached = false;
std::thread::id gInterface;
constexpr u64 gHoldAt = 32ull << 20;

bool slowRead(uint64_t offset, uint32_t count) {
  if (offset + count <= gHoldAt || std::this_thread::get_id() == gInterface)
    return false;
  std::unique_lock<std::mutex> lock(gMutex);
  if (gHeld) {
    gReached = true;
    gLetGo.wait(lock, [] { return !gHeld; });
  }
  return false;
}

void hold() {
  std::lock_guard<std::mutex> lock(gMutex);
  gHeld = true;
  gReached = false;
}

void letGo() {
  std::lock_guard<std::mutex> lock(gMutex);
  gHeld = false;
  gLetGo.notify_all();
}

bool reached() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gReached;
}

class CloseDuringWork : public LostPartitionDiskTest {
 protected:
  void SetUp() override {
    LostPartitionDiskTest::SetUp();
    gInterface = std::this_thread::get_id();
    win_device_set_test_read_fault(slowRead);
  }
  void TearDown() override {
    letGo();
    win_device_set_test_read_fault(nullptr);
    delete gDataWizard;
    gDataWizard = nullptr;
    wizard_.reset(gPartWizard);
    LostPartitionDiskTest::TearDown();
  }
};

TEST_F(CloseDuringWork, PartitionSearchAsksAndWaitsThenDataRecoveryReloadsTheDisks) {
  drive_list drives(image_);
  VeskMainWindow window;
  showAndWait(&window);
  BoxAnswerer boxes(true);

  bool waited = false;
  QString note;
  onModalDialog("VeskPartRecoveryWizardFace", [&](QWidget *dialog) {
    auto *wizard = static_cast<VeskPartRecoveryWizardFace *>(dialog);
    hold();
    gDiskSelectPage->next();
    ASSERT_TRUE(spinUntil([] { return reached(); }, 120000)) << "the search never reached the slow part";
    ASSERT_EQ(wizard->body(), gDiskScanPage);
    wizard->titleBarWidget()->exitButton->click();
    spinEvents(100);
    // The wizard asked, and waits for the search that still runs.
    waited = wizard->isVisible();
    EXPECT_TRUE(waited) << "closed while its search still reads the disk";
    EXPECT_TRUE(gDiskScanPage->isSearching());
    note = gDiskScanPage->progressText->toPlainText();
    // A second × while it waits asks nothing more.
    wizard->titleBarWidget()->exitButton->click();
    if (waited) {
      letGo();
      EXPECT_TRUE(spinUntil([wizard] { return !wizard->isVisible(); }, 300000));
    }
  });
  window.partRecoveryButton->click();
  EXPECT_EQ(boxes.texts, QStringList{zh("分区搜索还没有结束，搜索开始后无法中途停止。确定要结束分区恢复吗？"
                                        "向导将在搜索结束后关闭，找到的分区不会恢复。")});
  EXPECT_EQ(boxes.titles, QStringList{zh("警告")});
  EXPECT_TRUE(note.endsWith(zh("搜索结束后将关闭分区恢复向导，请稍候..."))) << note.toStdString();
  ASSERT_NE(gPartWizard, nullptr);
  EXPECT_EQ(gPartWizard->result(), QDialog::Rejected);
  // Closed on the search page: the list of what it found was never shown.
  EXPECT_EQ(gPartWizard->body(), gDiskScanPage);
  EXPECT_TRUE(window.isVisible());

  // 数据恢复 releases the disks and lists them again: nothing reads the
  // ones released.
  bool listed = false;
  onModalDialog("VeskDataRecoveryWizardFace", [&](QWidget *dialog) {
    auto *wizard = static_cast<VeskDataRecoveryWizardFace *>(dialog);
    showWizardPage(wizard, gSelectPartitionPage);
    listed = gEngineDisks != nullptr;
    letGo();
    EXPECT_TRUE(spinUntil([] { return !gDiskScanPage->isSearching(); }, 300000));
    spinEvents(100);
    wizard->reject();
  });
  window.dataRecoveryButton->click();
  EXPECT_TRUE(listed);
  EXPECT_FALSE(gDiskScanPage->isSearching());
  EXPECT_TRUE(gIdle);
  EXPECT_EQ(boxes.texts.size(), 1) << boxes.texts.join('\n').toStdString();
}

// The disk has no table: the data-recovery wizard offers the whole disk,
// for a deep scan.
TEST_F(CloseDuringWork, DeepScanAsksAndStopsThenPartitionRecoveryReloadsTheDisks) {
  drive_list drives(image_);
  VeskMainWindow window;
  showAndWait(&window);
  BoxAnswerer boxes(true);
  const recovery_mode mode = gRecoveryMode;

  bool waited = false;
  onModalDialog("VeskDataRecoveryWizardFace", [&](QWidget *dialog) {
    auto *wizard = static_cast<VeskDataRecoveryWizardFace *>(dialog);
    gRecoveryMode = recovery_mode::deep_scan;
    showWizardPage(wizard, gSelectPartitionPage);
    ASSERT_FALSE(gPartitionRows.isEmpty());
    hold();
    gSelectPartitionPage->selectChanged(0, 0, -1, -1);
    gSelectPartitionPage->next();
    ASSERT_TRUE(spinUntil([] { return reached(); }, 120000)) << "the scan never reached the slow part";
    ASSERT_TRUE(gScanningPage->isScanning());
    wizard->titleBarWidget()->exitButton->click();
    spinEvents(100);
    waited = wizard->isVisible();
    EXPECT_TRUE(waited) << "closed while its scan still reads the disk";
    if (waited) {
      letGo();
      EXPECT_TRUE(spinUntil([wizard] { return !wizard->isVisible(); }, 300000));
    }
  });
  window.dataRecoveryButton->click();
  gRecoveryMode = mode;
  // The question the closing asks is a picture.
  EXPECT_EQ(boxes.pictures.size(), 1);
  ASSERT_NE(gDataWizard, nullptr);
  EXPECT_EQ(gDataWizard->result(), QDialog::Rejected);
  EXPECT_FALSE(gScanningPage->isScanning());

  bool listed = false;
  onModalDialog("VeskPartRecoveryWizardFace", [&](QWidget *dialog) {
    listed = gEngineDisks != nullptr;
    letGo();
    spinEvents(100);
    static_cast<VeskPartRecoveryWizardFace *>(dialog)->reject();
  });
  window.partRecoveryButton->click();
  EXPECT_TRUE(listed);
  EXPECT_TRUE(gIdle);
}

}  // namespace
