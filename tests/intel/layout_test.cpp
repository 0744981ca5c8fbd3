// MBR tables written by sfdisk (primaries, an extended partition with a
// chain of logicals, 1 MiB and 63-sector alignment) and formatted by the
// real tools, read through the drive map as the interface reads them and
// checked against `sfdisk -J`.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "disk_images.h"
#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

struct layout_case {
  const char *name;
  const char *script;
  // File system of each partition number, and the info text it gives.
  std::map<unsigned, std::string> formats;
};

const char *info_prefix(const std::string &format) {
  if (format == "fat16")
    return "FAT16";
  if (format == "fat32")
    return "FAT32";
  if (format == "ntfs")
    return "NTFS";
  if (format == "ext4")
    return "EXT4";
  return "exFAT";
}

bool format_partition(const std::string &image, const sfdisk_part &part, const std::string &format) {
  if (format == "fat16")
    return format_fat(image, part, 16);
  if (format == "fat32")
    return format_fat(image, part, 32);
  if (format == "ntfs")
    return format_ntfs(image, part);
  if (format == "ext4")
    return format_ext4(image, part);
  return format_exfat(image, part);
}

u32 expected_status(const sfdisk_part &part) {
  if (part.type == 0x05 || part.type == 0x0F || part.type == 0x85)
    return STATUS_EXT;
  if (part.number >= 5)
    return STATUS_LOG;
  return part.bootable ? STATUS_PRIM_BOOT : STATUS_PRIM;
}

const layout_case layout_cases[] = {
    {"MiB_aligned",
     "label: dos\nunit: sectors\n\n"
     "size=20MiB, type=6, bootable\nsize=40MiB, type=c\ntype=5\n"
     "size=20MiB, type=7\nsize=16MiB, type=83\nsize=16MiB, type=7\n",
     {{1, "fat16"}, {2, "fat32"}, {5, "ntfs"}, {6, "ext4"}, {7, "exfat"}}},
    {"cylinder_aligned",
     "label: dos\nunit: sectors\ngrain: 512\n\n"
     "start=63, size=40950, type=4, bootable\nstart=41013, size=81837, type=b\n"
     "start=122850, size=200000, type=f\nstart=122913, size=40887, type=7\n"
     "start=163863, size=32697, type=83\nstart=196623, size=40000, type=7\n",
     {{1, "fat16"}, {2, "fat32"}, {5, "ntfs"}, {6, "ext4"}, {7, "exfat"}}},
};

void PrintTo(const layout_case &c, std::ostream *out) {
  *out << c.name;
}

class IntelLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(IntelLayout, EveryPartitionAsSfdiskListsIt) {
  std::string missing;
  if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "mke2fs", "mkfs.exfat", "truncate"}, &missing))
    GTEST_SKIP() << missing << " is not installed";
  const layout_case &c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("layout.img");
  // Whole cylinders of 255 heads and 63 sectors, so that a partition that
  // ends with the disk ends inside the last counted cylinder.
  ASSERT_TRUE(make_layout(image, 26ULL * 255 * 63 * 512, c.script));
  const std::vector<sfdisk_part> expected = sfdisk_partitions(image);
  ASSERT_EQ(expected.size(), c.formats.size() + 1) << "sfdisk -J did not list the layout";
  for (const sfdisk_part &part : expected) {
    auto format = c.formats.find(part.number);
    if (format != c.formats.end()) {
      ASSERT_TRUE(format_partition(image, part, format->second)) << format->second << " of partition " << part.number;
    }
  }

  drive_list drives(image);
  disk_node *disks = enumerate_disks(nullptr);
  ASSERT_NE(disks, nullptr);
  disk_handle *disk = disks->disk;
  partition_node *list = read_disk_partitions_unit(disk);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(disk->scheme, &scheme_i386);
  EXPECT_EQ(disk->unit, UNIT_CHS);

  const partition_rec *extended = nullptr;
  size_t matched = 0, links = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    EXPECT_EQ(p->error_code, 0u) << part_line(3, disk, p) << errmsg_i386_entry2partition(p->error_code);
    if (p->status == STATUS_EXT_IN_EXT) {
      links++;
      continue;
    }
    const sfdisk_part *want = nullptr;
    for (const sfdisk_part &part : expected)
      if (part.start * 512 == p->part_offset && part.size * 512 == p->part_size)
        want = &part;
    ASSERT_NE(want, nullptr) << "unexpected partition " << part_line(3, disk, p);
    matched++;
    SCOPED_TRACE("partition " + std::to_string(want->number));
    EXPECT_EQ(p->mbr_type, want->type);
    EXPECT_EQ(p->status, expected_status(*want));
    EXPECT_EQ(p->order, want->number);
    if (p->status == STATUS_EXT) {
      extended = p;
      continue;
    }
    const std::string info = p->info_text;
    const char *prefix = info_prefix(c.formats.at(want->number));
    EXPECT_EQ(info.compare(0, strlen(prefix), prefix), 0) << "info_text \"" << info << "\"";
  }
  EXPECT_EQ(matched, expected.size());
  // One link from each EBR but the last, all inside the extended partition.
  EXPECT_EQ(links, c.formats.size() - 3);
  ASSERT_NE(extended, nullptr);
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->status == STATUS_EXT_IN_EXT) {
      EXPECT_GT(node->part->part_offset, extended->part_offset);
      EXPECT_LE(node->part->part_offset + node->part->part_size, extended->part_offset + extended->part_size);
    }
  part_list_free(list);
  disk_list_free(disks);
}

INSTANTIATE_TEST_SUITE_P(Sfdisk, IntelLayout, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<layout_case> &info) { return std::string(info.param.name); });

}  // namespace
