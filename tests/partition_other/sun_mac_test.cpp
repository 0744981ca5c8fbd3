// The Sun and Mac schemes: labels and maps made by parted read back with
// their file-system tests, the label and map edge cases made by hand, entry
// numbering, types and the refusal to write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/partition/mac.h"
#include "engine/partition/scheme.h"
#include "engine/partition/sun.h"
#include "read_only_schemes.h"
#include "tests/support/disk_doubles.h"

using namespace read_only_schemes;

namespace {

std::vector<listed> summary(const partition_node *list, u32 (*type)(const partition_rec *)) {
  std::vector<listed> out;
  for (const partition_rec *p : parts_of(list))
    out.push_back({p->order, p->part_offset, p->part_size, type(p)});
  return out;
}

u32 sun_type_of(const partition_rec *p) { return p->sun_type; }
u32 mac_type_of(const partition_rec *p) { return p->mac_type; }

TEST(SunLabel, PartedLabelReadsBackWithTests) {
  if (!have_tool("parted") || !have_tool("mkfs.ext2") || !have_tool("mkswap"))
    GTEST_SKIP() << "parted, mkfs.ext2 or mkswap missing";
  ScratchDir dir;
  const std::string image = dir.file("sun.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M '" + image + "'"));
  ASSERT_TRUE(run_quiet("parted -s '" + image +
                        "' mklabel sun mkpart ext2 1MiB 20MiB mkpart linux-swap 20MiB 40MiB mkpart ext2 40MiB 60MiB"));
  ASSERT_TRUE(format_into(dir, image, 1 * MIB, 19 * MIB, "mkfs.ext2 -q -F"));
  ASSERT_TRUE(format_into(dir, image, 20 * MIB, 20 * MIB, "mkswap"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> before = mem_disk_contents(disk.get());

  disk->scheme = &scheme_sun;
  list_ptr list(read_table_sun(disk.get(), 0));
  // Slice 2 is parted's whole-disk slice (tag 5): not a partition.
  const std::vector<listed> want = {
      {0, 1 * MIB, 19 * MIB, 0x83}, {1, 20 * MIB, 20 * MIB, 0x82}, {3, 40 * MIB, 20 * MIB, 0x83}};
  EXPECT_EQ(summary(list.list, sun_type_of), want);
  const std::vector<partition_rec *> parts = parts_of(list.list);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0]->upart_type, static_cast<u32>(UP_EXT2));
  EXPECT_EQ(parts[1]->upart_type, static_cast<u32>(UP_LINSWAP2));
  EXPECT_EQ(parts[2]->upart_type, static_cast<u32>(UP_UNK));
  for (const partition_rec *p : parts) {
    EXPECT_EQ(p->scheme, &scheme_sun);
    EXPECT_EQ(p->status, static_cast<u32>(STATUS_PRIM));
  }
  EXPECT_NE(screen_text().find("No EXT2, JFS, Reiser, cramfs or XFS marker\n"), std::string::npos);

  list.list = init_part_order_sun(disk.get(), list.list);
  const std::vector<listed> numbered = {
      {2, 0, 64 * MIB, 5}, {0, 1 * MIB, 19 * MIB, 0x83}, {1, 20 * MIB, 20 * MIB, 0x82}, {3, 40 * MIB, 20 * MIB, 0x83}};
  EXPECT_EQ(summary(list.list, sun_type_of), numbered);

  // Read-only scheme: a dry run succeeds, a real write fails and writes nothing.
  disk_double_io(disk.get()).clear();
  EXPECT_EQ(scheme_sun.write_table(disk.get(), list.list, 1, 0, nullptr), 0);
  EXPECT_EQ(scheme_sun.write_table(disk.get(), list.list, 0, 0, nullptr), -1);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  EXPECT_EQ(mem_disk_contents(disk.get()), before);

  disk->scheme = &scheme_i386;
  scheme_autodetect(disk.get());
  EXPECT_EQ(disk->scheme, &scheme_sun);
}

std::vector<u8> sun_label(u16 heads, u16 sectors) {
  std::vector<u8> label(512, 0);
  put_be16(label.data() + 436, heads);
  put_be16(label.data() + 438, sectors);
  label[508] = 0xDA;
  label[509] = 0xBE;
  return label;
}

void sun_slice(std::vector<u8> &label, int p, u16 tag, u32 cylinder, u32 count) {
  put_be16(label.data() + 142 + 4 * p, tag);
  put_be32(label.data() + 444 + 8 * p, cylinder);
  put_be32(label.data() + 448 + 8 * p, count);
}

