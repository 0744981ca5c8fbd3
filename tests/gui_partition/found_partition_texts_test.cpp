// What both wizards' partition lists say of the file systems they found,
// over one disk made by the real tools: FAT32, NTFS and exFAT whose first
// sector was wiped (found through their backups), ext4 with sparse
// superblocks, swap, FAT16 and NTFS as made, and an ext4 whose superblock
// was wiped. Every cell names the file system and how it was found in the
// interface's words, never in the engine's descriptions ("FAT32 found
// using backup sector!", "EXT4 Large file Sparse superblock", "SWAP2
// version 1"), and the boxes of the partition page mix no ASCII
// punctuation into their Chinese.
#include <memory>
#include <string>
#include <vector>

#include <QRegularExpression>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "engine/common/partition_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

QString zh(const char *text) { return QString::fromUtf8(text); }

// Words of the engine's descriptions that must not reach a cell.
bool hasEngineWords(const QString &text) {
  static const QRegularExpression words(
      QStringLiteral("found using|superblock|version|backup|sector!|large file|SWAP2"),
      QRegularExpression::CaseInsensitiveOption);
  return text.contains(words);
}

// An ASCII full stop or comma beside a Chinese character or punctuation.
bool mixesAsciiPunctuation(const QString &text) {
  static const QRegularExpression mixed(QStringLiteral("[\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}][.,]|"
                                                       "[.,][\\x{3000}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
  return text.contains(mixed);
}

struct Made {
  const char *name;
  u64 start, size;  // sectors
  const char *type;
  const char *cell;  // what the lists name it, null when the partition page lists none
  const char *searchCell;  // what the found list names it, when it differs
};

// Sectors, in the order of the table.
const Made kMade[] = {
    {"FAT32, first sector wiped", 2048, 81920, "c", "FAT32（通过备份引导扇区找到）", nullptr},
    {"NTFS, first sector wiped", 83968, 32768, "7", "NTFS（通过备份引导扇区找到）", nullptr},
    {"exFAT, first sector wiped", 116736, 32768, "7", "exFAT（通过备份引导扇区找到）", nullptr},
    {"ext4", 151552, 16384, "83", "ext4", nullptr},
    {"swap", 169984, 8192, "82", "Linux SWAP 2", nullptr},
    {"FAT16", 180224, 32768, "6", "FAT16", nullptr},
    {"NTFS", 215040, 24576, "7", "NTFS", nullptr},
    {"ext4, superblock wiped", 241664, 32768, "83", nullptr, "ext4（通过备份超级块找到）"},
};

bool makeDisk(const std::string &image) {
  std::string layout = "label: dos\n";
  for (int i = 0; i < 3; i++)
    layout += "start=" + std::to_string(kMade[i].start) + ", size=" + std::to_string(kMade[i].size) +
              ", type=" + kMade[i].type + "\n";
  layout += "start=149504, type=5\n";
  for (int i = 3; i < static_cast<int>(std::size(kMade)); i++)
    layout += "start=" + std::to_string(kMade[i].start) + ", size=" + std::to_string(kMade[i].size) +
              ", type=" + kMade[i].type + "\n";
  const auto part = [](int i) { return sfdisk_part{0, kMade[i].start, kMade[i].size, 0, false}; };
  const auto wipe = [&image](u64 sector, int count) {
    return run_quiet("dd if=/dev/zero of='" + image + "' bs=512 seek=" + std::to_string(sector) +
                     " count=" + std::to_string(count) + " conv=notrunc status=none");
  };
  return make_layout(image, 144ull << 20, layout) && format_fat(image, part(0), 32) &&
         format_ntfs(image, part(1)) && format_exfat(image, part(2)) && format_ext4(image, part(3)) &&
         format_apart(image, part(4), "mkswap") && format_fat(image, part(5), 16) &&
         format_ntfs(image, part(6)) && format_ext4(image, part(7)) &&
         // The first sectors of the FAT32, NTFS and exFAT volumes, and the
         // last ext4's superblock (1024 bytes in).
         wipe(kMade[0].start, 1) && wipe(kMade[1].start, 1) && wipe(kMade[2].start, 1) &&
         wipe(kMade[7].start + 2, 2);
}

class FoundPartitionTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "mkfs.exfat", "mke2fs", "mkswap"}, &missing))
      GTEST_SKIP() << "needs " << missing << " to make the test disk";
    ASSERT_TRUE(scratch_.ok());
    image_ = scratch_.file("found.img");
    ASSERT_TRUE(makeDisk(image_));
  }

  void TearDown() override {
    gRecoveryMode = recovery_mode::deleted_files;
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
  }

  ScratchDir scratch_;
  std::string image_;
};

