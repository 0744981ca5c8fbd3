// The found-partition list operations on hand-made lists: alignment units
// and modes, the extended partition rebuilt around logical partitions,
// deleted and duplicate entries, and the refusals of the table writer.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"

namespace {

constexpr u64 MIB = 1048576;
// Equals 8,225,280 bytes; the Intel expectations below are written as multiples of it, including
// the disk's end as geom.cylinders times it.
constexpr u64 CYL = 16065 * 512;  // 255 heads of 63 sectors

// One row of a hand-made list; rows that give no types are ext4 with MBR type 0x83.
struct part_spec {
  u64 offset;
  u64 size;
  u32 status;
  u32 upart_type = UP_EXT4;
  u32 mbr_type = 0x83;
};

// Builds a sorted list that the caller owns and releases with part_list_free. Each row becomes a
// record from partition_new for the disk's scheme and goes in through part_list_insert_sorted.
// When that call reports the record already present, the new one is freed, so equal rows leave a
// single entry.
partition_node *make_list(const disk_handle *disk, std::initializer_list<part_spec> specs) {
  partition_node *list = nullptr;
  for (const part_spec &s : specs) {
    partition_rec *p = partition_new(disk->scheme);
    p->part_offset = s.offset;
    p->part_size = s.size;
    p->status = s.status;
    p->upart_type = s.upart_type;
    p->mbr_type = s.mbr_type;
    int already;
    list = part_list_insert_sorted(list, p, 0, &already);
    if (already)
      free(p);
  }
  return list;
}

// The three fields the list checks compare; the defaulted equality lets EXPECT_EQ compare whole
// vectors of them.
struct span {
  u64 offset;
  u64 size;
  u32 status;
  bool operator==(const span &) const = default;
};
// Prints offsets and sizes as 512-byte sector counts, followed by the status number, so a failing
// comparison reads in sectors.
void PrintTo(const span &s, std::ostream *out) {
  *out << "{" << s.offset / 512 << "s+" << s.size / 512 << "s st" << s.status << "}";
}

// Walks the next links from the head, so the vector keeps list order.
std::vector<span> spans(const partition_node *list) {
  std::vector<span> out;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    out.push_back({node->part->part_offset, node->part->part_size, node->part->status});
  return out;
}

// Returns the first record whose status is STATUS_EXT, or nullptr when the list has none.
const partition_rec *extended_of(const partition_node *list) {
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->status == STATUS_EXT)
      return node->part;
  return nullptr;
}

// An in-memory disk of 256 MiB unless sized otherwise; the scheme is set on it after creation, so
// the list functions apply that scheme's rules.
disk_ptr disk_with(const scheme_desc *scheme, u64 bytes = 256 * MIB) {
  disk_ptr disk(mem_disk_new(bytes));
  disk->scheme = scheme;
  return disk;
}

// mode and sizes are what align_found_partitions should leave: the mode it writes back and each
// record's size in list order.
struct align_case {
  const char *name;
  std::vector<part_spec> parts;
  int mode;
  std::vector<u64> sizes;
};

void PrintTo(const align_case &c, std::ostream *out) { *out << c.name; }

class Align : public ::testing::TestWithParam<align_case> {};

TEST_P(Align, ChoosesUnitAndMode) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = nullptr;
  // Each row is built as a one-entry list and its record is moved into the shared list; free(one)
  // releases only that node, since the record now hangs from list.
  for (const part_spec &s : GetParam().parts) {
    partition_node *one = make_list(disk.get(), {s});
    int already;
    list = part_list_insert_sorted(list, one->part, 0, &already);
    free(one);
  }
  // 7 is none of the expected modes, so each case proves that align_found_partitions wrote the
  // mode.
  int mode = 7;
  align_found_partitions(disk.get(), list, &mode);
  EXPECT_EQ(mode, GetParam().mode);
  std::vector<u64> sizes;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    sizes.push_back(node->part->part_size);
  EXPECT_EQ(sizes, GetParam().sizes);
  part_list_free(list);
}

