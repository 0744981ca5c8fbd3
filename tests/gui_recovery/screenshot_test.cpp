// Renders the results page with a small result tree, and the preview
// dialog, with the style sheet applied, to PNG files in a scratch folder
// (or in VESK_SCREENSHOT_DIR, kept for a person to look at).
#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_pre_view_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog_face.h"
#include "recovery_test_support.h"

namespace {

using RecoveryScreenshots = RecoveryPageTest;

TEST_F(RecoveryScreenshots, PageAndPreviewRender) {
  const QString outDir = screenshotFolder(scratch_.path());
  loadStyleSheet();
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  addFat("/DCIM/100CANON/IMG_0001.JPG", 2400000, 1394010420);
  addFat("/DCIM/100CANON/IMG_0002.JPG", 2310000, 1394010480);
  addFat("/文档/报告.doc", 53000, 1394000000);
  addFat("/文档/预算.xls", 1500, 0);
  addFat("/readme.txt", 900, 1394000000);
  VeskRecoveryPage *page = enter();
  page->searchEdit->setText(QStringLiteral(".jpg"));
  page->extensionChanged();
  page->pathEdit->setText(QStringLiteral("/home/user/恢复"));
  page->folderTree->expandAll();
  page->resize(900, 600);
  page->show();
  QApplication::processEvents();
  const QImage shot = page->grab().toImage();
  EXPECT_TRUE(looksDrawn(shot));
  EXPECT_TRUE(shot.save(QDir(outDir).filePath(QStringLiteral("recovery_page.png"))));

  VeskPreViewDialogFace dialog;
  dialog.setTitle(QStringLiteral("图像预览"));
  const std::vector<u8> bytes = pictureBytes(640, 400, "PNG");
  QPixmap picture;
  picture.loadFromData(bytes.data(), static_cast<uint>(bytes.size()));
  dialog.body->setImage(picture);
  dialog.resize(800, 600);
  dialog.show();
  QApplication::processEvents();
  const QImage previewShot = dialog.grab().toImage();
  EXPECT_TRUE(looksDrawn(previewShot));
  EXPECT_TRUE(previewShot.save(QDir(outDir).filePath(QStringLiteral("preview_dialog.png"))));
}

}  // namespace
