// Previews of pictures deleted from NTFS volumes made by mkntfs and ntfscp,
// through the partition page, the scan and the results page: a picture
// deleted from the root is previewed and written straight below the output
// folder, as fls names it; one whose clusters a new file took says that
// its data was overwritten instead of advising its recovery.
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "carver_driver/driver_helpers.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_pre_view_dialog.h"
#include "gui/wizards/vesk_pre_view_dialog_face.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_result_model.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "ntfs_volume.h"
#include "recover_rebuild/sleuthkit_listing.h"
#include "wizard_test_support.h"
#include "workers/vesk_threads.h"

namespace {

using Bytes = std::vector<u8>;

class NtfsPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"mkntfs", "ntfscp", "fls"})
      if (!have_tool(tool))
        GTEST_SKIP() << tool << " missing";
    ASSERT_TRUE(scratch_.ok());
    image_ = scratch_.file("ntfs.img");
    ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image_) + " && mkntfs -F -Q " + shell_quote(image_)));
  }
  void TearDown() override {
    page_.reset();
    releaseDisksAndPartitions();
  }

  // Copies `bytes` to `path` (from the root) on the unmounted image.
  void copyIn(const std::string &path, const Bytes &bytes) {
    const std::string source = scratch_.file("source");
    ASSERT_TRUE(write_file(source, bytes));
    ASSERT_TRUE(run_quiet("ntfscp -f " + shell_quote(image_) + " " + shell_quote(source) + " " + shell_quote(path)))
        << path;
  }

  // The deleted-files scan of the image's one partition, its job handed to
  // a results page entered as the wizard enters it.
  void scan() {
    map_ = std::make_unique<DriveMapScope>(std::vector<std::string>{image_});
    gRecoveryMode = recovery_mode::deleted_files;
    VeskSelectPartitionPage partitions;
    ASSERT_EQ(gPartitionRows.size(), 1);
    partitions.selectChanged(0, 0, -1, -1);
    VeskJobChoice choice = chosenJob();
    choice.kinds = partitions.kindChoice();
    driver_test::WorkDir working(scratch_.path());
    VeskScanningThread scanning(choice);
    scanning.start();
    ASSERT_TRUE(scanning.wait());
    page_ = std::make_unique<VeskRecoveryPage>();
    page_->setJob(scanning.takeJob());
    page_->resize(800, 600);
    page_->enterPage();
  }

  // Previews the listed file `leaf` of the root; the size of the picture
  // shown (empty when none was) and the notices given.
  QSize preview(const QString &leaf, QStringList *notices) {
    QModelIndex row = page_->resultModel->fileIndex(leaf);
    if (!row.isValid())
      row = page_->resultModel->fileIndex("./" + leaf);
    EXPECT_TRUE(row.isValid()) << leaf.toStdString() << " not listed";
    page_->currentFile = page_->resultModel->resultAt(row);
    BoxAnswerer answerer;
    QSize shown;
    QPointer<QTimer> watcher = onModalDialog("VeskPreViewDialogFace", [&](QWidget *widget) {
      auto *dialog = static_cast<VeskPreViewDialogFace *>(widget);
      shown = dialog->body->loadedImage.size();
      dialog->accept();
    });
    page_->preView();
    EXPECT_TRUE(spinUntil([&] { return page_->isEnabled() && !page_->isWorking(); }, 60000));
    spinEvents(20);
    delete watcher.data();
    *notices = answerer.texts;
    return shown;
  }

  // Recovers every listed file into `out`; what was written, by path.
  recovery_tally recoverAll(const std::string &out) {
    recovery_job *job = page_->job.get();
    for (list_link *l = job->ntfsResults.list.next; l != &job->ntfsResults.list; l = l->next)
      list_entry(l, ntfs_file_node, list)->status |= FILE_STATUS_SELECTED;
    VeskRecoveryThread recovery(job);
    recovery.targetPath = QString::fromStdString(out);
    recovery.start();
    EXPECT_TRUE(recovery.wait());
    return recovery.tally;
  }

  ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<DriveMapScope> map_;
  std::unique_ptr<VeskRecoveryPage> page_;
};

// A picture deleted from the root, beside one deleted from a folder: both
// are previewed, and each is written where fls names it, the root's
// straight below the output folder.
TEST_F(NtfsPreview, PictureDeletedFromTheRootIsShownAndWrittenInTheRoot) {
  const Bytes root = noiseJpeg(160, 120, 1);
  const Bytes inFolder = noiseJpeg(90, 60, 2);
  ASSERT_TRUE(ntfs_make_folders(image_, {"/Trip"}));
  copyIn("/photo.jpg", root);
  copyIn("/Trip/beach.jpg", inFolder);
  ASSERT_TRUE(ntfs_delete_paths(image_, {"/photo.jpg", "/Trip/beach.jpg"}));
  std::set<std::string> deleted;
  for (const fls_file &file : fls_files(image_))
    if (file.deleted)
      deleted.insert(file.path);
  ASSERT_EQ(deleted.count("/photo.jpg"), 1u) << "fls lists the deleted picture in the root";

  scan();
  QStringList notices;
  EXPECT_EQ(preview("photo.jpg", &notices), QSize(160, 120));
  EXPECT_TRUE(notices.isEmpty()) << notices.join(" | ").toStdString();

  const std::string out = scratch_.file("out");
  const recovery_tally tally = recoverAll(out);
  EXPECT_EQ(tally.failed, 0);
  const auto written = filesWrittenBelow(out);
  ASSERT_EQ(written.count("/photo.jpg"), 1u) << "the root's picture is written in the output's root";
  EXPECT_TRUE(written.at("/photo.jpg") == root);
  ASSERT_EQ(written.count("/Trip/beach.jpg"), 1u);
  EXPECT_TRUE(written.at("/Trip/beach.jpg") == inFolder);
  for (const auto &file : written)
    EXPECT_NE(file.first.rfind("/_/", 0), 0u) << file.first << " written below a folder \"_\"";
}

// A deleted picture whose first clusters a new file took: its recovery
// fails as overwritten, and its preview says that, not "recover it".
TEST_F(NtfsPreview, OverwrittenPictureSaysItsDataWasOverwritten) {
  // Small files written first and deleted with the picture: the new file
  // takes one of their records, which leaves the picture's record whole.
  std::vector<std::string> removed;
  for (int i = 1; i <= 16; i++) {
    removed.push_back("/pad" + std::to_string(i));
    copyIn(removed.back(), pattern_bytes(static_cast<u64>(i), 100));
  }
  const Bytes picture = noiseJpeg(400, 300, 3);
  ASSERT_GT(picture.size(), 20000u);
  copyIn("/photo.jpg", picture);
  removed.push_back("/photo.jpg");
  ASSERT_TRUE(ntfs_delete_paths(image_, removed));
  copyIn("/new.bin", pattern_bytes(99, 20000));

  scan();
  const recovery_tally tally = recoverAll(scratch_.file("out"));
  ASSERT_EQ(tally.failures.failed[COPY_FAILED_OVERWRITTEN], 1) << "the new file took the picture's clusters";

  QStringList notices;
  EXPECT_EQ(preview("photo.jpg", &notices), QSize());
  EXPECT_EQ(notices, QStringList({"生成预览失败，该文件的数据已被覆盖"}));
}

}  // namespace
