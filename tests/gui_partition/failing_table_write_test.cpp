// The partition wizard writing a table over a disk that fails as a failing
// drive's does, the whole sequence run on one disk handle as the user runs
// it: the disks listed, the search on its worker thread, the list page, the
// confirmation and the write. A sector that cannot be written leaves the
// disk as it was, and the page says so, also on a real block device that
// takes the write into its cache and refuses it only at the flush; a write
// that fails midway names what it wrote (a piece cut midway as written in
// part), and finishing never calls that disk unwritten; a sector that
// cannot be read but takes the write (a GPT header, the first sector of an
// MBR or GPT disk) is named before the write and replaced, and the
// unreadable count that follows is of what still cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <QLabel>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache_failing_device.h"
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

constexpr u64 kDiskBytes = 64ull << 20;
constexpr u64 kHeader = 512;  // LBA 1
constexpr u64 kEntries = 1024;
constexpr u64 kBackupEntries = kDiskBytes - 33 * 512;
constexpr u64 kNone = UINT64_MAX;

// The device's faults: reads and writes of the ranges fail; with
// gOnlyChanges a write fails only when it would change the image's bytes
// there (the check before the write passes, the write itself fails), after
// putting its first gCut bytes on the image (a request cut midway). A
// sector that takes a write reads again, as a drive replaces a bad sector
// when it is written.
fault_plan gPlan;
bool gOnlyChanges = false;
u32 gCut = 0;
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

// Puts the first bytes of a write that then fails on the image, as the
// device does before its failure; the failure tells nobody how many.
void putCut(uint64_t offset, uint32_t count, const void *bytes) {
  const uint32_t cut = gCut < count ? gCut : count;
  const int fd = open(gImage.c_str(), O_WRONLY);
  if (fd >= 0 && cut > 0 && pwrite(fd, bytes, cut, static_cast<off_t>(offset)) != static_cast<ssize_t>(cut))
    ADD_FAILURE() << "cannot put the cut write on the image";
  if (fd >= 0)
    close(fd);
}

bool writeFails(uint64_t offset, uint32_t count, const void *bytes) {
  const bool fails = fault_limit(gPlan.writes, offset, count) < 0 && (!gOnlyChanges || changes(offset, count, bytes));
  if (fails)
    putCut(offset, count, bytes);
  else
    healReads(offset, count);
  return fails;
}

// A GPT disk made by sgdisk, its first two partitions formatted (FAT16 and
// ext4) so that the search finds them; a third, never formatted, is not
// found, so that the entry array a write makes differs from the old one.
bool makeGptDisk(const std::string &image, std::string *missing) {
  if (!have_tools({"sgdisk", "mkfs.fat", "mke2fs"}, missing))
    return false;
  const sfdisk_part fat{1, 2048, 20480, 0, false};
  const sfdisk_part ext{2, 22528, 20480, 0, false};
  if (run_quiet("truncate -s 64M '" + image + "' && sgdisk -n 1:2048:+10M -t 1:0700 -c 1:Data -n 2:0:+10M -t 2:8300 " +
                "-c 2:Linux -n 3:0:+4M -t 3:8200 -c 3:Swap '" + image + "'") &&
      format_fat(image, fat, 16) && format_ext4(image, ext))
    return true;
  *missing = "a working sgdisk, mkfs.fat or mke2fs";
  return false;
}

enum class Disk {
  gpt,             // the GPT disk, its faults those of the device hooks
  mbr,             // the lost-partition MBR disk, the same way
  gptCacheFailing  // the GPT disk as a loop device that cannot store its backup copy
};
enum class DiskAfter { unchanged, partial, newTable };

struct WriteCase {
  const char *name;
  Disk disk;
  u64 readFailsAt;   // a sector that cannot be read, or kNone
  u64 writeFailsAt;  // a sector whose writes fail, or kNone
  bool onlyChanges;  // ... only those that change it
  u32 cut;           // the bytes such a write puts before it fails
  const char *unreadableLine;  // the confirmation's line on what cannot be read, or null
  const char *title;           // the box after the write
  const char *text;
  const char *finishQuestion;  // asked by 完成, or null for none
  DiskAfter after;
};

void PrintTo(const WriteCase &c, std::ostream *out) { *out << c.name; }

