// A volume found by the partition search near the end of a disk whose size
// is no whole number of cylinders: the end of the partition written is
// rounded to a cylinder only where that cylinder lies on the disk, so the
// table written through the wizard passes sfdisk's check, holds the whole
// volume, and the volume stays readable by fsck and The Sleuth Kit.
//
// A card formatted by mformat (a FAT12 whose FAT is far longer than its
// clusters need) is found by the search, bare or in a partition whose table
// was wiped, and the table written for it holds it whole.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/partition_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "partition_test_support.h"

using namespace disk_images;

namespace {

constexpr u64 START = 2048;  // sectors

struct EndCase {
  const char *name;
  const char *kind;      // "fat" or "ntfs"
  const char *mkfs;      // the options of mkfs.fat, or none for NTFS
  u64 volumeBytes;       // the file the volume is made in
  u64 tableSectors;      // the size of the partition sfdisk first wrote
  u64 diskBytes;
  bool bootSectorGone;   // found through the volume's backup boot sector
  // The Sleuth Kit reads no FAT32 of fewer than 65,525 clusters.
  bool flsReads = true;
};

void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

// 512 MiB of FAT32 is 1,048,572 sectors in a partition of 1,048,576 on a
// disk of 1,052,672: the cylinder that holds the volume's end ends at
// sector 1,060,289, past the disk.
const EndCase kEndCases[] = {
    {"fat32_8_sector_clusters", "fat", "-F 32 -s 8", 512ULL << 20, 1048576, 514ULL << 20, false},
    {"fat32_64_sector_clusters", "fat", "-F 32 -s 64", 512ULL << 20, 1048576, 514ULL << 20, false, false},
    {"fat32_through_its_backup", "fat", "-F 32 -s 8", 512ULL << 20, 1048576, 514ULL << 20, true},
    // NTFS keeps the partition's every sector: one of 1,048,000 sectors
    // ends inside the disk's last, partial cylinder.
    {"ntfs_in_the_last_cylinder", "ntfs", nullptr, 1048000ULL * 512, 1048000, 514ULL << 20, false},
};

// The one disk of the wizard, the images in a scratch folder.
class DiskWizard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "fsck.fat", "fls"}, &missing))
      GTEST_SKIP() << missing << " missing";
    image_ = scratch_.file("disk.img");
  }

  void TearDown() override {
    gPartWizard = nullptr;
    wizard_.reset();
    drives_.reset();
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
  }

  ScratchDir scratch_;
  std::string image_;
  std::unique_ptr<drive_list> drives_;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard_;
};

class DiskEndWrite : public DiskWizard, public ::testing::WithParamInterface<EndCase> {
 protected:
  // The volume made in a file of its own and copied in at 1 MiB; then the
  // table (and, for the case, the volume's boot sector) wiped.
  bool makeDisk(const EndCase &c) {
    const std::string volume = scratch_.file("volume.img");
    const std::string v = shell_quote(volume), d = shell_quote(image_);
    const std::string mkfs = std::string(c.kind) == "fat"
                                 ? "mkfs.fat " + std::string(c.mkfs) + " " + v
                                 : "mkntfs -q -F -Q -H 255 -S 63 -p " + std::to_string(START) + " " + v;
    return run_quiet("truncate -s " + std::to_string(c.volumeBytes) + " " + v) && run_quiet(mkfs) &&
           run_quiet("truncate -s " + std::to_string(c.diskBytes) + " " + d) &&
           run_quiet("{ echo 'start=" + std::to_string(START) + ", size=" + std::to_string(c.tableSectors) +
                     ", type=" + (std::string(c.kind) == "fat" ? "c" : "7") + "' | sfdisk -q " + d + "; }") &&
           run_quiet("dd if=" + v + " of=" + d + " bs=1M seek=1 conv=notrunc,sparse status=none") &&
           run_quiet("rm -f " + v) &&
           run_quiet("dd if=/dev/zero of=" + d + " bs=512 count=1 conv=notrunc status=none") &&
           (!c.bootSectorGone || run_quiet("dd if=/dev/zero of=" + d + " bs=512 count=1 seek=" +
                                           std::to_string(START) + " conv=notrunc status=none"));
  }
};

