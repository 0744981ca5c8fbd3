// A healthy FAT32 volume is found at its start, whatever type byte its MBR
// entry carries: in a partition of type 7 (which the table check reads as
// NTFS or exFAT; some tools leave FAT32 there), of type c, and on a whole
// disk. Only where its primary boot sector is gone is it found through the
// backup six sectors in, and only then do the rows say so. Each disk goes
// through the data-recovery wizard's partition page (the row's kind, how it
// was found, the deleted files listed and written byte for byte) and, for
// the partitioned ones, through the partition search's list.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fs/fat_results.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "disk_doubles.h"
#include "partition_test_support.h"
#include "support_qt/wizard_run.h"

using namespace disk_images;

namespace {

using Bytes = std::vector<u8>;

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors
// FAT32 in 512-byte clusters needs 65,525 of them: 34 MiB.
constexpr u64 VOLUME_KIB = 34816;

enum class layout { mbr_type_7, mbr_type_c, whole_disk };

struct TypeByteCase {
  const char *name;
  layout where;
  bool primaryGone;  // the boot sector at the volume's start zeroed
};

const TypeByteCase kCases[] = {
    {"type_7", layout::mbr_type_7, false},
    {"type_7_primary_gone", layout::mbr_type_7, true},
    {"type_c", layout::mbr_type_c, false},
    {"type_c_primary_gone", layout::mbr_type_c, true},
    {"whole_disk", layout::whole_disk, false},
    {"whole_disk_primary_gone", layout::whole_disk, true},
};

void PrintTo(const TypeByteCase &c, std::ostream *out) { *out << c.name; }

QString zh(const char *text) { return QString::fromUtf8(text); }

struct tree_file {
  std::string path;
  Bytes data;
  bool deleted;
};

std::vector<tree_file> sampleTree() {
  return {
      {"/Keep this.txt", Bytes(100, 'k'), false},
      {"/Gone from the root.bin", pattern_bytes(31, 70000), true},
      {"/Docs/Quarterly report.txt", Bytes(3000, 'q'), false},
      {"/Docs/Old report.bin", pattern_bytes(32, 9000), true},
  };
}

// The volume, made once per program by mkfs.fat and mtools, its deleted
// files removed with mdel; empty when a tool failed.
const std::string &volumeFile() {
  static ScratchDir folder;
  static std::string made;
  if (!made.empty() || !folder.ok())
    return made;
  const std::string path = folder.file("fat32.vol");
  const std::string image = shell_quote(path);
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 32 -s 1 -n TYPEBYTE " + image + " " +
                    std::to_string(VOLUME_KIB) + " && mmd -i " + image + " ::/Docs";
  int n = 0;
  std::string deleted;
  for (const tree_file &f : sampleTree()) {
    const std::string local = folder.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return made;
    cmd += " && mcopy -i " + image + " " + shell_quote(local) + " " + shell_quote("::" + f.path);
    if (f.deleted)
      deleted += " " + shell_quote("::" + f.path);
  }
  cmd += " && mdel -i " + image + deleted;
  // A volume fsck.fat finds nothing wrong with.
  if (run_quiet("(" + cmd + ")") && run_quiet("fsck.fat -n " + image))
    made = path;
  return made;
}

class Fat32TypeByte : public ::testing::TestWithParam<TypeByteCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat", "fsck.fat", "mcopy", "mdel"}, &missing))
      GTEST_SKIP() << "needs " << missing << " to make the test disk";
  }

  void TearDown() override {
    gRecoveryMode = recovery_mode::deleted_files;
    drive_list none(scratch_.file("none.img"));
    collectDisksAndPartitions();
  }

  // The disk of the case around the volume; false when a tool failed.
  bool makeDisk(const TypeByteCase &c) {
    const std::string &volume = volumeFile();
    if (volume.empty())
      return false;
    image_ = scratch_.file("disk.img");
    const std::string disk = shell_quote(image_);
    if (c.where == layout::whole_disk) {
      start_ = 0;
      if (!run_quiet("cp --sparse=always " + shell_quote(volume) + " " + disk))
        return false;
    } else {
      start_ = PART_START * SECTOR;
      const std::string layout = "label: dos\nstart=" + std::to_string(PART_START) +
                                 ", size=" + std::to_string(VOLUME_KIB * 2) +
                                 ", type=" + (c.where == layout::mbr_type_7 ? "7" : "c") + "\n";
      if (!make_layout(image_, start_ + VOLUME_KIB * 1024 + 1048576, layout) ||
          !run_quiet("dd if=" + shell_quote(volume) + " of=" + disk + " bs=512 seek=" + std::to_string(PART_START) +
                     " conv=notrunc,sparse status=none"))
        return false;
    }
    return !c.primaryGone || run_quiet("dd if=/dev/zero of=" + disk + " bs=512 count=1 seek=" +
                                       std::to_string(start_ / SECTOR) + " conv=notrunc status=none");
  }

  // What the row of the volume says, where the volume was read from, and
  // the deleted-files scan over it: its paths, and its files written.
  struct RowRun {
    bool listed = false;
    std::string modeText;
    u64 bootOffset = 0;
    scan_outcome outcome;
    std::set<std::string> results;
    std::map<std::string, Bytes> written;
  };

  RowRun runDataRecoveryRow() {
    RowRun run;
    gRecoveryMode = recovery_mode::deleted_files;
    drive_list drives(image_);
    BoxAnswerer boxes;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    const VeskPartitionRow *row = partitionRowAt(start_);
    run.listed = row != nullptr;
    if (!run.listed)
      return run;
    run.modeText = partitionModeText(*row).toStdString();
    run.bootOffset = row->part->boot_offset;
    const ScannedRow scanned =
        scanRowAndRecoverAll(page.get(), row->partitionIndex, scratch_.path(), scratch_.file("out"));
    run.outcome = scanned.outcome;
    run.results.insert(scanned.fat.begin(), scanned.fat.end());
    EXPECT_EQ(scanned.writtenCount, static_cast<int>(run.results.size()));
    run.written = scanned.written;
    page.reset();
    return run;
  }

  // The "分区模式" cells of the partition search's list at the volume's
  // start, and the boot offsets of those partitions.
  void runPartitionSearch(QStringList *cells, std::vector<u64> *bootOffsets) {
    for (const SearchedRow &row : searchedRows(image_))
      if (row.start == start_) {
        *cells << row.cell;
        bootOffsets->push_back(row.bootOffset);
      }
  }

  ScratchDir scratch_;
  std::string image_;
  u64 start_ = 0;
};

