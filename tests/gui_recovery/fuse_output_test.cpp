// Recovery into FUSE mounts: the image being recovered mounted by fusefat
// (whose mount table names no image) is refused like any other mount of the
// partition, and a FUSE mount whose backing cannot be found (fuse2fs
// started on a link to its mount point) is written to only after the user,
// told the mount, agrees.
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "disk_doubles.h"
#include "gui/gui_state.h"
#include "loop_mounts.h"
#include "recovery_test_support.h"

namespace {

class FuseOutput : public RecoveryPageTest {
 protected:
  void SetUp() override {
    RecoveryPageTest::SetUp();
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "/dev/fuse is missing or not root: no FUSE mount can be made here";
    if (!have_tool("fusefat") || !have_tool("mkfs.fat"))
      GTEST_SKIP() << "fusefat and mkfs.fat are needed";
    image_ = scratch_.file("fat.img");
    ASSERT_TRUE(run_quiet("mkfs.fat -C " + shell_quote(image_) + " 2048"));
    disk_.reset(mem_disk_load(image_));
    ASSERT_NE(disk_, nullptr);
    gSelectedDisk = disk_.get();
    partition_.part_size = disk_->disk_size;
    choose(recovery_mode::deleted_files, "FAT12", UP_FAT12);
    // One result, so that 恢复 goes on to the output folder.
    addFat("/lost.txt", 10);
    enter();
  }

  void recoverInto(const std::string &folder, int notices) {
    page_->pathEdit->setText(QString::fromStdString(folder));
    page_->recoveryData();
    spinUntil([&] { return answerer.texts.size() >= notices; }, 20000);
    spinUntil([&] { return gIdle; }, 5000);
  }

  std::string image_;
  disk_ptr disk_;
  BoxAnswerer answerer;
};

TEST_F(FuseOutput, ImageMountedByFusefatIsRefused) {
  LoopMounts mounts;
  // Started as a user in the image's folder starts it: by relative names.
  ASSERT_TRUE(mounts.mount_from(scratch_.path(), "fusefat -o rw+ fat.img", "mnt"));
  recoverInto(scratch_.file("mnt"), 1);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf("位于正在恢复的分区上"), -1) << answerer.texts[0].toStdString();
  EXPECT_EQ(page_->recoveryThread, nullptr) << "nothing started";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("mnt/Vesk数据恢复"))));
}

TEST_F(FuseOutput, UnknownBackingIsAskedAboutNamingTheMount) {
  if (!have_tool("fuse2fs") || !have_tool("mke2fs"))
    GTEST_SKIP() << "fuse2fs and mke2fs are needed";
  // Another image mounted through a link: its driver cannot be found.
  ASSERT_TRUE(run_quiet("cd " + shell_quote(scratch_.path()) +
                        " && truncate -s 2M other.img && mke2fs -q -F other.img && mkdir real && ln -s real via"));
  LoopMounts mounts;
  ASSERT_TRUE(mounts.mount_from(scratch_.path(), "fuse2fs -o fakeroot other.img", "via"));
  const QString mountPoint = QFileInfo(QString::fromStdString(scratch_.file("real"))).canonicalFilePath();

  answerer.answer(false);
  recoverInto(scratch_.file("real"), 1);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf(mountPoint), -1) << answerer.texts[0].toStdString();
  EXPECT_NE(answerer.texts[0].indexOf("确定要继续吗"), -1) << answerer.texts[0].toStdString();
  EXPECT_EQ(page_->recoveryThread, nullptr) << "nothing started";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("real/Vesk数据恢复"))));

  answerer.texts.clear();
  answerer.answer(true);
  recoverInto(scratch_.file("real"), 2);
  ASSERT_EQ(answerer.texts.size(), 2);
  // The one result has no reader behind it: the recovery ran, wrote
  // nothing, says so, and leaves no folder of its own behind.
  EXPECT_TRUE(answerer.texts[1].startsWith("文件恢复未完成，总共选择了1个文件")) << answerer.texts[1].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("real/Vesk数据恢复"))));
}

}  // namespace