const char *const kNotWritten = "分区表还没有写入磁盘，找到的分区没有恢复。确定要结束分区恢复吗？";
const char *const kPartlyWritten = "分区表只写入了一部分，磁盘上的分区表可能不完整。确定要结束分区恢复吗？";
const char *const kHeaderUnreadable = "要改写的主GPT头无法读取，其中原来的内容已无法读出。";
const char *const kWritten = "写入分区表成功，完成分区恢复";

const WriteCase kCases[] = {
    {"HeaderUnusable", Disk::gpt, kHeader, kHeader, false, 0, kHeaderUnreadable, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。主GPT头无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"HeaderUnwritable", Disk::gpt, kNone, kHeader, false, 0, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。主GPT头无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"BackupEntriesUnwritable", Disk::gpt, kNone, kBackupEntries + 512, false, 0, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。备份GPT分区项无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    // The same sectors on a block device that takes the write into its
    // cache: the flush after the check meets the refusal.
    {"BackupUnstorableOnABlockDevice", Disk::gptCacheFailing, kNone, kNone, false, 0, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。备份GPT分区项无法写入，磁盘没有改动。", kNotWritten,
     DiskAfter::unchanged},
    {"HeaderChangeFails", Disk::gpt, kNone, kHeader, true, 0, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。分区表只写入了一部分：已写入主GPT分区项，写入主GPT头时出错，"
     "保护性MBR、备份GPT分区项、备份GPT头没有写入。",
     kPartlyWritten, DiskAfter::partial},
    // 4 KiB of the 16 KiB entry array reach the disk before the failure.
    {"EntriesCutMidway", Disk::gpt, kNone, kEntries + 8 * 512, true, 4096, nullptr, "警告",
     "写入分区表失败！读写磁盘时出错：磁盘读写错误。分区表只写入了一部分：写入主GPT分区项时出错，其中一部分已经写入，"
     "保护性MBR、主GPT头、备份GPT分区项、备份GPT头没有写入。",
     kPartlyWritten, DiskAfter::partial},
    {"HeaderUnreadable", Disk::gpt, kHeader, kNone, false, 0, kHeaderUnreadable, "温馨提示", kWritten, nullptr,
     DiskAfter::newTable},
    // A first sector that cannot be read: the list is offered all the same,
    // and the table written over it.
    {"ProtectiveMbrUnreadable", Disk::gpt, 0, kNone, false, 0, "要改写的保护性MBR无法读取，其中原来的内容已无法读出。",
     "温馨提示", kWritten, nullptr, DiskAfter::newTable},
    {"MbrUnreadable", Disk::mbr, 0, kNone, false, 0, "要改写的主引导记录（MBR）无法读取，其中原来的内容已无法读出。",
     "温馨提示", kWritten, nullptr, DiskAfter::newTable},
};

class FailingTableWrite : public ::testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    image_ = scratch_.file("disk.img");
    const WriteCase &c = GetParam();
    std::string missing;
    if (c.disk == Disk::mbr ? !makeLostPartitionDisk(image_, &missing) : !makeGptDisk(image_, &missing))
      GTEST_SKIP() << "needs " << missing << " to make the test disk";
    listed_ = image_;
    if (c.disk == Disk::gptCacheFailing) {
      const std::string lacking = CacheFailingDevice::missing();
      if (!lacking.empty())
        GTEST_SKIP() << lacking;
      device_ = std::make_unique<CacheFailingDevice>();
      // The pages of the backup array and header: the old backup copy is
      // gone, and the device cannot store a new one.
      if (!device_->make(image_, scratch_.file("ram"), {{kDiskBytes - 20480, 20480}}))
        GTEST_SKIP() << "cannot mount a RAM file system or attach a loop device";
      image_ = device_->copy();
      listed_ = device_->device();
    }
    gImage = image_;
    gOnlyChanges = c.onlyChanges;
    gCut = c.cut;
    if (c.readFailsAt != kNone)
      gPlan.fail_reads(c.readFailsAt, 512);
    if (c.writeFailsAt != kNone)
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
    gCut = 0;
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
    device_.reset();
  }

  ScratchDir scratch_;
  std::string image_;   // the bytes of the disk
  std::string listed_;  // what the wizard lists: the image, or the device over it
  std::unique_ptr<CacheFailingDevice> device_;
  std::unique_ptr<drive_list> drives_;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard_;
};

