// Tests of the geometry arithmetic, partition records and lists, the disk
// list and the heads-per-cylinder guess.
#include "engine/common/partition_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "log_capture.h"
#include "engine/common/support.h"

namespace {

const scheme_desc test_scheme = {"Test", "test", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0};

// Builds a value-initialised disk_handle, so every field but the CHS geometry, the sector size and
// the unit starts at zero; the CHS and geometry tests below depend on nothing else being set.
disk_handle geometry_disk(u32 heads, u32 sectors, u32 sector_size) {
  disk_handle disk{};
  disk.geom.heads_per_cylinder = heads;
  disk.geom.sectors_per_head = sectors;
  disk.sector_size = sector_size;
  disk.unit = UNIT_CHS;
  return disk;
}

// Named codes must map to their text, and gaps (UP_EXTENDED, UP_FATX, 46, and a code past the
// table) must map to null; the count below pins exactly 44 named codes from 0 through UP_ZFS, so
// adding a name or a gap changes it.
TEST(FsKindName, NamesAndGaps) {
  const struct {
    unsigned int code;
    const char *name;
  } cases[] = {{UP_UNK, "Unknown"}, {UP_BEOS, "BeFS"},      {UP_FAT32, "FAT32"},
               {UP_HFSP, "HFS+"},   {UP_NTFS, "NTFS"},      {UP_MD1, "Linux md 1.x RAID"},
               {UP_ZFS, "ZFS"},     {UP_EXTENDED, nullptr}, {UP_FATX, nullptr},
               {46, nullptr},       {0xFFFFFFFFU, nullptr}};
  for (const auto &c : cases) {
    if (c.name == nullptr)
      EXPECT_EQ(fs_kind_name(c.code), nullptr) << c.code;
    else
      EXPECT_STREQ(fs_kind_name(c.code), c.name) << c.code;
  }
  int named = 0;
  for (unsigned int code = 0; code <= UP_ZFS; code++)
    named += fs_kind_name(code) != nullptr;
  EXPECT_EQ(named, 44);
}

// CHS sectors count from 1, so byte 0 is cylinder 0, head 0, sector 1, and converting that back
// gives 0 again.
TEST(Chs, OffsetZeroIsFirstSector) {
  const disk_handle disk = geometry_disk(255, 63, 512);
  chs_position chs;
  offset_to_chs(&disk, 0, &chs);
  EXPECT_EQ(chs.cylinder, 0u);
  EXPECT_EQ(chs.head, 0u);
  EXPECT_EQ(chs.sector, 1u);
  EXPECT_EQ(chs_to_offset(&disk, &chs), 0u);
  EXPECT_EQ(chs_to_sector(&disk, 0, 0, 1), 0u);
}

// Each case's offset is ((cylinder * heads + head) * sectors + sector - 1) * sector_size; for 255
// heads and 63 sectors, cylinder 1, head 0, sector 1 is 16065 * 512 = 8225280 bytes.
TEST(Chs, RoundTrips) {
  const struct {
    u32 heads, sectors, sector_size;
    chs_position chs;
    u64 offset;
  } cases[] = {
      {255, 63, 512, {0, 1, 1}, 63ULL * 512},
      {255, 63, 512, {1, 0, 1}, 16065ULL * 512},
      {255, 63, 512, {60800, 254, 63}, (60800ULL * 16065 + 254 * 63 + 62) * 512},
      // Beyond 32-bit sector numbers: 64-bit byte offsets and cylinders.
      {255, 63, 4096, {300000, 7, 9}, (300000ULL * 16065 + 7 * 63 + 8) * 4096},
      {16, 63, 512, {2, 15, 63}, (2ULL * 16 * 63 + 15 * 63 + 62) * 512},
      {240, 63, 4096, {123, 200, 30}, (123ULL * 240 * 63 + 200 * 63 + 29) * 4096},
  };
  // Each case is checked both ways: CHS to offset, offset back to CHS, and the single-field
  // helpers offset_cylinder, offset_head and offset_sector.
  for (const auto &c : cases) {
    const disk_handle disk = geometry_disk(c.heads, c.sectors, c.sector_size);
    EXPECT_EQ(chs_to_offset(&disk, &c.chs), c.offset);
    chs_position back;
    offset_to_chs(&disk, c.offset, &back);
    EXPECT_EQ(back.cylinder, c.chs.cylinder);
    EXPECT_EQ(back.head, c.chs.head);
    EXPECT_EQ(back.sector, c.chs.sector);
    EXPECT_EQ(offset_cylinder(&disk, c.offset), c.chs.cylinder);
    EXPECT_EQ(offset_head(&disk, c.offset), c.chs.head);
    EXPECT_EQ(offset_sector(&disk, c.offset), c.chs.sector);
    // Inside a sector the address does not change.
    offset_to_chs(&disk, c.offset + c.sector_size - 1, &back);
    EXPECT_EQ(back.sector, c.chs.sector);
  }
}

// 1023 * 16065 + 254 * 63 + 62 = 16450559; 300000 * 16065 = 4819500000 exceeds 2^32, so the
// expected value is that product cast to u32.
TEST(Chs, SectorNumberIs32Bit) {
  const disk_handle disk = geometry_disk(255, 63, 512);
  EXPECT_EQ(chs_to_sector(&disk, 1023, 254, 63), 16450559u);
  // Wraps like the 32-bit fields it serves.
  EXPECT_EQ(chs_to_sector(&disk, 300000, 0, 1), static_cast<u32>(300000ULL * 16065));
}

TEST(PartitionRecord, ResetKeepsOffsetAndHumaxType) {
  partition_rec part;
  // Every byte starts as 0x5A, so any field that partition_reset leaves alone keeps that value and
  // fails the checks below; only part_offset and humax_type are meant to survive.
  memset(&part, 0x5A, sizeof(part));
  part.part_offset = 4096;
  part.humax_type = 7;
  partition_reset(&part, &test_scheme);
  EXPECT_EQ(part.part_offset, 4096u);
  EXPECT_EQ(part.humax_type, 7u);
  EXPECT_EQ(part.part_size, 0u);
  EXPECT_EQ(part.boot_origin, 0u);
  EXPECT_EQ(part.boot_offset, 0u);
  EXPECT_EQ(part.boot_size, 0u);
  EXPECT_EQ(part.blocksize, 0u);
  EXPECT_EQ(part.mbr_type, 0u);
  EXPECT_EQ(part.xbox_type, 0u);
  EXPECT_EQ(part.upart_type, 0u);
  EXPECT_EQ(part.status, 0u);
  EXPECT_EQ(part.error_code, 0u);
  EXPECT_EQ(part.mac_type, 8u);
  EXPECT_EQ(part.sun_type, 255u);
  EXPECT_EQ(part.order, 255u);
  EXPECT_STREQ(part.volume_name, "");
  EXPECT_STREQ(part.partition_name, "");
  EXPECT_STREQ(part.info_text, "");
  const u8 zero[16] = {};
  EXPECT_EQ(memcmp(part.unique_guid, zero, 16), 0);
  EXPECT_EQ(memcmp(part.type_guid, zero, 16), 0);
  EXPECT_EQ(part.scheme, &test_scheme);

  // A new record starts at offset 0 with order 255, and after partition_copy it must equal `part`
  // byte for byte, scheme pointer included.
  partition_rec *fresh = partition_new(&test_scheme);
  EXPECT_EQ(fresh->part_offset, 0u);
  EXPECT_EQ(fresh->order, 255u);
  partition_copy(fresh, &part);
  EXPECT_EQ(memcmp(fresh, &part, sizeof(part)), 0);
  free(fresh);
}

// Returns a new record for test_scheme, owned by the caller until a list takes it; part_list_free
// later frees the records of the lists these tests build.
partition_rec *make_part(u64 offset, u64 size, u32 status = STATUS_PRIM) {
  partition_rec *part = partition_new(&test_scheme);
  part->part_offset = offset;
  part->part_size = size;
  part->status = status;
  return part;
}

// Collects the records from head to tail, checking on the way that each node's prev points at the
// node before it (null for the head).
std::vector<partition_rec *> list_parts(const partition_node *list) {
  std::vector<partition_rec *> parts;
  const partition_node *prev = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prev, prev);
    parts.push_back(node->part);
    prev = node;
  }
  return parts;
}

