// Recovery from the results page: the output folder's checks, the folder
// dialog, the completion notice with real copies out of a FAT image made by
// mkfs.fat and mtools and out of carved runs, and the folder opened after.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/wizards/output_safety.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"
#include "workers/vesk_threads.h"
#include "loop_mounts.h"
#include "recovery_test_support.h"

namespace {

class Recovery : public RecoveryPageTest {
 protected:
  // Runs one recovery into `folderText` and waits for its notice.
  void recoverInto(const QString &folderText) {
    page_->pathEdit->setText(folderText);
    page_->recoveryData();
    spinUntil([&] { return !answerer.texts.isEmpty() || (gIdle && page_->recoveryThread == nullptr); }, 20000);
  }

  // The FAT image: two root files and one in a folder, listed by the FAT
  // reader into the result list as a scan leaves it.
  bool makeFatResults() {
    if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
      return false;
    const std::string image = scratch_.file("fat.img");
    photo = pictureBytes(64, 48, "PNG");
    notes.assign(3000, 'n');
    if (!write_file(scratch_.file("Photo.png"), photo) || !write_file(scratch_.file("Notes.txt"), notes) ||
        !run_quiet("mkfs.fat -C '" + image + "' 4096 -n RESULTS") ||
        !run_quiet("MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "' ::/Pics") ||
        !run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch_.file("Photo.png") + "' '" +
                   scratch_.file("Notes.txt") + "' ::/") ||
        !run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image + "' '" + scratch_.file("Photo.png") + "' ::/Pics/"))
      return false;
    disk_.reset(mem_disk_load(image));
    if (!disk_)
      return false;
    partition_.part_size = disk_->disk_size;
    choose(recovery_mode::deleted_files, "FAT12", UP_FAT12);
    gSelectedDisk = disk_.get();
    if (dir_partition_fat_init(disk_.get(), &partition_, &job().fatReader, 0) != 0)
      return false;
    listInto("", 0);
    return fat_results_count(&job().fatResults) != 0;
  }

  // Lists the deleted files of the FAT16 `image` as the deleted-files scan
  // does, `rows` of them, and recovers them all into the scratch folder
  // "out".
  void recoverDeletedFat16(const std::string &image, size_t rows) {
    disk_.reset(mem_disk_load(image));
    ASSERT_TRUE(disk_);
    partition_.part_size = disk_->disk_size;
    choose(recovery_mode::deleted_files, "FAT16", UP_FAT16);
    gSelectedDisk = disk_.get();
    ASSERT_EQ(dir_partition_fat_init(disk_.get(), &partition_, &job().fatReader, 0), 0);
    QDir().mkpath(QString::fromStdString(scratch_.file("temp")));
    ASSERT_EQ(fat_rebuild_deleted(disk_.get(), &partition_, &job().fatReader, &job().fatResults,
                                  scratch_.file("temp").c_str(), 0),
              0);
    ASSERT_EQ(fat_results_count(&job().fatResults), rows);
    enter();
    page_->show();
    const QString out = QString::fromStdString(scratch_.file("out"));
    QDir().mkpath(out);
    recoverInto(out);
  }

  void listInto(const std::string &path, u64 inode) {
    file_entry *first = job().fatReader.read_dir(disk_.get(), &partition_, &job().fatReader, inode);
    for (file_entry *entry = first; entry != nullptr; entry = entry->next) {
      const std::string name = entry->name;
      if (name == "." || name == "..")
        continue;
      if (file_entry_is_dir(entry)) {
        listInto(path + "/" + name, entry->inode);
        continue;
      }
      fat_result *copy = addFat((path + "/" + name).c_str(), entry->size, entry->mtime);
      copy->inode = entry->inode;
      copy->mode = entry->mode;
      // Live files: their clusters are in use, as a live file's are.
      copy->status = entry->status;
    }
    free_file_list(first);
  }

  disk_ptr disk_;
  std::vector<u8> photo;
  std::vector<u8> notes;
  BoxAnswerer answerer;
  UrlRecorder opened{QStringLiteral("file")};
};

