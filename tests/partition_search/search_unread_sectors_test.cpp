// The partition search over a disk that fails reads below its read cache, as
// the wizard opens it: a volume lost only because its boot sectors could not
// be read leaves a search that says how many sectors failed and names them;
// a readable disk, and a disk that fails only reads past its end, say none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/search.h"
#include "intel/disk_images.h"
#include "log_capture.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 DISK_BYTES = 48ull << 20;
constexpr u64 FAT_START = 2048;  // sectors; FAT32 keeps its backup boot sector 6 sectors in
constexpr u64 FAT_SIZE = 69632;  // 34 MiB: enough clusters of 512 bytes for FAT32

fault_plan gPlan;

disk_handle *wrapInFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gPlan.reads;
  return faulty;
}

struct UnreadCase {
  const char *name;
  u64 badStart;  // bytes; length 0 for none
  u64 badLength;
  bool found;       // the FAT32 volume is found through its backup
  u64 unread;       // sectors the search reports
  const char *named;  // a sector number the log names, or null when none is
};

void PrintTo(const UnreadCase &c, std::ostream *out) { *out << c.name; }

const UnreadCase kCases[] = {
    {"Readable", 0, 0, true, 0, nullptr},
    {"BackupBootSectorUnreadable", (FAT_START + 6) * SECTOR, SECTOR, false, 1, " 2054"},
    // A device that fails every read past its end: that is the end of the
    // disk, not a sector that could not be read.
    {"ReadsPastTheEndFail", DISK_BYTES, 1ull << 30, true, 0, nullptr},
};

class UnreadSearch : public ::testing::TestWithParam<UnreadCase> {
 protected:
  void SetUp() override {
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat"}, &missing))
      GTEST_SKIP() << missing << " missing";
    ASSERT_TRUE(dir_.ok());
    image_ = dir_.file("disk.img");
    const sfdisk_part fat{1, FAT_START, FAT_SIZE, 0x0c, false};
    ASSERT_TRUE(make_layout(image_, DISK_BYTES,
                            "label: dos\nstart=" + std::to_string(FAT_START) + ", size=" + std::to_string(FAT_SIZE) +
                                ", type=c\n"));
    ASSERT_TRUE(format_fat(image_, fat, 32));
    // The table and the volume's own boot sector are gone: only the backup
    // boot sector tells where the volume is.
    for (u64 sector : {u64{0}, FAT_START})
      ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=512 seek=" + std::to_string(sector) +
                            " count=1 conv=notrunc status=none"));
    enumerate_disks_set_back_end_wrap(wrapInFaults);
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    gPlan.clear();
  }

  ScratchDir dir_;
  std::string image_;
};

TEST_P(UnreadSearch, CountsAndNamesTheSectorsItCouldNotRead) {
  const UnreadCase &c = GetParam();
  if (c.badLength != 0)
    gPlan.fail_reads(c.badStart, c.badLength);
  drive_list drives(image_);
  disk_node *disks = enumerate_disks(nullptr);
  ASSERT_NE(disks, nullptr);
  disk_handle *disk = disks->disk;
  part_list_free(read_disk_partitions_unit(disk));

  LogCapture log;
  partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 1, 1);
  const std::string said = log.text();
  const bool fatFound = list != nullptr && list->next == nullptr && list->part->upart_type == UP_FAT32 &&
                        list->part->part_offset == FAT_START * SECTOR && list->part->part_size == FAT_SIZE * SECTOR;
  EXPECT_EQ(fatFound, c.found) << said;
  if (!c.found) {
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_EQ(search_unread_sectors(disk), c.unread);
  const size_t line = said.find("Sectors that could not be read: ");
  if (c.named != nullptr) {
    ASSERT_NE(line, std::string::npos) << said;
    const std::string report = said.substr(line, said.find('\n', line) - line);
    EXPECT_EQ(report.find("Sectors that could not be read: " + std::to_string(c.unread) + " "), 0u) << report;
    EXPECT_NE(report.find(c.named), std::string::npos) << report;
  } else {
    EXPECT_EQ(line, std::string::npos) << said;
  }
  part_list_free(list);
  disk_list_free(disks);
}

INSTANTIATE_TEST_SUITE_P(Disks, UnreadSearch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnreadCase> &info) { return info.param.name; });

}  // namespace
