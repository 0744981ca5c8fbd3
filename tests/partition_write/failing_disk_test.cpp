// Tables written over an old one on disks that fail as real ones do: a
// sector that cannot be written, one that cannot be read, one that cannot
// be either, and a disk that takes a sector written back unchanged but
// fails once its bytes really change (a failure midway, after the check
// passed), or puts only the first bytes of such a write (a piece cut
// midway); each also on a disk that takes writes into a cache and fails
// them only at the flush, as a block device does. A failure that the check
// before the write can meet leaves every byte of the disk as it was, and
// the old table still reads in the real tools; one midway names the parts
// written (a piece cut midway among them), and every part it names as not
// written holds its old bytes. The write report says which. A first sector
// that cannot be read gets its new bytes first and the table is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/gpt.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"
#include "engine/partition/table_write.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

constexpr u64 MIB = 1ull << 20;
constexpr u64 DISK_BYTES = 64 * MIB;
constexpr u32 GPT_PARTS =
    TABLE_GPT_MBR | TABLE_GPT_HEADER | TABLE_GPT_ENTRIES | TABLE_GPT_BACKUP_ENTRIES | TABLE_GPT_BACKUP_HEADER;
constexpr u32 MBR_PARTS = TABLE_MBR | TABLE_EBRS;

// The extended partition of the MBR layout starts at this sector; its first
// EBR is there.
constexpr u64 EXTENDED_START = 22528;
const char *const kMbrLayout =
    "label: dos\n"
    "start=2048, size=20480, type=c, bootable\n"
    "start=22528, size=90112, type=5\n"
    "start=24576, size=20480, type=83\n"
    "start=47104, size=20480, type=83\n";

enum class fault {
  unwritable,    // every write touching the sector fails
  unreadable,    // every read touching it fails; writes succeed
  unusable,      // both
  change_fails,  // a write that would change its bytes fails
};

struct bad_sector {
  u32 part;       // the table part holding it
  u64 in_part;    // its sector within the part
  fault kind;
};

struct failing_case {
  const char *name;
  bool gpt;
  std::vector<bad_sector> bad;
  int result;
  u32 written;  // the parts the report names as written
  u32 failed;   // the part it names as failed
  bool cached = false;  // writes land in a cache and fail at the flush
  u32 cut = 0;          // bytes a write that fails changing a sector still puts
};

void PrintTo(const failing_case &c, std::ostream *out) { *out << c.name; }

