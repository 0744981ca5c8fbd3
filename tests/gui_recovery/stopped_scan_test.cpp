// The results page after a scan the user stopped: a note below the results
// says that the list holds only what was found before the stop, and an
// empty list does not claim that the partition holds nothing.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

#include "recovery_test_support.h"

namespace {

class StoppedScan : public RecoveryPageTest {
 protected:
  BoxAnswerer answerer;
};

TEST_F(StoppedScan, NoteSaysTheListIsPartial) {
  const struct {
    recovery_mode mode;
    int files;
    u64 unread;
    const char *note;
  } cases[] = {
      {recovery_mode::deep_scan, 2, 0, "扫描已在结束前停止，只列出停止前找到的2个文件。"},
      {recovery_mode::deleted_files, 0, 0, "扫描已在结束前停止，停止前没有找到任何文件。"},
      {recovery_mode::deep_scan, 0, 0, "扫描已在结束前停止，停止前没有找到任何文件。"},
      {recovery_mode::deep_scan, 1, 8,
       "扫描已在结束前停止，只列出停止前找到的1个文件。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.note);
    page_.reset();
    choose(c.mode, "FAT32", UP_FAT32);
    for (int i = 0; i < c.files; i++)
      addCarved(("VeskDataRecover.1/f000000" + std::to_string(i) + ".jpg").c_str(), 512u * i, 100);
    job().outcome.status = scan_status::stopped;
    job().outcome.found = static_cast<u64>(c.files);
    job().outcome.unread_sectors = c.unread;
    enter();
    EXPECT_FALSE(page_->emptyNote->isHidden());
    EXPECT_EQ(page_->emptyNote->text(), QString::fromUtf8(c.note));
    EXPECT_EQ(page_->resultModel->fileCount(), c.files);
    if (c.files == 0) {
      // 恢复 on an empty list says the same, and asks for no folder.
      answerer.texts.clear();
      page_->pathEdit->setText(QString::fromStdString(scratch_.file("out")));
      page_->recoveryData();
      EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8(c.note)}));
      EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("out"))));
    }
  }
}

}  // namespace
