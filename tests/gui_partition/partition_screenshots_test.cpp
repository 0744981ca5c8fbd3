// Renders the three pages of the partition-recovery wizard, with the style
// sheet applied, to PNG files in a scratch folder (or in
// VESK_SCREENSHOT_DIR, kept for a person to look at).
#include <QApplication>
#include <QDir>

#include <memory>

#include <gtest/gtest.h>

#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"

namespace {

TEST(PartitionWizardScreenshots, EveryPageRenders) {
  ScratchDir scratch;
  const std::string image = scratch.file("lost.img");
  std::string missing;
  if (!makeLostPartitionDisk(image, &missing))
    GTEST_SKIP() << "needs " << missing << " to make the test disk";
  const QString outDir = screenshotFolder(scratch.path());
  loadStyleSheet();
  disk_images::drive_list drives(image);

  auto wizard = std::make_unique<VeskPartRecoveryWizardFace>();
  gPartWizard = wizard.get();
  wizard->resize(800, 600);
  showAndWait(wizard.get());
  const auto shoot = [&outDir, &wizard](const char *file) {
    SCOPED_TRACE(file);
    QApplication::processEvents();
    const QImage shot = wizard->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(looksDrawn(shot)) << "a page should not render as a blank";
    EXPECT_TRUE(shot.save(QDir(outDir).filePath(QString::fromLatin1(file))));
  };
  shoot("disk_select_page.png");

  // The scan page is drawn with progress, without starting the search.
  wizard->setBodyWidget(gDiskScanPage);
  gDiskSelectPage->hide();
  gProgressTotal = 1024;
  gProgressDone = 420;
  gDiskScanPage->updateGUI();
  shoot("disk_scan_page.png");
  gProgressDone = 0;
  gProgressTotal = 100000;

  part_list_free(gFoundPartitions);
  gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 0, 1);
  align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
  showPartitionWizardPage(wizard.get(), gPartListPage);
  shoot("part_list_page.png");

  // The same list after its table was written, on a disk counted in sectors.
  {
    BoxAnswerer boxes;
    gPartListPage->recoveryPart();
  }
  gSelectedDisk->unit = UNIT_SECTOR;
  gPartListPage->enterPage();
  shoot("part_list_page_written.png");

  wizard->hide();
  gPartWizard = nullptr;
  wizard.reset();
  qApp->setStyleSheet(QString());
}

// The disk page when VESK_DISKS names nothing that opens.
TEST(PartitionWizardScreenshots, NoDiskPageRenders) {
  ScratchDir scratch;
  const QString outDir = screenshotFolder(scratch.path());
  loadStyleSheet();
  const std::string empty = scratch.file("empty.img");
  ASSERT_TRUE(run_quiet("truncate -s 0 '" + empty + "'"));
  disk_images::drive_list drives(scratch.file("missing.img") + ":" + empty);
  BoxAnswerer boxes;
  auto wizard = std::make_unique<VeskPartRecoveryWizardFace>();
  gPartWizard = wizard.get();
  wizard->resize(800, 600);
  showAndWait(wizard.get());
  QApplication::processEvents();
  const QImage shot = wizard->grab().toImage();
  EXPECT_TRUE(looksDrawn(shot));
  EXPECT_TRUE(shot.save(QDir(outDir).filePath(QStringLiteral("disk_select_page_no_disk.png"))));
  wizard->hide();
  gPartWizard = nullptr;
  wizard.reset();
  qApp->setStyleSheet(QString());
}

}  // namespace