const failing_case kCases[] = {
    // A GPT header that can be neither read nor written: its new bytes are
    // refused before any other sector changes.
    {"gpt_header_unusable", true, {{TABLE_GPT_HEADER, 0, fault::unusable}}, 1, 0, TABLE_GPT_HEADER},
    {"gpt_header_unwritable", true, {{TABLE_GPT_HEADER, 0, fault::unwritable}}, 1, 0, TABLE_GPT_HEADER},
    {"gpt_entries_unwritable", true, {{TABLE_GPT_ENTRIES, 9, fault::unwritable}}, 1, 0, TABLE_GPT_ENTRIES},
    {"gpt_entries_unusable", true, {{TABLE_GPT_ENTRIES, 31, fault::unusable}}, 1, 0, TABLE_GPT_ENTRIES},
    {"gpt_backup_entries_unwritable", true, {{TABLE_GPT_BACKUP_ENTRIES, 0, fault::unwritable}}, 1, 0,
     TABLE_GPT_BACKUP_ENTRIES},
    {"gpt_backup_header_unwritable", true, {{TABLE_GPT_BACKUP_HEADER, 0, fault::unwritable}}, 1, 0,
     TABLE_GPT_BACKUP_HEADER},
    {"gpt_protective_mbr_unwritable", true, {{TABLE_GPT_MBR, 0, fault::unwritable}}, 1, 0, TABLE_GPT_MBR},
    // A header that cannot be read but takes a write is replaced: the new
    // table is whole.
    {"gpt_header_unreadable", true, {{TABLE_GPT_HEADER, 0, fault::unreadable}}, 0, GPT_PARTS, 0},
    // Failures midway, after the check passed: the writer's order is the
    // primary array, its header, the backup array, its header, the MBR.
    {"gpt_header_change_fails", true, {{TABLE_GPT_HEADER, 0, fault::change_fails}}, 1, TABLE_GPT_ENTRIES,
     TABLE_GPT_HEADER},
    {"gpt_backup_header_change_fails", true, {{TABLE_GPT_BACKUP_HEADER, 0, fault::change_fails}}, 1,
     TABLE_GPT_ENTRIES | TABLE_GPT_HEADER | TABLE_GPT_BACKUP_ENTRIES, TABLE_GPT_BACKUP_HEADER},
    // Two sectors whose old bytes are lost: the first takes its new bytes,
    // the second refuses them.
    {"gpt_header_unreadable_backup_header_unusable",
     true,
     {{TABLE_GPT_HEADER, 0, fault::unreadable}, {TABLE_GPT_BACKUP_HEADER, 0, fault::unusable}},
     1,
     TABLE_GPT_HEADER,
     TABLE_GPT_BACKUP_HEADER},
    {"mbr_unwritable", false, {{TABLE_MBR, 0, fault::unwritable}}, 1, 0, TABLE_MBR},
    {"ebr_unwritable", false, {{TABLE_EBRS, 0, fault::unwritable}}, 1, 0, TABLE_EBRS},
    {"ebr_unreadable", false, {{TABLE_EBRS, 0, fault::unreadable}}, 0, MBR_PARTS, 0},
    {"ebr_change_fails", false, {{TABLE_EBRS, 0, fault::change_fails}}, 1, TABLE_MBR, TABLE_EBRS},
    // Writes that only the flush finds refused: the flush after the check
    // meets a sector the disk cannot store while nothing changed; the one
    // after each piece tells which piece failed.
    {"gpt_backup_header_unwritable_in_cache", true, {{TABLE_GPT_BACKUP_HEADER, 0, fault::unwritable}}, 1, 0,
     TABLE_GPT_BACKUP_HEADER, true},
    {"mbr_unwritable_in_cache", false, {{TABLE_MBR, 0, fault::unwritable}}, 1, 0, TABLE_MBR, true},
    {"gpt_header_change_fails_in_cache", true, {{TABLE_GPT_HEADER, 0, fault::change_fails}}, 1, TABLE_GPT_ENTRIES,
     TABLE_GPT_HEADER, true},
    {"ebr_change_fails_in_cache", false, {{TABLE_EBRS, 0, fault::change_fails}}, 1, TABLE_MBR, TABLE_EBRS, true},
    // 4 KiB of the 16 KiB entry array reach the disk before the failure:
    // the array is written in part.
    {"gpt_entries_cut_midway", true, {{TABLE_GPT_ENTRIES, 8, fault::change_fails}}, 1, TABLE_GPT_ENTRIES,
     TABLE_GPT_ENTRIES, false, 4096},
    {"gpt_entries_cut_midway_in_cache", true, {{TABLE_GPT_ENTRIES, 8, fault::change_fails}}, 1, TABLE_GPT_ENTRIES,
     TABLE_GPT_ENTRIES, true, 4096},
    // A first sector that cannot be read: what it held is lost already, and
    // it gets the new MBR (with the built-in boot program) first.
    {"mbr_unreadable", false, {{TABLE_MBR, 0, fault::unreadable}}, 0, MBR_PARTS, 0},
    {"gpt_protective_mbr_unreadable", true, {{TABLE_GPT_MBR, 0, fault::unreadable}}, 0, GPT_PARTS, 0},
    // A bad physical sector of 4096 bytes under the MBR, the header and the
    // first entries, on a disk whose cache reads a page before it takes a
    // write over part of it: the run of unreadable sectors goes in one
    // write, and the table is written.
    {"gpt_first_4k_unreadable_in_cache",
     true,
     {{TABLE_GPT_MBR, 0, fault::unreadable},
      {TABLE_GPT_HEADER, 0, fault::unreadable},
      {TABLE_GPT_ENTRIES, 0, fault::unreadable},
      {TABLE_GPT_ENTRIES, 1, fault::unreadable},
      {TABLE_GPT_ENTRIES, 2, fault::unreadable},
      {TABLE_GPT_ENTRIES, 3, fault::unreadable},
      {TABLE_GPT_ENTRIES, 4, fault::unreadable},
      {TABLE_GPT_ENTRIES, 5, fault::unreadable}},
     0,
     GPT_PARTS,
     0,
     true},
};

// Where a part's sectors are on the 64 MiB disk of 512-byte sectors.
struct region {
  u32 part;
  u64 offset;
  u64 length;
};