TEST_F(Recovery, FatFilesAreRecoveredAndReported) {
  if (!makeFatResults())
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  enter();
  page_->show();
  page_->resultModel->setData(file("Notes.txt"), Qt::Unchecked, Qt::CheckStateRole);
  const QString out = QString::fromStdString(scratch_.file("out"));
  QDir().mkpath(out);

  recoverInto(QStringLiteral("  ") + out + QStringLiteral("  "));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(answerer.titles.value(0), "温馨提示");
  EXPECT_EQ(answerer.texts.value(0), "文件恢复完成，总共选择了2个文件，成功恢复2个文件。");
  const QImage information(imagePath(QStringLiteral("messagebox/information.png")));
  ASSERT_EQ(answerer.pictures.size(), 1);
  EXPECT_EQ(answerer.pictures[0], information.convertToFormat(answerer.pictures[0].format()));
  const std::string target = scratch_.file("out") + "/Vesk数据恢复";
  EXPECT_EQ(read_file(target + "/Photo.png"), photo);
  EXPECT_EQ(read_file(target + "/Pics/Photo.png"), photo);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target + "/Notes.txt")));
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_EQ(QDir(opened.urls[0].toLocalFile()), QDir(QString::fromStdString(target)));
  EXPECT_TRUE(gIdle);
  EXPECT_EQ(gProgressDone.load(), 0u);
  EXPECT_TRUE(page_->isEnabled());
  EXPECT_EQ(page_->selectedCount, 2);
  EXPECT_EQ(page_->recoveredCount, 2);
}

// A deleted file whose first cluster a new file took is listed by the scan
// and fails with its own reason in the completion notice; the other deleted
// file is written as it was.
TEST_F(Recovery, OverwrittenDeletedFileIsCountedApart) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdel"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  const std::string image = scratch_.file("fat16.img");
  const std::string q = "'" + image + "'";
  const std::vector<u8> gamma = pattern_bytes(3 << 20, 150000);
  ASSERT_TRUE(write_file(scratch_.file("alpha"), pattern_bytes(1 << 20, 1000000)));
  ASSERT_TRUE(write_file(scratch_.file("beta"), pattern_bytes(2 << 20, 300000)));
  ASSERT_TRUE(write_file(scratch_.file("gamma"), gamma));
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 16 " + q + " 16384 && " + m + "mcopy -i " + q + " '" +
                        scratch_.file("alpha") + "' '::/Alpha file.bin' && " + m + "mcopy -i " + q + " '" +
                        scratch_.file("gamma") + "' '::/Gamma file.bin' && " + m + "mdel -i " + q +
                        " '::/Alpha file.bin' && " + m + "mcopy -i " + q + " '" + scratch_.file("beta") +
                        "' ::/Beta.bin && " + m + "mdel -i " + q + " '::/Gamma file.bin'"));
  ASSERT_NO_FATAL_FAILURE(recoverDeletedFat16(image, 2));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(answerer.texts.value(0),
            "文件恢复完成，总共选择了2个文件，成功恢复1个文件。1个文件恢复失败：数据已被覆盖1个。");
  const std::string target = scratch_.file("out") + "/Vesk数据恢复";
  EXPECT_EQ(read_file(target + "/Gamma file.bin"), gamma);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target + "/Alpha file.bin")));
}

// Two deleted files that nothing on the volume orders (X, written in F2's
// hole and past F4 in the second F3 was, deleted together with F3, whose
// first cluster X's walk along the free clusters comes to): both are
// written, counted apart from the recovered and named in the completion
// notice; F3 as it was.
TEST_F(Recovery, UnconfirmedDeletedFilesAreWrittenAndNamed) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdel"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  const std::string image = scratch_.file("fat16.img");
  const std::string q = "'" + image + "'";
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  std::string steps = "mkfs.fat -C -F 16 " + q + " 16384";
  const struct {
    const char *name;
    u64 size;
  } files[] = {{"F1.bin", 500000},
               {"Two in place.bin", 500000},
               {"F3 deleted with it.bin", 500000},
               {"F4.bin", 500000}};
  u64 seed = 1;
  for (const auto &f : files) {
    const std::string source = scratch_.file("src" + std::to_string(seed));
    ASSERT_TRUE(write_file(source, pattern_bytes(seed++ << 20, f.size)));
    ASSERT_TRUE(run_quiet("touch -d '2024-05-01 10:00:00' '" + source + "'"));
    steps += " && " + m + "mcopy -m -i " + q + " '" + source + "' '::/" + f.name + "'";
  }
  const std::vector<u8> f3 = pattern_bytes(3 << 20, 500000);
  ASSERT_TRUE(write_file(scratch_.file("x"), pattern_bytes(9 << 20, 1200000)));
  ASSERT_TRUE(run_quiet("touch -d '2024-05-01 10:00:00' '" + scratch_.file("x") + "'"));
  steps += " && " + m + "mdel -i " + q + " '::/Two in place.bin' && " + m + "mcopy -m -i " + q + " '" +
           scratch_.file("x") + "' '::/X in pieces.bin' && " + m + "mdel -i " + q + " '::/F3 deleted with it.bin' && " +
           m + "mdel -i " + q + " '::/X in pieces.bin'";
  ASSERT_TRUE(run_quiet(steps));
  ASSERT_NO_FATAL_FAILURE(recoverDeletedFat16(image, 2));
  ASSERT_EQ(answerer.texts.size(), 1);
  const QString text = answerer.texts.value(0);
  EXPECT_TRUE(text.startsWith("文件恢复完成，总共选择了2个文件，成功恢复0个文件。")) << text.toStdString();
  EXPECT_TRUE(text.contains("无法确认数据是否属于该文件2个，已写出：")) << text.toStdString();
  EXPECT_TRUE(text.contains("/X in pieces.bin") && text.contains("/F3 deleted with it.bin")) << text.toStdString();
  const std::string target = scratch_.file("out") + "/Vesk数据恢复";
  EXPECT_EQ(read_file(target + "/F3 deleted with it.bin"), f3);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(target + "/X in pieces.bin")));
}