// The row names FAT32 alone and reads the volume at its start while its
// primary boot sector is whole, and names it found through its backup
// (read six sectors in) only when that sector is gone; either way the
// deleted files are listed and written byte for byte.
TEST_P(Fat32TypeByte, FoundThroughTheBackupOnlyWhenThePrimaryIsGone) {
  const TypeByteCase &c = GetParam();
  ASSERT_TRUE(makeDisk(c)) << "mkfs.fat, mtools, sfdisk or dd failed";
  const std::string expectedCell = c.primaryGone ? "FAT32（通过备份引导扇区找到）" : "FAT32";
  const u64 expectedBootOffset = c.primaryGone ? 6 * SECTOR : 0;

  const RowRun run = runDataRecoveryRow();
  ASSERT_TRUE(run.listed) << "no row for the volume";
  EXPECT_EQ(run.modeText, expectedCell);
  EXPECT_EQ(run.bootOffset, expectedBootOffset);
  ASSERT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  EXPECT_EQ(run.outcome.unread_sectors, 0u);
  std::set<std::string> deleted;
  for (const tree_file &f : sampleTree())
    if (f.deleted)
      deleted.insert(f.path);
  EXPECT_EQ(run.results, deleted);
  for (const tree_file &f : sampleTree()) {
    if (!f.deleted)
      continue;
    SCOPED_TRACE(f.path);
    const auto written = run.written.find(f.path);
    ASSERT_NE(written, run.written.end()) << "not written";
    EXPECT_TRUE(written->second == f.data) << "written " << written->second.size() << " of " << f.data.size();
  }

  // The search finds no volume at a disk's first byte; a partition's is
  // listed once, in the same words.
  if (c.where == layout::whole_disk)
    return;
  QStringList cells;
  std::vector<u64> bootOffsets;
  runPartitionSearch(&cells, &bootOffsets);
  EXPECT_EQ(cells, QStringList{zh(expectedCell.c_str())});
  EXPECT_EQ(bootOffsets, std::vector<u64>{expectedBootOffset});
}

INSTANTIATE_TEST_SUITE_P(Cases, Fat32TypeByte, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TypeByteCase> &info) { return info.param.name; });

}  // namespace
