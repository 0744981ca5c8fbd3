// MBR tables written by sfdisk (primaries, an extended partition with a
// chain of logicals, 1 MiB and 63-sector alignment) and formatted by the
// real tools, read through the drive map as the interface reads them and
// checked against `sfdisk -J`; and such a chain with a link patched to
// wrap past 2^32 sectors, with a second link that cannot be followed after
// a valid one, or with a link to a logical partition's first sector.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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

// The link of the second EBR, relative to the extended partition's start E,
// patched to a value whose 32-bit sum with E wraps.
struct wrapped_link_case {
  const char *name;
  // Whether E + link modulo 2^32 is the first partition's boot sector
  // (else it is sector 0): a sum wraps below E only.
  bool onto_the_first_partition;
};

const wrapped_link_case wrapped_link_cases[] = {
    {"to_sector_2_32", false},
    {"onto_the_first_partition_modulo_2_32", true},
};

void PrintTo(const wrapped_link_case &c, std::ostream *out) { *out << c.name; }

// The little-endian 32-bit value at byte `at` of the image.
u32 le32_at(const std::string &image, u64 at) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  unsigned char bytes[4] = {};
  in.read(reinterpret_cast<char *>(bytes), sizeof(bytes));
  return static_cast<u32>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<u32>(bytes[3]) << 24);
}

// The chain disks: 32 MiB, a FAT12 primary, then an extended partition
// holding three logical partitions (FAT12, FAT32, FAT12), as sfdisk lays them
// out and mkfs.fat formats them. `*whole` gets the partitions sfdisk lists.
constexpr u64 kChainDiskBytes = 32ULL << 20;

void make_chain_disk(const std::string &image, std::vector<sfdisk_part> *whole) {
  ASSERT_TRUE(make_layout(image, kChainDiskBytes,
                          "label: dos\nunit: sectors\n\nsize=8MiB, type=1\ntype=5\n"
                          "size=6MiB, type=1\nsize=6MiB, type=b\nsize=4MiB, type=1\n"));
  ASSERT_TRUE(run_quiet("sfdisk -V '" + image + "'")) << "sfdisk -V finds the unpatched table faulty";
  ASSERT_TRUE(run_quiet("parted -s '" + image + "' print")) << "parted cannot read the unpatched table";
  *whole = sfdisk_partitions(image);
  ASSERT_EQ(whole->size(), 5u);
  for (const sfdisk_part &part : *whole)
    if (part.number != 2) {
      ASSERT_TRUE(format_fat(image, part, part.type == 0x0B ? 32 : 12)) << "partition " << part.number;
    }
}

u64 start_of(const std::vector<sfdisk_part> &parts, unsigned number) {
  for (const sfdisk_part &part : parts)
    if (part.number == number)
      return part.start;
  return 0;
}

// Writes the little-endian 32-bit `value` at byte `at` of the image.
void put_le32_at(const std::string &image, u64 at, u32 value) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  for (int i = 0; i < 4; i++)
    out.put(static_cast<char>(value >> (8 * i)));
}

// The link is each EBR's second entry; its start is at byte 8 of it.
constexpr u64 kLinkField = 446 + 16 + 8;

// A test over a fresh chain disk in `image_` (its partitions in `whole_`),
// skipped when a tool to make it is missing.
class ChainDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!have_tools({"sfdisk", "mkfs.fat", "truncate", "parted"}, &missing))
      GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(dir_.ok());
    image_ = dir_.file("chain.img");
    ASSERT_NO_FATAL_FAILURE(make_chain_disk(image_, &whole_));
  }

  ScratchDir dir_;
  std::string image_;
  std::vector<sfdisk_part> whole_;
};

class WrappedLink : public ChainDisk, public ::testing::WithParamInterface<wrapped_link_case> {};

// Reads the image's table through the drive map, as the interface reads
// it, and checks its rows against `expected` (what sfdisk lists of it):
// every row but the links at a place sfdisk lists, with the status it
// gives, and every partition sfdisk lists among them. `each` is shown every
// row first.
void expect_rows_as_sfdisk_lists(const std::string &image, const std::vector<sfdisk_part> &expected,
                                 const std::function<void(const disk_handle *, const partition_rec *)> &each) {
  drive_list drives(image);
  disk_node *disks = enumerate_disks(nullptr);
  ASSERT_NE(disks, nullptr);
  disk_handle *disk = disks->disk;
  partition_node *list = read_disk_partitions_unit(disk);
  EXPECT_NE(list, nullptr);
  size_t matched = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    each(disk, p);
    if (p->status == STATUS_EXT_IN_EXT)
      continue;
    const sfdisk_part *want = nullptr;
    for (const sfdisk_part &part : expected)
      if (part.start * 512 == p->part_offset && part.size * 512 == p->part_size)
        want = &part;
    EXPECT_NE(want, nullptr) << "unexpected partition " << part_line(3, disk, p);
    if (want == nullptr)
      continue;
    matched++;
    EXPECT_EQ(p->status, expected_status(*want));
  }
  EXPECT_EQ(matched, expected.size()) << screen_text();
  part_list_free(list);
  disk_list_free(disks);
}

