// A disk whose own table is whole and holds what the search finds: the
// rows show the table's statuses (logical partitions logical, the boot flag
// as the disk has it, nothing lost), writing them changes no byte of the
// disk and says that the table already holds them, and finishing asks
// nothing, since nothing found is missing from it.
// A GPT disk whose primary header is gone is no valid table on the disk,
// although its backup still lists the partitions.
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "engine/common/partition_list.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

const char *const kNotWritten = "分区表还没有写入磁盘，找到的分区没有恢复。确定要结束分区恢复吗？";

// A FAT16 primary, then an extended partition holding an NTFS and a FAT32
// logical partition, as sfdisk lays them out.
const sfdisk_part kFat16{1, 2048, 20480, 6, false};
const sfdisk_part kNtfs{5, 24576, 20480, 7, false};
const sfdisk_part kFat32{6, 47104, 69632, 0x0c, false};

std::string layout(bool bootFlag) {
  return std::string("label: dos\n") + "start=2048, size=20480, type=6" + (bootFlag ? ", bootable" : "") + "\n" +
         "start=22528, size=94208, type=5\n"
         "start=24576, size=20480, type=7\n"
         "start=47104, size=69632, type=c\n";
}

class HealthyTable : public LostPartitionDiskTest {
 protected:
  QString cell(int row, int column) { return gPartListPage->table->item(row, column)->text(); }
  QString status(int row) {
    return qobject_cast<QComboBox *>(gPartListPage->table->cellWidget(row, 4))->currentText();
  }
};

struct HealthyCase {
  const char *name;
  bool bootFlag;
  const char *firstStatus;  // the FAT16 row's status
};

void PrintTo(const HealthyCase &c, std::ostream *out) { *out << c.name; }

class HealthyMbr : public HealthyTable, public ::testing::WithParamInterface<HealthyCase> {};

TEST_P(HealthyMbr, RowsFollowTheTableAndWritingChangesNothing) {
  const HealthyCase &c = GetParam();
  std::string missing;
  if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs"}, &missing))
    GTEST_SKIP() << "needs " << missing;
  const std::string image = scratch_.file("disk.img");
  ASSERT_TRUE(make_layout(image, 128ull << 20, layout(c.bootFlag)));
  ASSERT_TRUE(format_fat(image, kFat16, 16));
  ASSERT_TRUE(format_ntfs(image, kNtfs));
  ASSERT_TRUE(format_fat(image, kFat32, 32));
  const std::vector<u8> before = read_file(image);
  const std::string table = pipe_output("sfdisk -d '" + image + "' 2>&1");

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, (std::vector<u64>{kFat16.start, kNtfs.start, kFat32.start}));
  ASSERT_EQ(gPartListPage->table->rowCount(), 3);
  const char *const statuses[] = {c.firstStatus, "逻辑分区", "逻辑分区"};
  for (int row = 0; row < 3; row++) {
    EXPECT_EQ(status(row), zh(statuses[row])) << row;
    EXPECT_EQ(cell(row, 5), zh("否")) << row;
  }
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));

  // Nothing found is missing from the disk: finishing asks nothing.
  BoxAnswerer boxes(false);
  gPartListPage->finish();
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();

  boxes.answer(true);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled());
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  // Nothing was written: the message does not say that a table was.
  EXPECT_EQ(boxes.texts[1], zh("磁盘上的分区表已经包含找到的分区，分区表没有改动，完成分区恢复"));
  EXPECT_TRUE(read_file(image) == before) << pipe_output("sfdisk -d '" + image + "' 2>&1");
  EXPECT_EQ(pipe_output("sfdisk -d '" + image + "' 2>&1"), table);
  EXPECT_TRUE(run_quiet("sfdisk -V '" + image + "'"));
  for (int row = 0; row < gPartListPage->table->rowCount(); row++)
    EXPECT_EQ(cell(row, 5), zh("否")) << row;

  boxes.answer(false);
  gPartListPage->finish();
  EXPECT_EQ(boxes.texts.size(), 2) << boxes.texts.join('\n').toStdString();
}

const HealthyCase kHealthyCases[] = {
    {"NoBootFlag", false, "主分区"},
    {"BootFlag", true, "启动分区"},
};

INSTANTIATE_TEST_SUITE_P(Disks, HealthyMbr, ::testing::ValuesIn(kHealthyCases),
                         [](const ::testing::TestParamInfo<HealthyCase> &info) { return info.param.name; });

// The primary header zeroed: the backup header and array still list the
// partitions, but the disk's table is damaged, and the page does not call it
// valid; the list is offered for writing. A table written back keeps the
// disk's GUID, as the backup header holds it.
TEST_F(HealthyTable, GptWithoutPrimaryHeaderIsNoValidTable) {
  std::string missing;
  if (!have_tools({"sgdisk", "mkfs.fat", "mke2fs"}, &missing))
    GTEST_SKIP() << "needs " << missing;
  const std::string image = scratch_.file("disk.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M '" + image + "' && sgdisk -U 0FC63DAF-8483-4772-8E79-3D69D8477DE4 " +
                        "-n 1:2048:+10M -t 1:0700 -n 2:0:+10M -t 2:8300 '" + image + "'"));
  ASSERT_TRUE(format_fat(image, {1, 2048, 20480, 0, false}, 16));
  ASSERT_TRUE(format_ext4(image, {2, 22528, 20480, 0, false}));
  const std::string guid = "Disk identifier (GUID): 0FC63DAF-8483-4772-8E79-3D69D8477DE4";
  ASSERT_NE(pipe_output("sgdisk -p '" + image + "' 2>&1").find(guid), std::string::npos);
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=512 seek=1 count=1 conv=notrunc status=none"));

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, (std::vector<u64>{2048, 22528}));
  EXPECT_NE(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled());

  BoxAnswerer boxes(false);
  gPartListPage->finish();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(boxes.texts[0], zh(kNotWritten));

  boxes.answer(true);
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 3);
  EXPECT_EQ(boxes.texts[2], zh("写入分区表成功，完成分区恢复"));
  const std::string verify = pipe_output("sgdisk -v '" + image + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  const std::string listed = pipe_output("sgdisk -p '" + image + "' 2>&1");
  EXPECT_NE(listed.find(guid), std::string::npos) << listed;
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效"));
}

// The title bar's close button asks what 完成 asks while the partitions
// found were not written, and a cancel keeps the wizard open.
TEST_F(HealthyTable, CloseButtonAsksLikeFinish) {
  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_FALSE(found.empty());
  wizard_->show();
  ASSERT_TRUE(wizard_->isVisible());
  BoxAnswerer boxes(false);
  wizard_->titleBarWidget()->exitButton->click();
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_EQ(boxes.texts[0], zh(kNotWritten));
  EXPECT_TRUE(wizard_->isVisible());
  EXPECT_EQ(wizard_->result(), 0);

  boxes.answer(true);
  wizard_->titleBarWidget()->exitButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh(kNotWritten));
  EXPECT_FALSE(wizard_->isVisible());
}

}  // namespace