// Two deleted root files of one name that nothing on the volume orders:
// written in one second, the second into the first one's clusters (an
// empty file held the first one's slot meanwhile, so both entries stay).
// Both are written and counted apart: the completion notice names each by
// the path it was written at, the second numbered by the safe join, says
// that they must be opened and checked, and the list marks their rows.
TEST_F(Recovery, FilesCountedApartAreNamedAsWrittenAndMarked) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdel"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  const std::string image = scratch_.file("fat16.img");
  const std::string q = "'" + image + "'";
  const std::string m = "MTOOLS_SKIP_CHECK=1 mcopy -m -i " + q + " ";
  const std::string d = "MTOOLS_SKIP_CHECK=1 mdel -i " + q + " ";
  const std::string hold = scratch_.file("hold"), x = scratch_.file("x"), a = scratch_.file("a");
  ASSERT_TRUE(write_file(hold, {}) && write_file(x, pattern_bytes(5 << 20, 300000)) &&
              write_file(a, pattern_bytes(6 << 20, 700000)));
  ASSERT_TRUE(run_quiet("TZ=UTC touch -d '2024-05-01 10:00:00' '" + hold + "' '" + x + "' '" + a + "'"));
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 16 -s 8 " + q + " 16384 >/dev/null && " + m + "'" + hold + "' ::/H.bin && " +
                        m + "'" + x + "' ::/X.bin && " + d + "::/X.bin && " + d + "::/H.bin && " + m + "'" + a +
                        "' ::/A.bin && " + d + "::/A.bin"));
  ASSERT_NO_FATAL_FAILURE(recoverDeletedFat16(image, 2));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(answerer.texts.value(0),
            "文件恢复完成，总共选择了2个文件，成功恢复0个文件。无法确认数据是否属于该文件2个，"
            "已写出：/_.bin、/_ (1).bin。这些文件可能含有其他文件的数据，请打开检查。");
  const std::string target = scratch_.file("out") + "/Vesk数据恢复";
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(target + "/_.bin")));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(target + "/_ (1).bin")));
  // Both rows are marked, each with the path it was written at.
  VeskResultModel *model = page_->resultModel;
  const QModelIndex root = model->rootIndex();
  QStringList tips;
  for (int row = 0; row < model->rowCount(root); row++) {
    const QModelIndex index = model->index(row, 0, root);
    if (model->isFolder(index))
      continue;
    EXPECT_TRUE(model->isApart(index)) << row;
    tips << model->data(index, Qt::ToolTipRole).toString();
  }
  tips.sort();
  EXPECT_EQ(tips, QStringList({"无法确认数据是否属于该文件，已写出：/_ (1).bin，请打开检查。",
                               "无法确认数据是否属于该文件，已写出：/_.bin，请打开检查。"}));
}

