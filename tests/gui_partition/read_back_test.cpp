// The partition wizard's write over sectors that could not be read when the
// disk was listed, the whole sequence run on one disk handle: what the page
// says the write changed comes from what the disk holds after it, whatever
// the reads before the write found.
//
// - A GPT disk whose first 4 KiB cannot be read: the one write of those
//   sectors is cut after the protective MBR and the header. Those sectors
//   now read again and hold new bytes: the page names them as written in
//   part, and 完成 warns of a partial table.
// - An MBR disk whose first sector cannot be read, before the write or
//   after it: the whole table is written and flushed, but cannot be read
//   back. The page says just that, not that the table read back differs
//   or was written in part, and the first sector is asked of the disk at
//   most three times while the table is written.
// - Readable disks, an MBR whose table was wiped and a GPT whose primary
//   header was: the write and its read-back ask the disk for the first
//   sector at most three times, and the read-back asks the disk itself for
//   the sector that starts the table (the MBR, the GPT header).
#include <fcntl.h>
#include <unistd.h>

#include <QLabel>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The device: reads touching a sector of gBadSectors fail; a write over
// [gCutAt, gCutAt + 4096) puts its first gCut bytes on the image and fails,
// the sectors it put reading again (a drive replaces a bad sector it
// writes); with gHeals false, written sectors stay unreadable. Every read
// touching the first sector is counted, and those touching gReadBackSector
// since the last write to it.
std::set<u64> gBadSectors;
bool gHeals = true;
u64 gCutAt = UINT64_MAX;
u32 gCut = 0;
std::string gImage;
int gFirstSectorReads = 0;
u64 gReadBackSector = 0;
int gReadBacks = 0;

bool touches(u64 sector, uint64_t offset, uint32_t count) {
  return sector * 512 < offset + count && offset < sector * 512 + 512;
}

bool readFails(uint64_t offset, uint32_t count) {
  if (offset < 512 && count > 0)
    gFirstSectorReads++;
  if (touches(gReadBackSector, offset, count))
    gReadBacks++;
  for (u64 sector : gBadSectors)
    if (sector * 512 < offset + count && offset < sector * 512 + 512)
      return true;
  return false;
}

void heal(uint64_t offset, uint32_t count) {
  if (!gHeals)
    return;
  for (u64 sector = offset / 512; sector * 512 + 512 <= offset + count; sector++)
    gBadSectors.erase(sector);
}

bool writeFails(uint64_t offset, uint32_t count, const void *bytes) {
  if (touches(gReadBackSector, offset, count))
    gReadBacks = 0;
  if (offset != gCutAt) {
    heal(offset, count);
    return false;
  }
  const u32 cut = gCut < count ? gCut : count;
  const int fd = open(gImage.c_str(), O_WRONLY);
  if (fd < 0 || pwrite(fd, bytes, cut, static_cast<off_t>(offset)) != static_cast<ssize_t>(cut))
    ADD_FAILURE() << "cannot put the cut write on the image";
  if (fd >= 0)
    close(fd);
  heal(offset, cut);
  return true;
}

bool makeGptDisk(const std::string &image, std::string *missing) {
  if (!have_tools({"sgdisk", "mkfs.fat", "mke2fs"}, missing))
    return false;
  if (run_quiet("truncate -s 64M '" + image + "' && sgdisk -n 1:2048:+10M -t 1:0700 -n 2:0:+10M -t 2:8300 '" +
                image + "'") &&
      format_fat(image, {1, 2048, 20480, 0, false}, 16) && format_ext4(image, {2, 22528, 20480, 0, false}))
    return true;
  *missing = "a working sgdisk, mkfs.fat or mke2fs";
  return false;
}

const char *const kPartlyWritten = "分区表只写入了一部分，磁盘上的分区表可能不完整。确定要结束分区恢复吗？";

class ReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    image_ = scratch_.file("disk.img");
    gImage = image_;
    win_device_set_test_read_fault(readFails);
    win_device_set_test_write_fault(writeFails);
  }
  void TearDown() override {
    gPartWizard = nullptr;
    wizard_.reset();
    drives_.reset();
    win_device_set_test_read_fault(nullptr);
    win_device_set_test_write_fault(nullptr);
    gBadSectors.clear();
    gHeals = true;
    gCutAt = UINT64_MAX;
    gCut = 0;
    gReadBackSector = 0;
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
  }

  ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<drive_list> drives_;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard_;
};

TEST_F(ReadBack, CutWriteOfUnreadableSectorsIsNamed) {
  std::string missing;
  if (!makeGptDisk(image_, &missing))
    GTEST_SKIP() << "needs " << missing;
  const std::vector<u8> before = read_file(image_);
  for (u64 sector = 0; sector < 8; sector++)
    gBadSectors.insert(sector);
  gCutAt = 0;
  gCut = 1024;

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, (std::vector<u64>{2048, 22528}));
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << gPartListPage->validityLabel->text().toStdString();
  BoxAnswerer boxes;
  gFirstSectorReads = 0;
  gPartListPage->rebuildButton->click();
  EXPECT_LE(gFirstSectorReads, 3);
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh("写入分区表失败！读写磁盘时出错：磁盘读写错误。分区表只写入了一部分：写入保护性MBR、主GPT头、"
                               "主GPT分区项时出错，其中一部分已经写入，备份GPT分区项、备份GPT头没有写入。"));
  boxes.answer(false);
  gPartListPage->finish();
  ASSERT_EQ(boxes.texts.size(), 3);
  EXPECT_EQ(boxes.texts[2], zh(kPartlyWritten));

  // The protective MBR and header are new; the rest of the disk is as it was.
  const std::vector<u8> after = read_file(image_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(memcmp(after.data(), before.data(), 1024), 0);
  EXPECT_EQ(memcmp(after.data() + 1024, before.data() + 1024, after.size() - 1024), 0);
}

