// Renders the main window and every page of the first half of the
// data-recovery wizard, with the style sheet applied, to PNG files in a
// scratch folder (or in VESK_SCREENSHOT_DIR, kept for a person to look at).
#include <QApplication>
#include <QDir>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "carver/carver.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/vesk_main_window.h"
#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_gui_face.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "wizard_test_support.h"

namespace {

TEST(WizardScreenshots, EveryPageRenders) {
  if (!testDisks().ok)
    GTEST_SKIP() << "needs sfdisk, mkfs.fat, mke2fs and mkntfs to make test disks";
  ScratchDir scratch;
  const QString outDir = screenshotFolder(scratch.path());
  loadStyleSheet();
  DriveMapScope map({testDisks().blank, testDisks().disk});

  VeskDataRecoveryWizardFace *previous = gDataWizard;
  auto wizard = std::make_unique<VeskDataRecoveryWizardFace>();
  gDataWizard = wizard.get();
  wizard->resize(800, 600);
  showAndWait(wizard.get());

  const auto shoot = [&outDir](QWidget *window, const char *file) {
    SCOPED_TRACE(file);
    QApplication::processEvents();
    const QImage shot = window->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(looksDrawn(shot)) << "a window should not render as a blank";
    EXPECT_TRUE(shot.save(QDir(outDir).filePath(QString::fromLatin1(file))));
  };
  shoot(wizard.get(), "mode_page.png");
  gRecoveryModePage->deepSet();
  showWizardPage(wizard.get(), gSelectPartitionPage);
  shoot(wizard.get(), "partition_page.png");

  {
    VeskFileTypeGUIFace fileTypes;
    fileTypes.resize(500, 600);
    showAndWait(&fileTypes);
    shoot(&fileTypes, "file_type_dialog.png");
  }

  // The scan itself is not started: the page is only drawn with a log.
  gScanningPage->scanStarted = true;
  showWizardPage(wizard.get(), gScanningPage);
  gProgressTotal = 1000;
  gProgressDone = 420;
  gFoundCount = 3;
  // More lines than the view holds: the newest must be the one in view.
  for (int i = 0; i < 40; i++)
    status_add_file(("DCIM/IMG_" + std::to_string(1000 + i) + ".jpg").c_str());
  status_add_file("文档/报告.doc");
  status_add_line("当前进度：42%");
  gScanningPage->updateInfo();
  shoot(wizard.get(), "scanning_page.png");
  scan_log_clear();
  gProgressDone = 0;
  gProgressTotal = 100000;
  gFoundCount = 0;
  wizard->hide();
  gDataWizard = previous;
  wizard.reset();

  VeskMainWindow window;
  showAndWait(&window);
  shoot(&window, "main_window.png");
  qApp->setStyleSheet(QString());
}

// The partition page when VESK_DISKS names nothing that opens.
TEST(WizardScreenshots, NoDiskPartitionPageRenders) {
  ScratchDir scratch;
  const QString outDir = screenshotFolder(scratch.path());
  loadStyleSheet();
  DriveMapScope map({scratch.file("missing.img"), scratch.file("empty.img")});
  ASSERT_TRUE(run_quiet("truncate -s 0 '" + scratch.file("empty.img") + "'"));
  BoxAnswerer boxes;
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  auto wizard = std::make_unique<VeskDataRecoveryWizardFace>();
  gDataWizard = wizard.get();
  wizard->resize(800, 600);
  showAndWait(wizard.get());
  showWizardPage(wizard.get(), gSelectPartitionPage);
  QApplication::processEvents();
  const QImage shot = wizard->grab().toImage();
  EXPECT_TRUE(looksDrawn(shot));
  EXPECT_TRUE(shot.save(QDir(outDir).filePath(QStringLiteral("partition_page_no_disk.png"))));
  wizard->hide();
  gDataWizard = previous;
  wizard.reset();
  qApp->setStyleSheet(QString());
}

}  // namespace