// A link in place of the sub-folder "Vesk数据恢复" in the chosen folder is
// refused before anything starts, whether it points at a folder or at
// nothing: its target stays empty and nothing is made beside it. Once it
// is moved away the same folder receives the files.
TEST_F(Recovery, LinkInPlaceOfTheSubfolderIsRefused) {
  if (!makeFatResults())
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  enter();
  const std::string chosen = scratch_.file("chosen");
  const std::string elsewhere = scratch_.file("elsewhere");
  const std::string link = chosen + "/Vesk数据恢复";
  ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  const QString refusal = QString::fromUtf8(
                              "保存路径%1/中的“Vesk数据恢复”是一个符号链接，程序不会跟随链接写入文件。"
                              "请移走它，或选择另一个文件夹。")
                              .arg(QString::fromStdString(chosen));
  for (const std::string &target : {elsewhere, elsewhere + "/missing"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    answerer.texts.clear();
    answerer.titles.clear();
    recoverInto(QString::fromStdString(chosen));
    EXPECT_EQ(answerer.texts, QStringList({refusal}));
    EXPECT_EQ(answerer.titles.value(0), "警告");
    EXPECT_EQ(page_->recoveryThread, nullptr) << "nothing started";
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    EXPECT_TRUE(QDir(QString::fromStdString(elsewhere)).isEmpty(all));
    EXPECT_EQ(QDir(QString::fromStdString(chosen)).entryList(all), QStringList({"Vesk数据恢复"}));
    EXPECT_TRUE(opened.urls.isEmpty());
    ASSERT_EQ(unlink(link.c_str()), 0);
  }

  answerer.texts.clear();
  recoverInto(QString::fromStdString(chosen));
  EXPECT_EQ(answerer.texts, QStringList({"文件恢复完成，总共选择了3个文件，成功恢复3个文件。"}));
  EXPECT_EQ(read_file(link + "/Pics/Photo.png"), photo);
}

// Deep scan: the folder of every ticked carved file is made below the
// output folder; a result whose runs lie past the disk's end fails alone.
TEST_F(Recovery, CarvedFilesCountFailuresApart) {
  const std::vector<u8> jpeg = pictureBytes(40, 30, "JPG");
  disk_.reset(mem_disk_new(1 << 20));
  mem_disk_poke(disk_.get(), 8192, jpeg);
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  gSelectedDisk = disk_.get();
  addCarved("VeskDataRecover.1/f0000016.jpg", 8192, jpeg.size());
  addCarved("VeskDataRecover.2/f9999999.jpg", 4u << 20, 4096);
  unformat_file *unticked = addCarved("VeskDataRecover.3/f0000100.jpg", 0, 512);
  enter();
  pointAway(page_.get());
  page_->resultModel->setData(file("VeskDataRecover.3/f0000100.jpg"), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_EQ(unticked->flags & UNFORMAT_SELECTED, 0u);

  const QString out = QString::fromStdString(scratch_.file("carved"));
  QDir().mkpath(out);
  recoverInto(out + QStringLiteral("\\"));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(answerer.texts.value(0),
            "文件恢复完成，总共选择了2个文件，成功恢复1个文件。1个文件恢复失败：读取错误1个。");
  // A summary of failures shows the warning picture.
  const QImage warning(imagePath(QStringLiteral("messagebox/warning.png")));
  ASSERT_EQ(answerer.pictures.size(), 1);
  EXPECT_EQ(answerer.pictures[0], warning.convertToFormat(answerer.pictures[0].format()));
  const std::string target = scratch_.file("carved") + "/Vesk数据恢复/";
  EXPECT_EQ(read_file(target + "VeskDataRecover.1/f0000016.jpg"), jpeg);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(target + "VeskDataRecover.2")).isDir());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(target + "VeskDataRecover.3")));
  EXPECT_EQ(unformat_file_name(job().carved->next), "VeskDataRecover.1/f0000016.jpg");
}

