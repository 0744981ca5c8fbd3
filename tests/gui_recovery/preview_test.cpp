// Preview: the warnings before anything is written, pictures made at test
// time shown from carved runs and from a FAT image, a failed preview, the
// result node left as it was, and the picture fitted into the dialog.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include "disk_doubles.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog_face.h"
#include "engine/fs/fat_dir.h"
#include "recovery_test_support.h"

namespace {

class Preview : public RecoveryPageTest {
 protected:
  void SetUp() override {
    RecoveryPageTest::SetUp();
    disk_.reset(mem_disk_new(1 << 20));
    gSelectedDisk = disk_.get();
  }

  // Runs the preview and waits for its copy; the size of the picture shown,
  // or an empty size when no dialog opened.
  QSize preview() {
    QSize shown;
    QString title;
    QPointer<QTimer> watcher = onModalDialog("VeskPreViewDialogFace", [&](QWidget *widget) {
      auto *dialog = static_cast<VeskPreViewDialogFace *>(widget);
      shown = dialog->body->loadedImage.size();
      title = dialog->titleBarWidget() != nullptr ? dialog->windowTitle() : QString();
      dialogSize = dialog->size();
      dialog->accept();
    });
    page_->preView();
    // The copy runs in a worker; the page is back when it has ended.
    EXPECT_TRUE(spinUntil([&] { return page_->isEnabled() && !page_->isWorking(); }, 60000));
    spinEvents(20);
    delete watcher.data();
    return shown;
  }

  void select(const QModelIndex &index) { page_->currentFile = page_->resultModel->resultAt(index); }