TEST(PartList, InsertKeepsOffsetThenSizeOrder) {
  partition_node *list = nullptr;
  int already = -1;
  partition_rec *a = make_part(2048, 512);
  partition_rec *b = make_part(1024, 512);
  partition_rec *c = make_part(4096, 512);
  partition_rec *d = make_part(1024, 256);
  for (partition_rec *p : {a, b, c, d}) {
    list = part_list_insert_sorted(list, p, 0, &already);
    EXPECT_EQ(already, 0);
  }
  // Inserting a, b, c, d gives d (1024, 256), b (1024, 512), a (2048), c (4096): ordered by
  // offset, then by size ascending on equal offsets.
  EXPECT_EQ(list_parts(list), (std::vector<partition_rec *>{d, b, a, c}));
  part_list_free(list);
}

TEST(PartList, DuplicateRevivesDeletedEntry) {
  partition_node *list = nullptr;
  int already;
  partition_rec *listed = make_part(1024, 512, STATUS_DELETED);
  list = part_list_insert_sorted(list, listed, 0, &already);
  partition_rec *same = make_part(1024, 512, STATUS_PRIM);
  // Same offset and size as a deleted entry: `already` becomes 1, the list keeps one node, and the
  // listed record takes the new PRIM status. `same` is not linked in, which is why it can be
  // inserted again below.
  list = part_list_insert_sorted(list, same, 0, &already);
  EXPECT_EQ(already, 1);
  EXPECT_EQ(list_parts(list).size(), 1u);
  EXPECT_EQ(listed->status, static_cast<u32>(STATUS_PRIM));

  // A listed entry that is not deleted keeps its status.
  same->status = STATUS_LOG;
  list = part_list_insert_sorted(list, same, 0, &already);
  EXPECT_EQ(already, 1);
  EXPECT_EQ(listed->status, static_cast<u32>(STATUS_PRIM));

  // By boot offset nothing is dropped and ties go after the listed one.
  list = part_list_insert_sorted(list, same, 1, &already);
  EXPECT_EQ(already, 0);
  EXPECT_EQ(list_parts(list), (std::vector<partition_rec *>{listed, same}));
  part_list_free(list);
}

