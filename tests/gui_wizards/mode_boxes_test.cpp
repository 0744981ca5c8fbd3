// The partition page's notices against the chosen mode: a partition the
// mode cannot read gets a box, naming the file systems the mode reads and
// the modes that read the partition, when its row is chosen and again on
// Next, which then stays on the page; the deep scan reads every partition
// and shows no such box, but refuses to start looking for no kind at all.
#include <algorithm>
#include <cstring>
#include <memory>

#include <QRegularExpression>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "carver/carver.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_widget.h"
#include "gui/wizards/vesk_model_button.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "gzip_file.h"
#include "wizard_test_support.h"

namespace {

// The shared disk (FAT32, ext4, NTFS), an exFAT volume written whole to an
// image, the same with its boot sector wiped (found through its backup),
// and an XBox disk whose first partition holds a FATX superblock.
struct ModeDisks {
  bool ok = false;
  std::string exfat;
  std::string exfatBackup;
  std::string xbox;
};

const ModeDisks &modeDisks() {
  static ScratchDir folder;
  static ModeDisks disks;
  static const bool made = [] {
    if (!folder.ok() || !testDisks().ok)
      return false;
    const std::vector<u8> exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
    std::vector<u8> wiped = exfat;
    if (wiped.size() >= 512)
      std::fill(wiped.begin(), wiped.begin() + 512, 0);
    std::vector<u8> xbox(2 << 20, 0);
    memcpy(xbox.data() + 1536, "BRFR", 4);
    memcpy(xbox.data() + 0x80000, "FATX", 4);
    disks.exfat = folder.file("exfat.img");
    disks.exfatBackup = folder.file("exfat-backup.img");
    disks.xbox = folder.file("xbox.img");
    return disks.ok = !exfat.empty() && write_file(disks.exfat, exfat) && write_file(disks.exfatBackup, wiped) &&
                      write_file(disks.xbox, xbox);
  }();
  (void)made;
  return disks;
}

#define REQUIRE_MODE_DISKS() \
  if (!modeDisks().ok)       \
  GTEST_SKIP() << "needs sfdisk, mkfs.fat, mke2fs and mkntfs to make test disks"

// The box of each mode that cannot read a file system: the file systems
// the mode reads, and the modes that read the partition instead.
const char kDeletedOnlySome[] =
    "Vesk数据恢复的删除文件恢复暂时只支持FAT、FAT32、NTFS、exFAT分区。您所选择的分区为%1，请使用深度扫描。";
const char kFormattedOnlySome[] =
    "Vesk数据恢复的格式化恢复暂时只支持FAT、FAT32、NTFS分区。您所选择的分区为%1，请使用深度扫描。";
const char kFormattedExfat[] =
    "Vesk数据恢复的格式化恢复暂时只支持FAT、FAT32、NTFS分区。您所选择的分区为%1，请使用深度扫描或删除文件恢复。";

// A wizard over the test disks in `mode`, on its partition page.
class ModeWizard {
 public:
  ModeWizard(recovery_mode mode, const std::vector<std::string> &disks) : map_(disks) {
    previous_ = gDataWizard;
    wizard_ = std::make_unique<VeskDataRecoveryWizardFace>(nullptr);
    gDataWizard = wizard_.get();
    VeskModelButton *tile = mode == recovery_mode::deep_scan             ? gRecoveryModePage->deepButton
                            : mode == recovery_mode::formatted_partition ? gRecoveryModePage->formattedButton
                                                                         : gRecoveryModePage->deletedButton;
    tile->click();
    gRecoveryModePage->next();
  }
  ~ModeWizard() {
    wizard_.reset();
    // The pages went with the wizard: no later test may reach them.
    gDataWizardPages.clear();
    gRecoveryModePage = nullptr;
    gSelectPartitionPage = nullptr;
    gScanningPage = nullptr;
    gRecoveryPage = nullptr;
    gDataWizard = previous_;
    gRecoveryMode = recovery_mode::deleted_files;
  }

  QTableWidget *table() const { return gSelectPartitionPage->findChild<QTableWidget *>(); }
  // The row whose description is `info`, else the first that starts with it.
  int rowOf(const char *info) const {
    const QString text = QString::fromUtf8(info);
    for (int r = 0; r < gPartitionRows.size(); r++)
      if (gPartitionRows[r].infoText == text)
        return r;
    for (int r = 0; r < gPartitionRows.size(); r++)
      if (gPartitionRows[r].infoText.startsWith(text))
        return r;
    return -1;
  }
  // Presses Next on the partition page: whether the scanning page came;
  // the wizard is brought back to the partition page then.
  bool next() {
    gSelectPartitionPage->next();
    spinEvents(20);
    const bool went = wizard_->body() == gScanningPage;
    if (went)
      showWizardPage(wizard_.get(), gSelectPartitionPage);
    return went;
  }

