// The extended partition a write made is a row of the list page after the
// write, and its drop-down offers every status. Marked primary, it would
// keep its extended type: beside the extended partition the next write
// builds around other logical partitions the MBR would hold two extended
// entries, and the EBR chain still standing in the first one would bring
// back a logical partition the user deleted. The list page calls such a
// list invalid and writes nothing; the disk keeps the table written first.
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
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

// A primary FAT16 and two logical FAT16 in an extended partition, the
// partitions 1 MiB aligned with 1 MiB between them; then the MBR is wiped.
const sfdisk_part kVolumes[] = {{1, 2048, 20480, 6, false}, {5, 24576, 20480, 6, false}, {6, 47104, 20480, 6, false}};
const char *const kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=6\n"
    "start=22528, size=108544, type=5\n"
    "start=24576, size=20480, type=6\n"
    "start=47104, size=20480, type=6\n";

// Drop-down indexes of the list page.
enum { kBootable = 0, kPrimary = 1, kExtended = 2, kLogical = 3, kDeleted = 4 };

// The fixture's wizard and disk list, over a disk of this test's own.
class ExtendedRow : public LostPartitionDiskTest {
 protected:
  QComboBox *box(int row) { return qobject_cast<QComboBox *>(gPartListPage->table->cellWidget(row, 4)); }
};

TEST_F(ExtendedRow, MarkedPrimaryIsAnInvalidTable) {
  const std::string image = scratch_.file("disk.img");
  ASSERT_TRUE(make_layout(image, 64ull << 20, kLayout));
  for (const sfdisk_part &volume : kVolumes)
    ASSERT_TRUE(format_fat(image, volume, 16));
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc status=none"));

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, (std::vector<u64>{2048, 24576, 47104}));

  // The first write: the second volume logical, the third primary, so the
  // extended partition made around the logical one ends before the third.
  BoxAnswerer boxes;
  box(0)->setCurrentIndex(kBootable);
  box(1)->setCurrentIndex(kLogical);
  box(2)->setCurrentIndex(kPrimary);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled());
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
  const std::string written = pipe_output("sfdisk -d '" + image + "' 2>&1");
  EXPECT_TRUE(run_quiet("sfdisk -V '" + image + "'")) << written;
  std::vector<sfdisk_part> table = sfdisk_partitions(image);
  ASSERT_EQ(table.size(), 4u) << written;
  EXPECT_EQ(table[1].type, 0x05u) << written;
  EXPECT_EQ(table[3].number, 5u) << written;
  EXPECT_EQ(table[3].start, kVolumes[1].start) << written;
  EXPECT_LT(table[1].start + table[1].size, kVolumes[2].start) << written;

  // The rows now follow the written list, the extended partition among them.
  ASSERT_EQ(gPartListPage->table->rowCount(), 4);
  EXPECT_EQ(gPartListPage->partitions[1]->status, static_cast<u32>(STATUS_EXT));
  box(1)->setCurrentIndex(kPrimary);
  box(2)->setCurrentIndex(kDeleted);
  box(3)->setCurrentIndex(kLogical);
  EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表无效，请调整分区"));
  EXPECT_FALSE(gPartListPage->rebuildButton->isEnabled());

  // Left as the extended partition, or deleted, the row goes with the write
  // and the extended partition is made anew around the logical one.
  for (const int index : {kExtended, kDeleted}) {
    box(1)->setCurrentIndex(index);
    EXPECT_EQ(gPartListPage->validityLabel->text(), zh("当前分区表有效，点击恢复按钮完成恢复")) << index;
    EXPECT_TRUE(gPartListPage->rebuildButton->isEnabled()) << index;
  }
  EXPECT_EQ(pipe_output("sfdisk -d '" + image + "' 2>&1"), written);
}

}  // namespace