std::vector<region> gpt_regions() {
  return {{TABLE_GPT_MBR, 0, 512},
          {TABLE_GPT_HEADER, 512, 512},
          {TABLE_GPT_ENTRIES, 1024, GPT_ARRAY_BYTES},
          {TABLE_GPT_BACKUP_ENTRIES, DISK_BYTES - 512 - GPT_ARRAY_BYTES, GPT_ARRAY_BYTES},
          {TABLE_GPT_BACKUP_HEADER, DISK_BYTES - 512, 512}};
}

// The MBR and the EBRs as the Intel writer plans them for `list`.
std::vector<region> mbr_regions(disk_handle *disk, const partition_node *list) {
  table_plan plan;
  EXPECT_EQ(plan_table_i386(disk, list, 1, 0, TABLE_MBR, &plan), 0);
  std::vector<region> regions;
  for (const table_piece &piece : plan)
    regions.push_back({piece.part, piece.offset, piece.bytes.size()});
  return regions;
}

bool in_regions(const std::vector<region> &regions, u64 offset) {
  for (const region &r : regions)
    if (offset >= r.offset && offset - r.offset < r.length)
      return true;
  return false;
}

// The list a partition search gives for the old table: the same places
// and types, no names and no unique GUIDs, and the swap partition not found
// (GPT), so that the entry array changes; the first primary and the first
// logical of a new type (MBR), so that every table sector changes.
partition_node *search_like_list(disk_handle *disk, bool gpt) {
  partition_node *read = gpt ? read_table_gpt(disk, 0) : read_table_i386(disk, 0);
  partition_node *list = nullptr;
  for (partition_node *node = read; node != nullptr; node = node->next) {
    partition_rec *p = node->part;
    if (p->status == STATUS_EXT_IN_EXT || (gpt && strcmp(p->partition_name, "Swap") == 0))
      continue;
    partition_rec *copy = partition_new(p->scheme);
    partition_copy(copy, p);
    if (gpt) {
      memset(copy->unique_guid, 0, sizeof(copy->unique_guid));
      copy->partition_name[0] = '\0';
    } else if (copy->order == 1) {
      copy->mbr_type = 0x0B;
    } else if (copy->order == 5) {
      copy->mbr_type = 0x8E;
    }
    list = part_list_insert_or_free(list, copy);
  }
  part_list_free(read);
  return list;
}

bool make_old_table(const std::string &image, bool gpt) {
  if (!gpt)
    return make_layout(image, DISK_BYTES, kMbrLayout);
  return run_quiet("truncate -s 64M '" + image +
                   "' && sgdisk -n 1:2048:+8M -t 1:0700 -c 1:Data -n 2:0:+16M -t 2:8300 -c 2:Linux "
                   "-n 3:0:+8M -t 3:8200 -c 3:Swap '" +
                   image + "'");
}

// `sgdisk -p` or `sfdisk -d` of an image: the whole table as the real tools
// read it, the image's name left out.
std::string tool_listing(const std::string &image, bool gpt) {
  std::string out = gpt ? pipe_output("sgdisk -p '" + image + "' 2>&1")
                        : pipe_output("sfdisk -d '" + image + "' 2>&1");
  for (size_t at = out.find(image); at != std::string::npos; at = out.find(image, at))
    out.replace(at, image.size(), "IMG");
  return out;
}

class FailingDisk : public ::testing::TestWithParam<failing_case> {};