// A 32 MiB disk with three logical partitions, whose second EBR's link is
// made to wrap: the logical partitions read before it are listed as the
// second reader lists them, and no row lies at or past the disk's end.
TEST_P(WrappedLink, ChainEndsWithTheLogicalsReadBeforeIt) {
  const std::string &image = image_;
  const std::vector<sfdisk_part> &whole = whole_;
  const u64 disk_bytes = kChainDiskBytes;
  const u64 first = start_of(whole, 1);
  const u64 e = start_of(whole, 2);
  const u64 second_ebr = e + le32_at(image, e * 512 + kLinkField);
  ASSERT_LT(second_ebr * 512, disk_bytes);
  const u64 link = (1ULL << 32) - e + (GetParam().onto_the_first_partition ? first : 0);
  ASSERT_LT(link, 1ULL << 32);
  put_le32_at(image, second_ebr * 512 + kLinkField, static_cast<u32>(link));
  // sfdisk lists the primary, the extended partition and the two logical
  // partitions before the patched link.
  const std::vector<sfdisk_part> expected = sfdisk_partitions(image);
  ASSERT_EQ(expected.size(), 4u);

  expect_rows_as_sfdisk_lists(image, expected, [disk_bytes](const disk_handle *disk, const partition_rec *p) {
    EXPECT_LT(p->part_offset, disk_bytes) << part_line(3, disk, p);
    if (p->status == STATUS_LOG) {
      EXPECT_EQ(std::string(p->info_text).compare(0, 3, "FAT"), 0) << p->info_text;
    }
  });
  EXPECT_NE(screen_text().find("Must be in extended partition\n"), std::string::npos) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(Sfdisk, WrappedLink, ::testing::ValuesIn(wrapped_link_cases),
                         [](const ::testing::TestParamInfo<wrapped_link_case> &info) {
                           return std::string(info.param.name);
                         });

// One EBR of the chain disk patched so that a link cannot be followed as
// what it says.
enum class bad_link {
  second_link_past_the_disk,  // the first EBR gets a second link, past the disk's end, after its valid one
  link_to_its_own_logical,    // the first EBR's link leads to its own logical partition's first sector
  link_to_an_earlier_logical,  // the second EBR's link leads to the first logical partition's first sector
};

struct bad_link_case {
  const char *name;
  bad_link patch;
};

void PrintTo(const bad_link_case &c, std::ostream *out) { *out << c.name; }

class BadLink : public ChainDisk, public ::testing::WithParamInterface<bad_link_case> {};

// The listing holds every partition sfdisk lists of the patched disk, and a
// link row only where the chain has an EBR: never at a logical partition's
// first sector.
TEST_P(BadLink, LeavesTheRestOfTheChainAsSfdiskReadsIt) {
  const std::string &image = image_;
  const std::vector<sfdisk_part> &whole = whole_;
  const u64 e = start_of(whole, 2);
  const u64 second_ebr = e + le32_at(image, e * 512 + kLinkField);
  switch (GetParam().patch) {
    case bad_link::second_link_past_the_disk: {
      // The third entry: an extended type, a start past the disk's end.
      std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(e * 512 + 446 + 32 + 4));
      out.put(0x05);
      out.close();
      put_le32_at(image, e * 512 + 446 + 32 + 8, 0x7FFFFFF0);
      put_le32_at(image, e * 512 + 446 + 32 + 12, 100);
      break;
    }
    case bad_link::link_to_its_own_logical:
      put_le32_at(image, e * 512 + kLinkField, static_cast<u32>(start_of(whole, 5) - e));
      break;
    case bad_link::link_to_an_earlier_logical:
      put_le32_at(image, second_ebr * 512 + kLinkField, static_cast<u32>(start_of(whole, 5) - e));
      break;
  }
  const std::vector<sfdisk_part> expected = sfdisk_partitions(image);
  ASSERT_GE(expected.size(), 3u);
  expect_rows_as_sfdisk_lists(image, expected, [&expected](const disk_handle *, const partition_rec *p) {
    if (p->status == STATUS_EXT_IN_EXT) {
      for (const sfdisk_part &part : expected)
        EXPECT_NE(part.start * 512, p->part_offset) << "a link row at the first sector of " << part.number;
    }
  });
}

const bad_link_case bad_link_cases[] = {
    {"second_link_past_the_disk", bad_link::second_link_past_the_disk},
    {"link_to_its_own_logical", bad_link::link_to_its_own_logical},
    {"link_to_an_earlier_logical", bad_link::link_to_an_earlier_logical},
};

INSTANTIATE_TEST_SUITE_P(Sfdisk, BadLink, ::testing::ValuesIn(bad_link_cases),
                         [](const ::testing::TestParamInfo<bad_link_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