// Worked cases: an entry at 63 sectors of size CYL - 63*512 + 512 ends one sector into cylinder 1,
// and its size rounds up to 2*CYL - 63*512, so it ends at 2*CYL, the end of cylinder 1. An end
// already on a cylinder boundary is kept. A MiB-aligned entry beside a cylinder-aligned one gives
// mode 0 with both sizes untouched. MIB + 1 rounds up to MIB + 512.
INSTANTIATE_TEST_SUITE_P(
    Units, Align,
    ::testing::Values(
        align_case{"all_mib", {{MIB, 20 * MIB, 0}, {21 * MIB, 10 * MIB, 0}}, 2, {20 * MIB, 10 * MIB}},
        align_case{"mib_and_cylinder_mixed_gives_sectors",
                   {{MIB, 20 * MIB, 0}, {3 * CYL, 2 * CYL, 0}},
                   0,
                   {20 * MIB, 2 * CYL}},
        align_case{"one_sector_into_a_cylinder_reaches_its_end",
                   {{63 * 512, CYL - 63 * 512 + 512, 0}},
                   2,
                   {2 * CYL - 63 * 512}},
        align_case{"cylinder_end_kept", {{63 * 512, 2 * CYL - 63 * 512, 0}}, 2, {2 * CYL - 63 * 512}},
        // A size that is no multiple of the sector still keeps its last byte.
        align_case{"odd_size_never_shrinks", {{MIB, MIB + 1, 0}, {4 * MIB, MIB, 0}}, 0, {MIB + 512, MIB}}),
    [](const auto &info) { return std::string(info.param.name); });

// With no list the call returns -1 and never touches mode.
TEST(AlignFound, EmptyListLeavesTheModeAlone) {
  disk_ptr disk = disk_with(&scheme_i386);
  int mode = 7;
  EXPECT_EQ(align_found_partitions(disk.get(), nullptr, &mode), -1);
  EXPECT_EQ(mode, 7);
}

// On the Mac disk 10000 bytes grow to 12288, the next multiple of 4096, with mode 2. On GPT, 1000
// sectors and one byte grow to 1001 sectors, and the status 0 given by make_list becomes
// STATUS_PRIM. mode carries over from the Mac call and is not checked the second time.
TEST(AlignFound, OtherSchemesUseTheirUnit) {
  disk_ptr mac = disk_with(&scheme_mac);
  partition_node *list = make_list(mac.get(), {{8192, 10000, 0}});
  int mode = 0;
  EXPECT_EQ(align_found_partitions(mac.get(), list, &mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(list->part->part_size, 12288u);
  part_list_free(list);

  disk_ptr gpt = disk_with(&scheme_gpt);
  list = make_list(gpt.get(), {{34 * 512, 1000 * 512 + 1, 0}});
  EXPECT_EQ(align_found_partitions(gpt.get(), list, &mode), 0);
  EXPECT_EQ(list->part->part_size, 1001u * 512);
  EXPECT_EQ(list->part->status, static_cast<u32>(STATUS_PRIM));
  part_list_free(list);
}

TEST(SortCurrentPlist, DropsDeletedAndDuplicatesAndNumbersTheRest) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM},
                                                {11 * MIB, 10 * MIB, STATUS_DELETED},
                                                {21 * MIB, 10 * MIB, STATUS_PRIM_BOOT}});
  // A second record equal to the first, as the search may find a file system
  // through its boot sector and its backup.
  partition_rec *twin = partition_new(disk->scheme);
  // partition_copy fills twin with the first record's fields, so the two entries compare equal.
  partition_copy(twin, list->part);
  // The twin is spliced in by hand between the first and second nodes, fixing both prev and next
  // links, because part_list_insert_sorted would report it as already present, as make_list shows.
  partition_node *node = static_cast<partition_node *>(calloc(1, sizeof(partition_node)));
  node->part = twin;
  node->next = list->next;
  node->prev = list;
  list->next->prev = node;
  list->next = node;

  // sort_current_plist returns the new head. The deleted row and the twin are dropped, the
  // survivors get orders 1 and 2 in list order, and test_part_list then accepts the list.
  list = sort_current_plist(disk.get(), list);
  EXPECT_EQ(spans(list), (std::vector<span>{{MIB, 10 * MIB, STATUS_PRIM}, {21 * MIB, 10 * MIB, STATUS_PRIM_BOOT}}));
  EXPECT_EQ(list->part->order, 1u);
  EXPECT_EQ(list->next->part->order, 2u);
  EXPECT_EQ(test_part_list(disk.get(), list), 0);
  part_list_free(list);
}

