// The scanning page's found count against the results page: on FAT16,
// FAT32, exFAT and NTFS volumes made by the real tools, with files deleted
// (an emptied recycle bin's among them) or the volume formatted over, the count the page shows while the scan
// runs never passes the number of files the results page then lists, and
// the count it ends with, as the number and in the closing line, is that
// number.
#include <unistd.h>

#include <algorithm>
#include <memory>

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

// A tree of live and deleted files: the sample tree, a folder of 30 files
// of which 12 are deleted one by one, and ten live files in the root.
std::vector<volume_file> manyFiles() {
  std::vector<volume_file> files = fat_sample_files();
  for (int i = 0; i < 30; i++)
    files.push_back({"Many/File" + std::to_string(i) + ".bin", pattern_bytes(100 + i, 700 + 300 * i)});
  for (int i = 0; i < 10; i++)
    files.push_back({"Live" + std::to_string(i) + ".txt", pattern_bytes(200 + i, 40 + i)});
  return files;
}
constexpr int kManyDeleted = 12;
constexpr size_t kFatDeleted = 4 + kManyDeleted;

bool makeFat(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib) {
  std::vector<std::string> folders = kFatSampleFolders;
  folders.push_back("Many");
  if (!make_fat_volume(dir, image, options, kib, folders, manyFiles()) || !delete_fat_sample_files(image))
    return false;
  std::string gone;
  for (int i = 0; i < kManyDeleted; i++)
    gone += " ::/Many/File" + std::to_string(i * 2) + ".bin";
  return run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) + gone);
}

// The same tree on a volume formatted over with the same options.
bool makeFormattedFat(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib) {
  std::vector<std::string> folders = kFatSampleFolders;
  folders.push_back("Many");
  return make_fat_volume(dir, image, options, kib, folders, manyFiles()) &&
         run_quiet("mkfs.fat " + options + " " + shell_quote(image));
}

std::vector<volume_file> ntfsFiles() {
  std::vector<volume_file> files;
  for (int i = 0; i < 10; i++)
    files.push_back({"file" + std::to_string(i) + ".bin", pattern_bytes(300 + i, 2000 + 4096 * i)});
  return files;
}

// What the scanning page showed and what the results page lists.
struct Counted {
  int mostShown = -1;    // the largest "发现文件数量" shown while the scan ran
  int last = -1;         // the found count the scan ended with
  QString closing;       // the page's closing line
  qsizetype listed = -1; // the files the results page lists
  u64 found = 0;         // the scan's own count of its results
};

// Runs the wizard over the image in `mode` on its first partition row, from
// the mode page to the results page.
Counted scanThrough(const std::string &image, recovery_mode mode) {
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
  // A recycle bin emptied too: its records are deleted files that no list
  // shows, so they are not found either.
  const std::string bin = "/$RECYCLE.BIN/S-1-5-21-1000";
  ASSERT_TRUE(ntfs_make_folders(ntfs, {"/$RECYCLE.BIN", bin}));
  ASSERT_TRUE(write_file(dir.file("record"), pattern_bytes(400, 544)));
  ASSERT_TRUE(write_file(dir.file("recycled"), pattern_bytes(401, 3000)));
  ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(ntfs) + " " + shell_quote(dir.file("record")) + " " +
                        shell_quote(bin + "/$IAB12CD.txt") + " && ntfscp " + shell_quote(ntfs) + " " +
                        shell_quote(dir.file("recycled")) + " " + shell_quote(bin + "/$RAB12CD.txt")));
  ASSERT_TRUE(ntfs_delete_paths(ntfs, {"/file1.bin", "/file4.bin", "/file5.bin", "/file8.bin", bin + "/$IAB12CD.txt",
                                       bin + "/$RAB12CD.txt"}));
  ASSERT_TRUE(make_ntfs_volume(dir, ntfsFormatted, 16, ntfsFiles()));
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(ntfsFormatted)));

  const struct {
    const char *name;
    const std::string &image;
    recovery_mode mode;
    size_t listed;  // the files the list must hold; 0 for any number but none
  } cases[] = {
      {"FAT16 deleted", fat16, recovery_mode::deleted_files, kFatDeleted},
      {"FAT32 deleted", fat32, recovery_mode::deleted_files, kFatDeleted},
      {"FAT16 formatted", fat16Formatted, recovery_mode::formatted_partition, 0},
      {"FAT32 formatted", fat32Formatted, recovery_mode::formatted_partition, 0},
      {"exFAT deleted", exfat, recovery_mode::deleted_files, 2},
      {"NTFS deleted", ntfs, recovery_mode::deleted_files, 4},
      {"NTFS formatted", ntfsFormatted, recovery_mode::formatted_partition, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Counted counted = scanThrough(c.image, c.mode);
    if (c.listed != 0)
      EXPECT_EQ(counted.listed, static_cast<qsizetype>(c.listed));
    else
      EXPECT_GT(counted.listed, 0);
    EXPECT_EQ(counted.found, static_cast<u64>(counted.listed));
    EXPECT_EQ(counted.last, counted.listed);
    EXPECT_LE(counted.mostShown, counted.listed);
    EXPECT_EQ(counted.closing, QString::fromUtf8("扫描完成，共找到%1个文件。").arg(counted.listed));
  }
}

}  // namespace
