// The partition search over disks made by the real tools, whose partition
// table is then wiped: the search must find every file system back with its
// exact offset, size and kind, also through a backup boot sector when the
// primary one is gone; the found list written back must read the same under
// sfdisk. The disks are opened as the partition-recovery wizard opens them
// (drive map, read cache, scheme detection).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "intel/disk_images.h"
#include "jobs/shared_state.h"
#include "log_capture.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

constexpr u64 MIB = 1048576;

struct found {
  u64 start;  // sectors
  u64 size;
  u32 kind;
  bool operator==(const found &) const = default;
};
void PrintTo(const found &f, std::ostream *out) {
  *out << "{" << f.start << ", " << f.size << ", " << fs_kind_name(f.kind) << "}";
}

std::vector<found> found_list(const partition_node *list) {
  std::vector<found> out;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    out.push_back({node->part->part_offset / 512, node->part->part_size / 512, node->part->upart_type});
  return out;
}

const partition_rec *find_kind(const partition_node *list, u32 kind) {
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->upart_type == kind)
      return node->part;
  return nullptr;
}

bool wipe(const std::string &image, u64 sector, u64 count = 1) {
  return run_quiet("dd if=/dev/zero of='" + image + "' bs=512 seek=" + std::to_string(sector) +
                   " count=" + std::to_string(count) + " conv=notrunc status=none");
}

sfdisk_part part_at(const std::vector<sfdisk_part> &parts, unsigned number) {
  for (const sfdisk_part &p : parts)
    if (p.number == number)
      return p;
  return {};
}

// The image as the wizard sees it: the only drive of the map, cached, its
// scheme detected from what is left of its table.
class wizard_disk {
 public:
  explicit wizard_disk(const std::string &image) : drives_(image) {
    list_ = enumerate_disks(nullptr);
    if (list_ != nullptr) {
      disk_ = list_->disk;
      part_list_free(read_disk_partitions_unit(disk_));
    }
  }
  ~wizard_disk() { disk_list_free(list_); }
  wizard_disk(const wizard_disk &) = delete;
  wizard_disk &operator=(const wizard_disk &) = delete;
  disk_handle *get() const { return disk_; }

 private:
  drive_list drives_;
  disk_node *list_ = nullptr;
  disk_handle *disk_ = nullptr;
};

// Frees a found list however the test ends.
struct list_guard {
  partition_node *&list;
  ~list_guard() { part_list_free(list); }
};

// What the disk-scan worker runs.
partition_node *disk_scan(disk_handle *disk, int *alignment) {
  partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 1, 1);
  align_found_partitions(disk, list, alignment);
  return list;
}

// FAT32 needs 65525 clusters: 34 MiB of 512-byte clusters.
const char *const MIXED_LAYOUT =
    "label: dos\n"
    "start=2048, size=69632, type=c\n"
    "start=71680, size=20480, type=7\n"
    "start=92160, size=169984, type=5\n"
    "start=94208, size=20480, type=83\n"
    "start=116736, size=16384, type=82\n"
    "start=135168, size=20480, type=7\n";

class SearchDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "mke2fs", "mkswap", "mkfs.exfat"}, &missing))
      GTEST_SKIP() << missing << " missing";
    ASSERT_TRUE(dir_.ok());
    image_ = dir_.file("disk.img");
  }

  // The mixed layout formatted: FAT32, NTFS, ext4 and, as logical
  // partitions, swap and exFAT.
  void make_mixed_disk() {
    ASSERT_TRUE(make_layout(image_, 128 * MIB, MIXED_LAYOUT));
    parts_ = sfdisk_partitions(image_);
    ASSERT_EQ(parts_.size(), 6u);
    ASSERT_TRUE(format_fat(image_, part_at(parts_, 1), 32));
    ASSERT_TRUE(format_ntfs(image_, part_at(parts_, 2)));
    ASSERT_TRUE(format_ext4(image_, part_at(parts_, 5)));
    ASSERT_TRUE(format_apart(image_, part_at(parts_, 6), "mkswap"));
    ASSERT_TRUE(format_exfat(image_, part_at(parts_, 7)));
  }

  ScratchDir dir_;
  std::string image_;
  std::vector<sfdisk_part> parts_;
};

