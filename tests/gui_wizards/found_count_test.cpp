// The scanning page's found count against the results page: on FAT16,
// FAT32, exFAT and NTFS volumes made by the real tools, with files deleted
// (an emptied recycle bin's among them) or the volume formatted over, the count the page shows while the scan
// runs never passes the number of files the results page then lists, and
// the count it ends with, as the number and in the closing line, is that
// number; that closing line is the last the page shows. Files named with
// "$I" are listed, and an emptied recycle bin's file at its former folder.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <QEvent>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "gui/gui_state.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_model_button.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_result_model.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "gzip_file.h"
#include "ntfs_volume.h"
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

// Files whose names hold "$I", deleted: files like any other. (Each has a
// long name on FAT, since a deleted short name loses its first letter.)
const std::vector<volume_file> kDollarFiles = {{"Docs/Q3$Income.txt", pattern_bytes(500, 3000)},
                                               {"Backup$Images/Holiday photo.jpg", pattern_bytes(501, 9000)}};

// A tree of live and deleted files: the sample tree, a folder of 30 files
// of which 12 are deleted one by one, ten live files in the root and the
// files named with "$I".
std::vector<volume_file> manyFiles() {
  std::vector<volume_file> files = fat_sample_files();
  files.insert(files.end(), kDollarFiles.begin(), kDollarFiles.end());
  for (int i = 0; i < 30; i++)
    files.push_back({"Many/File" + std::to_string(i) + ".bin", pattern_bytes(100 + i, 700 + 300 * i)});
  for (int i = 0; i < 10; i++)
    files.push_back({"Live" + std::to_string(i) + ".txt", pattern_bytes(200 + i, 40 + i)});
  return files;
}
constexpr int kManyDeleted = 12;
constexpr size_t kFatDeleted = 4 + kManyDeleted + 2;

bool makeFat(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib) {
  std::vector<std::string> folders = kFatSampleFolders;
  folders.push_back("Many");
  folders.push_back("Backup$Images");
  if (!make_fat_volume(dir, image, options, kib, folders, manyFiles()) || !delete_fat_sample_files(image))
    return false;
  std::string gone;
  for (const volume_file &f : kDollarFiles)
    gone += " " + shell_quote("::/" + f.path);
  for (int i = 0; i < kManyDeleted; i++)
    gone += " ::/Many/File" + std::to_string(i * 2) + ".bin";
  return run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) + gone);
}

// The same tree on a volume formatted over with the same options.
bool makeFormattedFat(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib) {
  std::vector<std::string> folders = kFatSampleFolders;
  folders.push_back("Many");
  folders.push_back("Backup$Images");
  return make_fat_volume(dir, image, options, kib, folders, manyFiles()) &&
         run_quiet("mkfs.fat " + options + " " + shell_quote(image));
}

std::vector<volume_file> ntfsFiles() {
  std::vector<volume_file> files;
  for (int i = 0; i < 10; i++)
    files.push_back({"file" + std::to_string(i) + ".bin", pattern_bytes(300 + i, 2000 + 4096 * i)});
  return files;
}

// The text a label had when it was last painted.
class PaintedText : public QObject {
 public:
  explicit PaintedText(QLabel *label) : label_(label) { label->installEventFilter(this); }
  QString last;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == label_ && event->type() == QEvent::Paint)
      last = label_->text();
    return false;
  }

 private:
  QLabel *label_;
};

// What the scanning page showed and what the results page lists.
struct Counted {
  int mostShown = -1;    // the largest "发现文件数量" shown while the scan ran
  int last = -1;         // the found count the scan ended with
  QString closing;       // the page's closing line
  QString lastPainted;   // the found label as the user last saw it
  QStringList missing;   // of the paths asked for, those the results page does not list
  qsizetype listed = -1; // the files the results page lists
  u64 found = 0;         // the scan's own count of its results
};

// Runs the wizard over the image in `mode` on its first partition row, from
// the mode page to the results page.
Counted scanThrough(const std::string &image, recovery_mode mode, const std::vector<std::string> &paths) {
  Counted counted;
  DriveMapScope map({image});
  VeskDataRecoveryWizardFace *previous = gDataWizard;
  auto wizard = std::make_unique<VeskDataRecoveryWizardFace>(nullptr);
  gDataWizard = wizard.get();
  (mode == recovery_mode::formatted_partition ? gRecoveryModePage->formattedButton
                                              : gRecoveryModePage->deletedButton)
      ->click();
  gRecoveryModePage->next();
  BoxAnswerer boxes;
  EXPECT_FALSE(gPartitionRows.isEmpty());
  if (!gPartitionRows.isEmpty()) {
    PaintedText painted(gScanningPage->foundLabel);
    gSelectPartitionPage->next();
    showAndWait(wizard.get());
    const QRegularExpression shown(QStringLiteral("^发现文件数量: (\\d+)$"));
    const bool ended = spinUntil(
        [&] {
          const QRegularExpressionMatch m = shown.match(gScanningPage->foundLabel->text());
          if (m.hasMatch())
            counted.mostShown = std::max(counted.mostShown, m.captured(1).toInt());
          return wizard->body() == gRecoveryPage && !gScanningPage->isScanning();
        },
        120000);
    EXPECT_TRUE(ended) << "the scan did not end";
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('\n')).toStdString();
    if (ended && gRecoveryPage->job != nullptr) {
      counted.last = gFoundCount.load();
      counted.closing = gScanningPage->foundLabel->text();
      counted.listed = gRecoveryPage->resultModel->fileCount();
      counted.found = gRecoveryPage->job->outcome.found;
      counted.lastPainted = painted.last;
      for (const std::string &path : paths)
        if (!gRecoveryPage->resultModel->fileIndex(QString::fromStdString(path)).isValid())
          counted.missing << QString::fromStdString(path);
    }
  }
  wizard->hide();
  wizard.reset();
  gDataWizardPages.clear();
  gRecoveryModePage = nullptr;
  gSelectPartitionPage = nullptr;
  gScanningPage = nullptr;
  gRecoveryPage = nullptr;
  gDataWizard = previous;
  gRecoveryMode = recovery_mode::deleted_files;
  gFoundCount = 0;
  return counted;
}

