// Tables written back from a list that was read: MBR layouts made by sfdisk
// (1 MiB and cylinder alignment, an extended partition with a chain of
// logicals) and GPTs made by sgdisk, written by our writers onto a disk
// full of patterned data and compared with what the real tools read, while
// every byte outside the table sectors stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/gpt.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

constexpr u64 DISK_BYTES = 64ull << 20;

// The list without the chain's link entries, as the found-partition list
// holds it.
partition_node *without_links(const partition_node *list) {
  partition_node *out = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    if (node->part->status == STATUS_EXT_IN_EXT)
      continue;
    int already;
    out = part_list_insert_sorted(out, node->part, 0, &already);
  }
  return out;
}

// Sectors whose bytes differ between two disk images.
std::vector<u64> changed_sectors(const std::vector<u8> &before, const std::vector<u8> &after) {
  std::vector<u64> sectors;
  for (size_t at = 0; at < before.size(); at += 512)
    if (memcmp(before.data() + at, after.data() + at, 512) != 0)
      sectors.push_back(at / 512);
  return sectors;
}

// A disk of patterned bytes, so that a write to the wrong place shows.
disk_ptr patterned_disk() {
  std::vector<u8> bytes = pattern_bytes(0, DISK_BYTES);
  return disk_ptr(mem_disk_new(bytes));
}

struct mbr_case {
  const char *name;
  const char *script;
};

void PrintTo(const mbr_case &c, std::ostream *out) { *out << c.name; }

const mbr_case mbr_cases[] = {
    {"mib_aligned",
     "label: dos\n"
     "start=2048, size=20480, type=c, bootable\n"
     "start=22528, size=10240, type=83\n"
     "start=32768, size=90112, type=5\n"
     "start=34816, size=20480, type=83\n"
     "start=57344, size=20480, type=7\n"
     "start=79872, size=40960, type=b\n"},
    {"cylinder_aligned",
     "label: dos\n"
     "start=63, size=16002, type=6\n"
     "start=16065, size=96390, type=5\n"
     "start=16128, size=16002, type=83\n"
     "start=32193, size=32067, type=83\n"
     "start=64323, size=48132, type=b\n"},
};

class IntelRoundTrip : public ::testing::TestWithParam<mbr_case> {};

TEST_P(IntelRoundTrip, ReadsBackExactlyAndTouchesOnlyTableSectors) {
  std::string missing;
  if (!have_tools({"sfdisk"}, &missing))
    GTEST_SKIP() << "missing " << missing;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string source = dir.file("source.img");
  ASSERT_TRUE(make_layout(source, DISK_BYTES, GetParam().script));
  const std::vector<sfdisk_part> expected = sfdisk_partitions(source);
  ASSERT_GE(expected.size(), 5u);

  disk_ptr original(mem_disk_load(source));
  ASSERT_NE(original, nullptr);
  partition_node *read = read_table_i386(original.get(), 0);
  ASSERT_NE(read, nullptr);
  partition_node *found = without_links(read);

  disk_ptr target = patterned_disk();
  const std::vector<u8> before = mem_disk_contents(target.get());
  EXPECT_EQ(write_table_i386(target.get(), found, 0, 0), 0);
  const std::vector<u8> after = mem_disk_contents(target.get());

  // Only the MBR and EBR sectors may change, and none of them lies inside a
  // primary or logical partition.
  for (u64 sector : changed_sectors(before, after)) {
    for (const partition_node *node = found; node != nullptr; node = node->next) {
      const partition_rec *p = node->part;
      if (p->status == STATUS_EXT)
        continue;
      EXPECT_FALSE(sector * 512 >= p->part_offset && sector * 512 < p->part_offset + p->part_size)
          << "sector " << sector << " inside partition " << p->order;
    }
  }
  for (const io_call &call : disk_double_io(target.get()).writes)
    EXPECT_EQ(call.count, 512u);

  const std::string written = dir.file("written.img");
  ASSERT_TRUE(mem_disk_save(target.get(), written));
  const std::vector<sfdisk_part> got = sfdisk_partitions(written);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].number, expected[i].number);
    EXPECT_EQ(got[i].start, expected[i].start) << "partition " << expected[i].number;
    EXPECT_EQ(got[i].size, expected[i].size) << "partition " << expected[i].number;
    EXPECT_EQ(got[i].type, expected[i].type) << "partition " << expected[i].number;
    EXPECT_EQ(got[i].bootable, expected[i].bootable) << "partition " << expected[i].number;
  }
  // The old first sector had no end mark: the built-in boot program is in.
  EXPECT_EQ(memcmp(after.data(), mbr_boot_code, MBR_BOOT_CODE_SIZE), 0);
  EXPECT_EQ(memcmp(after.data() + 421, "VODedo", 6), 0);

  part_list_free_nodes(found);
  part_list_free(read);
}