TEST_F(SearchDisks, WipedMbrFindsEveryFileSystemAndWritesItBack) {
  make_mixed_disk();
  ASSERT_TRUE(wipe(image_, 0));
  // A version 2 swap area counts two pages less than its last page + 1, so
  // the list mixes 1 MiB-aligned sizes with another one.
  std::vector<found> expected = {{2048, 69632, UP_FAT32},
                                 {71680, 20480, UP_NTFS},
                                 {94208, 20480, UP_EXT4},
                                 {116736, 16368, UP_LINSWAP2},
                                 {135168, 20480, UP_EXFAT}};
  {
    wizard_disk disk(image_);
    ASSERT_NE(disk.get(), nullptr);
    ASSERT_EQ(disk.get()->scheme, &scheme_i386);
    gProgressDone = 0;
    gProgressTotal = 100000;
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    EXPECT_EQ(found_list(list), expected);
    EXPECT_EQ(alignment, 0);
    EXPECT_EQ(gProgressTotal.load(), disk.get()->geom.cylinders);
    EXPECT_GE(gProgressDone.load(), disk.get()->geom.cylinders - 1);
    for (const partition_node *node = list; node != nullptr; node = node->next)
      EXPECT_EQ(node->part->boot_offset, 0u) << node->part->info_text;
    EXPECT_EQ(test_part_list(disk.get(), list), 0);

    list = sort_current_plist(disk.get(), list);
    EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  }
  // sfdisk reads the same partitions back, two of them logical inside a
  // new extended partition.
  std::vector<sfdisk_part> written = sfdisk_partitions(image_);
  std::vector<found> data;
  unsigned extended = 0;
  for (const sfdisk_part &p : written) {
    if (p.type == 0x05 || p.type == 0x0F) {
      extended++;
      continue;
    }
    data.push_back({p.start, p.size, p.number});
  }
  EXPECT_EQ(extended, 1u);
  ASSERT_EQ(data.size(), expected.size());
  for (size_t i = 0; i < data.size(); i++) {
    EXPECT_EQ(data[i].start, expected[i].start);
    EXPECT_EQ(data[i].size, expected[i].size);
    EXPECT_EQ(data[i].kind >= 5, i >= 3) << "logical numbering of entry " << i;
  }
  EXPECT_EQ(part_at(written, 2).type, 0x07u);
  EXPECT_EQ(part_at(written, 3).type, 0x83u);
  EXPECT_EQ(part_at(written, 5).type, 0x82u);
  EXPECT_EQ(part_at(written, 6).type, 0x07u);
}

TEST_F(SearchDisks, BackupBootSectorsOnly) {
  make_mixed_disk();
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, 2048));   // FAT32 boot sector; its copy stays 6 sectors in
  ASSERT_TRUE(wipe(image_, 71680));  // NTFS boot sector; its copy stays in the last sector
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  int alignment = -1;
  partition_node *list = disk_scan(disk.get(), &alignment);
  list_guard guard{list};
  const partition_rec *fat = find_kind(list, UP_FAT32);
  const partition_rec *ntfs = find_kind(list, UP_NTFS);
  ASSERT_NE(fat, nullptr) << ::testing::PrintToString(found_list(list)) << disk.get()->scheme->name;
  ASSERT_NE(ntfs, nullptr) << ::testing::PrintToString(found_list(list));
  EXPECT_EQ(fat->part_offset, 2048u * 512);
  EXPECT_EQ(fat->part_size, 69632u * 512);
  EXPECT_EQ(fat->boot_offset, 3072u);
  EXPECT_STREQ(fat->info_text, "FAT found using backup sector!");
  EXPECT_EQ(ntfs->part_offset, 71680u * 512);
  EXPECT_EQ(ntfs->part_size, 20480u * 512);
  EXPECT_EQ(ntfs->boot_offset, 20479u * 512);
  EXPECT_STREQ(ntfs->info_text, "NTFS found using backup sector!");
  EXPECT_EQ(found_list(list).size(), 5u);

  // Writing the table runs the boot-sector checks of both, which only
  // report: the boot sectors stay as they were.
  list = sort_current_plist(disk.get(), list);
  EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  const std::vector<u8> bytes = read_file(image_);
  ASSERT_GE(bytes.size(), 71681u * 512);
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 2048 * 512, bytes.begin() + 2049 * 512), std::vector<u8>(512, 0));
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 71680 * 512, bytes.begin() + 71681 * 512), std::vector<u8>(512, 0));
}