TEST_P(FailingDisk, ChangesOnlyWhatItSaysItWrote) {
  const failing_case &c = GetParam();
  std::string missing;
  if (!have_tools({"sgdisk", "sfdisk"}, &missing))
    GTEST_SKIP() << "missing " << missing;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string old_image = dir.file("old.img");
  ASSERT_TRUE(make_old_table(old_image, c.gpt));
  const std::string old_listing = tool_listing(old_image, c.gpt);

  disk_handle *inner = mem_disk_load(old_image);
  ASSERT_NE(inner, nullptr);
  disk_ptr disk(fault_disk_wrap(inner));
  disk->scheme = c.gpt ? &scheme_gpt : &scheme_i386;
  partition_node *list = search_like_list(disk.get(), c.gpt);
  ASSERT_NE(list, nullptr);
  const std::vector<region> regions = c.gpt ? gpt_regions() : mbr_regions(disk.get(), list);

  fault_plan &faults = disk_double_faults(disk.get());
  faults.cached_writes = c.cached;
  faults.cut_prefix = c.cut;
  for (const bad_sector &bad : c.bad) {
    u64 at = UINT64_MAX;
    for (const region &r : regions)
      if (r.part == bad.part && at == UINT64_MAX)
        at = r.offset + bad.in_part * 512;
    ASSERT_NE(at, UINT64_MAX);
    if (bad.kind == fault::unreadable || bad.kind == fault::unusable)
      faults.fail_reads(at, 512);
    if (bad.kind == fault::unwritable || bad.kind == fault::unusable)
      faults.fail_writes(at, 512);
    if (bad.kind == fault::change_fails)
      faults.write_fails = [inner, at](u64 offset, u32 count, const u8 *bytes) {
        if (offset > at || at - offset >= count)
          return false;
        return mem_disk_peek(inner, offset, count) != std::vector<u8>(bytes, bytes + count);
      };
  }

  const std::vector<u8> before = mem_disk_contents(inner);
  table_write_report report;
  const int result = c.gpt ? write_table_gpt(disk.get(), list, 0, 0, &report)
                           : write_table_i386(disk.get(), list, 0, 0, &report);
  const std::vector<u8> after = mem_disk_contents(inner);
  EXPECT_EQ(result != 0, c.result != 0) << result;
  EXPECT_EQ(report.planned, c.gpt ? GPT_PARTS : MBR_PARTS);
  EXPECT_EQ(report.written, c.written);
  EXPECT_EQ(report.failed, c.failed);
  u32 unreadable = 0;
  for (const bad_sector &bad : c.bad)
    if (bad.kind == fault::unreadable || bad.kind == fault::unusable)
      unreadable |= bad.part;
  EXPECT_EQ(report.unreadable, unreadable);

  // Outside the table nothing changes; a part not written keeps its bytes.
  for (u64 at = 0; at < after.size(); at += 512) {
    if (memcmp(before.data() + at, after.data() + at, 512) == 0)
      continue;
    EXPECT_TRUE(in_regions(regions, at)) << "sector " << at / 512 << " outside the table changed";
  }
  for (const region &r : regions) {
    if (report.written & r.part)
      continue;
    EXPECT_EQ(memcmp(before.data() + r.offset, after.data() + r.offset, r.length), 0)
        << "a part not written changed at sector " << r.offset / 512;
  }
  // A piece cut midway: its first bytes are new, the rest are the old ones.
  for (const region &r : regions) {
    if (c.cut == 0 || r.part != c.failed)
      continue;
    EXPECT_NE(memcmp(before.data() + r.offset, after.data() + r.offset, c.cut), 0);
    EXPECT_EQ(memcmp(before.data() + r.offset + c.cut, after.data() + r.offset + c.cut, r.length - c.cut), 0);
  }

  // What the real tools read: the old table while nothing was written, the
  // new one after a write that succeeded.
  const std::string image = dir.file("after.img");
  faults.clear();
  faults.write_fails = nullptr;
  ASSERT_TRUE(mem_disk_save(inner, image));
  if (c.written == 0) {
    EXPECT_TRUE(after == before);
    EXPECT_EQ(tool_listing(image, c.gpt), old_listing);
  }
  if (c.result == 0 && c.gpt) {
    const std::string verify = pipe_output("sgdisk -v '" + image + "' 2>&1");
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
  }
  if (c.result == 0 && !c.gpt) {
    int status = -1;
    const std::string verify = pipe_output("sfdisk -V '" + image + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << verify;
    std::vector<unsigned> types;
    for (const sfdisk_part &p : sfdisk_partitions(image))
      types.push_back(p.type);
    EXPECT_EQ(types, (std::vector<unsigned>{0x0B, 0x05, 0x8E, 0x83}));
  }
  part_list_free(list);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingDisk, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<failing_case> &info) { return info.param.name; });

