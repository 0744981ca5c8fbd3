// The partition search over disks made by the real tools, whose partition
// table is then wiped: the search must find every file system back with its
// exact offset, size and kind, also through a backup boot sector when the
// primary one is gone; the found list written back must read the same under
// sfdisk, with the types the partitioning tools give, and every volume found
// through a copy must be readable again after the write. The disks are
// opened as the partition-recovery wizard opens them (drive map, read cache,
// scheme detection).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
#include "loop_mounts.h"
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
    // The list as written, with its new extended partition, is the valid
    // table it now is.
    EXPECT_EQ(test_part_list(disk.get(), list), 0);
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
  EXPECT_STREQ(fat->info_text, "FAT32 found using backup sector!");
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

// ext2/3/4 volumes found only through a superblock copy: after the write,
// the primary superblock (and, when they are gone too, the group
// descriptors) comes back from the copy, so that the checker and the reader
// take the volume without being told where the copy is.
struct ext_copy_case {
  const char *name;
  const char *mke2fs;  // options
  u64 sectors;         // of the partition and the volume
  u64 wipe_first;      // sectors wiped, from the volume's start
  u64 wipe_count;
  int result;          // of the restore
  u64 backup_block;
  u32 block_size;
};
void PrintTo(const ext_copy_case &c, std::ostream *out) { *out << c.name; }

const ext_copy_case ext_copy_cases[] = {
    // Only the superblock: the primary descriptors in block 2 stay.
    {"ext2_superblock_only", "-t ext2 -b 1024", 24576, 2, 2, BOOT_RESTORED, 8193, 1024},
    {"ext3_with_descriptors", "-t ext3 -b 1024", 24576, 2, 4, BOOT_RESTORED, 8193, 1024},
    // Metadata checksums (the default ext4 here): superblock and descriptors
    // in the first two 4 KiB blocks.
    {"ext4_metadata_csum", "-t ext4 -b 4096", 327680, 0, 16, BOOT_RESTORED, 32768, 4096},
    {"ext4_uninit_bg", "-t ext4 -b 4096 -O ^metadata_csum,uninit_bg", 327680, 0, 16, BOOT_RESTORED, 32768, 4096},
    {"ext4_1k_superblock_only", "-t ext4 -b 1024", 24576, 2, 2, BOOT_RESTORED, 8193, 1024},
    // Descriptors spread over the volume are not rebuilt: the user is told
    // which copy the checker must start from.
    {"ext4_meta_bg", "-t ext4 -b 1024 -O meta_bg,^resize_inode", 24576, 2, 2, BOOT_RESTORE_NO_BACKUP, 8193, 1024},
};

class ExtSuperblockCopy : public SearchDisks, public ::testing::WithParamInterface<ext_copy_case> {};