TEST(PartList, InsertOrFreeDropsTheDuplicate) {
  // The duplicate is freed here (the leak checker would report it
  // otherwise) and its status still revives the deleted entry.
  partition_rec *listed = make_part(1024, 512, STATUS_DELETED);
  partition_node *list = part_list_insert_or_free(nullptr, listed);
  list = part_list_insert_or_free(list, make_part(1024, 512, STATUS_PRIM));
  EXPECT_EQ(list_parts(list), (std::vector<partition_rec *>{listed}));
  EXPECT_EQ(listed->status, static_cast<u32>(STATUS_PRIM));
  partition_rec *other = make_part(512, 512);
  list = part_list_insert_or_free(list, other);
  EXPECT_EQ(list_parts(list), (std::vector<partition_rec *>{other, listed}));
  part_list_free(list);
}

// A new record is a duplicate only when its range matches, its upart_type equals the listed one or
// is UP_UNK, and its mbr_type matches. An UP_UNK listed entry does not absorb a typed one.
TEST(PartList, DuplicateRules) {
  const struct {
    const char *name;
    u32 listed_upart, new_upart;
    u32 new_mbr_type;
    bool duplicate;
  } cases[] = {
      {"same", UP_NTFS, UP_NTFS, 0, true},
      {"new_unknown", UP_NTFS, UP_UNK, 0, true},
      {"listed_unknown", UP_UNK, UP_NTFS, 0, false},
      {"other_kind", UP_FAT32, UP_NTFS, 0, false},
      {"other_mbr_type", UP_NTFS, UP_NTFS, 7, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec *listed = make_part(1024, 512);
    listed->upart_type = c.listed_upart;
    partition_node *list = nullptr;
    int already;
    list = part_list_insert_sorted(list, listed, 0, &already);
    partition_rec *added = make_part(1024, 512);
    added->upart_type = c.new_upart;
    added->mbr_type = c.new_mbr_type;
    list = part_list_insert_sorted(list, added, 0, &already);
    EXPECT_EQ(already, c.duplicate ? 1 : 0);
    if (c.duplicate) {
      EXPECT_EQ(list_parts(list).size(), 1u);
      // A duplicate is not linked in, so the list never frees it; the test frees it here.
      free(added);
    } else {
      // An equal range that is not a duplicate goes before the listed one.
      EXPECT_EQ(list_parts(list), (std::vector<partition_rec *>{added, listed}));
    }
    part_list_free(list);
  }
}

TEST(PartList, SortDropsDuplicatesAndCopyKeepsUndeleted) {
  partition_rec *a = make_part(8192, 512, STATUS_LOG);
  partition_rec *b = make_part(1024, 512, STATUS_DELETED);
  partition_rec *b_again = make_part(1024, 512, STATUS_PRIM);
  partition_rec *c = make_part(4096, 512, STATUS_PRIM);
  // An unsorted list built by hand.
  partition_node *list = nullptr;
  // Each node is prepended, so the hand-built list runs a, b, b_again, c: unsorted, with two
  // records for 1024.
  for (partition_rec *p : {c, b_again, b, a}) {
    partition_node *node = part_node_new(p);
    EXPECT_EQ(node->to_be_removed, 0);
    node->next = list;
    if (list != nullptr)
      list->prev = node;
    list = node;
  }
  // Sorting merges the two 1024 records into one node, which carries STATUS_PRIM, leaving 1024, c
  // (4096) and a (8192).
  list = part_list_sort(list);
  const std::vector<partition_rec *> sorted = list_parts(list);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0]->part_offset, 1024u);
  EXPECT_EQ(sorted[0]->status, static_cast<u32>(STATUS_PRIM));
  EXPECT_EQ(sorted[1], c);
  EXPECT_EQ(sorted[2], a);

  sorted[0]->status = STATUS_DELETED;
  // With the first entry marked deleted, the copy keeps only c and a. The copy points at the same
  // records, so only its nodes are freed, and part_list_free then frees the records once.
  partition_node *copy = part_list_copy_undeleted(list);
  EXPECT_EQ(list_parts(copy), (std::vector<partition_rec *>{c, a}));
  part_list_free_nodes(copy);
  part_list_free(list);
  EXPECT_EQ(part_list_sort(nullptr), nullptr);
  EXPECT_EQ(part_list_copy_undeleted(nullptr), nullptr);
}

