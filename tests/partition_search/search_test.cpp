// The partition search over disks made by the real tools, whose partition
// table is then wiped: the search must find every file system back with its
// exact offset, size and kind, also through a backup boot sector when the
// primary one is gone; the found list written back must read the same under
// sfdisk. The disks are opened as the partition-recovery wizard opens them
// (drive map, read cache, scheme detection).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/partition/disk_list.h"
#include "engine/fs/boot_check.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "intel/disk_images.h"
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
  // The version 2 swap area keeps its whole size (last page + 1 pages).
  std::vector<found> expected = {{2048, 69632, UP_FAT32},
                                 {71680, 20480, UP_NTFS},
                                 {94208, 20480, UP_EXT4},
                                 {116736, 16384, UP_LINSWAP2},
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
    EXPECT_EQ(alignment, 2);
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

// The partition's bytes in a file of its own, for the tools that take no
// offset.
bool extract(const std::string &image, const sfdisk_part &part, const std::string &piece) {
  return run_quiet("dd if='" + image + "' of='" + piece + "' bs=512 skip=" + std::to_string(part.start) +
                   " count=" + std::to_string(part.size) + " status=none");
}
bool put_back(const std::string &image, const sfdisk_part &part, const std::string &piece) {
  return run_quiet("dd if='" + piece + "' of='" + image + "' bs=512 seek=" + std::to_string(part.start) +
                   " conv=notrunc status=none");
}

TEST_F(SearchDisks, BackupBootSectorsOnly) {
  make_mixed_disk();
  // A file on the FAT32 and on the NTFS volume, read back after the write.
  const std::string hello = dir_.file("hello.txt");
  const std::string piece = dir_.file("piece");
  {
    std::ofstream out(hello);
    out << "found through a backup\n";
  }
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + image_ + "@@" + std::to_string(2048 * 512) + "' '" + hello +
                        "' ::/hello.txt"));
  ASSERT_TRUE(extract(image_, part_at(parts_, 2), piece));
  ASSERT_TRUE(run_quiet("ntfscp -q '" + piece + "' '" + hello + "' /hello.txt"));
  ASSERT_TRUE(put_back(image_, part_at(parts_, 2), piece));
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, 2048));    // FAT32 boot sector; its copy stays 6 sectors in
  ASSERT_TRUE(wipe(image_, 71680));   // NTFS boot sector; its copy stays in the last sector
  ASSERT_TRUE(wipe(image_, 135168));  // exFAT boot sector; its region's copy stays 12 sectors in
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  int alignment = -1;
  partition_node *list = disk_scan(disk.get(), &alignment);
  list_guard guard{list};
  const partition_rec *fat = find_kind(list, UP_FAT32);
  const partition_rec *ntfs = find_kind(list, UP_NTFS);
  const partition_rec *exfat = find_kind(list, UP_EXFAT);
  ASSERT_NE(exfat, nullptr) << ::testing::PrintToString(found_list(list));
  EXPECT_EQ(exfat->part_offset, 135168u * 512);
  EXPECT_EQ(exfat->part_size, 20480u * 512);
  EXPECT_EQ(exfat->boot_offset, 12u * 512);
  EXPECT_STREQ(exfat->info_text, "exFAT found using backup sector!");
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
  EXPECT_EQ(found_list(list).size(), 5u) << ::testing::PrintToString(found_list(list));

  // The table written, every boot area comes back from its backup.
  EXPECT_EQ(test_part_list(disk.get(), list), 0);
  list = sort_current_plist(disk.get(), list);
  EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  boot_restore_item items[8];
  int failed = -1;
  ASSERT_EQ(restore_found_boot_sectors(disk.get(), list, items, 8, &failed), 3)
      << ::testing::PrintToString(found_list(list));
  EXPECT_EQ(failed, 0);
  const u32 kinds[] = {UP_FAT32, UP_NTFS, UP_EXFAT};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(items[i].upart_type, kinds[i]);
    EXPECT_EQ(items[i].result, BOOT_RESTORED) << fs_kind_name(items[i].upart_type);
  }
  // A second run finds nothing left to do.
  EXPECT_EQ(restore_found_boot_sectors(disk.get(), list, items, 8, &failed), 0);

  ASSERT_EQ(sfdisk_partitions(image_).size(), 6u);
  EXPECT_TRUE(run_quiet("sfdisk -V '" + image_ + "'"));
  ASSERT_TRUE(extract(image_, part_at(parts_, 1), piece));
  EXPECT_TRUE(run_quiet("fsck.fat -n '" + piece + "'"));
  EXPECT_EQ(pipe_output("MTOOLS_SKIP_CHECK=1 mtype -i '" + piece + "' ::/hello.txt 2>&1"), "found through a backup\n");
  ASSERT_TRUE(extract(image_, part_at(parts_, 2), piece));
  EXPECT_TRUE(run_quiet("ntfsfix -n '" + piece + "'"));
  EXPECT_EQ(pipe_output("ntfscat '" + piece + "' /hello.txt 2>&1"), "found through a backup\n");
  ASSERT_TRUE(extract(image_, part_at(parts_, 7), piece));
  EXPECT_TRUE(run_quiet("fsck.exfat -n '" + piece + "'"));
}