// A disk partitioned on cylinder boundaries (255 heads, 63 sectors): found
// through the track-start and cylinder-end grids, without 1 MiB marks.
TEST_F(SearchDisks, CylinderAlignedLayout) {
  ASSERT_TRUE(make_layout(image_, 64 * MIB,
                          "label: dos\n"
                          "start=63, size=32067, type=6\n"
                          "start=32193, size=32067, type=83\n"
                          "start=64323, size=48132, type=7\n"));
  parts_ = sfdisk_partitions(image_);
  ASSERT_TRUE(format_fat(image_, part_at(parts_, 1), 16));
  ASSERT_TRUE(run_quiet("mke2fs -q -F -t ext2 -b 1024 -E offset=" + std::to_string(32193ull * 512) + " '" + image_ +
                        "' " + kib(32067) + "k"));
  ASSERT_TRUE(format_ntfs(image_, part_at(parts_, 3)));
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, 64323));  // NTFS only through its backup at a cylinder's end
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  int alignment = -1;
  partition_node *list = disk_scan(disk.get(), &alignment);
  list_guard guard{list};
  // ext2 counts whole 1 KiB blocks (32066 sectors); the alignment extends it
  // to its cylinder's end.
  EXPECT_EQ(found_list(list),
            (std::vector<found>{{63, 32067, UP_FAT16}, {32193, 32067, UP_EXT2}, {64323, 48132, UP_NTFS}}));
  EXPECT_EQ(alignment, 2);
}

TEST_F(SearchDisks, QuickDepthSkipsWhatLiesInsideAFoundPartition) {
  make_mixed_disk();
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, 71680));
  wizard_disk disk(image_);
  partition_node *list = search_part(disk.get(), nullptr, 0, 0, 0, 0, 1);
  list_guard guard{list};
  // No backup probes at depth 0: the NTFS whose boot sector is gone stays
  // lost, the others are found.
  EXPECT_EQ(find_kind(list, UP_NTFS), nullptr);
  EXPECT_NE(find_kind(list, UP_FAT32), nullptr);
  EXPECT_NE(find_kind(list, UP_EXFAT), nullptr);
}

TEST_F(SearchDisks, BlankDiskFindsNothing) {
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(16 * MIB) + " '" + image_ + "'"));
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  gProgressDone = 0;
  int alignment = 7;
  EXPECT_EQ(disk_scan(disk.get(), &alignment), nullptr);
  EXPECT_EQ(alignment, 7);
  EXPECT_EQ(gProgressTotal.load(), disk.get()->geom.cylinders);
}

// A file system that claims more than the disk holds is reported in the log
// only.
TEST_F(SearchDisks, PartitionPastTheDiskEndIsDropped) {
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(64 * MIB) + " '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 --offset=2048 '" + image_ + "' " + std::to_string(40 * 1024)));
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(24 * MIB) + " '" + image_ + "'"));
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  LogCapture log;
  EXPECT_EQ(search_part_entry(disk.get(), nullptr, 0, 0, 1, 0, 1), nullptr);
  const std::string text = log.text();
  EXPECT_NE(text.find("This partition ends after the disk limits.\n"), std::string::npos);
  EXPECT_NE(text.find("seems too small!"), std::string::npos);
  EXPECT_NE(text.find("The following partition can't be recovered:\n"), std::string::npos);
}

// A GPT disk whose tables are zapped, searched under the EFI GPT scheme
// (every sector is visited) and written back as a new GPT.
TEST_F(SearchDisks, ZappedGptUnderItsScheme) {
  if (!have_tool("sgdisk"))
    GTEST_SKIP() << "sgdisk missing";
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(16 * MIB) + " '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("sgdisk -n 1:2048:+4M -t 1:0700 -n 2:10240:+6M -t 2:8300 '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 1 --offset=2048 '" + image_ + "' 4096"));
  ASSERT_TRUE(run_quiet("mke2fs -q -F -t ext2 -b 1024 -E offset=" + std::to_string(10240ull * 512) + " '" + image_ +
                        "' 6144k"));
  ASSERT_TRUE(run_quiet("sgdisk --zap-all '" + image_ + "'"));
  std::vector<found> expected = {{2048, 8192, UP_FAT16}, {10240, 12288, UP_EXT2}};
  {
    wizard_disk disk(image_);
    ASSERT_NE(disk.get(), nullptr);
    disk.get()->scheme = &scheme_gpt;
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    EXPECT_EQ(found_list(list), expected);
    EXPECT_EQ(alignment, 2);
    list = sort_current_plist(disk.get(), list);
    EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  }
  std::vector<sfdisk_part> written = sfdisk_partitions(image_);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].start, 2048u);
  EXPECT_EQ(written[0].size, 8192u);
  EXPECT_EQ(written[1].start, 10240u);
  EXPECT_EQ(written[1].size, 12288u);
}

}  // namespace