TEST(SortCurrentPlist, FourEntriesGetAWideExtendedPartition) {
  disk_ptr disk = disk_with(&scheme_i386);
  // Three primaries, then two logical partitions, then free space up to the
  // disk's last cylinder.
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM},
                                                {11 * MIB, 10 * MIB, STATUS_PRIM},
                                                {21 * MIB, 10 * MIB, STATUS_PRIM},
                                                {40 * MIB, 10 * MIB, STATUS_LOG},
                                                {60 * MIB, 10 * MIB, STATUS_LOG}});
  // Worked: the third primary ends at 31 MiB, 32,505,856 bytes, inside cylinder 3 (3*CYL is
  // 24,675,840 and 4*CYL is 32,901,120), so the extended partition is expected to start at 4*CYL.
  list = sort_current_plist(disk.get(), list);
  const partition_rec *ext = extended_of(list);
  ASSERT_NE(ext, nullptr);
  // From the first cylinder after the third primary to the last sector of
  // the disk's last whole cylinder.
  EXPECT_EQ(ext->part_offset, 4 * CYL);
  // The end is the disk's whole-cylinder count times CYL. The type is 0x05 here, while the
  // extended partition past cylinder 1023 further down gets 0x0F.
  EXPECT_EQ(ext->part_offset + ext->part_size, disk->geom.cylinders * CYL);
  EXPECT_EQ(ext->mbr_type, 0x05u);
  part_list_free(list);
}

TEST(SortCurrentPlist, FewEntriesGetATightExtendedPartition) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = make_list(disk.get(), {{63 * 512, CYL - 63 * 512, STATUS_PRIM},
                                                {CYL + 63 * 512, CYL - 63 * 512, STATUS_LOG},
                                                {2 * CYL + 63 * 512, CYL / 2, STATUS_LOG}});
  // Worked: the first logical starts at CYL + 63*512, so the byte before it lies in head 0 of
  // cylinder 1, which starts at CYL. The last one ends at 2*CYL + 63*512 + CYL/2 - 1, within
  // cylinder 2, whose end is 3*CYL.
  list = sort_current_plist(disk.get(), list);
  const partition_rec *ext = extended_of(list);
  ASSERT_NE(ext, nullptr);
  // From the head holding the byte before the first logical partition to
  // the end of the cylinder holding the last one's last byte.
  EXPECT_EQ(ext->part_offset, CYL);
  EXPECT_EQ(ext->part_offset + ext->part_size, 3 * CYL);
  part_list_free(list);
}

// Every row set to logical on a disk that is not a whole number of
// cylinders: the extended partition encloses every logical one and ends on
// the disk, and the list the page calls valid is written.
TEST(SortCurrentPlist, AllLogicalExtendedEnclosesItsChainOnTheDisk) {
  // 256 MiB is 268,435,456 bytes, about 32.6 cylinders, so the disk ends mid-cylinder; the last
  // row stops one sector short of that end.
  const u64 disk_bytes = 256 * MIB;
  disk_ptr disk = disk_with(&scheme_i386, disk_bytes);
  partition_node *list = make_list(disk.get(), {{MIB, 100 * MIB, STATUS_LOG},
                                                {102 * MIB, 100 * MIB, STATUS_LOG},
                                                {203 * MIB, disk_bytes - 203 * MIB - 512, STATUS_LOG}});
  // The all-logical list already passes test_part_list before any extended record exists.
  EXPECT_EQ(test_part_list(disk.get(), list), 0);
  list = sort_current_plist(disk.get(), list);
  const partition_rec *ext = extended_of(list);
  ASSERT_NE(ext, nullptr);
  // The extended record must start before the first logical at 1 MiB and end between the last
  // logical's end and the disk's end.
  EXPECT_LT(ext->part_offset, MIB);
  EXPECT_GE(ext->part_offset + ext->part_size, disk_bytes - 512);
  EXPECT_LE(ext->part_offset + ext->part_size, disk_bytes);
  EXPECT_EQ(write_part_list(disk.get(), list, 0), 0);
  part_list_free(list);
}