// Stopping a running recovery asks first, in a box that opens over the
// small please-wait box yet reads the question on one line; after OK the
// file being written is finished and the rest is not started.
TEST_F(Recovery, StopQuestionReadsOnOneLine) {
  const std::vector<u8> jpeg = pictureBytes(40, 30, "JPG");
  disk_.reset(mem_disk_new(1 << 20));
  mem_disk_poke(disk_.get(), 8192, jpeg);
  choose(recovery_mode::deep_scan, "FAT32", UP_FAT32);
  gSelectedDisk = disk_.get();
  addCarved("VeskDataRecover.1/f0000016.jpg", 8192, jpeg.size());
  addCarved("VeskDataRecover.1/f0000017.jpg", 8192, jpeg.size());
  enter();
  // The disk's reads wait until the test lets them through, so that the
  // recovery is still running when the user asks to stop it.
  std::atomic<bool> held{true};
  std::atomic<bool> reading{false};
  disk_double_faults(disk_.get()).before_read = [&](u64, u32) {
    reading = true;
    while (held.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const QString out = QString::fromStdString(scratch_.file("stopped"));
  QDir().mkpath(out);
  page_->pathEdit->setText(out);
  page_->recoveryData();
  ASSERT_TRUE(page_->isWorking());
  ASSERT_NE(page_->progressDialog, nullptr);
  // The stop is asked for while the first file is being read, however
  // slowly the worker thread got there.
  ASSERT_TRUE(spinUntil([&] { return reading.load(); }, 20000));
  page_->progressDialog->body->stopButton->click();
  held = false;
  spinUntil([&] { return answerer.texts.size() >= 2; }, 20000);
  disk_double_faults(disk_.get()).before_read = nullptr;
  ASSERT_EQ(answerer.texts.size(), 2);
  EXPECT_EQ(answerer.texts[0], "文件还没有恢复完成。确定要停止恢复吗？已恢复的文件会保留。");
  EXPECT_EQ(answerer.textLines.value(0), 1);
  EXPECT_TRUE(answerer.texts[1].startsWith("文件恢复已停止：总共选择了2个文件，成功恢复1个文件"))
      << answerer.texts[1].toStdString();
}

// An output folder on the partition being recovered is refused before
// anything is written; one on the disk's other partition goes ahead once
// the user confirms. Both partitions are attached as loop devices over the
// image at their offsets and mounted.
TEST_F(Recovery, OutputOnTheRecoveredDisk) {
  const std::string why = LoopMounts::missing();
  if (!why.empty())
    GTEST_SKIP() << why;
  if (!have_tool("sfdisk") || !have_tool("mkfs.ext2"))
    GTEST_SKIP() << "sfdisk and mkfs.ext2 are needed";
  const std::string image = scratch_.file("disk.img");
  ASSERT_TRUE(run_quiet("truncate -s 16M " + image + " && { printf 'label: dos\\nstart=2048,size=12288,type=83\\n"
                        "start=16384,size=12288,type=83\\n' | sfdisk -q " + image + "; }"));
  LoopMounts mounts;
  for (const char *part : {"1", "2"}) {
    const u64 start = part[0] == '1' ? 2048 * 512 : 16384 * 512;
    const std::string loop =
        mounts.attach(image, "-o " + std::to_string(start) + " --sizelimit " + std::to_string(12288 * 512));
    ASSERT_FALSE(loop.empty());
    ASSERT_TRUE(run_quiet("mkfs.ext2 -q -F " + loop));
    ASSERT_TRUE(mounts.mount("mount " + loop, scratch_.file(std::string("m") + part)));
  }
  disk_.reset(mem_disk_load(image));
  ASSERT_NE(disk_, nullptr);
  gSelectedDisk = disk_.get();
  partition_.part_offset = 2048 * 512;
  partition_.part_size = 12288 * 512;
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  // One result with no reader behind it: the checks run, the file fails.
  addFat("/a.txt", 10);
  enter();

  recoverInto(QString::fromStdString(scratch_.file("m1")));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf("位于正在恢复的分区上"), -1) << answerer.texts[0].toStdString();
  EXPECT_EQ(page_->recoveryThread, nullptr) << "nothing started";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("m1/Vesk数据恢复"))));

  answerer.texts.clear();
  recoverInto(QString::fromStdString(scratch_.file("m2")));
  spinUntil([&] { return answerer.texts.size() >= 2; }, 20000);
  ASSERT_EQ(answerer.texts.size(), 2);
  EXPECT_NE(answerer.texts[0].indexOf("同一块磁盘上"), -1) << answerer.texts[0].toStdString();
  EXPECT_EQ(answerer.texts[1], "文件恢复未完成，总共选择了1个文件，成功恢复0个文件。1个文件恢复失败：其他原因1个。");
  // The file failed: the recovery leaves no folder of its own there.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("m2/Vesk数据恢复"))));

  // A folder not made yet is judged by its nearest existing parent before
  // anything is made: on the partition being recovered it is refused with
  // no offer to make it, and nothing appears there.
  answerer.texts.clear();
  recoverInto(QString::fromStdString(scratch_.file("m1/new/deeper")));
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_NE(answerer.texts[0].indexOf("位于正在恢复的分区上"), -1) << answerer.texts[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("m1/new"))));
  // On the other partition the user is warned first, then offered the
  // folder, and only then is it made.
  answerer.texts.clear();
  recoverInto(QString::fromStdString(scratch_.file("m2/new")));
  spinUntil([&] { return answerer.texts.size() >= 3; }, 20000);
  ASSERT_EQ(answerer.texts.size(), 3);
  EXPECT_NE(answerer.texts[0].indexOf("同一块磁盘上"), -1) << answerer.texts[0].toStdString();
  EXPECT_NE(answerer.texts[1].indexOf("不存在，是否创建该文件夹"), -1) << answerer.texts[1].toStdString();
  EXPECT_TRUE(QFileInfo(QString::fromStdString(scratch_.file("m2/new"))).isDir());
  spinUntil([&] { return gIdle; }, 5000);

  // The temporary folder of scans and previews is judged the same way
  // before it is made.
  const QByteArray savedTemp = qgetenv("VESK_TEMP_DIR");
  qputenv("VESK_TEMP_DIR", QFile::encodeName(QString::fromStdString(scratch_.file("m1"))));
  answerer.texts.clear();
  EXPECT_TRUE(checkedTempFolder().isEmpty());
  ASSERT_EQ(answerer.texts.size(), 1);
  // The refusal names the temporary folder and the variable that moves it,
  // not the output folder.
  EXPECT_TRUE(answerer.texts[0].startsWith(
      QString::fromStdString("临时文件夹" + scratch_.file("m1") + "/vesk-tmp/位于正在恢复的分区上(")))
      << answerer.texts[0].toStdString();
  EXPECT_NE(answerer.texts[0].indexOf("VESK_TEMP_DIR"), -1) << answerer.texts[0].toStdString();
  EXPECT_EQ(answerer.texts[0].indexOf("保存路径"), -1) << answerer.texts[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("m1/vesk-tmp"))));
  qputenv("VESK_TEMP_DIR", savedTemp);

  // A folder on the machine's own file system raises no question.
  answerer.texts.clear();
  QDir().mkpath(QString::fromStdString(scratch_.file("clean")));
  recoverInto(QString::fromStdString(scratch_.file("clean")));
  EXPECT_EQ(answerer.texts,
            QStringList({"文件恢复未完成，总共选择了1个文件，成功恢复0个文件。1个文件恢复失败：其他原因1个。"}));
  spinUntil([&] { return gIdle; }, 5000);
}

