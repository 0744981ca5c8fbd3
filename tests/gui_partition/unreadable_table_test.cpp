// The partition wizard over a healthy MBR disk (sfdisk: a FAT16 primary, an
// extended partition holding two FAT16 logical partitions, formatted by
// mkfs.fat) one sector of whose table cannot be read, the whole sequence on
// one disk handle:
//
// - the first sector: the rows show the primary and the two logical
//   partitions, the line says the disk holds no readable table, and the
//   table written keeps the extended partition and its logical partitions
//   with no boot flag; the disk is asked for that sector at most three
//   times from the listing to the end of the write;
// - the second EBR: the line says the table is damaged (not valid) beside
//   the row the table no longer holds, and the table written again holds
//   the extended partition and both logical partitions, no boot flag.
//
// Every message and the line are checked against what sfdisk, parted and
// mmls read from the disk after the write.
#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "healing_sectors.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

const char *const kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=6\n"
    "start=22528, size=100000, type=5\n"
    "start=24576, size=20480, type=6\n"
    "start=47104, size=20480, type=6\n";
const std::vector<u64> kStarts = {2048, 24576, 47104};

struct UnreadableCase {
  const char *name;
  u64 sector;           // the unreadable one
  const char *line;     // under the table before the write
  const char *lost[3];  // the rows' "是否丢失" cells before the write
  const char *written;  // the message after the write
};

void PrintTo(const UnreadableCase &c, std::ostream *out) { *out << c.name; }

const UnreadableCase kCases[] = {
    {"FirstSector",
     0,
     "磁盘上读不到分区表，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复",
     {"是", "是", "是"},
     "写入分区表成功，完成分区恢复"},
    // The new chain has its second EBR elsewhere: the old one's sector is
    // not written and still cannot be read.
    {"SecondEbr",
     45056,
     "磁盘上的分区表已损坏，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复",
     {"否", "否", "是"},
     "写入分区表成功，但已读取的扇区中有1个无法读取，可能有分区因此没有找到，新分区表中没有它们。"},
};

class UnreadableTable : public PartitionWizardTest, public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  QString cell(int row, int column) { return gPartListPage->table->item(row, column)->text(); }
  QString status(int row) {
    return qobject_cast<QComboBox *>(gPartListPage->table->cellWidget(row, 4))->currentText();
  }
};

TEST_P(UnreadableTable, LogicalPartitionsStayLogicalWithNoNewBootFlag) {
  const UnreadableCase &c = GetParam();
  std::string missing;
  if (!have_tools({"sfdisk", "mkfs.fat", "parted", "mmls"}, &missing))
    GTEST_SKIP() << "needs " << missing;
  const std::string image = scratch_.file("disk.img");
  ASSERT_TRUE(make_layout(image, 64ull << 20, kLayout));
  for (const sfdisk_part &p : sfdisk_partitions(image)) {
    if (p.type != 0x05) {
      ASSERT_TRUE(format_fat(image, p, 16));
    }
  }
  healing_sectors bad({c.sector});

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, kStarts);
  const char *const statuses[] = {"主分区", "逻辑分区", "逻辑分区"};
  for (int row = 0; row < 3; row++) {
    EXPECT_EQ(status(row), zh(statuses[row])) << row;
    EXPECT_EQ(cell(row, 5), zh(c.lost[row])) << row;
  }
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh(c.line));

  BoxAnswerer boxes(false);
  gPartListPage->finish();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(boxes.texts[0], zh("分区表还没有写入磁盘，找到的分区没有恢复。确定要结束分区恢复吗？"));

  boxes.answer(true);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled());
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 3);
  EXPECT_EQ(boxes.texts[2], zh(c.written));
  // Listing, search and write: each met the unreadable first sector once.
  if (c.sector == 0) {
    EXPECT_LE(bad.first_sector_asks(), 3);
  }
  RecordProperty("first_sector_asks", bad.first_sector_asks());

  // What the disk holds now: the primary, the extended partition and its
  // two logical partitions, none bootable.
  int checked = -1;
  const std::string verify = pipe_output("sfdisk -V '" + image + "' 2>&1", &checked);
  EXPECT_EQ(checked, 0) << verify;
  EXPECT_TRUE(run_quiet("parted -s '" + image + "' unit s print"));
  int extended = 0;
  std::vector<u64> starts;
  const std::string dump = pipe_output("sfdisk -d '" + image + "' 2>&1");
  for (const sfdisk_part &p : sfdisk_partitions(image)) {
    if (p.type == 0x05 || p.type == 0x0F) {
      extended++;
      continue;
    }
    starts.push_back(p.start);
    EXPECT_EQ(p.number >= 5, p.start != kStarts[0]) << dump;
    EXPECT_FALSE(p.bootable) << dump;
  }
  EXPECT_EQ(extended, 1) << dump;
  EXPECT_EQ(starts, kStarts) << dump;
  const std::string mmls = pipe_output("mmls '" + image + "' 2>&1");
  EXPECT_NE(mmls.find("Extended Table (#2)"), std::string::npos) << mmls;

  // The page says the same: a valid table, every row on the disk, nothing
  // to ask at the end.
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
  for (int row = 0; row < gPartListPage->table->rowCount(); row++)
    EXPECT_EQ(cell(row, 5), zh("否")) << row;
  boxes.answer(false);
  gPartListPage->finish();
  EXPECT_EQ(boxes.texts.size(), 3) << boxes.texts.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Disks, UnreadableTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnreadableCase> &info) { return info.param.name; });

}  // namespace