// Nothing left to write once every row is deleted: not a valid list.
TEST(TestPartList, AllDeletedIsNotValid) {
  disk_ptr disk = disk_with(&scheme_i386);
  // Only deleted rows, so nothing would be written.
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_DELETED}, {20 * MIB, 10 * MIB, STATUS_DELETED}});
  EXPECT_NE(test_part_list(disk.get(), list), 0);
  part_list_free(list);
}

TEST(SortCurrentPlist, ExtendedPastCylinder1023IsLba) {
  // 10 GiB is about 1305 cylinders, so a logical partition at cylinder 1100 puts the extended
  // partition past cylinder 1023, where the expected type is 0x0F rather than 0x05.
  disk_ptr disk = disk_with(&scheme_i386, 10ull << 30);
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM},
                                                {1100 * CYL + 63 * 512, 10 * MIB, STATUS_LOG}});
  list = sort_current_plist(disk.get(), list);
  const partition_rec *ext = extended_of(list);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->mbr_type, 0x0Fu);
  part_list_free(list);
}

TEST(RebuildExtended, ReplacesOldExtendedAndKeepsItsOrder) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM},
                                                {30 * MIB, 90 * MIB, STATUS_EXT},
                                                {60 * MIB, 10 * MIB, STATUS_LOG}});
  // The old extended record gets order 3 so the check can tell whether the rebuilt one inherits
  // it.
  for (partition_node *n = list; n != nullptr; n = n->next)
    if (n->part->status == STATUS_EXT)
      n->part->order = 3;
  list = rebuild_extended(disk.get(), list, 0);
  const partition_rec *ext = extended_of(list);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->order, 3u);
  // The rebuilt extended starts after the primary's end at 11 MiB and before the logical at 60
  // MiB. The list still has three entries, so the old extended record was replaced rather than
  // joined by a second one.
  EXPECT_LT(ext->part_offset, 60 * MIB);
  EXPECT_GT(ext->part_offset, 11 * MIB);
  EXPECT_EQ(spans(list).size(), 3u);
  part_list_free(list);
}

TEST(FoundListOps, MissingArguments) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = make_list(disk.get(), {{MIB, MIB, STATUS_PRIM}});
  // A null disk or list gives -1 from test_part_list and write_part_list, and nullptr from
  // sort_current_plist.
  EXPECT_EQ(test_part_list(nullptr, list), -1);
  EXPECT_EQ(test_part_list(disk.get(), nullptr), -1);
  EXPECT_EQ(sort_current_plist(disk.get(), nullptr), nullptr);
  EXPECT_EQ(write_part_list(nullptr, list, 2), -1);
  EXPECT_EQ(write_part_list(disk.get(), nullptr, 2), -1);
  part_list_free(list);
}

struct refusal_case {
  const scheme_desc *scheme;
  int result;
};

TEST(WritePartList, SchemesThatCannotWriteAreRefusedUntouched) {
  // Mac, Sun and Xbox give -2, no scheme gives -4 and Humax gives -3; in each case the disk double
  // must record no write.
  const refusal_case cases[] = {{&scheme_mac, -2}, {&scheme_sun, -2}, {&scheme_xbox, -2},
                                {&scheme_none, -4}, {&scheme_humax, -3}};
  for (const refusal_case &c : cases) {
    disk_ptr disk = disk_with(c.scheme, 64 * MIB);
    partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM, UP_FAT32, 0x0C}});
    list->part->boot_offset = 3072;
    // Clearing the I/O log just before the call means any write seen afterwards came from
    // write_part_list.
    disk_double_io(disk.get()).clear();
    EXPECT_EQ(write_part_list(disk.get(), list, 2), c.result) << c.scheme->name;
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty()) << c.scheme->name;
    part_list_free(list);
  }
}

