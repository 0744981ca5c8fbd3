// The XBox and Humax schemes: hand-made disks read as the fixed layout and
// the word-swapped table say, detection, types, numbering, the structural
// test and the refusal to write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/partition/humax.h"
#include "engine/partition/scheme.h"
#include "engine/partition/xbox.h"
#include "read_only_schemes.h"
#include "tests/support/disk_doubles.h"

using namespace read_only_schemes;

namespace {

// 2^30 bytes, for disk sizes.
constexpr u64 GIB = 1ull << 30;

// Flattens a list into (order, offset, size, type) rows, reading the type through the given
// member, so XBox and Humax lists compare with one EXPECT_EQ.
std::vector<listed> summary(const partition_node *list, u32 partition_rec::*type) {
  std::vector<listed> out;
  for (const partition_rec *p : parts_of(list))
    out.push_back({p->order, p->part_offset, p->part_size, p->*type});
  return out;
}

// Puts "BRFR" at byte 1536 (sector 3 of 512 bytes). ShortReadOrNoSignature shows read_table_xbox
// refusing a disk without it.
disk_handle *xbox_disk(u64 size) {
  disk_handle *disk = mem_disk_new(size);
  mem_disk_poke(disk, 1536, "BRFR", 4);
  return disk;
}

TEST(XBoxDisk, FixedLayoutBySize) {
  struct row {
    u64 size;
    std::vector<listed> want;
  };
  // Partition starts are fixed, and the last partition is cut at the disk's end. For 8 GiB, the
  // fifth runs from 0xABE80000 to 8 GiB. For 2 GiB, only three fit, the third ending at 2 GiB.
  const row rows[] = {
      {8 * GIB,
       {{1, 0x80000, 0x2EE80000 - 0x80000, 1},
        {2, 0x2EE80000, 0x5DC80000 - 0x2EE80000, 1},
        {3, 0x5DC80000, 0x8CA80000 - 0x5DC80000, 1},
        {4, 0x8CA80000, 0xABE80000 - 0x8CA80000, 1},
        {5, 0xABE80000, 8 * GIB - 0xABE80000, 1}}},
      {2 * GIB,
       {{1, 0x80000, 0x2EE80000 - 0x80000, 1},
        {2, 0x2EE80000, 0x5DC80000 - 0x2EE80000, 1},
        {3, 0x5DC80000, 2 * GIB - 0x5DC80000, 1}}},
  };
  for (const row &r : rows) {
    disk_ptr disk(xbox_disk(r.size));
    disk->scheme = &scheme_xbox;
    list_ptr list(read_table_xbox(disk.get(), 0));
    EXPECT_EQ(summary(list.list, &partition_rec::xbox_type), r.want) << r.size;
    for (const partition_rec *p : parts_of(list.list)) {
      EXPECT_EQ(p->scheme, &scheme_xbox);
      EXPECT_EQ(p->status, static_cast<u32>(STATUS_PRIM));
      EXPECT_STREQ(type_name_xbox(p), "FATX");
    }
    // Blank partitions fail their FATX test but stay listed.
    EXPECT_NE(screen_text().find("Invalid FATX signature\n"), std::string::npos);
    // Hands back the same list pointer, with no reordering.
    EXPECT_EQ(init_order_xbox(disk.get(), list.list), list.list);

    // Clears the recorded I/O so the emptiness check below sees only what write_table did.
    disk_double_io(disk.get()).clear();
    // Returns 0 when its third argument is 1 and -1 when it is 0. In neither case does it write a
    // byte.
    EXPECT_EQ(scheme_xbox.write_table(disk.get(), list.list, 1, 0, nullptr), 0);
    EXPECT_EQ(scheme_xbox.write_table(disk.get(), list.list, 0, 0, nullptr), -1);
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  }
}

TEST(XBoxDisk, FatxPartitionPassesItsTest) {
  disk_ptr disk(xbox_disk(1 * GIB));
  // 0x80000 is the first partition's start, so only that partition finds its signature. The second
  // stays unknown.
  mem_disk_poke(disk.get(), 0x80000, "FATX", 4);
  disk->scheme = &scheme_xbox;
  list_ptr list(read_table_xbox(disk.get(), 0));
  const std::vector<partition_rec *> parts = parts_of(list.list);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]->upart_type, static_cast<u32>(UP_FATX));
  EXPECT_EQ(parts[1]->upart_type, static_cast<u32>(UP_UNK));

  // Starting from i386, autodetection switches this disk to XBox because of the "BRFR" mark.
  disk->scheme = &scheme_i386;
  scheme_autodetect(disk.get());
  EXPECT_EQ(disk->scheme, &scheme_xbox);
}