TEST(PartList, Overlaps) {
  const u64 mib = 1024 * 1024;
  const struct {
    const char *name;
    u64 first_offset, first_size;
    u32 first_status;
    u64 second_offset, second_size;
    u32 second_status;
    int overlaps;
  } cases[] = {
      {"touching_primaries", 0, mib, STATUS_PRIM, mib, mib, STATUS_PRIM, 0},
      {"logical_touches_primary", 0, mib, STATUS_PRIM, mib, mib, STATUS_LOG, 1},
      {"logical_touches_logical", 0, mib, STATUS_LOG, mib, mib, STATUS_LOG, 1},
      {"logical_after_extended", 0, mib, STATUS_EXT, mib, mib, STATUS_LOG, 0},
      {"logical_with_gap", 0, mib, STATUS_PRIM, mib + 512, mib, STATUS_LOG, 0},
      {"shared_sector", 0, mib + 1, STATUS_PRIM, mib, mib, STATUS_PRIM, 1},
      {"same_start", mib, mib, STATUS_PRIM, mib, 2 * mib, STATUS_PRIM, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int already;
    partition_node *list = part_list_insert_sorted(nullptr, make_part(c.first_offset, c.first_size, c.first_status), 0,
                                                   &already);
    list = part_list_insert_sorted(list, make_part(c.second_offset, c.second_size, c.second_status), 0, &already);
    EXPECT_EQ(part_list_overlaps(list), c.overlaps);
    part_list_free(list);
  }
  EXPECT_EQ(part_list_overlaps(nullptr), 0);
}

/* Geometry guess */

partition_node *list_of_sectors(std::initializer_list<std::pair<u64, u64>> ranges) {
  // Turns inclusive sector ranges into 512-byte records: first * 512 for the offset, (last - first
  // + 1) * 512 for the size.
  partition_node *list = nullptr;
  for (const auto &[first, last] : ranges) {
    int already;
    list = part_list_insert_sorted(list, make_part(first * 512, (last - first + 1) * 512), 0, &already);
  }
  return list;
}

TEST(GeometryGuess, Choices) {
  const struct {
    const char *name;
    u32 own_heads;
    u64 first, last;  // sectors
    unsigned int heads;
  } cases[] = {
      // Ends on a cylinder of 8, 16 and 32 heads: the largest of the tie wins.
      {"tie_goes_to_larger", 255, 63, 16 * 63 * 10 - 1, 32},
      {"nothing_aligned", 16, 5, 100000, 255},
      // 300 tracks end on a cylinder of 100 heads and of no candidate.
      {"own_value_strictly_best", 100, 63, 100 * 63 * 3 - 1, 100},
      // 200 tracks end on a cylinder of 100 heads and of 8 heads.
      {"own_value_tied_loses", 100, 63, 200 * 63 - 1, 8},
      {"start_at_head_0", 255, 128 * 63 * 2, 128 * 63 * 5 - 1, 128},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_handle disk = geometry_disk(c.own_heads, 63, 512);
    partition_node *list = list_of_sectors({{c.first, c.last}});
    // Returns the guessed heads count without changing the disk's own heads_per_cylinder, checked
    // on the next line. For tie_goes_to_larger the last sector 10079 ends a cylinder for 8, 16 and
    // 32 heads, and 32 is returned.
    EXPECT_EQ(get_geometry_from_list_part(&disk, list, 0), c.heads);
    EXPECT_EQ(disk.geom.heads_per_cylinder, c.own_heads);
    part_list_free(list);
  }
}

TEST(GeometryGuess, ScoreCountsStartsAndEnds) {
  disk_handle disk = geometry_disk(255, 63, 512);
  // Aligned start and end, aligned start only, unaligned start with aligned end.
  partition_node *list = list_of_sectors({{63, 16065 - 1}, {16065, 16065 * 2 + 5}, {16065 * 3 + 7, 16065 * 4 - 1}});
  LogCapture log;
  // For the disk's own 255 heads the three partitions score 3, and the call logs one line with the
  // head count and that score; an empty list scores 0.
  EXPECT_EQ(get_geometry_from_list_part_aux(&disk, list, 0), 3u);
  EXPECT_EQ(log.text(), "get_geometry_from_list_part_aux head=255 nbr=3\n");
  EXPECT_EQ(get_geometry_from_list_part_aux(&disk, nullptr, 0), 0u);
  part_list_free(list);
}

/* Disk list */

int close_count;

// Stands in for a disk's close hook and counts its calls, so the tests can see which disks were
// closed.
int counting_close(disk_handle *) {
  close_count++;
  return 0;
}

// Allocates a disk whose path, model and serial are duplicated strings; a null path gives a disk
// that matches no other.
disk_handle *make_disk(const char *path, int write_used = 0) {
  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk->device_path = dup_text(path);
  disk->model = dup_text("Model");
  disk->serial_no = dup_text("S123");
  disk->close = counting_close;
  disk->write_used = write_used;
  return disk;
}

TEST(DiskList, DuplicatePathIsClosedAndDropped) {
  close_count = 0;
  disk_node *list = nullptr;
  // A null disk changes nothing: inserting it into an empty list yields null.
  EXPECT_EQ(disk_list_insert(nullptr, nullptr), nullptr);
  disk_handle *first = make_disk("/img/a.img");
  list = disk_list_insert(list, first);
  list = disk_list_insert(list, make_disk("/img/b.img", 1));
  EXPECT_EQ(close_count, 0);
  // A second disk with an already listed path is closed (close_count becomes 1), and the list
  // comes back unchanged.
  EXPECT_EQ(disk_list_insert(list, make_disk("/img/a.img")), list);
  EXPECT_EQ(close_count, 1);
  // Disks without a path are never taken for the same disk.
  list = disk_list_insert(list, make_disk(nullptr));
  list = disk_list_insert(list, make_disk(nullptr));
  EXPECT_EQ(disk_list_insert(list, nullptr), list);
  std::vector<disk_handle *> disks;
  const disk_node *prev = nullptr;
  for (const disk_node *node = list; node != nullptr; node = node->next) {
    EXPECT_EQ(node->prev, prev);
    disks.push_back(node->disk);
    prev = node;
  }
  ASSERT_EQ(disks.size(), 4u);
  EXPECT_EQ(disks[0], first);
  EXPECT_STREQ(disks[1]->device_path, "/img/b.img");

  close_count = 0;
  // Freeing closes each of the four remaining disks once. Only b.img was made with write_used set,
  // and the call returns 1; freeing an empty list returns 0.
  EXPECT_EQ(disk_list_free(list), 1);
  EXPECT_EQ(close_count, 4);
  EXPECT_EQ(disk_list_free(nullptr), 0);
}

}  // namespace