// The data-recovery wizard's partition page: one row per partition the disk's
// table names whose file system was found, at its start or through its
// backup; choosing one the mode cannot read brings a box that names its
// file system.
TEST_F(FoundPartitionTexts, PartitionPageRowsAndBoxes) {
  drive_list drives(image_);
  gRecoveryMode = recovery_mode::deleted_files;
  BoxAnswerer answerer;
  VeskSelectPartitionPage page;
  auto *table = page.findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  int listed = 0;
  for (const Made &made : kMade)
    listed += made.cell != nullptr ? 1 : 0;
  ASSERT_EQ(table->rowCount(), listed);
  int r = 0;
  for (const Made &made : kMade) {
    if (made.cell == nullptr)
      continue;
    SCOPED_TRACE(made.name);
    ASSERT_EQ(gPartitionRows[r].part->part_offset, made.start * 512);
    EXPECT_EQ(table->item(r, 1)->text(), zh(made.cell));
    for (int c = 0; c < table->columnCount(); c++) {
      const QString cell = table->item(r, c) != nullptr ? table->item(r, c)->text() : QString();
      EXPECT_FALSE(hasEngineWords(cell)) << c << ": " << cell.toStdString();
    }
    r++;
  }

  // The rows the deleted-files mode cannot read: the box names the file
  // system alone, in sentences of Chinese punctuation.
  const struct {
    int row;
    const char *name;
  } unread[] = {{3, "ext4"}, {4, "Linux SWAP 2"}};
  for (const auto &u : unread) {
    SCOPED_TRACE(u.name);
    answerer.texts.clear();
    table->setCurrentCell(u.row, 1);
    spinEvents(20);
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_EQ(answerer.texts[0], zh("Vesk数据恢复的删除文件恢复暂时只支持FAT、FAT32、NTFS、exFAT分区。您所选择的分区为") +
                                     zh(u.name) + zh("，请使用深度扫描。"));
    EXPECT_FALSE(mixesAsciiPunctuation(answerer.texts[0])) << answerer.texts[0].toStdString();
    EXPECT_FALSE(hasEngineWords(answerer.texts[0])) << answerer.texts[0].toStdString();
  }
  // The formatted-partition mode reads no exFAT: its box names the volume
  // found through its backup by its file system alone.
  gRecoveryMode = recovery_mode::formatted_partition;
  answerer.texts.clear();
  table->setCurrentCell(2, 1);
  spinEvents(20);
  ASSERT_EQ(answerer.texts.size(), 1);
  EXPECT_EQ(answerer.texts[0], zh("Vesk数据恢复的格式化恢复暂时只支持FAT、FAT32、NTFS分区。您所选择的分区为exFAT，"
                                  "请使用深度扫描或删除文件恢复。"));
  EXPECT_FALSE(mixesAsciiPunctuation(answerer.texts[0])) << answerer.texts[0].toStdString();
}

// The partition wizard's list of what the search found over the same disk,
// its table wiped: every partition, the ext4 with the wiped superblock
// among them, named in the interface's words, and no cell of any row
// carrying the engine's descriptions.
TEST_F(FoundPartitionTexts, FoundListRows) {
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=512 count=1 conv=notrunc status=none"));
  drive_list drives(image_);
  BoxAnswerer answerer;
  auto wizard = std::make_unique<VeskPartRecoveryWizardFace>();
  gPartWizard = wizard.get();
  ASSERT_NE(gSelectedDisk, nullptr);
  part_list_free(gFoundPartitions);
  gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 1, 1);
  align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
  showPartitionWizardPage(gPartWizard, gPartListPage);
  QTableWidget *table = gPartListPage->table;
  ASSERT_EQ(table->rowCount(), static_cast<int>(gPartListPage->partitions.size()));
  for (int r = 0; r < table->rowCount(); r++) {
    for (int c = 0; c < table->columnCount(); c++) {
      const QString cell = table->item(r, c) != nullptr ? table->item(r, c)->text() : QString();
      EXPECT_FALSE(hasEngineWords(cell)) << r << "," << c << ": " << cell.toStdString();
    }
  }
  for (const Made &made : kMade) {
    SCOPED_TRACE(made.name);
    QStringList cells;
    for (int r = 0; r < table->rowCount(); r++)
      if (gPartListPage->partitions[r]->part_offset == made.start * 512)
        cells << table->item(r, 3)->text();
    EXPECT_EQ(cells, QStringList{zh(made.searchCell != nullptr ? made.searchCell : made.cell)});
  }
  gPartWizard = nullptr;
  wizard.reset();
  part_list_free(gFoundPartitions);
  gFoundPartitions = nullptr;
}

}  // namespace
