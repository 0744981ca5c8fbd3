// The partition wizard writing a GPT over a disk whose header sector fails
// as a failing drive's does, the whole sequence run on one disk handle as
// the user runs it: the disks listed, the search on its worker thread, the
// list page, the confirmation and the write. A sector that cannot be
// written leaves the disk as it was, and the page says so; a write that
// fails midway names what it wrote, and finishing never calls that disk
// unwritten; a header that cannot be read but takes the write is replaced,
// and the unreadable count that follows is of what still cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <QLabel>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"
#include "platform/device_faults.h"

using namespace disk_images;

namespace {

QString zh(const char *text) {
  return QString::fromUtf8(text);
}

constexpr u64 kDiskBytes = 64ull << 20;
constexpr u64 kHeader = 512;  // LBA 1
constexpr u64 kBackupEntries = kDiskBytes - 33 * 512;

// The device's faults: reads and writes of the ranges fail; with
// gOnlyChanges a write fails only when it would change the image's bytes
// there (the check before the write passes, the write itself fails). A
// sector that takes a write reads again, as a drive replaces a bad sector
// when it is written.
fault_plan gPlan;
bool gOnlyChanges = false;
std::string gImage;

bool readFails(uint64_t offset, uint32_t count) {
  return fault_limit(gPlan.reads, offset, count) < 0;
}

// Forgets the read faults that a write of [offset, offset + count) covers.
void healReads(uint64_t offset, uint32_t count) {
  std::erase_if(gPlan.reads, [&](const fault_range &r) {
    return r.start >= offset && r.start - offset <= count && r.length <= count - (r.start - offset);
  });
}

// Whether a write would change the image's bytes.
bool changes(uint64_t offset, uint32_t count, const void *bytes) {
  std::vector<u8> old(count);
  const int fd = open(gImage.c_str(), O_RDONLY);
  const bool read = fd >= 0 && pread(fd, old.data(), count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
  if (fd >= 0)
    close(fd);
  return !read || memcmp(old.data(), bytes, count) != 0;
}

bool writeFails(uint64_t offset, uint32_t count, const void *bytes) {
  const bool fails = fault_limit(gPlan.writes, offset, count) < 0 && (!gOnlyChanges || changes(offset, count, bytes));
  if (!fails)
    healReads(offset, count);
  return fails;
}

// A GPT disk made by sgdisk, its two partitions formatted (FAT16 and ext4)
// so that the search finds them; the entries have names that a write from
// the found list does not keep.
bool makeGptDisk(const std::string &image, std::string *missing) {
  if (!have_tools({"sgdisk", "mkfs.fat", "mke2fs"}, missing))
    return false;
  const sfdisk_part fat{1, 2048, 20480, 0, false};
  const sfdisk_part ext{2, 22528, 20480, 0, false};
  if (run_quiet("truncate -s 64M '" + image + "' && sgdisk -n 1:2048:+10M -t 1:0700 -c 1:Data -n 2:0:+10M -t 2:8300 " +
                "-c 2:Linux '" + image + "'") &&
      format_fat(image, fat, 16) && format_ext4(image, ext))
    return true;
  *missing = "a working sgdisk, mkfs.fat or mke2fs";
  return false;
}

enum class DiskAfter { unchanged, partial, newTable };

struct WriteCase {
  const char *name;
  bool readFails;     // the header cannot be read
  u64 writeFailsAt;   // a sector whose writes fail (UINT64_MAX: none)
  bool onlyChanges;   // ... only those that change it
  const char *unreadableLine;  // the confirmation's line on what cannot be read, or null
  const char *title;           // the box after the write
  const char *text;
  const char *finishQuestion;  // asked by 完成, or null for none
  DiskAfter disk;
};

const char *const kNotWritten = "分区表还没有写入磁盘，找到的分区没有恢复。确定要结束分区恢复吗？";
const char *const kHeaderUnreadable = "要改写的主GPT头无法读取，其中原来的内容已无法读出。";

const WriteCase kCases[] = {
    {"HeaderUnusable", true, kHeader, false, kHeaderUnreadable, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。主GPT头无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"HeaderUnwritable", false, kHeader, false, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。主GPT头无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"BackupEntriesUnwritable", false, kBackupEntries + 512, false, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。备份GPT分区项无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"HeaderChangeFails", false, kHeader, true, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。分区表只写入了一部分：已写入主GPT分区项，写入主GPT头时出错，"
     "保护性MBR、备份GPT分区项、备份GPT头没有写入。",
     "分区表只写入了一部分，磁盘上的分区表可能不完整。确定要结束分区恢复吗？", DiskAfter::partial},
    {"HeaderUnreadable", true, UINT64_MAX, false, kHeaderUnreadable, "温馨提示", "写入分区表成功，完成分区恢复",
     nullptr, DiskAfter::newTable},
};

class FailingGptWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    image_ = scratch_.file("gpt.img");
    std::string missing;
    if (!makeGptDisk(image_, &missing))
      GTEST_SKIP() << "needs " << missing << " to make the test disk";
    const WriteCase &c = GetParam();
    gImage = image_;
    gOnlyChanges = c.onlyChanges;
    if (c.readFails)
      gPlan.fail_reads(kHeader, 512);
    if (c.writeFailsAt != UINT64_MAX)
      gPlan.fail_writes(c.writeFailsAt, 512);
    win_device_set_test_read_fault(readFails);
    win_device_set_test_write_fault(writeFails);
  }