TEST(SunLabel, HandMadeSlices) {
  std::vector<u8> label = sun_label(255, 63);
  sun_slice(label, 0, 0x0083, 1, 1000);
  sun_slice(label, 1, 0x0000, 10, 1000);   // tag 0: not listed
  sun_slice(label, 2, 0x0005, 0, 100000);  // whole disk: not listed
  sun_slice(label, 3, 0x0007, 600, 2000);  // 600 cylinders of 255*63 sectors: beyond 4 GiB
  sun_slice(label, 4, 0x8301, 0, 0);       // no sectors: not listed
  sun_slice(label, 5, 0xFF08, 1000, 16);   // only the tag's low byte counts
  disk_ptr disk(mem_disk_new(label));
  disk->scheme = &scheme_sun;
  list_ptr list(read_table_sun(disk.get(), 0));
  const u64 cylinder = 255ull * 63 * 512;
  const std::vector<listed> want = {
      {0, cylinder, 1000 * 512, 0x83}, {3, 600 * cylinder, 2000 * 512, 0x07}, {5, 1000 * cylinder, 16 * 512, 0x08}};
  EXPECT_EQ(summary(list.list, sun_type_of), want);
  EXPECT_GT(600 * cylinder, 1ull << 32);
  EXPECT_STREQ(type_name_sun(parts_of(list.list)[1]), "SunOS var");

  chs_geometry geom = {1, 1, 1, 0};
  EXPECT_EQ(get_geometry_from_sunmbr(label.data(), 0, &geom), 0);
  EXPECT_EQ(geom.cylinders, 0u);
  EXPECT_EQ(geom.heads_per_cylinder, 255u);
  EXPECT_EQ(geom.sectors_per_head, 63u);
}

TEST(SunLabel, UnreadableOrUnmarkedGivesNone) {
  std::vector<u8> label = sun_label(16, 16);
  sun_slice(label, 0, 0x83, 1, 100);
  label[509] = 0xBF;
  disk_ptr unmarked(mem_disk_new(label));
  EXPECT_EQ(read_table_sun(unmarked.get(), 0), nullptr);
  EXPECT_NE(screen_text().find("Bad SUN partition\n"), std::string::npos);

  label[509] = 0xBE;
  disk_ptr broken(fault_disk_wrap(mem_disk_new(label)));
  disk_double_faults(broken.get()).fail_reads(0, 512);
  EXPECT_EQ(read_table_sun(broken.get(), 0), nullptr);
  EXPECT_NE(screen_text().find("\nPartition: Read error\n"), std::string::npos);
}

TEST(SunLabel, TypeOperations) {
  partition_rec *p = partition_new(&scheme_sun);
  EXPECT_EQ(type_is_known_sun(p), 0);  // a new partition has sun_type 255
  EXPECT_EQ(set_type_sun(p, 0), 1);
  EXPECT_EQ(set_type_sun(p, 256), 1);
  EXPECT_EQ(p->sun_type, 255u);
  EXPECT_EQ(set_type_sun(p, 0x8E), 0);
  EXPECT_EQ(get_type_sun(p), 0x8Eu);
  EXPECT_STREQ(type_name_sun(p), "Linux LVM");
  EXPECT_EQ(type_is_known_sun(p), 1);
  p->sun_type = 0x42;
  EXPECT_EQ(type_name_sun(p), nullptr);
  free(p);
}

// A 64 MiB disk mapped by parted with an ext2 partition and an empty one.
bool make_parted_map(const ScratchDir &dir, const std::string &image) {
  return run_quiet("truncate -s 64M '" + image + "'") &&
         run_quiet("parted -s '" + image + "' mklabel mac mkpart p1 ext2 1MiB 20MiB mkpart p2 hfs+ 20MiB 40MiB") &&
         format_into(dir, image, 1 * MIB, 19 * MIB, "mkfs.ext2 -q -F");
}

// The parted map loaded as a disk; null when it could not be made.
disk_ptr load_parted_map(const ScratchDir &dir) {
  const std::string image = dir.file("mac.img");
  return disk_ptr(make_parted_map(dir, image) ? mem_disk_load(image) : nullptr);
}

// parted's map: the map itself, the two partitions and two free areas.
const std::vector<listed> parted_map = {{1, 512, 63 * 512, 0x06},
                                        {4, 64 * 512, 1984 * 512, 0x04},
                                        {2, 1 * MIB, 19 * MIB, 0x83},
                                        {3, 20 * MIB, 20 * MIB, 0xAF},
                                        {5, 40 * MIB, 24 * MIB, 0x04}};