 private:
  DriveMapScope map_;
  std::unique_ptr<VeskDataRecoveryWizardFace> wizard_;
  VeskDataRecoveryWizardFace *previous_ = nullptr;
};

// Each mode over each file system: the box a chosen row gets (none, or the
// mode's own list and where to go instead), shown again on Next, which then
// stays; without a box Next goes on to the scan. The row names the
// partition's file system and how it was found, the box its file system.
// The boxes' Chinese carries no ASCII punctuation.
TEST(ModeBoxes, EachModeNamesWhatItReadsAndWhatReadsThePartition) {
  REQUIRE_MODE_DISKS();
  const struct {
    const char *info;
    const char *cell;  // in the row
    const char *name;  // in the box
    const char *deleted, *formatted;  // the box's text, or none
  } rows[] = {{"FAT32", "FAT32", "FAT32", nullptr, nullptr},
              {"EXT4", "ext4", "ext4", kDeletedOnlySome, kFormattedOnlySome},
              {"NTFS", "NTFS", "NTFS", nullptr, nullptr},
              {"exFAT", "exFAT", "exFAT", nullptr, kFormattedExfat},
              {"exFAT found using backup sector!", "exFAT（通过备份引导扇区找到）", "exFAT", nullptr, kFormattedExfat},
              {"FATX", "FATX", "FATX", kDeletedOnlySome, kFormattedOnlySome}};
  for (recovery_mode mode :
       {recovery_mode::deleted_files, recovery_mode::formatted_partition, recovery_mode::deep_scan}) {
    SCOPED_TRACE(static_cast<int>(mode));
    BoxAnswerer answerer;
    ModeWizard wizard(mode, {testDisks().disk, modeDisks().exfat, modeDisks().exfatBackup, modeDisks().xbox});
    ASSERT_EQ(gSelectedPartition.part, gPartitionRows[0].part);
    for (const auto &row : rows) {
      SCOPED_TRACE(row.info);
      const int r = wizard.rowOf(row.info);
      ASSERT_GE(r, 0);
      EXPECT_EQ(wizard.table()->item(r, 1)->text(), QString::fromUtf8(row.cell));
      const char *box = mode == recovery_mode::deep_scan             ? nullptr
                        : mode == recovery_mode::formatted_partition ? row.formatted
                                                                     : row.deleted;
      const QStringList texts =
          box == nullptr ? QStringList() : QStringList({QString::fromUtf8(box).arg(QString::fromUtf8(row.name))});
      answerer.titles.clear();
      answerer.texts.clear();
      wizard.table()->setCurrentCell(r, 2);
      spinEvents(20);
      EXPECT_EQ(gSelectedPartition.part, gPartitionRows[r].part);
      EXPECT_EQ(answerer.texts, texts);
      answerer.texts.clear();
      EXPECT_EQ(wizard.next(), box == nullptr);
      EXPECT_EQ(answerer.texts, texts);
      for (const QString &text : answerer.texts) {
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[.,]")))) << text.toStdString();
      }
      for (const QString &title : answerer.titles)
        EXPECT_EQ(title, QString::fromUtf8("温馨提示"));
    }
  }
}

// The row chosen from the start is judged on Next too.
TEST(ModeBoxes, FirstRowIsJudgedOnNext) {
  REQUIRE_MODE_DISKS();
  BoxAnswerer answerer;
  ModeWizard wizard(recovery_mode::deleted_files, {modeDisks().xbox, testDisks().disk});
  ASSERT_EQ(gPartitionRows[0].infoText, QStringLiteral("FATX"));
  EXPECT_TRUE(answerer.texts.isEmpty());
  EXPECT_FALSE(wizard.next());
  EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8(kDeletedOnlySome).arg(QStringLiteral("FATX"))}));
}

// A deep scan with every kind unticked does not start; one kind is enough.
TEST(ModeBoxes, DeepScanNeedsAKind) {
  REQUIRE_MODE_DISKS();
  BoxAnswerer answerer;
  ModeWizard wizard(recovery_mode::deep_scan, {testDisks().disk});
  kind_set &kinds = gSelectPartitionPage->fileTypeStrip->kinds;
  kinds = kind_set_make(false);
  EXPECT_FALSE(wizard.next());
  EXPECT_EQ(answerer.texts, QStringList({QString::fromUtf8("请至少选择一种文件类型")}));
  EXPECT_EQ(answerer.titles, QStringList({QString::fromUtf8("警告")}));
  answerer.texts.clear();
  kinds = kind_set_make(false);
  kinds[0].enable = 1;
  EXPECT_TRUE(wizard.next());
  EXPECT_TRUE(answerer.texts.isEmpty()) << answerer.texts.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