  void TearDown() override {
    gPartWizard = nullptr;
    wizard_.reset();
    drives_.reset();
    win_device_set_test_read_fault(nullptr);
    win_device_set_test_write_fault(nullptr);
    gPlan.clear();
    gOnlyChanges = false;
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
  }

  ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<drive_list> drives_;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard_;
};

TEST_P(FailingGptWrite, SaysWhatItChanged) {
  const WriteCase &c = GetParam();
  const std::vector<u8> before = read_file(image_);
  ASSERT_EQ(before.size(), kDiskBytes);
  const std::string oldTable = pipe_output("sgdisk -p '" + image_ + "' 2>&1");

  drives_ = std::make_unique<drive_list>(image_);
  wizard_ = std::make_unique<VeskPartRecoveryWizardFace>();
  gPartWizard = wizard_.get();
  wizard_->resize(800, 600);
  gDiskSelectPage->next();
  ASSERT_TRUE(spinUntil([this] { return wizard_->body() == gPartListPage; }, 300000)) << "the scan did not end";
  std::vector<u64> found;
  for (const partition_rec *p : gPartListPage->partitions)
    found.push_back(p->part_offset / 512);
  ASSERT_EQ(found, (std::vector<u64>{2048, 22528}));
  // The header that cannot be read was met while the disk was listed.
  EXPECT_EQ(gPartListPage->searchUnreadSectors, c.readFails ? 1u : 0u);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << gPartListPage->validityLabel->text().toStdString();

  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[0].contains(zh(kHeaderUnreadable)), c.unreadableLine != nullptr) << boxes.texts[0].toStdString();
  EXPECT_TRUE(boxes.texts[0].endsWith(zh("恢复以前的分区，可能导致当前分区表丢失，你确定要恢复分区吗?")));
  EXPECT_EQ(boxes.titles[1], zh(c.title));
  EXPECT_EQ(boxes.texts[1], zh(c.text));

  // What still cannot be read after the write, and could hide a partition:
  // a header replaced by the write no longer counts.
  const u64 left = c.readFails && c.disk != DiskAfter::newTable ? 1 : 0;
  EXPECT_EQ(gPartListPage->searchUnreadSectors, left);
  EXPECT_EQ(search_unread_sectors(gSelectedDisk), left);
  EXPECT_EQ(gPartListPage->unreadLabel->isHidden(), left == 0);

  boxes.answer(false);
  gPartListPage->finish();
  if (c.finishQuestion) {
    ASSERT_EQ(boxes.texts.size(), 3);
    EXPECT_EQ(boxes.texts[2], zh(c.finishQuestion));
  } else {
    EXPECT_EQ(boxes.texts.size(), 2);
  }

  win_device_set_test_read_fault(nullptr);
  win_device_set_test_write_fault(nullptr);
  const std::vector<u8> after = read_file(image_);
  ASSERT_EQ(after.size(), kDiskBytes);
  const auto same = [&](u64 offset, u64 length) {
    return memcmp(before.data() + offset, after.data() + offset, length) == 0;
  };
  switch (c.disk) {
    case DiskAfter::unchanged:
      EXPECT_TRUE(after == before);
      EXPECT_EQ(pipe_output("sgdisk -p '" + image_ + "' 2>&1"), oldTable);
      break;
    case DiskAfter::partial:
      // The primary array is new (its names are gone); the header, the
      // backup copies and the MBR are the old ones.
      EXPECT_FALSE(same(1024, 16384));
      EXPECT_TRUE(same(0, 1024));
      EXPECT_TRUE(same(kBackupEntries, 33 * 512));
      EXPECT_TRUE(same(34 * 512, kBackupEntries - 34 * 512));
      break;
    case DiskAfter::newTable: {
      const std::string verify = pipe_output("sgdisk -v '" + image_ + "' 2>&1");
      EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
      const std::string table = pipe_output("sgdisk -p '" + image_ + "' 2>&1");
      EXPECT_NE(table.find("2048"), std::string::npos) << table;
      EXPECT_NE(table.find("22528"), std::string::npos) << table;
      EXPECT_EQ(table.find("Data"), std::string::npos) << table;
      EXPECT_TRUE(same(34 * 512, kBackupEntries - 34 * 512));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, FailingGptWrite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

}  // namespace