TEST_P(ExtSuperblockCopy, PrimaryComesBackAfterTheWrite) {
  const ext_copy_case &c = GetParam();
  if (!have_tool("debugfs") || !have_tool("e2fsck"))
    GTEST_SKIP() << "e2fsprogs missing";
  const u64 start = 2048;
  ASSERT_TRUE(make_layout(image_, (c.sectors + 4096) * 512,
                          "label: dos\nstart=2048, size=" + std::to_string(c.sectors) + ", type=83\n"));
  const std::string tree = dir_.file("tree");
  ASSERT_TRUE(run_quiet("mkdir -p '" + tree + "'"));
  {
    std::ofstream out(tree + "/hello.txt");
    out << "read after the restore\n";
  }
  ASSERT_TRUE(run_quiet("mke2fs -q -F " + std::string(c.mke2fs) + " -d '" + tree + "' -E offset=" +
                        std::to_string(start * 512) + " '" + image_ + "' " + kib(c.sectors) + "k"));
  ASSERT_TRUE(wipe(image_, 0));
  ASSERT_TRUE(wipe(image_, start + c.wipe_first, c.wipe_count));
  {
    wizard_disk disk(image_);
    ASSERT_NE(disk.get(), nullptr);
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(found_list(list).size(), 1u) << ::testing::PrintToString(found_list(list));
    EXPECT_EQ(list->part->part_offset, start * 512);
    EXPECT_EQ(list->part->boot_offset, c.backup_block * c.block_size);
    list = sort_current_plist(disk.get(), list);
    ASSERT_EQ(write_part_list(disk.get(), list, alignment), 0);
    boot_restore_item items[4];
    int failed = -1;
    ASSERT_EQ(restore_found_boot_sectors(disk.get(), list, items, 4, &failed), 1);
    EXPECT_EQ(items[0].result, c.result);
    EXPECT_EQ(failed, c.result < 0 ? 1 : 0);
    EXPECT_EQ(items[0].backup_block, c.backup_block);
    EXPECT_EQ(items[0].block_size, c.block_size);
    // Restored, nothing is left to do; refused, the next run refuses again.
    EXPECT_EQ(restore_found_boot_sectors(disk.get(), list, items, 4, &failed), c.result == BOOT_RESTORED ? 0 : 1);
  }
  EXPECT_TRUE(run_quiet("sfdisk -V '" + image_ + "'"));
  const std::string piece = dir_.file("piece");
  ASSERT_TRUE(extract(image_, {1, start, c.sectors, 0x83, false}, piece));
  const std::string check = pipe_output("e2fsck -fn '" + piece + "' 2>&1; echo status $?");
  const std::string cat = pipe_output("debugfs -R 'cat /hello.txt' '" + piece + "' 2>/dev/null");
  if (c.result == BOOT_RESTORED) {
    EXPECT_NE(check.find("status 0"), std::string::npos) << check;
    EXPECT_EQ(cat, "read after the restore\n");
    EXPECT_EQ(pipe_output("blkid -p -o value -s TYPE '" + piece + "'"), std::string(c.mke2fs).substr(3, 4) + "\n");
  } else {
    // Nothing was written over the volume: it still needs the checker.
    EXPECT_EQ(check.find("status 0"), std::string::npos) << check;
    EXPECT_EQ(cat, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExtSuperblockCopy, ::testing::ValuesIn(ext_copy_cases),
                         [](const ::testing::TestParamInfo<ext_copy_case> &info) {
                           return std::string(info.param.name);
                         });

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

// A FAT32 volume of 4096-byte sectors (as a disk of 4096-byte logical
// sectors holds it) in an MBR or GPT partition, on a disk read in 512- or
// 4096-byte sectors, its table wiped and its primary boot sector gone: found
// through its backup six of its own sectors in, once, and whole again after
// the table and the boot sector are written back. Of 258 MiB, or of 200
// MiB, whose sector count mkfs.fat keeps in the boot sector's 16-bit field
// (too few clusters for mtools: its file is written and read back through
// fusefat and The Sleuth Kit).
struct own_sector_case {
  const char *name;
  bool gpt;
  u32 disk_sector;
  bool count16 = false;
};
void PrintTo(const own_sector_case &c, std::ostream *out) { *out << c.name; }

class OwnSectorFat32 : public SearchDisks, public ::testing::WithParamInterface<own_sector_case> {};

TEST_P(OwnSectorFat32, FoundThroughItsBackupSixOfItsSectorsIn) {
  const own_sector_case &c = GetParam();
  std::string missing;
  if (!have_tools({"fdisk", "mcopy", "mtype", "fsck.fat"}, &missing) ||
      (c.count16 && !have_tools({"fusefat", "fusermount", "fcat"}, &missing)))
    GTEST_SKIP() << missing << " missing";
  if (c.count16 && (!LoopMounts::missing().empty() || access("/dev/fuse", R_OK | W_OK) != 0))
    GTEST_SKIP() << "fusefat needs root, loop devices and /dev/fuse";
  const u64 ss = c.disk_sector;
  // 65,886 clusters of 4 KiB, or 51,200 sectors.
  const u64 volume_bytes = (c.count16 ? 200 : 258) * MIB;
  const std::string volume = dir_.file("volume");
  const std::string hello = dir_.file("hello.txt");
  {
    std::ofstream out(hello);
    out << "found through a backup\n";
  }
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 32 -S 4096 -s 1 '" + volume + "' " + std::to_string(volume_bytes / 1024)));
  if (c.count16) {
    LoopMounts mounts;
    const std::string loop = mounts.attach(volume);
    ASSERT_FALSE(loop.empty());
    ASSERT_TRUE(mounts.mount("fusefat -o rw+ '" + loop + "'", dir_.file("mnt")));
    ASSERT_TRUE(run_quiet("cp '" + hello + "' '" + dir_.file("mnt") + "/hello.txt'"));
  } else {
    ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + volume + "' '" + hello + "' ::/hello.txt"));
  }
  // fdisk lays the partition out at 1 MiB in the disk's own sectors.
  const u64 start = MIB / ss;
  const u64 sectors = volume_bytes / ss;
  const std::string script = std::string(c.gpt ? "g\\nn\\n1\\n" : "o\\nn\\np\\n1\\n") + std::to_string(start) +
                             "\\n+" + std::to_string(sectors - 1) + "\\nt\\n" + (c.gpt ? "11" : "c") + "\\nw\\n";
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(MIB + volume_bytes + MIB) + " '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("{ printf '" + script + "' | fdisk -b " + std::to_string(ss) + " '" + image_ + "'; }"));
  ASSERT_TRUE(run_quiet("dd if='" + volume + "' of='" + image_ + "' bs=1M seek=1 conv=notrunc,sparse status=none"));
  // The table wiped: the MBR, or both GPT headers (the protective MBR
  // stays, as in a GPT whose headers were erased).
  const u64 last = (MIB + volume_bytes + MIB) / ss - 1;
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=" + std::to_string(ss) +
                        " count=1 conv=notrunc status=none seek=" + (c.gpt ? "1" : "0")));
  if (c.gpt) {
    ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=" + std::to_string(ss) + " count=1 seek=" +
                          std::to_string(last) + " conv=notrunc status=none"));
  }
  // The primary boot sector, one of the volume's sectors.
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image_ + "' bs=4096 count=1 seek=256 conv=notrunc status=none"));
  {
    wizard_disk disk(ss == 4096 ? image_ + "@4096" : image_);
    ASSERT_NE(disk.get(), nullptr);
    ASSERT_EQ(disk.get()->sector_size, ss);
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    ASSERT_EQ(found_list(list).size(), 1u) << ::testing::PrintToString(found_list(list));
    const partition_rec *fat = list->part;
    EXPECT_EQ(fat->upart_type, UP_FAT32);
    EXPECT_EQ(fat->part_offset, MIB);
    EXPECT_EQ(fat->part_size, volume_bytes);
    EXPECT_EQ(fat->boot_offset, 6u * 4096);
    EXPECT_STREQ(fat->info_text, "FAT32 found using backup sector!");
    EXPECT_EQ(test_part_list(disk.get(), list), 0);
    list = sort_current_plist(disk.get(), list);
    ASSERT_EQ(write_part_list(disk.get(), list, alignment), 0);
    boot_restore_item items[4];
    int failed = -1;
    ASSERT_EQ(restore_found_boot_sectors(disk.get(), list, items, 4, &failed), 1);
    EXPECT_EQ(items[0].result, BOOT_RESTORED);
    EXPECT_EQ(failed, 0);
  }
  // The volume reads whole again, for the checker and for mtools.
  const std::string piece = dir_.file("piece");
  ASSERT_TRUE(run_quiet("dd if='" + image_ + "' of='" + piece + "' bs=1M skip=1 count=" +
                        std::to_string(volume_bytes / MIB) + " status=none"));
  EXPECT_TRUE(run_quiet("fsck.fat -n '" + piece + "'"));
  EXPECT_EQ(pipe_output(c.count16 ? "fcat -f fat32 hello.txt '" + piece + "' 2>&1"
                                  : "MTOOLS_SKIP_CHECK=1 mtype -i '" + piece + "' ::/hello.txt 2>&1"),
            "found through a backup\n");
}