// A disk of 4 KiB sectors: the protective MBR's 512 bytes sit in a sector
// of 4096, the header fills one, the array four. The check and the writes
// work in the disk's own sectors.
TEST(FailingDisk4K, HeaderUnwritableChangesNothingAndMidwayFailureNamesWhatItWrote) {
  for (const bool midway : {false, true}) {
    SCOPED_TRACE(midway ? "backup header change fails" : "header unwritable");
    disk_handle *inner = mem_disk_new(DISK_BYTES, 4096);
    disk_ptr disk(fault_disk_wrap(inner));
    disk->scheme = &scheme_gpt;
    partition_node *old = nullptr;
    for (u64 i = 0; i < 2; i++) {
      partition_rec *p = partition_new(&scheme_gpt);
      p->part_offset = (1 + 8 * i) * MIB;
      p->part_size = 8 * MIB;
      p->status = STATUS_PRIM;
      p->order = static_cast<u32>(i + 1);
      guid_from_text("0FC63DAF-8483-4772-8E79-3D69D8477DE4", p->type_guid);
      snprintf(p->partition_name, sizeof(p->partition_name), "old%llu", static_cast<unsigned long long>(i));
      old = part_list_insert_or_free(old, p);
    }
    ASSERT_EQ(write_table_gpt(disk.get(), old, 0, 0), 0);
    for (partition_node *node = old; node != nullptr; node = node->next) {
      memset(node->part->unique_guid, 0, 16);
      node->part->partition_name[0] = '\0';
    }
    // The second partition found smaller than its entry: the new table
    // differs from the old one (the disk keeps its GUID), its headers too.
    old->next->part->part_size = 4 * MIB;
    const u64 backup_header = DISK_BYTES - 4096;
    if (midway)
      disk_double_faults(disk.get()).write_fails = [inner, backup_header](u64 offset, u32 count, const u8 *bytes) {
        return offset <= backup_header && backup_header - offset < count &&
               mem_disk_peek(inner, offset, count) != std::vector<u8>(bytes, bytes + count);
      };
    else
      disk_double_faults(disk.get()).fail_writes(4096, 4096);
    const std::vector<u8> before = mem_disk_contents(inner);
    table_write_report report;
    EXPECT_NE(write_table_gpt(disk.get(), old, 0, 0, &report), 0);
    const std::vector<u8> after = mem_disk_contents(inner);
    if (midway) {
      EXPECT_EQ(report.written, TABLE_GPT_ENTRIES | TABLE_GPT_HEADER | TABLE_GPT_BACKUP_ENTRIES);
      EXPECT_EQ(report.failed, TABLE_GPT_BACKUP_HEADER);
      EXPECT_EQ(memcmp(before.data(), after.data(), 4096), 0);
      EXPECT_EQ(memcmp(before.data() + backup_header, after.data() + backup_header, 4096), 0);
      // The primary copy is the new one (a header of its own, over the new
      // entries), and it keeps the name the unchanged entry had.
      EXPECT_NE(memcmp(before.data() + 4096, after.data() + 4096, 4096), 0);
      disk_double_faults(disk.get()).write_fails = nullptr;
      partition_node *read = read_table_gpt(disk.get(), 0);
      ASSERT_NE(read, nullptr);
      EXPECT_STREQ(read->part->partition_name, "old0");
      part_list_free(read);
    } else {
      EXPECT_EQ(report.written, 0u);
      EXPECT_EQ(report.failed, TABLE_GPT_HEADER);
      EXPECT_TRUE(after == before);
    }
    part_list_free(old);
  }
}

// A first sector of 4096 bytes that cannot be read: the protective MBR's
// 512 bytes go into it with zeros after them (its old bytes are lost), and
// the table is written.
TEST(FailingDisk4K, AnUnreadableFirstSectorGetsTheProtectiveMbr) {
  disk_handle *inner = mem_disk_new(DISK_BYTES, 4096);
  mem_disk_poke(inner, 0, pattern_bytes(0, 4096));
  disk_ptr disk(fault_disk_wrap(inner));
  disk->scheme = &scheme_gpt;
  partition_rec *p = partition_new(&scheme_gpt);
  p->part_offset = MIB;
  p->part_size = 8 * MIB;
  p->status = STATUS_PRIM;
  p->order = 1;
  guid_from_text("0FC63DAF-8483-4772-8E79-3D69D8477DE4", p->type_guid);
  partition_node *list = part_list_insert_or_free(nullptr, p);
  disk_double_faults(disk.get()).fail_reads(0, 4096);
  table_write_report report;
  EXPECT_EQ(write_table_gpt(disk.get(), list, 0, 0, &report), 0);
  EXPECT_EQ(report.unreadable, TABLE_GPT_MBR);
  EXPECT_EQ(report.written, GPT_PARTS);
  EXPECT_EQ(report.failed, 0u);
  const std::vector<u8> first = mem_disk_peek(inner, 0, 4096);
  EXPECT_EQ(first[450], 0xEE);
  EXPECT_EQ(first[510], 0x55);
  EXPECT_EQ(first[511], 0xAA);
  EXPECT_EQ(std::vector<u8>(first.begin() + 512, first.end()), std::vector<u8>(4096 - 512, 0));
  disk_double_faults(disk.get()).clear();
  partition_node *read = read_table_gpt(disk.get(), 0);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->part->part_offset, MIB);
  part_list_free(read);
  part_list_free(list);
}

}  // namespace