INSTANTIATE_TEST_SUITE_P(Layouts, IntelRoundTrip, ::testing::ValuesIn(mbr_cases),
                         [](const ::testing::TestParamInfo<mbr_case> &info) { return info.param.name; });

// `sgdisk -p` partition lines: number, start, end, code and name.
std::vector<std::string> sgdisk_lines(const std::string &image) {
  const std::string out = pipe_output("sgdisk -p '" + image + "' 2>/dev/null");
  std::vector<std::string> lines;
  size_t at = out.find("Number");
  if (at == std::string::npos)
    return lines;
  at = out.find('\n', at);
  while (at != std::string::npos && at + 1 < out.size()) {
    const size_t end = out.find('\n', at + 1);
    std::string line = out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    // Drop the size column, which sgdisk rounds.
    std::vector<std::string> words;
    size_t p = 0;
    while (p < line.size()) {
      while (p < line.size() && line[p] == ' ')
        p++;
      size_t q = p;
      while (q < line.size() && line[q] != ' ')
        q++;
      if (q > p)
        words.push_back(line.substr(p, q - p));
      p = q;
    }
    if (words.size() >= 6) {
      std::string key = words[0] + " " + words[1] + " " + words[2];
      for (size_t i = 5; i < words.size(); i++)
        key += " " + words[i];
      lines.push_back(key);
    }
    at = end;
  }
  return lines;
}

// A 64 MiB image in `dir` partitioned by sgdisk with `options`; its path,
// or "" when sgdisk failed.
std::string sgdisk_image(const ScratchDir &dir, const std::string &options) {
  const std::string image = dir.file("source.img");
  if (!run_quiet("truncate -s 64M '" + image + "'") || !run_quiet("sgdisk " + options + " '" + image + "'"))
    return "";
  return image;
}

// `sgdisk -i N` of an image.
std::string sgdisk_info(const std::string &image, unsigned int number) {
  return pipe_output("sgdisk -i " + std::to_string(number) + " '" + image + "' 2>/dev/null");
}

void expect_sgdisk_verifies(const std::string &image) {
  const std::string verify = pipe_output("sgdisk -v '" + image + "' 2>&1");
  EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
}

