// The engine's write of the found list, called as the partition wizard calls
// it (search, alignment, sort, write) over disks made by sfdisk and
// mkfs.fat, opened as the wizard opens them, with chosen sectors of the
// table unreadable at the device:
//
// - a healthy table (a FAT16 primary, an extended partition holding two
//   logical partitions) holds what the search finds: the write leaves it
//   byte for byte and says that nothing was written;
// - the first sector unreadable, or one EBR of the chain: the table written
//   keeps the extended partition and its logical partitions with the types
//   the readable sectors give, and sets no boot flag that no readable
//   sector showed;
// - a chain one EBR of which holds a second link that cannot be followed:
//   the table is written again, its logical partitions logical.
//
// The disk after the write is read by sfdisk, parted, mmls and fls.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/disk/win_disk.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "healing_sectors.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

// FAT16 primary at 2048, the extended partition at 22528 (its first EBR),
// the first logical at 24576, the second EBR at 45056 and the second
// logical at 47104: FAT16, or a FAT32 of 34 MiB (type 0x0c).
constexpr u64 FIRST_EBR = 22528;
constexpr u64 SECOND_EBR = 45056;

struct disk_layout {
  u64 bytes;
  std::string script;
  int second_bits;
};

disk_layout layout(bool fat32, bool bootable) {
  const std::string first = std::string("start=2048, size=20480, type=6") + (bootable ? ", bootable" : "") + "\n";
  if (!fat32)
    return {64ull << 20,
            "label: dos\n" + first +
                "start=22528, size=100000, type=5\n"
                "start=24576, size=20480, type=6\n"
                "start=47104, size=20480, type=6\n",
            16};
  return {128ull << 20,
          "label: dos\n" + first +
              "start=22528, size=102400, type=5\n"
              "start=24576, size=20480, type=6\n"
              "start=47104, size=69632, type=c\n",
          32};
}

struct write_case {
  const char *name;
  bool fat32;
  bool bootable;        // the primary's boot flag on the disk
  std::vector<u64> bad;  // unreadable sectors
  bool kept;            // the disk's table holds the list: nothing is written
  bool boot_flag_after;  // the primary's boot flag after the write
  int lost_entry;        // the partition whose entry lies in the unreadable sector, -1 for none
  bool stray_link = false;  // the first EBR holds a second link, past the disk's end
};

void PrintTo(const write_case &c, std::ostream *out) { *out << c.name; }

const write_case kCases[] = {
    {"healthy", false, false, {}, true, false, -1},
    {"healthy_bootable", false, true, {}, true, true, -1},
    {"healthy_fat32", true, false, {}, true, false, -1},
    {"first_sector_unreadable", false, false, {0}, false, false, 0},
    {"first_sector_unreadable_bootable", false, true, {0}, false, false, 0},
    {"first_sector_unreadable_fat32", true, false, {0}, false, false, 0},
    {"first_ebr_unreadable", false, false, {FIRST_EBR}, false, false, 1},
    {"second_ebr_unreadable", false, false, {SECOND_EBR}, false, false, 2},
    {"second_ebr_unreadable_bootable", false, true, {SECOND_EBR}, false, true, 2},
    {"second_ebr_unreadable_fat32", true, false, {SECOND_EBR}, false, false, 2},
    // Every partition is in the table, but its chain holds a link that
    // cannot be followed: the table is written again, without it.
    {"stray_link", false, false, {}, false, false, -1, true},
};

class WriteFoundList : public ::testing::TestWithParam<write_case> {};

// The partitions sfdisk lists, the extended one apart.
std::vector<sfdisk_part> data_parts(const std::string &image, int *extended) {
  std::vector<sfdisk_part> data;
  *extended = 0;
  for (const sfdisk_part &p : sfdisk_partitions(image)) {
    if (p.type == 0x05 || p.type == 0x0F)
      ++*extended;
    else
      data.push_back(p);
  }
  return data;
}