TEST(XBoxDisk, ShortReadOrNoSignature) {
  disk_ptr tiny(mem_disk_new(1024));
  // The marker must be gone afterwards. The short read leaves an empty screen, with no error line.
  screen_printf("marker\n");
  EXPECT_EQ(read_table_xbox(tiny.get(), 0), nullptr);
  EXPECT_EQ(screen_text(), "");

  disk_ptr blank(mem_disk_new(64 * MIB));
  EXPECT_EQ(read_table_xbox(blank.get(), 0), nullptr);
  EXPECT_NE(screen_text().find("\nBad XBOX partition, invalid signature\n"), std::string::npos);
}

TEST(XBoxDisk, TypeOperations) {
  partition_rec *p = partition_new(&scheme_xbox);
  EXPECT_EQ(type_is_known_xbox(p), 0);
  EXPECT_STREQ(type_name_xbox(p), "Unknown");
  // 0 and 256 are refused (returns 1) and 1 is accepted, after which the type counts as known.
  EXPECT_EQ(set_type_xbox(p, 0), 1);
  EXPECT_EQ(set_type_xbox(p, 256), 1);
  EXPECT_EQ(set_type_xbox(p, 1), 0);
  EXPECT_EQ(get_type_xbox(p), 1u);
  EXPECT_EQ(type_is_known_xbox(p), 1);
  free(p);
}

// A Humax table: entries and end mark as they read after every 32-bit word
// is byte-reversed; the bytes returned are those on the disk.
struct humax_entry {
  // In 512-byte sectors, like the count.
  u32 start;
  u32 count;
};

// Writes count at 450+16p and start at 458+16p big-endian, plus 55 AA at 510, then reverses each
// 4-byte word. So logical 00 00 55 AA at 508 lands as AA 55 00 00, which the ASSERTs at 316-317
// check.
std::vector<u8> humax_sector(const std::vector<humax_entry> &entries, bool humax_mark = true) {
  std::vector<u8> logical(512, 0);
  for (size_t p = 0; p < entries.size(); p++) {
    put_be32(logical.data() + 450 + 16 * p, entries[p].count);
    put_be32(logical.data() + 458 + 16 * p, entries[p].start);
  }
  logical[510] = 0x55;
  logical[511] = 0xAA;
  std::vector<u8> disk(logical);
  for (size_t i = 0; i < 512; i += 4)
    for (size_t j = 0; j < 4; j++)
      disk[i + j] = logical[i + 3 - j];
  // Replaces the last word with an ordinary 55 AA at 510, so the word-swapped mark at 508 is gone
  // and read_table_humax refuses the sector.
  if (!humax_mark) {
    disk[508] = 0;
    disk[509] = 0;
    disk[510] = 0x55;
    disk[511] = 0xAA;
  }
  return disk;
}