TEST(MacMap, PartedMapReadsBack) {
  if (!have_tool("parted") || !have_tool("mkfs.ext2"))
    GTEST_SKIP() << "parted or mkfs.ext2 missing";
  ScratchDir dir;
  disk_ptr disk = load_parted_map(dir);
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> before = mem_disk_contents(disk.get());
  disk->scheme = &scheme_mac;
  list_ptr list(read_part_mac(disk.get(), 0));
  EXPECT_EQ(summary(list.list, mac_type_of), parted_map);
  EXPECT_EQ(parts_of(list.list)[2]->upart_type, static_cast<u32>(UP_EXT2));
  EXPECT_STREQ(type_name_mac(parts_of(list.list)[0]), "partition_map");
  EXPECT_EQ(init_order_mac(disk.get(), list.list), list.list);

  disk_double_io(disk.get()).clear();
  EXPECT_EQ(scheme_mac.write_table(disk.get(), list.list, 1, 0, nullptr), 0);
  EXPECT_EQ(scheme_mac.write_table(disk.get(), list.list, 0, 0, nullptr), -1);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  EXPECT_EQ(mem_disk_contents(disk.get()), before);

  disk->scheme = &scheme_i386;
  scheme_autodetect(disk.get());
  EXPECT_EQ(disk->scheme, &scheme_mac);
  set_disk_unit(disk.get());
  EXPECT_EQ(disk->unit, UNIT_SECTOR);
}

void mac_entry(std::vector<u8> &disk, u32 block, u32 map_blocks, u32 first, u32 count, const char *name,
               const char *type) {
  u8 *e = disk.data() + block * 512;
  e[0] = 'P';
  e[1] = 'M';
  put_be32(e + 4, map_blocks);
  put_be32(e + 8, first);
  put_be32(e + 12, count);
  strncpy(reinterpret_cast<char *>(e + 16), name, 32);
  // The type field may fill all 32 bytes without a terminator.
  memcpy(e + 48, type, strnlen(type, 32));
}

TEST(MacMap, HandMadeMaps) {
  std::vector<u8> bytes(64 * 1024, 0);
  bytes[0] = 'E';
  bytes[1] = 'R';
  mac_entry(bytes, 1, 3, 8, 8, "swap", "Apple_UNIX_SVR2");
  mac_entry(bytes, 2, 3, 16, 8, "Extra", "Apple_Free");
  mac_entry(bytes, 4, 3, 24, 8, "beyond", "Apple_HFS");  // past the map's 3 blocks
  disk_ptr disk(mem_disk_new(bytes));
  disk->scheme = &scheme_mac;
  {
    list_ptr list(read_part_mac(disk.get(), 0));
    const std::vector<listed> want = {{1, 8 * 512, 8 * 512, 0x82}, {2, 16 * 512, 8 * 512, 0x04}};
    EXPECT_EQ(summary(list.list, mac_type_of), want);
    EXPECT_NE(screen_text().find("read_part_mac: bad DPME signature\n"), std::string::npos);
    EXPECT_EQ(screen_text().find("invalid block0 signature"), std::string::npos);
  }
  // Without "ER" the map is still read; an unknown type text is logged.
  bytes[0] = 0;
  mac_entry(bytes, 3, 3, 32, 8, "odd", "Apple_Something_Quite_Long_Name!");
  disk_ptr unmarked(mem_disk_new(bytes));
  unmarked->scheme = &scheme_mac;
  list_ptr list(read_part_mac(unmarked.get(), 0));
  EXPECT_NE(screen_text().find("Bad MAC partition, invalid block0 signature\n"), std::string::npos);
  const std::vector<partition_rec *> parts = parts_of(list.list);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2]->mac_type, 0x08u);
  EXPECT_EQ(type_is_known_mac(parts[2]), 0);
  EXPECT_EQ(type_is_known_mac(parts[0]), 1);

  disk_ptr broken(fault_disk_wrap(mem_disk_new(bytes)));
  disk_double_faults(broken.get()).fail_reads(0, 512);
  EXPECT_EQ(read_part_mac(broken.get(), 0), nullptr);
}