// A new output folder typed on an NTFS volume mounted from the very image
// being recovered is refused before anything is made: the volume, read
// after it is unmounted, holds no new folder.
TEST_F(Recovery, NewFolderOnTheNtfsVolumeBeingRecovered) {
  const std::string why = LoopMounts::missing();
  if (!why.empty())
    GTEST_SKIP() << why;
  if (!have_tool("mkntfs") || !have_tool("ntfs-3g") || !have_tool("ntfsls") || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "mkntfs, ntfs-3g, ntfsls and /dev/fuse are needed";
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(run_quiet("truncate -s 16M " + image + " && mkntfs -F -Q -q " + image));
  {
    LoopMounts mounts;
    ASSERT_TRUE(mounts.mount("ntfs-3g " + image, scratch_.file("n")));
    disk_.reset(mem_disk_load(image));
    ASSERT_NE(disk_, nullptr);
    gSelectedDisk = disk_.get();
    partition_.part_offset = 0;
    partition_.part_size = disk_->disk_size;
    choose(recovery_mode::deleted_files, "NTFS", UP_NTFS);
    addNtfs("/lost.txt", 10);
    enter();
    for (const char *typed : {"n/new", "n/new/deeper/"}) {
      SCOPED_TRACE(typed);
      answerer.texts.clear();
      recoverInto(QString::fromStdString(scratch_.file(typed)));
      ASSERT_EQ(answerer.texts.size(), 1);
      EXPECT_NE(answerer.texts[0].indexOf("位于正在恢复的分区上"), -1) << answerer.texts[0].toStdString();
      EXPECT_EQ(page_->recoveryThread, nullptr) << "nothing started";
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("n/new"))));
  }
  int status = -1;
  const std::string listing = pipe_output("ntfsls -f " + shell_quote(image) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_EQ(listing.find("new"), std::string::npos) << listing;
}