TEST_P(DiskEndWrite, TheWrittenPartitionEndsOnTheDisk) {
  const EndCase &c = GetParam();
  ASSERT_TRUE(makeDisk(c)) << "mkfs, sfdisk or dd failed";
  const u64 diskSectors = c.diskBytes / 512;

  // The wizard over the one disk: the search as its thread runs it, the
  // list page, the write confirmed.
  drives_ = std::make_unique<drive_list>(image_);
  wizard_ = std::make_unique<VeskPartRecoveryWizardFace>();
  gPartWizard = wizard_.get();
  ASSERT_NE(gSelectedDisk, nullptr);
  part_list_free(gFoundPartitions);
  gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 1, 1);
  align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
  showPartitionWizardPage(gPartWizard, gPartListPage);
  ASSERT_NE(gFoundPartitions, nullptr) << "nothing found";
  ASSERT_EQ(gFoundPartitions->next, nullptr) << "more than the volume found";
  const partition_rec *found = gFoundPartitions->part;
  EXPECT_EQ(found->part_offset, START * 512);
  EXPECT_LE(found->part_offset + found->part_size, c.diskBytes) << "the found partition runs past the disk";
  if (c.bootSectorGone) {
    EXPECT_NE(found->boot_offset, 0u) << "not found through the backup";
  }

  BoxAnswerer boxes;
  gPartListPage->rebuildButton->click();
  ASSERT_EQ(boxes.texts.size(), 2);
  // Through a backup, the box goes on to say the boot sector was restored.
  EXPECT_TRUE(boxes.texts[1].startsWith(QString::fromUtf8("写入分区表成功，完成分区恢复"))) << boxes.texts[1].toStdString();

  // sfdisk's check of the table, and the one partition it lists: on the
  // disk, holding the whole volume.
  const std::string verify = pipe_output("sfdisk -V " + shell_quote(image_) + " 2>&1");
  EXPECT_EQ(verify.find("greater than the maximum"), std::string::npos) << verify;
  EXPECT_EQ(pipe_output("sfdisk -V " + shell_quote(image_) + " >/dev/null 2>&1; echo $?"), "0\n") << verify;
  const std::vector<sfdisk_part> parts = sfdisk_partitions(image_);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, START);
  EXPECT_GE(parts[0].size, c.tableSectors - (std::string(c.kind) == "fat" ? 4 : 0));
  EXPECT_LE(parts[0].start + parts[0].size, diskSectors);

  // The volume reads as it did, its boot sector back from its copy.
  const std::string piece = scratch_.file("piece.img");
  ASSERT_TRUE(run_quiet("dd if=" + shell_quote(image_) + " of=" + shell_quote(piece) + " bs=512 skip=" +
                        std::to_string(parts[0].start) + " count=" + std::to_string(parts[0].size) + " status=none"));
  if (std::string(c.kind) == "fat") {
    const std::string checked = pipe_output("fsck.fat -n " + shell_quote(piece) + " 2>&1; echo rc=$?");
    EXPECT_NE(checked.find("rc=0"), std::string::npos) << checked;
  }
  if (c.flsReads) {
    const std::string listed = pipe_output("fls " + shell_quote(piece) + " >/dev/null 2>&1; echo $?");
    EXPECT_EQ(listed, "0\n") << "fls cannot read the volume";
  }
}

struct CardCase {
  const char *name;
  bool inPartition;  // in an MBR partition at 1 MiB, the table wiped; else the bare card
};

class MformatCardSearch : public DiskWizard {};

TEST_F(MformatCardSearch, FoundBareAndInAWipedPartition) {
  if (!have_tool("mformat") || !have_tool("mcopy"))
    GTEST_SKIP() << "mtools missing";
  const std::string card = scratch_.file("card.img");
  const std::string c = shell_quote(card);
  const std::string hello = scratch_.file("hello.txt");
  ASSERT_TRUE(write_file(hello, std::vector<u8>{'c', 'a', 'r', 'd', '\n'}));
  ASSERT_TRUE(run_quiet("(export MTOOLS_SKIP_CHECK=1; truncate -s 256M " + c +
                        " && mformat -i " + c + " -T 524288 -h 255 -s 63 -c 128 :: && mcopy -i " + c + " " +
                        shell_quote(hello) + " ::/hello.txt)"));
  const std::string checked = pipe_output("fsck.fat -n -v " + c + " 2>&1");
  ASSERT_NE(checked.find("4084 data clusters"), std::string::npos) << checked;
  ASSERT_NE(checked.find("(= 688 sectors)"), std::string::npos) << checked;
  const std::string d = shell_quote(image_);
  ASSERT_TRUE(run_quiet("truncate -s 258M " + d + " && { echo 'start=2048, size=524288, type=1' | sfdisk -q " + d +
                        "; } && dd if=" + c + " of=" + d + " bs=1M seek=1 conv=notrunc,sparse status=none" +
                        " && dd if=/dev/zero of=" + d + " bs=512 count=1 conv=notrunc status=none"));

  for (const CardCase &cc : {CardCase{"bare", false}, CardCase{"in_a_wiped_partition", true}}) {
    SCOPED_TRACE(cc.name);
    const std::string path = cc.inPartition ? image_ : card;
    drives_ = std::make_unique<drive_list>(path);
    wizard_ = std::make_unique<VeskPartRecoveryWizardFace>();
    gPartWizard = wizard_.get();
    ASSERT_NE(gSelectedDisk, nullptr);
    part_list_free(gFoundPartitions);
    gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 1, 1);
    align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
    showPartitionWizardPage(gPartWizard, gPartListPage);
    ASSERT_NE(gFoundPartitions, nullptr) << "nothing found";
    const partition_rec *found = gFoundPartitions->part;
    EXPECT_EQ(gFoundPartitions->next, nullptr);
    EXPECT_EQ(found->upart_type, static_cast<u32>(UP_FAT12));
    EXPECT_EQ(found->part_offset, cc.inPartition ? START * 512 : 0u);
    EXPECT_EQ(found->part_size, 524288u * 512);
    if (cc.inPartition) {
      BoxAnswerer boxes;
      gPartListPage->rebuildButton->click();
      ASSERT_EQ(boxes.texts.size(), 2);
      EXPECT_EQ(boxes.texts[1], QString::fromUtf8("写入分区表成功，完成分区恢复"));
      EXPECT_EQ(pipe_output("sfdisk -V " + d + " >/dev/null 2>&1; echo $?"), "0\n");
      const std::vector<sfdisk_part> parts = sfdisk_partitions(image_);
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0].start, START);
      EXPECT_EQ(parts[0].size, 524288u);
      EXPECT_EQ(parts[0].type, 0x01u);
      const std::string piece = scratch_.file("piece.img");
      ASSERT_TRUE(run_quiet("dd if=" + d + " of=" + shell_quote(piece) + " bs=1M skip=1 count=256 status=none"));
      const std::string again = pipe_output("fsck.fat -n " + shell_quote(piece) + " 2>&1; echo rc=$?");
      EXPECT_NE(again.find("rc=0"), std::string::npos) << again;
    }
    gPartWizard = nullptr;
    wizard_.reset();
    drives_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskEndWrite, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

}  // namespace