  disk_ptr disk_;
  QSize dialogSize;
  BoxAnswerer answerer;
};

TEST_F(Preview, WarningsBeforeAnythingIsWritten) {
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  addCarved("VeskDataRecover.1/f0000001.txt", 0, 10);
  addCarved("VeskDataRecover.1/f0000002.jpg", 0, 10);
  enter();
  page_->preView();
  select(file("VeskDataRecover.1/f0000001.txt"));
  page_->preView();
  EXPECT_EQ(answerer.texts, QStringList({"您需要先选中文件，再进行预览.",
                                         "您所选择的文件不支持预览功能，暂时只支持常见图片格式的预览。"}));
  EXPECT_EQ(answerer.titles.value(1), "警告");
}

// A carved JPEG and a PNG with a capital extension are shown at their own
// size; the record keeps its name and selection, and the temporary copy is
// gone afterwards.
TEST_F(Preview, CarvedPicturesAreShown) {
  const std::vector<u8> jpeg = pictureBytes(120, 80, "JPG");
  const std::vector<u8> png = pictureBytes(30, 20, "PNG");
  mem_disk_poke(disk_.get(), 4096, jpeg);
  mem_disk_poke(disk_.get(), 65536, png);
  choose(recovery_mode::deep_scan, "NTFS", UP_NTFS);
  unformat_file *jpegNode = addCarved("VeskDataRecover.1/f0000008.jpg", 4096, jpeg.size());
  addCarved("VeskDataRecover.1/f0000128.PNG", 65536, png.size());
  enter();

  select(file("VeskDataRecover.1/f0000008.jpg"));
  EXPECT_EQ(preview(), QSize(120, 80));
  EXPECT_EQ(dialogSize, QSize(800, 600));
  EXPECT_EQ(unformat_file_name(jpegNode), "VeskDataRecover.1/f0000008.jpg");
  EXPECT_EQ(jpegNode->flags & UNFORMAT_SELECTED, static_cast<u32>(UNFORMAT_SELECTED));
  EXPECT_FALSE(QFileInfo::exists(tempFolderPath() + "VeskDataRecover.1/f0000008.jpg"));

  select(file("VeskDataRecover.1/f0000128.PNG"));
  EXPECT_EQ(preview(), QSize(30, 20));
  EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(" | ").toStdString();
}

// The copy runs in a worker behind a wait with a cancel: while it runs the
// page takes nothing else, and a cancelled preview shows nothing and leaves
// no copy behind.
TEST_F(Preview, CancelledPreviewShowsNothing) {
  const std::vector<u8> jpeg = pictureBytes(120, 80, "JPG");
  mem_disk_poke(disk_.get(), 4096, jpeg);
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  addCarved("VeskDataRecover.1/f0000008.jpg", 4096, jpeg.size());
  enter();
  select(file("VeskDataRecover.1/f0000008.jpg"));
  bool opened = false;
  QPointer<QTimer> watcher = onModalDialog("VeskPreViewDialogFace", [&](QWidget *widget) {
    opened = true;
    static_cast<QDialog *>(widget)->accept();
  });
  page_->preView();
  ASSERT_NE(page_->previewThread, nullptr);
  EXPECT_FALSE(page_->isEnabled());
  ASSERT_NE(page_->previewDialog, nullptr);
  EXPECT_TRUE(page_->previewDialog->body->stopButton->isVisible());
  page_->previewDialog->body->stopButton->click();
  EXPECT_TRUE(spinUntil([&] { return page_->isEnabled() && !page_->isWorking(); }, 60000));
  spinEvents(50);
  delete watcher.data();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(" | ").toStdString();
  EXPECT_FALSE(QFileInfo::exists(tempFolderPath() + "VeskDataRecover.1/f0000008.jpg"));
}

// Bytes that are no picture, and a record that would climb out of the
// temporary folder, give the failure notice and leave nothing behind.
TEST_F(Preview, FailedPreview) {
  mem_disk_poke(disk_.get(), 0, std::vector<u8>(4096, 0x42));
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  addCarved("VeskDataRecover.1/f0000000.jpg", 0, 4096);
  addCarved("../../escape.png", 0, 4096);
  enter();
  const QString outside = QFileInfo(tempFolderPath() + "../../escape.png").absoluteFilePath();

  select(file("VeskDataRecover.1/f0000000.jpg"));
  EXPECT_EQ(preview(), QSize());
  const QModelIndex escape = file("./../escape.png");
  ASSERT_TRUE(escape.isValid());
  select(escape);
  EXPECT_EQ(preview(), QSize());
  EXPECT_EQ(answerer.texts, QStringList({"生成预览失败，请尝试直接恢复该文件", "生成预览失败，请尝试直接恢复该文件"}));
  EXPECT_FALSE(QFileInfo::exists(tempFolderPath() + "VeskDataRecover.1/f0000000.jpg"));
  EXPECT_FALSE(QFileInfo::exists(outside));
}

// A link planted where the preview's folder goes is neither followed nor
// removed: the preview is refused with the reason, its target stays empty.
TEST_F(Preview, LinkInPlaceOfThePreviewFolderIsRefused) {
  const std::vector<u8> jpeg = pictureBytes(40, 30, "JPG");
  mem_disk_poke(disk_.get(), 4096, jpeg);
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  addCarved("VeskDataRecover.1/f0000008.jpg", 4096, jpeg.size());
  enter();
  select(file("VeskDataRecover.1/f0000008.jpg"));
  const QByteArray savedTemp = qgetenv("VESK_TEMP_DIR");
  const std::string parent = scratch_.file("parent");
  const std::string elsewhere = scratch_.file("elsewhere");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (parent + "/vesk-tmp").c_str()), 0);
  qputenv("VESK_TEMP_DIR", QByteArray::fromStdString(parent));
  EXPECT_EQ(preview(), QSize());
  qputenv("VESK_TEMP_DIR", savedTemp);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_TRUE(answerer.texts[0].startsWith(QString::fromUtf8("无法使用临时文件夹，扫描和预览不能进行：")))
      << answerer.texts[0].toStdString();
  EXPECT_EQ(page_->previewThread, nullptr) << "nothing started";
  EXPECT_TRUE(QDir(QString::fromStdString(elsewhere))
                  .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(parent + "/vesk-tmp")).isSymLink());
}