TEST_P(FailingTableWrite, SaysWhatItChanged) {
  const WriteCase &c = GetParam();
  const bool gpt = c.disk != Disk::mbr;
  const std::vector<u8> before = read_file(image_);
  ASSERT_EQ(before.size(), kDiskBytes);
  const std::string listing = std::string(gpt ? "sgdisk -p '" : "sfdisk -d '") + image_ + "' 2>&1";
  const std::string oldTable = pipe_output(listing);
  // What sgdisk reads of each partition the search will find.
  const auto info = [this](int number) {
    return pipe_output("sgdisk -i " + std::to_string(number) + " '" + image_ + "' 2>&1");
  };
  const std::string oldInfo[2] = {gpt ? info(1) : "", gpt ? info(2) : ""};

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(listed_, &drives_, &wizard_, &found)) << "the scan did not end";
  const std::vector<u64> expected = gpt ? std::vector<u64>{2048, 22528} : std::vector<u64>{2048, 22528, 45056};
  ASSERT_EQ(found, expected);
  // The sector that cannot be read was met while the disk was listed.
  const bool readFails = c.readFailsAt != kNone;
  EXPECT_EQ(gPartListPage->searchUnreadSectors, readFails ? 1u : 0u);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << gPartListPage->validityLabel->text().toStdString();

  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  if (c.unreadableLine)
    EXPECT_TRUE(boxes.texts[0].contains(zh(c.unreadableLine))) << boxes.texts[0].toStdString();
  else
    EXPECT_FALSE(boxes.texts[0].contains(zh("无法读取"))) << boxes.texts[0].toStdString();
  EXPECT_TRUE(boxes.texts[0].endsWith(zh("恢复以前的分区，可能导致当前分区表丢失，你确定要恢复分区吗?")));
  EXPECT_EQ(boxes.titles[1], zh(c.title));
  EXPECT_EQ(boxes.texts[1], zh(c.text));

  // What still cannot be read after the write, and could hide a partition:
  // a sector replaced by the write no longer counts.
  const u64 left = readFails && c.after != DiskAfter::newTable ? 1 : 0;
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
  switch (c.after) {
    case DiskAfter::unchanged:
      EXPECT_TRUE(after == before);
      EXPECT_EQ(pipe_output(listing), oldTable);
      break;
    case DiskAfter::partial: {
      // The primary array is new (in its first bytes only, when the write
      // was cut); the header, the backup copies and the MBR are the old ones.
      const u64 changed = c.cut != 0 ? c.cut : 16384;
      EXPECT_FALSE(same(kEntries, changed));
      EXPECT_TRUE(same(kEntries + changed, 16384 - changed));
      EXPECT_TRUE(same(0, kEntries));
      EXPECT_TRUE(same(kBackupEntries, 33 * 512));
      EXPECT_TRUE(same(34 * 512, kBackupEntries - 34 * 512));
      break;
    }
    case DiskAfter::newTable:
      if (gpt) {
        const std::string verify = pipe_output("sgdisk -v '" + image_ + "' 2>&1");
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
        // The partitions found where the old entries had them keep their
        // entries (type, unique GUID, attributes, name); the one not found
        // is gone.
        EXPECT_EQ(info(1), oldInfo[0]);
        EXPECT_EQ(info(2), oldInfo[1]);
        EXPECT_NE(oldInfo[1].find("Partition name: 'Linux'"), std::string::npos) << oldInfo[1];
        EXPECT_EQ(pipe_output(listing).find("Swap"), std::string::npos);
        EXPECT_TRUE(same(34 * 512, kBackupEntries - 34 * 512));
      } else {
        int status = -1;
        const std::string verify = pipe_output("sfdisk -V '" + image_ + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << verify;
        std::vector<u64> starts;
        for (const sfdisk_part &p : sfdisk_partitions(image_))
          if (p.type != 0x05 && p.type != 0x0F)
            starts.push_back(p.start);
        EXPECT_EQ(starts, found);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, FailingTableWrite, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriteCase> &info) { return info.param.name; });

}  // namespace