TEST(HumaxDisk, WordSwappedTable) {
  // The empty second slot is left out. The third starts at 0x90000000 sectors, so its byte offset
  // needs 64 bits.
  const std::vector<u8> sector = humax_sector({{2048, 4096}, {0, 0}, {0x90000000u, 100}, {8192, 16}});
  ASSERT_EQ(sector[508], 0xAA);
  ASSERT_EQ(sector[509], 0x55);
  disk_ptr disk(mem_disk_new(sector));
  disk->scheme = &scheme_i386;
  list_ptr list(read_table_humax(disk.get(), 0));
  // Rows come sorted by offset, each keeping its slot number as its order: slot 1, then slot 4 at
  // 8192, then slot 3 at 0x90000000.
  const std::vector<listed> want = {
      {1, 2048 * 512, 4096 * 512, 1}, {4, 8192 * 512, 16 * 512, 1}, {3, 0x90000000ull * 512, 100 * 512, 1}};
  EXPECT_EQ(summary(list.list, &partition_rec::humax_type), want);
  for (const partition_rec *p : parts_of(list.list)) {
    EXPECT_EQ(p->scheme, &scheme_humax);
    EXPECT_STREQ(type_name_humax(p), "Partition");
    // No type test runs: nothing was recognised and no error was set.
    EXPECT_EQ(p->upart_type, static_cast<u32>(UP_UNK));
  }
  // Renumbers orders 0, 1, 2 in list order, replacing the slot numbers.
  list.list = init_part_order_humax(disk.get(), list.list);
  std::vector<u32> orders;
  for (const partition_rec *p : parts_of(list.list))
    orders.push_back(p->order);
  EXPECT_EQ(orders, (std::vector<u32>{0, 1, 2}));

  disk_double_io(disk.get()).clear();
  EXPECT_EQ(scheme_humax.write_table(disk.get(), list.list, 1, 0, nullptr), 0);
  EXPECT_EQ(scheme_humax.write_table(disk.get(), list.list, 0, 0, nullptr), -1);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  EXPECT_EQ(scheme_humax.check_part, nullptr);
  EXPECT_EQ(scheme_humax.set_type, nullptr);
  EXPECT_EQ(scheme_humax.type_is_known, nullptr);
}

TEST(HumaxDisk, RefusedTables) {
  // A plain table whose mark is not word-swapped.
  disk_ptr ordinary(mem_disk_new(humax_sector({{2048, 4096}}, false)));
  EXPECT_EQ(read_table_humax(ordinary.get(), 0), nullptr);
  EXPECT_NE(screen_text().find("Bad HUMAX partition\n"), std::string::npos);

  // Fails reads of the first 512 bytes, so the table sector can't be read.
  disk_ptr broken(fault_disk_wrap(mem_disk_new(humax_sector({{2048, 4096}}))));
  disk_double_faults(broken.get()).fail_reads(0, 512);
  EXPECT_EQ(read_table_humax(broken.get(), 0), nullptr);
  EXPECT_NE(screen_text().find("\nPartition: Read error\n"), std::string::npos);
}

TEST(HumaxDisk, DetectedAndStructureTest) {
  std::vector<u8> bytes = humax_sector({{2048, 4096}, {8192, 4096}});
  bytes.resize(16 * MIB, 0);
  disk_ptr disk(mem_disk_new(bytes));
  // Autodetection, starting from the None scheme, picks Humax from the word-swapped table.
  disk->scheme = &scheme_none;
  scheme_autodetect(disk.get());
  EXPECT_EQ(disk->scheme, &scheme_humax);

  partition_node *list = nullptr;
  // Five back-to-back 1 MiB primaries from 0 to 5 MiB, inserted sorted by offset.
  for (u64 i = 0; i < 5; i++) {
    partition_rec *p = partition_new(&scheme_humax);
    p->part_offset = i * MIB;
    p->part_size = MIB;
    p->status = STATUS_PRIM;
    int already;
    list = part_list_insert_sorted(list, p, 0, &already);
  }
  list_ptr owned(list);
  EXPECT_EQ(test_structure_humax(list), 1);  // more than four primaries
  // Marking the first one deleted leaves four primaries that do not overlap.
  list->part->status = STATUS_DELETED;
  EXPECT_EQ(test_structure_humax(list), 0);
  // It now runs from 1 to 3 MiB, while the third starts at 2 MiB.
  list->next->part->part_size = 2 * MIB;  // now overlaps the third
  EXPECT_EQ(test_structure_humax(list), 1);
}

}  // namespace