// No separator, "/" and a backslash at the end give one sub-folder; a file
// is refused before anything starts, a missing folder is offered.
TEST_F(Recovery, OutputFolderTexts) {
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  addFat("/a.txt", 10);
  enter();
  const std::string base = scratch_.file("target");
  QDir().mkpath(QString::fromStdString(base));
  const QImage warning(imagePath(QStringLiteral("messagebox/warning.png")));
  for (const char *suffix : {"", "/", "\\"}) {
    SCOPED_TRACE(suffix);
    answerer.texts.clear();
    answerer.pictures.clear();
    recoverInto(QString::fromStdString(base + suffix));
    EXPECT_EQ(page_->outputPath, QString::fromStdString(base + "/Vesk数据恢复/"));
    // The one file failed: nothing was written, so the summary does not
    // call the recovery complete, shows the warning picture and opens no
    // folder.
    EXPECT_EQ(answerer.texts.value(0),
              "文件恢复未完成，总共选择了1个文件，成功恢复0个文件。1个文件恢复失败：其他原因1个。");
    ASSERT_EQ(answerer.pictures.size(), 1);
    EXPECT_EQ(answerer.pictures[0], warning.convertToFormat(answerer.pictures[0].format()));
    EXPECT_TRUE(opened.urls.isEmpty());
    // Nor does it leave an empty "Vesk数据恢复" behind.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/Vesk数据恢复")));
  }
  // One the user already had stays, with what it holds.
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/Vesk数据恢复/Earlier")));
  answerer.texts.clear();
  recoverInto(QString::fromStdString(base));
  EXPECT_EQ(answerer.texts.size(), 1);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(base + "/Vesk数据恢复/Earlier")).isDir());

  // A file, a link to nowhere, a relative path, or a new folder named
  // through "." or "..", is refused before anything starts, and the refusal
  // says why.
  write_file(scratch_.file("plain"), {1});
  ASSERT_EQ(symlink(scratch_.file("nowhere").c_str(), scratch_.file("dangling").c_str()), 0);
  const struct {
    std::string path;
    QString why;
  } refused[] = {
      {scratch_.file("plain"), QString::fromStdString("“" + scratch_.file("plain") + "”不是文件夹。")},
      {scratch_.file("dangling") + "/",
       QString::fromStdString("“" + scratch_.file("dangling") + "”是指向不存在位置的链接。")},
      {"relative/folder", QString::fromUtf8("恢复路径必须是以“/”开头的完整路径。")},
      {scratch_.file("not-yet/../target/new"),
       QString::fromStdString("恢复路径“" + scratch_.file("not-yet/../target/new") +
                              "”不存在，而要新建的文件夹，其路径中不能含有“.”或“..”。")},
      {scratch_.file("target/./new"), QString::fromStdString("恢复路径“" + scratch_.file("target/./new") +
                                                             "”不存在，而要新建的文件夹，其路径中不能含有“.”或“..”。")},
  };
  for (const auto &bad : refused) {
    SCOPED_TRACE(bad.path);
    answerer.texts.clear();
    VeskRecoveryThread *before = page_->recoveryThread;
    page_->pathEdit->setText(QString::fromStdString(bad.path));
    page_->recoveryData();
    spinUntil([&] { return !answerer.texts.isEmpty(); }, 5000);
    EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8("非法的存储路径!\n") + bad.why}));
    EXPECT_EQ(page_->recoveryThread, before) << "nothing started";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(bad.path + "/Vesk数据恢复")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("not-yet"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("target/new"))));
  }

  // A folder that does not exist yet is offered to be made: Cancel makes
  // nothing and starts nothing, OK makes it and recovers into it.
  const std::string missing = scratch_.file("missing") + "/deeper";
  const QString question = QString::fromUtf8("恢复路径“%1”不存在，是否创建该文件夹？").arg(QString::fromStdString(missing) + "/");
  answerer.texts.clear();
  answerer.answer(false);
  VeskRecoveryThread *before = page_->recoveryThread;
  page_->pathEdit->setText(QString::fromStdString(missing));
  page_->recoveryData();
  spinUntil([&] { return !answerer.texts.isEmpty(); }, 5000);
  EXPECT_EQ(answerer.texts, QStringList({question}));
  EXPECT_EQ(page_->recoveryThread, before) << "nothing started";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("missing"))));

  answerer.texts.clear();
  answerer.answer(true);
  page_->pathEdit->setText(QString::fromStdString(missing));
  page_->recoveryData();
  spinUntil([&] { return answerer.texts.size() >= 2; }, 20000);
  const QString nothingWritten =
      QString::fromUtf8("文件恢复未完成，总共选择了1个文件，成功恢复0个文件。1个文件恢复失败：其他原因1个。");
  EXPECT_EQ(answerer.texts, QStringList({question, nothingWritten}));
  // The folder the user asked for is made; the recovery's own, into which
  // nothing was written, is not left there.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(missing)).isDir());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(missing + "/Vesk数据恢复")));
}

// An empty folder text opens the folder dialog; cancelling it empties the
// line and the remembered folder and starts nothing.
TEST_F(Recovery, CancelledFolderDialog) {
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  addFat("/a.txt", 10);
  enter();
  QSettings().setValue(QStringLiteral("DataRecovery/FilePath"), QStringLiteral("/somewhere"));
  QString title;
  onModalDialog("QFileDialog", [&title](QWidget *dialog) {
    title = dialog->windowTitle();
    static_cast<QFileDialog *>(dialog)->reject();
  });
  page_->pathEdit->setText(QStringLiteral("   "));
  page_->recoveryData();
  EXPECT_EQ(title, "恢复路径");
  EXPECT_TRUE(page_->pathEdit->text().isEmpty());
  EXPECT_TRUE(QSettings().value(QStringLiteral("DataRecovery/FilePath")).toString().isEmpty());
  EXPECT_EQ(page_->recoveryThread, nullptr);
}