// A small ext2 volume (two block groups of 1 KiB blocks) has one superblock
// copy, the one of group 1: found through it when the primary one is gone.
TEST_F(SearchDisks, ExtFoundThroughItsGroupOneCopy) {
  ASSERT_TRUE(make_layout(image_, 64 * MIB, "label: dos\nstart=2048, size=24576, type=83\n"));
  ASSERT_TRUE(run_quiet("mke2fs -q -F -t ext2 -b 1024 -E offset=" + std::to_string(2048ull * 512) + " '" + image_ +
                        "' 12288k"));
  const std::string groups = pipe_output("dumpe2fs -h -o superblock=8193 -o blocksize=1024 '" + image_ + "' 2>&1");
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, 2048 + 2, 2));  // the primary superblock
  wizard_disk disk(image_);
  ASSERT_NE(disk.get(), nullptr);
  int alignment = -1;
  partition_node *list = disk_scan(disk.get(), &alignment);
  list_guard guard{list};
  EXPECT_EQ(found_list(list), (std::vector<found>{{2048, 24576, UP_EXT2}}));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->part->boot_offset, 8193u * 1024);
  // Alone on the disk it is primary and the table can be written.
  EXPECT_EQ(list->part->status, static_cast<u32>(STATUS_PRIM_BOOT));
  EXPECT_EQ(test_part_list(disk.get(), list), 0);
}

// A GPT disk whose two headers were erased, the protective MBR and both
// entry arrays left: searched and written again as a GPT, with 512- and
// 4096-byte sectors.
class ErasedGptHeaders : public SearchDisks, public ::testing::WithParamInterface<u32> {};

TEST_P(ErasedGptHeaders, ComeBackAsGpt) {
  const u32 ss = GetParam();
  if (!have_tool("sgdisk"))
    GTEST_SKIP() << "sgdisk missing";
  const u64 disk_bytes = 128 * MIB;
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(disk_bytes) + " '" + image_ + "'"));
  // sgdisk takes the sector size from a device: a loop device for 4 KiB.
  std::string device = image_;
  if (ss == 4096) {
    device = pipe_output("losetup -f --show --sector-size 4096 '" + image_ + "' 2>/dev/null");
    while (!device.empty() && device.back() == '\n')
      device.pop_back();
    if (device.empty())
      GTEST_SKIP() << "no 4096-byte loop device";
  }
  const bool made = run_quiet("sgdisk -n 1:0:+40M -t 1:0700 -n 2:0:+24M -t 2:0700 -n 3:0:+16M -t 3:8200 '" + device + "'");
  if (ss == 4096)
    run_quiet("losetup -d '" + device + "'");
  ASSERT_TRUE(made);
  const u64 mib = MIB / ss;
  const u64 starts[3] = {mib, 41 * mib, 65 * mib};
  const u64 sizes[3] = {40 * mib, 24 * mib, 16 * mib};
  const std::string piece = dir_.file("piece");
  const std::string mkfs[3] = {"mkfs.fat -F 16 -S " + std::to_string(ss) + (ss == 512 ? " -s 4" : " -s 1"), "mkntfs -q -F -Q -s " + std::to_string(ss) +
                                                                                    " -p " + std::to_string(41 * mib),
                               "mkswap"};
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(run_quiet("rm -f '" + piece + "' && truncate -s " + std::to_string(sizes[i] * ss) + " '" + piece +
                          "' && " + mkfs[i] + " '" + piece + "' && dd if='" + piece + "' of='" + image_ +
                          "' bs=" + std::to_string(ss) + " seek=" + std::to_string(starts[i]) +
                          " conv=notrunc status=none"));
  const u64 last = disk_bytes / ss - 1;
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=" + std::to_string(ss) + " seek=1 count=1 conv=notrunc status=none"));
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=" + std::to_string(ss) + " seek=" + std::to_string(last) +
                        " count=1 conv=notrunc status=none"));
  {
    wizard_disk disk(ss == 4096 ? image_ + "@4096" : image_);
    ASSERT_NE(disk.get(), nullptr);
    EXPECT_EQ(disk.get()->scheme, &scheme_gpt);
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    std::vector<found> got;
    for (const partition_node *node = list; node != nullptr; node = node->next) {
      got.push_back({node->part->part_offset / ss, node->part->part_size / ss, node->part->upart_type});
      EXPECT_EQ(node->part->status, static_cast<u32>(STATUS_PRIM));
    }
    EXPECT_EQ(got, (std::vector<found>{{starts[0], sizes[0], UP_FAT16},
                                       {starts[1], sizes[1], UP_NTFS},
                                       {starts[2], sizes[2], UP_LINSWAP2}}));
    EXPECT_EQ(test_part_list(disk.get(), list), 0);
    list = sort_current_plist(disk.get(), list);
    EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  }
  device = image_;
  if (ss == 4096) {
    device = pipe_output("losetup -f --show --sector-size 4096 '" + image_ + "'");
    while (!device.empty() && device.back() == '\n')
      device.pop_back();
  }
  const std::string verify = pipe_output("sgdisk -v '" + device + "' 2>&1");
  const std::string print = pipe_output("sgdisk -p '" + device + "' 2>&1");
  const bool parted = run_quiet("parted -s '" + device + "' unit s print");
  if (ss == 4096)
    run_quiet("losetup -d '" + device + "'");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  EXPECT_TRUE(parted);
  for (int i = 0; i < 3; i++) {
    const std::string row = std::to_string(starts[i]) + " " + std::to_string(starts[i] + sizes[i] - 1);
    bool seen = false;
    std::istringstream lines(print);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string number, first, end;
      words >> number >> first >> end;
      seen = seen || first + " " + end == row;
    }
    EXPECT_TRUE(seen) << row << "\n" << print;
  }
  EXPECT_NE(print.find("8200"), std::string::npos) << print;
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ErasedGptHeaders, ::testing::Values(512u, 4096u));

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