TEST(GptRoundTrip, BothCopiesPassVerifyAndReadBack) {
  std::string missing;
  if (!have_tools({"sgdisk"}, &missing))
    GTEST_SKIP() << "missing " << missing;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string source = sgdisk_image(dir,
                                          "-n 1:2048:+16M -t 1:ef00 -c 1:boot -n 2:0:+20M -t 2:0700 -c 2:Windows "
                                          "-n 3:0:+8M -t 3:8300 -c 3:root -n 4:0:0 -t 4:8e00");
  ASSERT_FALSE(source.empty());
  const std::vector<std::string> expected = sgdisk_lines(source);
  ASSERT_EQ(expected.size(), 4u);

  disk_ptr original(mem_disk_load(source));
  ASSERT_NE(original, nullptr);
  partition_node *read = read_table_gpt(original.get(), 0);
  ASSERT_NE(read, nullptr);

  disk_ptr target = patterned_disk();
  const std::vector<u8> before = mem_disk_contents(target.get());
  EXPECT_EQ(write_table_gpt(target.get(), read, 0, 0), 0);
  const std::vector<u8> after = mem_disk_contents(target.get());
  const u64 sectors = DISK_BYTES / 512;
  for (u64 sector : changed_sectors(before, after))
    EXPECT_TRUE(sector <= 33 || sector >= sectors - 33) << "sector " << sector;

  const std::string written = dir.file("written.img");
  ASSERT_TRUE(mem_disk_save(target.get(), written));
  expect_sgdisk_verifies(written);
  EXPECT_EQ(sgdisk_lines(written), expected);

  // Our own reader takes the written table with the unique GUIDs kept.
  partition_node *again = read_table_gpt(target.get(), 0);
  ASSERT_NE(again, nullptr);
  const partition_node *a = read;
  const partition_node *b = again;
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    EXPECT_EQ(memcmp(a->part->unique_guid, b->part->unique_guid, 16), 0);
    EXPECT_STREQ(a->part->partition_name, b->part->partition_name);
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  part_list_free(again);
  part_list_free(read);
}