// A picture copied out of a real FAT image through the FAT reader.
TEST_F(Preview, FatPictureIsShown) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  const std::string image = scratch_.file("fat.img");
  const std::vector<u8> jpeg = pictureBytes(200, 100, "JPG");
  ASSERT_TRUE(write_file(scratch_.file("Holiday.JPG"), jpeg));
  ASSERT_TRUE(run_quiet("mkfs.fat -C '" + image + "' 2048") &&
              run_quiet("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "' ::/Trip.2014") &&
              run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch_.file("Holiday.JPG") +
                        "' ::/Trip.2014/"));
  disk_.reset(mem_disk_load(image));
  ASSERT_TRUE(disk_);
  gSelectedDisk = disk_.get();
  partition_.part_size = disk_->disk_size;
  choose(recovery_mode::deleted_files, "FAT12", UP_FAT12);
  ASSERT_EQ(dir_partition_fat_init(disk_.get(), &partition_, &job().fatReader, 0), 0);
  file_entry *root = job().fatReader.read_dir(disk_.get(), &partition_, &job().fatReader, 0);
  u64 folderInode = 0;
  for (file_entry *entry = root; entry != nullptr; entry = entry->next)
    if (file_entry_is_dir(entry) && strcmp(entry->name, "Trip.2014") == 0)
      folderInode = entry->inode;
  free_file_list(root);
  ASSERT_NE(folderInode, 0u);
  file_entry *listing = job().fatReader.read_dir(disk_.get(), &partition_, &job().fatReader, folderInode);
  for (file_entry *entry = listing; entry != nullptr; entry = entry->next)
    if (!file_entry_is_dir(entry)) {
      fat_result *copy = addFat((std::string("/Trip.2014/") + entry->name).c_str(), entry->size);
      copy->inode = entry->inode;
      copy->mode = entry->mode;
      // A live file: its clusters are in use, as a live file's are.
      copy->status = entry->status;
    }
  free_file_list(listing);
  enter();
  ASSERT_TRUE(file("Trip.2014/Holiday.JPG").isValid());
  fat_result *node = fat_results_at(&job().fatResults, 0);
  fat_result_select(node, false);

  select(file("Trip.2014/Holiday.JPG"));
  EXPECT_EQ(preview(), QSize(200, 100));
  EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(" | ").toStdString();
  EXPECT_EQ(node->status & FILE_STATUS_SELECTED, 0u) << "the result's own bit is not touched";
  EXPECT_EQ(fat_result_path(node), "/Trip.2014/Holiday.JPG");
}

TEST(PreviewBody, PictureFitsAndIsNeverEnlarged) {
  VeskPreViewDialog body;
  body.resize(400, 300);
  body.setImage(QPixmap::fromImage(QImage(800, 200, QImage::Format_RGB32)));
  body.show();
  body.resize(400, 300);
  body.repaint();
  EXPECT_EQ(body.shownImage.size(), QSize(400, 100)) << "scaled to the width, aspect kept";

  body.setImage(QPixmap::fromImage(QImage(100, 900, QImage::Format_RGB32)));
  body.resize(401, 300);
  EXPECT_EQ(body.shownImage.size(), QSize(33, 300)) << "scaled to the height";

  body.setImage(QPixmap::fromImage(QImage(50, 40, QImage::Format_RGB32)));
  body.resize(402, 300);
  EXPECT_EQ(body.shownImage.size(), QSize(50, 40)) << "a small picture keeps its size";
  EXPECT_FALSE(body.background.isNull());
  const QImage drawn = body.grab().toImage();
  EXPECT_FALSE(drawn.isNull());
}

// A picture larger than the preview's area is scaled to fit it, aspect
// kept, whatever sizes the window had before: shrunk and grown again (as by
// maximising and restoring), it fills the larger area again; one that fits
// keeps its own size.
TEST(PreviewBody, LargerPictureFitsTheAreaAfterEveryResize) {
  const struct {
    QSize picture;
    bool larger;
  } cases[] = {{{2000, 1500}, true}, {{600, 2000}, true}, {{3000, 400}, true}, {{300, 200}, false}};
  const QSize sizes[] = {{800, 600}, {500, 400}, {1000, 800}, {700, 900}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height());
    VeskPreViewDialogFace dialog;
    dialog.setTitle(QString::fromUtf8("图像预览"));
    dialog.body->setImage(QPixmap::fromImage(QImage(c.picture, QImage::Format_RGB32)));
    for (const QSize &size : sizes) {
      SCOPED_TRACE(testing::Message() << "window " << size.width() << "x" << size.height());
      dialog.resize(size);
      if (!dialog.isVisible())
        showAndWait(&dialog);
      QApplication::processEvents();
      const QSize area = dialog.body->size();
      const QSize shown = dialog.body->shownImage.size();
      if (!c.larger) {
        EXPECT_EQ(shown, c.picture);
        continue;
      }
      EXPECT_EQ(shown, c.picture.scaled(area, Qt::KeepAspectRatio)) << "area " << area.width() << "x" << area.height();
    }
  }
}

}  // namespace