// A map's count comes from its first entry, a 32-bit field: the walk stops
// at the disk's end and at the most entries a real map can have, whatever
// the count says, and keeps what it read. Every block here is an entry of
// its own partition with a file-system test, as on a hostile disk.
TEST(MacMap, CountBoundedByDiskAndFormat) {
  struct count_case {
    u32 disk_blocks;
    u32 claimed;
    u32 entries;
  };
  const count_case cases[] = {
      {32768, 0xFFFFFFFFu, 4096},  // far past any real map
      {32768, 4097, 4096},        {32768, 4096, 4096},
      {32768, 300, 300},          {100, 0xFFFFFFFFu, 99},  // the disk ends first
  };
  for (const count_case &c : cases) {
    std::vector<u8> bytes(static_cast<size_t>(c.disk_blocks) * 512, 0);
    for (u32 block = 1; block < c.disk_blocks; block++)
      mac_entry(bytes, block, c.claimed, block * 8, 8, "p", "Apple_UNIX_SVR2");
    disk_ptr disk(fault_disk_wrap(mem_disk_new(bytes)));
    disk->scheme = &scheme_mac;
    list_ptr list(read_part_mac(disk.get(), 0));
    const std::vector<partition_rec *> parts = parts_of(list.list);
    ASSERT_EQ(parts.size(), c.entries) << c.disk_blocks << " " << c.claimed;
    EXPECT_EQ(parts.back()->order, c.entries);
    EXPECT_EQ(parts.back()->part_offset, u64{c.entries} * 8 * 512);
    EXPECT_EQ(parts.back()->mac_type, 0x83u);
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  }
}

// A map made by parted whose first entry claims 2^32 - 1 blocks, with the
// room up to the first partition filled with copies of one entry: the walk
// ends where the copies end, each copy is the same partition once, and the
// real partitions read as before.
TEST(MacMap, PartedMapWithHugeCount) {
  if (!have_tool("parted") || !have_tool("mkfs.ext2"))
    GTEST_SKIP() << "parted or mkfs.ext2 missing";
  ScratchDir dir;
  disk_ptr disk = load_parted_map(dir);
  ASSERT_NE(disk, nullptr);
  std::vector<u8> count(4);
  put_be32(count.data(), 0xFFFFFFFFu);
  mem_disk_poke(disk.get(), 512 + 4, count);
  const std::vector<u8> ext2_entry = mem_disk_peek(disk.get(), 2 * 512, 512);
  ASSERT_EQ(ext2_entry[0], 'P');
  for (u64 block = 6; block < 2048; block++)
    mem_disk_poke(disk.get(), block * 512, ext2_entry);
  disk->scheme = &scheme_mac;
  list_ptr list(read_part_mac(disk.get(), 0));
  EXPECT_EQ(summary(list.list, mac_type_of), parted_map);
  EXPECT_EQ(parts_of(list.list)[2]->upart_type, static_cast<u32>(UP_EXT2));
  EXPECT_NE(screen_text().find("read_part_mac: bad DPME signature\n"), std::string::npos);
}

TEST(MacMap, TypeTexts) {
  struct row {
    const char *type;
    const char *name;
    u32 code;
  };
  const row rows[] = {
      {"Apple_UNIX_SVR2", "Swap", 0x82}, {"Apple_UNIX_SVR2", "root", 0x83}, {"Apple_UNIX_SVR2", "SWAP", 0x83},
      {"Apple_Bootstrap", "", 0x09},     {"Apple_Scratch", "", 0x82},       {"Apple_Driver", "", 0x0A},
      {"Apple_Driver43", "", 0x01},      {"Apple_Driver_ATA", "", 0x02},    {"Apple_Driver_IOKit", "", 0x03},
      {"Apple_Free", "", 0x04},          {"Apple_FWDriver", "", 0x05},      {"Apple_partition_map", "", 0x06},
      {"Apple_Patches", "", 0x07},       {"Apple_HFS", "", 0xAF},           {"Apple_MFS", "", 0x0B},
      {"Apple_PRODOS", "", 0x0C},        {"DOS_FAT_32", "", 0x0D},          {"apple_hfs", "", 0x08},
  };
  for (const row &r : rows) {
    std::vector<u8> bytes(4096, 0);
    mac_entry(bytes, 1, 1, 0, 0, r.name, r.type);
    disk_ptr disk(mem_disk_new(bytes));
    // A scheme without tests keeps the reading about the type texts alone.
    disk->scheme = &scheme_mac;
    list_ptr list(read_part_mac(disk.get(), 0));
    ASSERT_NE(list.list, nullptr) << r.type;
    EXPECT_EQ(list.list->part->mac_type, r.code) << r.type << " " << r.name;
  }
  partition_rec *p = partition_new(&scheme_mac);
  EXPECT_EQ(set_type_mac(p, 0), 1);
  EXPECT_EQ(set_type_mac(p, 300), 1);
  EXPECT_EQ(set_type_mac(p, 0xAF), 0);
  EXPECT_STREQ(type_name_mac(p), "HFS");
  free(p);
}

}  // namespace