struct FirstSectorCase {
  const char *name;
  bool heals;  // whether the first sector reads again once written
};

void PrintTo(const FirstSectorCase &c, std::ostream *out) { *out << c.name; }

class FirstSectorUnreadable : public ReadBack, public ::testing::WithParamInterface<FirstSectorCase> {};

TEST_P(FirstSectorUnreadable, WrittenWholeAndAskedAtMostThreeTimes) {
  std::string missing;
  if (!makeLostPartitionDisk(image_, &missing))
    GTEST_SKIP() << "needs " << missing;
  gBadSectors.insert(0);
  gHeals = GetParam().heals;

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, (std::vector<u64>{2048, 22528, 45056}));
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << gPartListPage->validityLabel->text().toStdString();
  BoxAnswerer boxes;
  gFirstSectorReads = 0;
  gPartListPage->rebuildButton->click();
  EXPECT_LE(gFirstSectorReads, 3);
  ASSERT_EQ(boxes.texts.size(), 2);
  boxes.answer(false);
  gPartListPage->finish();
  if (GetParam().heals) {
    EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
    EXPECT_EQ(boxes.texts.size(), 2);
  } else {
    EXPECT_EQ(boxes.titles[1], zh("警告"));
    EXPECT_EQ(boxes.texts[1], zh("分区表已写入磁盘，但从磁盘读不回，无法确认磁盘上的分区表。"));
    EXPECT_EQ(gPartListPage->validityLabel->text(), boxes.texts[1]);
    ASSERT_EQ(boxes.texts.size(), 3);
    EXPECT_EQ(boxes.texts[2], zh("分区表已写入磁盘，但从磁盘读不回，无法确认磁盘上的分区表。确定要结束分区恢复吗？"));
  }
  for (const QString &text : boxes.texts) {
    EXPECT_FALSE(text.contains(zh("不一致"))) << text.toStdString();
    EXPECT_FALSE(text.contains(zh("只写入了一部分"))) << text.toStdString();
  }

  // The image holds the whole new table.
  win_device_set_test_read_fault(nullptr);
  int status = -1;
  const std::string verify = pipe_output("sfdisk -V '" + image_ + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << verify;
  std::vector<u64> starts;
  for (const sfdisk_part &p : sfdisk_partitions(image_))
    if (p.type != 0x05 && p.type != 0x0F)
      starts.push_back(p.start);
  EXPECT_EQ(starts, found);
}

const FirstSectorCase kFirstSectorCases[] = {{"ReadsOnceWritten", true}, {"StaysUnreadable", false}};

INSTANTIATE_TEST_SUITE_P(Disks, FirstSectorUnreadable, ::testing::ValuesIn(kFirstSectorCases),
                         [](const ::testing::TestParamInfo<FirstSectorCase> &info) { return info.param.name; });

struct ReadableDiskCase {
  const char *name;
  bool gpt;  // a GPT whose primary header is zero, else an MBR disk whose table is
  std::vector<u64> found;
};

void PrintTo(const ReadableDiskCase &c, std::ostream *out) { *out << c.name; }

class ReadableDisk : public ReadBack, public ::testing::WithParamInterface<ReadableDiskCase> {};

TEST_P(ReadableDisk, FirstSectorAskedAtMostThreeTimes) {
  const ReadableDiskCase &c = GetParam();
  std::string missing;
  if (c.gpt ? !makeGptDisk(image_, &missing) : !makeLostPartitionDisk(image_, &missing))
    GTEST_SKIP() << "needs " << missing;
  if (c.gpt) {
    ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=512 seek=1 count=1 conv=notrunc status=none"));
  }

  std::vector<u64> found;
  ASSERT_TRUE(searchThroughWizard(image_, &drives_, &wizard_, &found)) << "the search did not end";
  ASSERT_EQ(found, c.found);
  ASSERT_TRUE(gPartListPage->rebuildButton->isEnabled()) << gPartListPage->validityLabel->text().toStdString();
  BoxAnswerer boxes;
  gFirstSectorReads = 0;
  gReadBackSector = c.gpt ? 1 : 0;
  gReadBacks = -1000;  // until the sector is written
  gPartListPage->rebuildButton->click();
  EXPECT_LE(gFirstSectorReads, 3);
  EXPECT_GE(gReadBacks, 1) << "the table's first sector was not written, or not read back from the disk";
  ASSERT_EQ(boxes.texts.size(), 2);
  EXPECT_EQ(boxes.texts[1], zh("写入分区表成功，完成分区恢复"));
  RecordProperty("first_sector_reads", gFirstSectorReads);
  RecordProperty("read_backs", gReadBacks);

  win_device_set_test_read_fault(nullptr);
  int status = -1;
  const std::string verify =
      pipe_output(std::string(c.gpt ? "sgdisk -v '" : "sfdisk -V '") + image_ + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << verify;
}

const ReadableDiskCase kReadableDiskCases[] = {{"MbrTableWiped", false, {2048, 22528, 45056}},
                                               {"GptPrimaryHeaderWiped", true, {2048, 22528}}};

INSTANTIATE_TEST_SUITE_P(Disks, ReadableDisk, ::testing::ValuesIn(kReadableDiskCases),
                         [](const ::testing::TestParamInfo<ReadableDiskCase> &info) { return info.param.name; });

}  // namespace