INSTANTIATE_TEST_SUITE_P(Tables, OwnSectorFat32,
                         ::testing::Values(own_sector_case{"mbr_read_in_512", false, 512},
                                           own_sector_case{"mbr_read_in_4096", false, 4096},
                                           own_sector_case{"gpt_read_in_512", true, 512},
                                           own_sector_case{"gpt_read_in_4096", true, 4096},
                                           own_sector_case{"count16_mbr_read_in_512", false, 512, true},
                                           own_sector_case{"count16_mbr_read_in_4096", false, 4096, true},
                                           own_sector_case{"count16_gpt_read_in_512", true, 512, true},
                                           own_sector_case{"count16_gpt_read_in_4096", true, 4096, true}),
                         [](const ::testing::TestParamInfo<own_sector_case> &info) {
                           return std::string(info.param.name);
                         });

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

// The type column of `sgdisk -p`, in table order.
std::vector<std::string> sgdisk_codes(const std::string &image) {
  std::vector<std::string> codes;
  std::istringstream lines(pipe_output("sgdisk -p '" + image + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, first, last, size, unit, code;
    if (words >> number >> first >> last >> size >> unit >> code && isdigit(static_cast<unsigned char>(number[0])))
      codes.push_back(code);
  }
  return codes;
}

// A GPT disk whose tables are zapped, searched under the EFI GPT scheme
// (every sector is visited) and written back as a new GPT that types its
// partitions as sgdisk did: Microsoft data, Linux data.
TEST_F(SearchDisks, ZappedGptUnderItsScheme) {
  if (!have_tool("sgdisk"))
    GTEST_SKIP() << "sgdisk missing";
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(16 * MIB) + " '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("sgdisk -n 1:2048:+4M -t 1:0700 -n 2:10240:+6M -t 2:8300 '" + image_ + "'"));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 1 --offset=2048 '" + image_ + "' 4096"));
  ASSERT_TRUE(run_quiet("mke2fs -q -F -t ext2 -b 1024 -E offset=" + std::to_string(10240ull * 512) + " '" + image_ +
                        "' 6144k"));
  const std::vector<std::string> made = sgdisk_codes(image_);
  ASSERT_EQ(made, (std::vector<std::string>{"0700", "8300"}));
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
  EXPECT_EQ(sgdisk_codes(image_), made);
  const std::string verify = pipe_output("sgdisk -v '" + image_ + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

// On MBR, FAT32 takes the LBA type once it ends past the last cylinder a
// CHS address reaches (1023 of 255 heads and 63 sectors), the CHS type
// before it.
TEST_F(SearchDisks, MbrTypesAsTheToolsWriteThem) {
  const u64 beyond = 16449536;  // 8032 MiB: the volume ends in cylinder 1029
  ASSERT_TRUE(make_layout(image_, (beyond + 83968) * 512,
                          "label: dos\n"
                          "start=2048, size=81920, type=b\n"
                          "start=83968, size=65536, type=83\n"
                          "start=" + std::to_string(beyond) + ", size=81920, type=c\n"));
  parts_ = sfdisk_partitions(image_);
  ASSERT_EQ(parts_.size(), 3u);
  ASSERT_TRUE(format_fat(image_, part_at(parts_, 1), 32));
  ASSERT_TRUE(format_ext4(image_, part_at(parts_, 2)));
  ASSERT_TRUE(format_fat(image_, part_at(parts_, 3), 32));
  ASSERT_TRUE(wipe(image_, 0));
  {
    wizard_disk disk(image_);
    ASSERT_NE(disk.get(), nullptr);
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    std::vector<std::pair<u64, u32>> starts;
    for (const partition_node *node = list; node != nullptr; node = node->next)
      starts.emplace_back(node->part->part_offset / 512, node->part->upart_type);
    EXPECT_EQ(starts, (std::vector<std::pair<u64, u32>>{{2048, UP_FAT32}, {83968, UP_EXT4}, {beyond, UP_FAT32}}));
    list = sort_current_plist(disk.get(), list);
    EXPECT_EQ(write_part_list(disk.get(), list, alignment), 0);
  }
  const std::vector<sfdisk_part> written = sfdisk_partitions(image_);
  ASSERT_EQ(written.size(), parts_.size());
  for (size_t i = 0; i < written.size(); i++) {
    EXPECT_EQ(written[i].start, parts_[i].start);
    EXPECT_EQ(written[i].type, parts_[i].type) << "partition " << written[i].number;
  }
  EXPECT_TRUE(run_quiet("sfdisk -V '" + image_ + "'"));
}

// The five damaged disks of the partition-recovery benchmark
// (bench/partition_layouts.sh: logical partitions, GPT, boot sectors and
// superblock copies only, 4096-byte sectors, a broken EBR chain), searched and
// written as the wizard does: afterwards every volume passes its checker and
// gives its file back, and sfdisk -V, sgdisk -v and parted take the table.
class BenchLayouts : public ::testing::TestWithParam<const char *> {};

TEST_P(BenchLayouts, EveryVolumeReadableAfterTheWrite) {
  const std::string name = GetParam();
  if (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs root, loop devices and FUSE";
  std::string missing;
  if (!have_tools({"sfdisk", "sgdisk", "parted", "losetup", "blkid", "mkfs.fat", "mtype", "mkntfs", "ntfscat",
                   "mkfs.exfat", "mount.exfat-fuse", "mke2fs", "debugfs", "mkswap"},
                  &missing))
    GTEST_SKIP() << missing << " missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string script = shell_quote(std::string(VESK_SOURCE_DIR) + "/bench/partition_layouts.sh");
  const std::string in_dir = "cd " + shell_quote(dir.path()) + " && bash " + script;
  ASSERT_TRUE(run_quiet(in_dir + " make " + name));
  const std::string layout = pipe_output("cat " + shell_quote(dir.file(name + ".img.layout")));
  const size_t volumes = static_cast<size_t>(std::count(layout.begin(), layout.end(), '\n'));
  ASSERT_GE(volumes, 4u) << layout;
  {
    wizard_disk disk(dir.file(name + ".img") + (name == "gpt4k" ? "@4096" : ""));
    ASSERT_NE(disk.get(), nullptr);
    int alignment = -1;
    partition_node *list = disk_scan(disk.get(), &alignment);
    list_guard guard{list};
    ASSERT_EQ(test_part_list(disk.get(), list), 0) << ::testing::PrintToString(found_list(list));
    list = sort_current_plist(disk.get(), list);
    ASSERT_EQ(write_part_list(disk.get(), list, alignment), 0);
    int failed = -1;
    restore_found_boot_sectors(disk.get(), list, nullptr, 0, &failed);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(test_part_list(disk.get(), list), 0);
  }
  const std::string checks = pipe_output(in_dir + " check " + name + " 2>/dev/null");
  EXPECT_NE(checks.find("exact yes\n"), std::string::npos) << checks;
  EXPECT_NE(checks.find("tables yes\n"), std::string::npos) << checks;
  EXPECT_EQ(checks.find("types no\n"), std::string::npos) << checks;
  size_t readable = 0;
  std::istringstream lines(checks);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("volume ", 0) == 0 && line.size() > 4 && line.compare(line.size() - 4, 4, " yes") == 0)
      readable++;
  EXPECT_EQ(readable, volumes) << checks;
}

INSTANTIATE_TEST_SUITE_P(Disks, BenchLayouts, ::testing::Values("mbr", "gpt", "backup", "gpt4k", "ebr"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