// The "Partition name: '...'" line of `sgdisk -i`.
std::string sgdisk_name(const std::string &image, unsigned int number) {
  const std::string out = sgdisk_info(image, number);
  const size_t at = out.find("Partition name:");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Entry names beyond ASCII: each is read as the same UTF-8 the real tool was
// given and written back unit for unit. (The Latin-1 range used to be copied
// as raw bytes, which is not UTF-8 and came back as other characters.)
TEST(GptRoundTrip, NamesBeyondAsciiKeepEveryUnit) {
  std::string missing;
  if (!have_tools({"sgdisk"}, &missing))
    GTEST_SKIP() << "missing " << missing;
  const struct {
    const char *name;
    bool shown;  // sgdisk shows it as UTF-8 (it cannot show surrogate pairs)
  } names[] = {
      {"Daten-Ü", true},
      {"café", true},
      {"数据分区", true},
      {"😀 Fotos", false},
      // 36 units, the entry's full room: 108 bytes of UTF-8.
      {"数据数据数据数据数据数据数据数据数据数据数据数据数据数据数据数据数据数据", true},
  };
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::string options;
  for (unsigned int n = 1; n <= std::size(names); n++)
    options += " -n " + std::to_string(n) + ":0:+4M -c " + std::to_string(n) + ":'" + names[n - 1].name + "'";
  const std::string source = sgdisk_image(dir, options);
  ASSERT_FALSE(source.empty());

  disk_ptr original(mem_disk_load(source));
  ASSERT_NE(original, nullptr);
  partition_node *read = read_table_gpt(original.get(), 0);
  ASSERT_NE(read, nullptr);
  unsigned int n = 0;
  for (const partition_node *node = read; node != nullptr; node = node->next, n++) {
    ASSERT_LT(n, std::size(names));
    EXPECT_STREQ(node->part->partition_name, names[n].name);
  }
  EXPECT_EQ(n, std::size(names));

  disk_ptr target = patterned_disk();
  EXPECT_EQ(write_table_gpt(target.get(), read, 0, 0), 0);
  const std::string written = dir.file("written.img");
  ASSERT_TRUE(mem_disk_save(target.get(), written));
  expect_sgdisk_verifies(written);
  for (unsigned int i = 0; i < std::size(names); i++) {
    SCOPED_TRACE(names[i].name);
    const std::string shown = sgdisk_name(written, i + 1);
    EXPECT_EQ(shown, sgdisk_name(source, i + 1));
    if (names[i].shown) {
      EXPECT_EQ(shown, std::string("Partition name: '") + names[i].name + "'");
    }
    // The 72 name bytes of the entry, in both copies of the array.
    const u64 primary = 2 * 512 + 128 * i + 56;
    const u64 backup = DISK_BYTES - 33 * 512 + 128 * i + 56;
    EXPECT_EQ(mem_disk_peek(target.get(), primary, 72), mem_disk_peek(original.get(), primary, 72));
    EXPECT_EQ(mem_disk_peek(target.get(), backup, 72), mem_disk_peek(original.get(), primary, 72));
  }
  part_list_free(read);
}

// A GPT rewritten from what a partition search finds (places and a type
// guessed from the file system, no name, no unique GUID) over a disk whose
// old table was damaged: each partition found where an entry of a whole
// surviving array has it, from its first to its last sector, keeps that
// entry's type, unique GUID, attributes and name, so that what mounts by
// PARTUUID or PARTLABEL still finds it. A whole array is one its header's
// checksum vouches for (the primary's, else the backup's), or, with both
// headers gone, the two copies where they agree byte for byte; sgdisk -i
// reads the kept partitions exactly as before.
struct kept_case {
  const char *name;
  // Damage done to the image's bytes, then faults of the disk.
  std::function<void(disk_handle *inner, disk_handle *disk)> damage;
  bool third_found_shorter;  // the search finds the third partition ending earlier
  std::vector<bool> kept;    // per partition
};

void PrintTo(const kept_case &c, std::ostream *out) { *out << c.name; }

void zero_sectors(disk_handle *inner, u64 first, u64 count) {
  mem_disk_poke(inner, first * 512, std::vector<u8>(count * 512, 0));
}

constexpr u64 LAST_LBA = DISK_BYTES / 512 - 1;

const kept_case kept_cases[] = {
    {"table_whole", [](disk_handle *, disk_handle *) {}, false, {true, true, true}},
    {"both_headers_zeroed",
     [](disk_handle *inner, disk_handle *) {
       zero_sectors(inner, 1, 1);
       zero_sectors(inner, LAST_LBA, 1);
     },
     false, {true, true, true}},
    {"primary_table_wiped", [](disk_handle *inner, disk_handle *) { zero_sectors(inner, 0, 34); }, false,
     {true, true, true}},
    {"one_partition_moved", [](disk_handle *, disk_handle *) {}, true, {true, true, false}},
    // Without a header, copies that differ are not whole: nothing is kept.
    {"both_headers_zeroed_copies_differ",
     [](disk_handle *inner, disk_handle *) {
       zero_sectors(inner, 1, 1);
       zero_sectors(inner, LAST_LBA, 1);
       mem_disk_poke(inner, 2 * 512 + 128 + 56, std::vector<u8>{'X', 0});
     },
     false, {false, false, false}},
    {"both_headers_zeroed_backup_array_unreadable",
     [](disk_handle *inner, disk_handle *disk) {
       zero_sectors(inner, 1, 1);
       zero_sectors(inner, LAST_LBA, 1);
       disk_double_faults(disk).fail_reads((LAST_LBA - 32) * 512, 512);
     },
     false, {false, false, false}},
};

class GptKeptEntries : public ::testing::TestWithParam<kept_case> {};

TEST_P(GptKeptEntries, PartitionsFoundWhereTheyWereKeepTheirEntries) {
  const kept_case &c = GetParam();
  std::string missing;
  if (!have_tools({"sgdisk"}, &missing))
    GTEST_SKIP() << "missing " << missing;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string source =
      sgdisk_image(dir,
                   "-n 1:2048:+16M -t 1:ef00 -c 1:'EFI system partition' -A 1:set:0 "
                   "-n 2:0:+20M -t 2:0700 -c 2:'数据' -n 3:0:+8M -t 3:8300 -c 3:root -A 3:set:2 -A 3:set:60");
  ASSERT_FALSE(source.empty());
  std::string before[3];
  for (unsigned int n = 1; n <= 3; n++)
    before[n - 1] = sgdisk_info(source, n);

  // What the search finds: the places, a type from the file system.
  disk_handle *inner = mem_disk_load(source);
  ASSERT_NE(inner, nullptr);
  partition_node *read = read_table_gpt(inner, 0);
  partition_node *found = nullptr;
  u32 order = 1;
  for (const partition_node *node = read; node != nullptr; node = node->next, order++) {
    partition_rec *p = partition_new(&scheme_gpt);
    p->part_offset = node->part->part_offset;
    p->part_size = node->part->part_size;
    if (order == 3 && c.third_found_shorter)
      p->part_size -= 1 << 20;
    p->status = STATUS_PRIM;
    p->order = order;
    guid_from_text(order == 3 ? "0FC63DAF-8483-4772-8E79-3D69D8477DE4" : "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                   p->type_guid);
    found = part_list_insert_or_free(found, p);
  }
  part_list_free(read);
  ASSERT_EQ(order, 4u);

  disk_ptr disk(fault_disk_wrap(inner));
  disk->scheme = &scheme_gpt;
  c.damage(inner, disk.get());
  EXPECT_EQ(write_table_gpt(disk.get(), found, 0, 0), 0);
  disk_double_faults(disk.get()).clear();
  const std::string written = dir.file("written.img");
  ASSERT_TRUE(mem_disk_save(inner, written));
  expect_sgdisk_verifies(written);
  for (unsigned int n = 1; n <= 3; n++) {
    SCOPED_TRACE("partition " + std::to_string(n));
    const std::string after = sgdisk_info(written, n);
    if (c.kept[n - 1]) {
      EXPECT_EQ(after, before[n - 1]);
    } else {
      EXPECT_NE(after.find("Partition name: ''"), std::string::npos) << after;
      EXPECT_NE(after.find("Attribute flags: 0000000000000000"), std::string::npos) << after;
      const std::string guid = "Partition unique GUID: ";
      const size_t at = before[n - 1].find(guid);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(after.find(before[n - 1].substr(at, guid.size() + 36)), std::string::npos) << after;
    }
  }
  part_list_free(found);
}

INSTANTIATE_TEST_SUITE_P(Damages, GptKeptEntries, ::testing::ValuesIn(kept_cases),
                         [](const ::testing::TestParamInfo<kept_case> &info) { return info.param.name; });

TEST(GptRoundTrip, HybridMbrCarriesHfsAndNtfs) {
  disk_ptr disk(mem_disk_new(DISK_BYTES));
  partition_rec *hfs = partition_new(&scheme_gpt);
  hfs->part_offset = 2048 * 512;
  hfs->part_size = 8 << 20;
  hfs->mbr_type = 0xAF;
  hfs->order = 1;
  hfs->status = STATUS_PRIM;
  guid_from_text("48465300-0000-11AA-AA11-00306543ECAC", hfs->type_guid);
  partition_rec *ntfs = partition_new(&scheme_gpt);
  ntfs->part_offset = 40960 * 512;
  ntfs->part_size = 8 << 20;
  ntfs->mbr_type = 0x07;
  ntfs->order = 2;
  ntfs->status = STATUS_PRIM;
  guid_from_text("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", ntfs->type_guid);
  int already;
  partition_node *list = part_list_insert_sorted(nullptr, hfs, 0, &already);
  list = part_list_insert_sorted(list, ntfs, 0, &already);
  ASSERT_EQ(write_table_gpt(disk.get(), list, 0, 0), 0);
  const std::vector<u8> mbr = mem_disk_peek(disk.get(), 0, 512);
  const u8 *e = mbr.data() + 446;
  EXPECT_EQ(e[4], 0xEE);
  EXPECT_EQ(get_le32(e + 8), 1u);
  EXPECT_EQ(get_le32(e + 12), 2047u);
  EXPECT_EQ(e[16 + 4], 0xAF);
  EXPECT_EQ(get_le32(e + 16 + 8), 2048u);
  EXPECT_EQ(e[32 + 4], 0);
  EXPECT_EQ(e[48 + 4], 0x07);
  EXPECT_EQ(get_le32(e + 48 + 8), 40960u);
  part_list_free(list);
}

}  // namespace
