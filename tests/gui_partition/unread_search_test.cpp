// The partition wizard over an image whose reads fail as a failing drive's
// do, the search run on its worker thread as the user runs it: a partition lost
// only because its boot sectors could not be read, or a disk that cannot be
// read at all, is never met with a list page that says nothing was found, or
// a write that says the recovery is complete, without the count of the
// sectors that failed, counted as what it is: of the sectors read. A readable disk gets no such note. The table written
// is the same either way.
#include <QLabel>
#include <QTableWidget>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"
#include "platform/device_faults.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

fault_plan gPlan;

bool deviceFails(uint64_t offset, uint32_t count) {
  return fault_limit(gPlan.reads, offset, count) < 0;
}

struct BadRange {
  u64 sector;
  u64 count;
};

struct UnreadCase {
  const char *name;
  std::vector<BadRange> bad;
  std::vector<u64> found;  // starts of the partitions found, in sectors
};

void PrintTo(const UnreadCase &c, std::ostream *out) { *out << c.name; }

// The NTFS volume of the lost-partition disk keeps its backup boot sector
// in the partition's last sector.
const u64 kNtfsLast = kLostPartitions[1].start + kLostPartitions[1].size - 1;

const UnreadCase kCases[] = {
    {"Readable", {}, {kLostPartitions[0].start, kLostPartitions[1].start, kLostPartitions[2].start}},
    {"NtfsBootSectorsUnreadable",
     {{kLostPartitions[1].start, 1}, {kNtfsLast, 1}},
     {kLostPartitions[0].start, kLostPartitions[2].start}},
    {"NothingReadable", {{0, 1ull << 40}}, {}},
};

class UnreadSearchWizard : public LostPartitionDiskTest, public ::testing::WithParamInterface<UnreadCase> {
 protected:
  void SetUp() override {
    LostPartitionDiskTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    for (const BadRange &range : GetParam().bad)
      gPlan.fail_reads(range.sector * 512, range.count * 512);
    win_device_set_test_read_fault(deviceFails);
  }

  void TearDown() override {
    LostPartitionDiskTest::TearDown();
    win_device_set_test_read_fault(nullptr);
    gPlan.clear();
  }
};

TEST_P(UnreadSearchWizard, ListAndWriteSayWhatCouldNotBeRead) {
  const UnreadCase &c = GetParam();
  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &found)) << "the scan did not end";
  EXPECT_EQ(found, c.found);
  const u64 unread = search_unread_sectors(gSelectedDisk);
  EXPECT_EQ(gPartListPage->searchUnreadSectors, unread);
  EXPECT_EQ(unread > 0, !c.bad.empty()) << unread;
  const QString count = QString::number(unread);
  QLabel *line = gPartListPage->validityLabel;
  QLabel *note = gPartListPage->unreadLabel;

  if (c.found.empty()) {
    EXPECT_EQ(line->text(), zh("没有找到任何分区：已读取的扇区中有") + count + zh("个无法读取，可能有分区因此没有找到。"));
    EXPECT_TRUE(note->isHidden());
    EXPECT_FALSE(gPartListPage->rebuildButton->isEnabled());
    return;
  }
  EXPECT_EQ(note->isHidden(), unread == 0);
  if (unread > 0) {
    EXPECT_EQ(note->text(), zh("已读取的扇区中有") + count + zh("个无法读取，可能有分区因此没有找到。"));
  }
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << line->text().toStdString();

  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  if (unread == 0) {
    EXPECT_EQ(boxes.titles[1], zh("温馨提示"));
    EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
  } else {
    EXPECT_EQ(boxes.titles[1], zh("警告"));
    EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，但已读取的扇区中有") + count +
                                  zh("个无法读取，可能有分区因此没有找到，新分区表中没有它们。"));
  }
  // The table holds what was found, no more.
  std::vector<u64> written;
  for (const sfdisk_part &p : sfdisk_partitions(image_))
    if (p.type != 0x05 && p.type != 0x0F && p.type != 0x85)
      written.push_back(p.start);
  EXPECT_EQ(written, c.found);
  EXPECT_EQ(note->isHidden(), unread == 0);
}

INSTANTIATE_TEST_SUITE_P(Disks, UnreadSearchWizard, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnreadCase> &info) { return info.param.name; });

}  // namespace