TEST(FoundCount, ScanningPageCountsWhatTheResultsPageLists) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mkntfs", "ntfscp"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make the test volumes";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fat16 = dir.file("fat16.img");
  const std::string fat32 = dir.file("fat32.img");
  const std::string fat16Formatted = dir.file("fat16f.img");
  const std::string fat32Formatted = dir.file("fat32f.img");
  const std::string exfat = dir.file("exfat.img");
  const std::string ntfs = dir.file("ntfs.img");
  const std::string ntfsFormatted = dir.file("ntfsf.img");
  ASSERT_TRUE(makeFat(dir, fat16, "-F 16", 16384));
  ASSERT_TRUE(makeFat(dir, fat32, "-F 32 -s 1", 40960));
  ASSERT_TRUE(makeFormattedFat(dir, fat16Formatted, "-F 16", 16384));
  ASSERT_TRUE(makeFormattedFat(dir, fat32Formatted, "-F 32 -s 1", 40960));
  ASSERT_TRUE(write_file(exfat, gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz")));
  ASSERT_TRUE(make_ntfs_volume(dir, ntfs, 16, ntfsFiles()));
  // A recycle bin emptied too: its index record is a deleted file that no
  // list shows, so it is not found either; the file it describes is listed
  // at its former place. The files named with "$I" are deleted as well.
  const std::string bin = "/$Recycle.Bin/S-1-5-21-1004336348-1177238915-682003330-1001";
  ASSERT_TRUE(ntfs_make_folders(ntfs, {"/$Recycle.Bin", bin, "/Docs", "/Backup$Images"}));
  const std::vector<u8> recycled = pattern_bytes(401, 3000);
  std::vector<volume_file> copies = {
      {bin + "/$IAB12CD.txt", recycle_index_record("C:\\Users\\me\\Desktop\\Old\\a.txt", recycled.size())},
      {bin + "/$RAB12CD.txt", recycled}};
  for (const volume_file &f : kDollarFiles)
    copies.push_back({"/" + f.path, f.data});
  std::vector<std::string> gone = {"/file1.bin", "/file4.bin", "/file5.bin", "/file8.bin"};
  for (const volume_file &f : copies) {
    const std::string local = dir.file("copy" + std::to_string(gone.size()));
    ASSERT_TRUE(write_file(local, f.data));
    ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(ntfs) + " " + shell_quote(local) + " " + shell_quote(f.path)));
    gone.push_back(f.path);
  }
  ASSERT_TRUE(ntfs_delete_paths(ntfs, gone));
  ASSERT_TRUE(make_ntfs_volume(dir, ntfsFormatted, 16, ntfsFiles()));
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(ntfsFormatted)));

  std::vector<std::string> dollarPaths;
  for (const volume_file &f : kDollarFiles)
    dollarPaths.push_back(f.path);
  std::vector<std::string> ntfsPaths = dollarPaths;
  ntfsPaths.push_back("Users/me/Desktop/Old/a.txt");
  const struct {
    const char *name;
    const std::string &image;
    recovery_mode mode;
    size_t listed;  // the files the list must hold; 0 for any number but none
    std::vector<std::string> paths;  // paths the list must hold among them
  } cases[] = {
      {"FAT16 deleted", fat16, recovery_mode::deleted_files, kFatDeleted, dollarPaths},
      {"FAT32 deleted", fat32, recovery_mode::deleted_files, kFatDeleted, dollarPaths},
      {"FAT16 formatted", fat16Formatted, recovery_mode::formatted_partition, 0, {}},
      {"FAT32 formatted", fat32Formatted, recovery_mode::formatted_partition, 0, {}},
      {"exFAT deleted", exfat, recovery_mode::deleted_files, 2, {}},
      {"NTFS deleted", ntfs, recovery_mode::deleted_files, 7, ntfsPaths},
      {"NTFS formatted", ntfsFormatted, recovery_mode::formatted_partition, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Counted counted = scanThrough(c.image, c.mode, c.paths);
    if (c.listed != 0)
      EXPECT_EQ(counted.listed, static_cast<qsizetype>(c.listed));
    else
      EXPECT_GT(counted.listed, 0);
    EXPECT_EQ(counted.found, static_cast<u64>(counted.listed));
    EXPECT_EQ(counted.last, counted.listed);
    EXPECT_LE(counted.mostShown, counted.listed);
    EXPECT_EQ(counted.closing, QString::fromUtf8("扫描完成，共找到%1个文件。").arg(counted.listed));
    // The page's last word before the results page is that closing line.
    EXPECT_EQ(counted.lastPainted, counted.closing);
    EXPECT_TRUE(counted.missing.isEmpty()) << counted.missing.join(QLatin1Char(' ')).toStdString();
  }
}

}  // namespace