// An empty result says that nothing was found and suggests the deep scan,
// on the page and when 恢复 is pressed; no folder is asked for and nothing
// is reported as recovered.
TEST_F(Recovery, EmptyResultSaysNothingWasFound) {
  const QString hint = QString::fromUtf8("没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。");
  choose(recovery_mode::deleted_files, "FAT32", UP_FAT32);
  enter();
  EXPECT_FALSE(page_->emptyNote->isHidden());
  EXPECT_EQ(page_->emptyNote->text(), hint);
  page_->pathEdit->setText(QString::fromStdString(scratch_.file("out")));
  page_->recoveryData();
  EXPECT_EQ(answerer.texts, QStringList({hint}));
  EXPECT_EQ(page_->recoveryThread, nullptr);
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(scratch_.file("out"))));
}

// An empty list says what the scan's status says: a scan that could not
// open the volume, that it could not read the partition; one that read it,
// that nothing was found, with the hint of its mode and of what the volume
// holds. Either way its notes follow: the unread sectors, a partition past
// the disk's end.
TEST_F(Recovery, EmptyResultSaysHowTheScanEnded) {
  const struct {
    scan_status status;
    recovery_mode mode;
    const char *reason;
    bool noOldRecords;
    u64 partitionEnd;  // past the disk's 8 MiB when larger
    const char *note;
    bool overFat = false;
    bool oldRecords = false;
  } cases[] = {
      {scan_status::nothing_found, recovery_mode::deleted_files, "", false, 0,
       "没有找到任何文件。建议返回主界面，使用“深度扫描”再试一次。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {scan_status::nothing_found, recovery_mode::deep_scan, "", false, 0,
       "没有找到任何文件。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {scan_status::volume_not_opened, recovery_mode::deleted_files, "磁盘读取错误，无法打开该分区的文件系统", false, 0,
       "无法读取所选分区：磁盘读取错误，无法打开该分区的文件系统。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {scan_status::not_supported, recovery_mode::formatted_partition,
       "格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复", false, 0,
       "扫描没有运行：格式化恢复暂时不支持exFAT分区，请使用深度扫描或删除文件恢复。"
       "\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {scan_status::nothing_found, recovery_mode::formatted_partition, "", true, 0,
       "没有找到格式化之前的NTFS文件。分区中还留有FAT文件系统的文件分配表或文件夹，格式化之前可能是FAT分区，"
       "建议返回主界面，使用“深度扫描”再试一次。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。",
       true},
      {scan_status::nothing_found, recovery_mode::deleted_files, "", false, 0,
       "没有找到任何文件。分区中还有格式化之前的文件记录，建议返回主界面，使用“格式化恢复”再试一次，也可以使用“深度扫描”。"
       "\n有8个扇区无法读取，其中的文件可能没有找到或不完整。",
       false, true},
      {scan_status::nothing_found, recovery_mode::formatted_partition, "", true, 0,
       "没有找到格式化之前的文件。如果分区没有被格式化过，建议返回主界面，使用“删除文件恢复”再试一次。"
       "\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"},
      {scan_status::nothing_found, recovery_mode::deep_scan, "", false, 16 << 20,
       "没有找到任何文件。\n有8个扇区无法读取，其中的文件可能没有找到或不完整。"
       "\n分区超出了磁盘的末尾（磁盘只有8.0MB，分区需要16.0MB），磁盘镜像可能不完整。"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.note);
    page_.reset();
    choose(c.mode, "NTFS", UP_NTFS);
    job().outcome.status = c.status;
    job().outcome.reason = c.reason;
    job().outcome.unread_sectors = 8;
    job().outcome.no_records_past_mft = c.noOldRecords;
    job().outcome.fat_before_format = c.overFat;
    job().outcome.records_past_mft = c.oldRecords;
    job().outcome.disk_size = 8 << 20;
    job().outcome.partition_end = c.partitionEnd;
    enter();
    EXPECT_FALSE(page_->emptyNote->isHidden());
    EXPECT_EQ(page_->emptyNote->text(), QString::fromUtf8(c.note));
    answerer.texts.clear();
    page_->pathEdit->setText(QString::fromStdString(scratch_.file("out")));
    page_->recoveryData();
    EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8(c.note)}));
  }
}

}  // namespace