// Only the schemes whose writer puts a table on the disk are offered for
// writing; the others are read only, whatever their write_table slot holds.
TEST(SchemeWritesTable, OnlyIntelAndGpt) {
  std::vector<std::string> writable;
  // scheme_table ends with nullptr, and the names are collected in table order.
  for (const scheme_desc *const *scheme = scheme_table; *scheme != nullptr; scheme++)
    if (scheme_writes_table(*scheme))
      writable.push_back((*scheme)->name);
  EXPECT_EQ(writable, (std::vector<std::string>{"Intel", "EFI GPT"}));
  EXPECT_FALSE(scheme_writes_table(nullptr));
}

TEST(WritePartList, FailedWriteIsReported) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(64 * MIB)));
  disk->scheme = &scheme_i386;
  // Writes to bytes 0 to 511, the sector holding the Intel table, fail, and write_part_list
  // reports that failure as -3.
  disk_double_faults(disk.get()).fail_writes(0, 512);
  partition_node *list = make_list(disk.get(), {{MIB, 10 * MIB, STATUS_PRIM}});
  list->part->order = 1;
  EXPECT_EQ(write_part_list(disk.get(), list, 2), -3);
  part_list_free(list);
}

TEST(UnusedListOps, StatusTypesAndItems) {
  disk_ptr disk = disk_with(&scheme_i386);
  partition_node *list = make_list(disk.get(), {{MIB, MIB, STATUS_PRIM_BOOT},
                                                {2 * MIB, MIB, STATUS_PRIM_BOOT},
                                                {3 * MIB, MIB, STATUS_PRIM}});
  partition_rec *second = nullptr;
  // get_list_item counts from 1: index 2 gives the record at 2 MiB, and 0 or 4 on this three-entry
  // list give -2.
  ASSERT_EQ(get_list_item(list, 2, &second), 0);
  EXPECT_EQ(second->part_offset, 2 * MIB);
  EXPECT_EQ(get_list_item(list, 4, &second), -2);
  EXPECT_EQ(get_list_item(list, 0, &second), -2);

  // keep_single_bootable leaves second bootable and turns the first record's status into
  // STATUS_PRIM.
  keep_single_bootable(list, second);
  EXPECT_EQ(list->part->status, static_cast<u32>(STATUS_PRIM));
  EXPECT_EQ(second->status, static_cast<u32>(STATUS_PRIM_BOOT));

  // A status argument of 5 is refused with -1; 0 changes the status and returns 0, and the same
  // call on a GPT copy returns 1.
  EXPECT_EQ(cycle_part_status(disk.get(), second, 5), -1);
  EXPECT_EQ(cycle_part_status(disk.get(), second, 0), 0);
  EXPECT_NE(second->status, static_cast<u32>(STATUS_PRIM_BOOT));
  // A copy, so switching its scheme to GPT leaves second and the list untouched.
  partition_rec other = *second;
  other.scheme = &scheme_gpt;
  EXPECT_EQ(cycle_part_status(disk.get(), &other, 0), 1);

  // items holds PART_TYPE_CODES entries, the most that get_available_types may fill.
  std::vector<part_type_item> items(PART_TYPE_CODES);
  const int count = get_available_types(second, items.data());
  ASSERT_GT(count, 0);
  ASSERT_LE(count, PART_TYPE_CODES);
  unsigned int ntfs_index = 0;
  // ntfs_index becomes the 1-based position of code 0x07, the kind of index set_part_type takes; 0
  // means not found.
  for (int i = 0; i < count; i++)
    if (items[i].code == 0x07)
      ntfs_index = static_cast<unsigned int>(i) + 1;
  ASSERT_NE(ntfs_index, 0u);
  EXPECT_EQ(set_part_type(second, items.data(), static_cast<unsigned int>(count), ntfs_index), 0);
  EXPECT_EQ(second->mbr_type, 0x07u);
  // Indexes 0 and count + 1 lie outside 1 to count and are refused with -1.
  EXPECT_EQ(set_part_type(second, items.data(), static_cast<unsigned int>(count), 0), -1);
  EXPECT_EQ(set_part_type(second, items.data(), static_cast<unsigned int>(count), count + 1), -1);
  EXPECT_EQ(get_available_types(nullptr, items.data()), -1);
  part_list_free(list);
}

}  // namespace
