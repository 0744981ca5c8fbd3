// The results page after a scan that ran to its end: below a list of found
// files, a note says what the user should know of how they were found.
#include <QLabel>

#include "recovery_test_support.h"

namespace {

using ResultNotes = RecoveryPageTest;

// The results of a formatted scan that read the volume with the layout of
// its old folders say so below the list, and name it for those folders only
// when others were read with the boot sector's; read with the boot sector's
// layout alone, nothing is said.
TEST_F(ResultNotes, FormattedResultsNameTheOldLayout) {
  for (const int layouts : {2, 1, 0}) {
    const bool oldLayout = layouts > 0;
    SCOPED_TRACE(layouts == 2 ? "both layouts" : oldLayout ? "old folders' layout" : "boot sector's layout");
    page_.reset();
    choose(recovery_mode::formatted_partition, "FAT16", UP_FAT16);
    addFat("/DCIM/IMG_1054.JPG", 689275);
    addFat("/d-text.pdf", 21000);
    job().outcome.status = scan_status::found;
    job().outcome.found = 2;
    if (oldLayout) {
      job().outcome.folder_layout_data_start = 1409;
      job().outcome.folder_layout_cluster_bytes = 65536;
      job().outcome.folder_layout_partial = layouts == 2;
    }
    enter();
    EXPECT_EQ(page_->resultModel->fileCount(), 2);
    EXPECT_EQ(page_->emptyNote->isHidden(), !oldLayout);
    if (layouts == 1) {
      EXPECT_EQ(page_->emptyNote->text(),
                QString::fromUtf8("扫描完成，共找到2个文件。\n当前引导扇区的分区布局与格式化之前的文件夹不符，"
                                  "已按旧的布局重建：数据区从第1409扇区开始，每簇65536字节。"));
    }
    if (layouts == 2) {
      EXPECT_EQ(page_->emptyNote->text(),
                QString::fromUtf8("扫描完成，共找到2个文件。\n当前引导扇区的分区布局与格式化之前的部分文件夹不符，"
                                  "这些文件夹已按旧的布局重建：数据区从第1409扇区开始，每簇65536字节；"
                                  "其余文件夹按当前的布局读取。"));
    }
  }
}

}  // namespace