TEST_P(WriteFoundList, KeepsWhatTheReadableSectorsShow) {
  const write_case &c = GetParam();
  std::string missing;
  if (!have_tools({"sfdisk", "mkfs.fat", "parted", "mmls", "fls"}, &missing))
    GTEST_SKIP() << missing << " missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("disk.img");
  const disk_layout l = layout(c.fat32, c.bootable);
  ASSERT_TRUE(make_layout(image, l.bytes, l.script));
  int extended = 0;
  const std::vector<sfdisk_part> made = data_parts(image, &extended);
  ASSERT_EQ(made.size(), 3u);
  ASSERT_EQ(extended, 1);
  for (const sfdisk_part &p : made)
    ASSERT_TRUE(format_fat(image, p, p.type == 0x0c ? l.second_bits : 16)) << "partition " << p.number;
  ASSERT_TRUE(run_quiet("sfdisk -V '" + image + "'"));
  if (c.stray_link) {
    // The third entry of the first EBR: an extended type, a start past the
    // disk's end. sfdisk still lists every partition; parted refuses it.
    std::vector<u8> entry = mbr_entry(0, 0x05, 0x7FFFFFF0, 100);
    FILE *f = fopen(image.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseek(f, static_cast<long>(FIRST_EBR * 512 + 446 + 32), SEEK_SET), 0);
    ASSERT_EQ(fwrite(entry.data(), 1, entry.size(), f), entry.size());
    fclose(f);
    ASSERT_EQ(sfdisk_partitions(image).size(), 4u);
    ASSERT_FALSE(run_quiet("parted -s '" + image + "' unit s print"));
  }
  const std::vector<u8> before = read_file(image);
  const std::string table = pipe_output("sfdisk -d '" + image + "' 2>&1");

  int result = 0;
  {
    drive_list drives(image);
    healing_sectors bad(std::set<u64>(c.bad.begin(), c.bad.end()));
    disk_node *disks = enumerate_disks(nullptr, nullptr, false);
    ASSERT_NE(disks, nullptr);
    disk_handle *disk = disks->disk;
    part_list_free(read_disk_partitions_unit(disk));
    int mode = 0;
    partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 1, 1);
    align_found_partitions(disk, list, &mode);
    std::vector<u64> found;
    for (const partition_node *node = list; node != nullptr; node = node->next)
      found.push_back(node->part->part_offset / 512);
    EXPECT_EQ(found, (std::vector<u64>{made[0].start, made[1].start, made[2].start}));
    list = sort_current_plist(disk, list);
    table_write_report report;
    EXPECT_TRUE(win32_disk_set_writable(disk, true));
    result = write_part_list(disk, list, mode, &report);
    win32_disk_set_writable(disk, false);
    EXPECT_EQ(report.written == 0, c.kept);
    part_list_free(list);
    disk_list_free(disks);
  }

  if (c.kept) {
    EXPECT_EQ(result, PART_LIST_KEPT);
    EXPECT_TRUE(read_file(image) == before) << pipe_output("sfdisk -d '" + image + "' 2>&1");
    EXPECT_EQ(pipe_output("sfdisk -d '" + image + "' 2>&1"), table);
  } else {
    EXPECT_EQ(result, 0);
  }
  int status = -1;
  const std::string verify = pipe_output("sfdisk -V '" + image + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << verify;
  EXPECT_TRUE(run_quiet("parted -s '" + image + "' unit s print")) << pipe_output("parted -s '" + image + "' print 2>&1");
  // The same partitions, with their types, the logical ones in an extended
  // partition, and the boot flag only where the disk showed one.
  const std::vector<sfdisk_part> after = data_parts(image, &extended);
  EXPECT_EQ(extended, 1) << pipe_output("sfdisk -d '" + image + "' 2>&1");
  ASSERT_EQ(after.size(), made.size()) << pipe_output("sfdisk -d '" + image + "' 2>&1");
  const std::string slots = pipe_output("mmls '" + image + "' 2>&1");
  for (size_t i = 0; i < made.size(); i++) {
    SCOPED_TRACE(made[i].start);
    EXPECT_EQ(after[i].start, made[i].start);
    EXPECT_EQ(after[i].size, made[i].size);
    // The entry in the unreadable sector is gone with it: the partition
    // has the type the search gives its file system (a FAT16 below 32 MiB
    // 0x04, a FAT32 0x0b).
    const unsigned searched = made[i].type == 0x0c ? 0x0bu : 0x04u;
    EXPECT_EQ(after[i].type, static_cast<int>(i) == c.lost_entry ? searched : made[i].type);
    EXPECT_EQ(after[i].number >= 5, made[i].number >= 5) << "partition " << after[i].number;
    EXPECT_EQ(after[i].bootable, i == 0 && c.boot_flag_after);
    char start[16];
    snprintf(start, sizeof(start), "%010llu", static_cast<unsigned long long>(made[i].start));
    EXPECT_NE(slots.find(start), std::string::npos) << slots;
    EXPECT_TRUE(run_quiet("fls -o " + std::to_string(after[i].start) + " '" + image + "'"));
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, WriteFoundList, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<write_case> &info) { return info.param.name; });

}  // namespace
