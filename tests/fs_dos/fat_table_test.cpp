// FAT readers: chains of fragmented files made with mcopy and mdel, compared
// with chains decoded in the test from the raw FAT bytes and with the files'
// contents; single entries at the edges of each FAT width; the FAT32 walks
// and the comparison of the two FAT copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fs/fat.h"
#include "fs_dos_helpers.h"
#include "log_capture.h"

namespace {

// kib is the volume size given to mkfs.fat. kind is the UP_ value the engine must report.
struct chain_volume {
  const char *name;
  const char *mkfs_args;
  u32 kib;
  u32 sector_size;
  u32 kind;
};

// Lets gtest print a parameter by its name alone.
void PrintTo(const chain_volume &c, std::ostream *out) { *out << c.name; }

// Every volume uses -s 1, one sector per cluster, which the test relies on when it takes a cluster
// to be one sector.
const chain_volume chain_volumes[] = {
    {"fat12_512", "-F 12 -s 1", 2048, 512, UP_FAT12},  {"fat12_4096", "-S 4096 -F 12 -s 1", 8192, 4096, UP_FAT12},
    {"fat16_512", "-F 16 -s 1", 16384, 512, UP_FAT16}, {"fat16_4096", "-S 4096 -F 16 -s 1", 32768, 4096, UP_FAT16},
    {"fat32_512", "-F 32 -s 1", 40960, 512, UP_FAT32}, {"fat32_4096", "-S 4096 -F 32 -s 1", 278528, 4096, UP_FAT32},
};

// The layout read from the boot sector by the test itself.
struct raw_layout {
  // ss is in bytes, cluster_size in sectors, and root_start and data_start in sectors from the
  // volume start.
  u32 ss, cluster_size, reserved, fats, fat_length, root_entries, root_cluster;
  u64 root_start, data_start;
};

raw_layout layout_of(const std::vector<u8> &boot) {
  raw_layout l{};
  l.ss = get_le16_at(boot, 11);
  l.cluster_size = boot[13];
  l.reserved = get_le16_at(boot, 14);
  l.fats = boot[16];
  l.root_entries = get_le16_at(boot, 17);
  // The 16-bit FAT length at 22 is zero on FAT32, which keeps the length at 36.
  l.fat_length = get_le16_at(boot, 22) != 0 ? get_le16_at(boot, 22) : get_le32_at(boot, 36);
  l.root_start = l.reserved + static_cast<u64>(l.fats) * l.fat_length;
  // The fixed root directory is rounded up to whole sectors: 512 entries of 32 bytes in 512-byte
  // sectors take 32 sectors. A FAT32 volume has 0 entries and adds nothing.
  l.data_start = l.root_start + (l.root_entries * 32 + l.ss - 1) / l.ss;
  // Only FAT32, whose root entry count is 0, has a root cluster.
  l.root_cluster = l.root_entries == 0 ? get_le32_at(boot, 44) : 0;
  return l;
}

// FAT entry decoded straight from the bytes of the first FAT.
u32 raw_entry(const std::vector<u8> &fat_bytes, u32 kind, u32 cluster) {
  // A FAT12 entry n starts at byte n*3/2. An even n takes the low 12 bits of the little-endian
  // pair and an odd n the high 12. For bytes F8 FF FF 03 40 00, cluster 2 reads pair 0x4003,
  // giving 0x003, and cluster 3 reads pair 0x0040, giving 0x004.
  if (kind == UP_FAT12) {
    const u64 at = cluster * 3ULL / 2;
    const u32 pair = fat_bytes[at] | fat_bytes[at + 1] << 8;
    return cluster % 2 != 0 ? pair >> 4 : pair & 0xFFF;
  }
  if (kind == UP_FAT16)
    return get_le16_at(fat_bytes, 2ULL * cluster);
  // The top four bits of a FAT32 entry are not part of the link.
  return get_le32_at(fat_bytes, 4ULL * cluster) & 0x0FFFFFFF;
}

bool end_of_chain(u32 kind, u32 value) {
  // Any value at or above the width's end-of-chain mark ends a chain.
  return value >= (kind == UP_FAT12 ? 0xFF8u : kind == UP_FAT16 ? 0xFFF8u : 0x0FFFFFF8u);
}

std::vector<u32> raw_chain(const std::vector<u8> &fat_bytes, u32 kind, u32 first) {
  std::vector<u32> chain;
  // A walk also stops on a free or reserved value below 2, and after 100000 clusters, so a looping
  // FAT still ends.
  for (u32 c = first; c >= 2 && !end_of_chain(kind, c) && chain.size() < 100000; c = raw_entry(fat_bytes, kind, c))
    chain.push_back(c);
  return chain;
}

// This is the same walk as raw_chain but through the engine's get_next_cluster, so the two can be
// compared element by element.
std::vector<u32> engine_chain(disk_handle *disk, const partition_rec &p, u32 kind, u32 fat_start, u32 first) {
  std::vector<u32> chain;
  for (u32 c = first; c >= 2 && !end_of_chain(kind, c) && chain.size() < 100000;
       c = get_next_cluster(disk, &p, kind, fat_start, c))
    chain.push_back(c);
  return chain;
}

struct dir_file {
  std::string name;
  u32 first_cluster;
  u32 size;
};

// The live short-name entries of the root directory.
std::vector<dir_file> root_files(disk_handle *disk, const std::vector<u8> &fat_bytes, const raw_layout &l, u32 kind) {
  // The FAT32 root is a cluster chain, joined cluster by cluster, where cluster c starts at
  // data_start + (c - 2) * cluster_size. The FAT12/16 root is a fixed area after the FATs.
  std::vector<u8> dir;
  if (kind == UP_FAT32) {
    for (u32 c : raw_chain(fat_bytes, kind, l.root_cluster)) {
      const std::vector<u8> piece =
          mem_disk_peek(disk, (l.data_start + static_cast<u64>(c - 2) * l.cluster_size) * l.ss, l.cluster_size * l.ss);
      dir.insert(dir.end(), piece.begin(), piece.end());
    }
  } else {
    dir = mem_disk_peek(disk, l.root_start * l.ss, l.root_entries * 32ULL);
  }
  std::vector<dir_file> files;
  // A first byte of 0 marks the end of the directory.
  for (size_t at = 0; at + 32 <= dir.size() && dir[at] != 0; at += 32) {
    // Deleted entries (0xE5), long-name entries (attribute low four bits all set) and labels or
    // subdirectories (bits 0x08 or 0x10) are skipped.
    if (dir[at] == 0xE5 || (dir[at + 11] & 0x0F) == 0x0F || (dir[at + 11] & 0x18) != 0)
      continue;
    std::string name(dir.begin() + at, dir.begin() + at + 11);
    // The first cluster joins its low 16 bits at 26 with its high 16 bits at 20.
    files.push_back({name, get_le16_at(dir, at + 26) | get_le16_at(dir, at + 20) << 16, get_le32_at(dir, at + 28)});
  }
  return files;
}

class FatChains : public ::testing::TestWithParam<chain_volume> {};

TEST_P(FatChains, FragmentedFilesFollowTheirChains) {
  REQUIRE_TOOL("mkfs.fat");
  REQUIRE_TOOL("mcopy");
  REQUIRE_TOOL("mdel");
  REQUIRE_TOOL("fsck.fat");
  const chain_volume &v = GetParam();
  ScratchDir dir;
  const std::string img_path = dir.file("vol.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -C " + img_path + " " + v.mkfs_args + " " + std::to_string(v.kib)));
  const u32 cluster = v.sector_size;  // one sector per cluster
  // A, B and C one after another; B deleted; D fills B's hole and goes on
  // after C. D is long enough to pass cluster 341 (a FAT12 entry that
  // straddles two 512-byte sectors).
  const struct {
    const char *name;
    u32 size;
  } files[] = {
      {"A.BIN", 3 * cluster - 100}, {"B.BIN", 2 * cluster}, {"C.BIN", 2 * cluster - 1}, {"D.BIN", 400 * 512 + 7}};
  std::vector<std::vector<u8>> contents;
  for (size_t i = 0; i < 4; i++) {
    // Each file has its own seed, so no two contents match.
    contents.push_back(pattern_bytes(1000003ULL * (i + 1), files[i].size));
    ASSERT_TRUE(write_file(dir.file(files[i].name), contents.back()));
  }
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
  for (size_t i = 0; i < 3; i++)
    ASSERT_TRUE(run_quiet(mtools + "mcopy -i " + img_path + " " + dir.file(files[i].name) + " ::/"));
  ASSERT_TRUE(run_quiet(mtools + "mdel -i " + img_path + " ::/B.BIN"));
  if (v.kind == UP_FAT32) {
    // mtools allocates from the FSInfo next-free hint, past C; "unknown"
    // makes it search from the start and so fill B's hole.
    const std::vector<u8> boot = read_file_range(img_path, 0, 512);
    ASSERT_EQ(boot.size(), 512u);
    // The FSInfo sector number sits at boot offset 48, and its next-free field at byte 492 of that
    // sector.
    const u64 next_free = get_le16_at(boot, 48) * static_cast<u64>(v.sector_size) + 492;
    ASSERT_TRUE(patch_file(img_path, next_free, le32_bytes(0xFFFFFFFF)));
  }
  ASSERT_TRUE(run_quiet(mtools + "mcopy -i " + img_path + " " + dir.file(files[3].name) + " ::/"));
  // -n only checks, so the image is not changed.
  ASSERT_TRUE(run_quiet("fsck.fat -n " + img_path)) << "the volume the tools made is not clean";

  disk_ptr disk(mem_disk_load(img_path, v.sector_size));
  ASSERT_NE(disk, nullptr);
  const raw_layout l = layout_of(mem_disk_peek(disk.get(), 0, 512));
  ASSERT_EQ(l.ss, v.sector_size);
  ASSERT_EQ(l.cluster_size, 1u);
  const std::vector<u8> fat_bytes =
      mem_disk_peek(disk.get(), static_cast<u64>(l.reserved) * l.ss, static_cast<u64>(l.fat_length) * l.ss);
  partition_rec p = partition_at();
  // check_FAT must accept the volume and name the expected kind before the chains are compared.
  ASSERT_EQ(check_FAT(disk.get(), &p, 0), 0);
  ASSERT_EQ(p.upart_type, v.kind);

  const std::vector<dir_file> found = root_files(disk.get(), fat_bytes, l, v.kind);
  // B was deleted, so only A, C and D remain.
  ASSERT_EQ(found.size(), 3u);
  std::vector<u32> d_chain;
  for (const dir_file &f : found) {
    SCOPED_TRACE(f.name);
    // The first letter of the 11-byte short name picks the file, 'A' to 'D' giving 0 to 3.
    const size_t index = f.name[0] - 'A';
    ASSERT_LT(index, 4u);
    ASSERT_EQ(f.size, files[index].size);
    const std::vector<u32> expected = raw_chain(fat_bytes, v.kind, f.first_cluster);
    const std::vector<u32> chain = engine_chain(disk.get(), p, v.kind, l.reserved, f.first_cluster);
    EXPECT_EQ(chain, expected);
    // The chain length is the size rounded up to clusters. For example, C of 2*cluster-1 bytes
    // takes 2.
    ASSERT_EQ(chain.size(), (f.size + cluster - 1) / cluster);
    std::vector<u8> data;
    for (u32 c : chain) {
      // With one sector per cluster, cluster c is the sector data_start + c - 2.
      const std::vector<u8> piece = mem_disk_peek(disk.get(), (l.data_start + c - 2) * l.ss, cluster);
      data.insert(data.end(), piece.begin(), piece.end());
    }
    // Dropping the slack of the last cluster leaves exactly the file's bytes.
    data.resize(f.size);
    EXPECT_TRUE(data == contents[index]) << "the chain does not hold the file's bytes";
    if (index == 3)
      d_chain = chain;
  }
  // D really is fragmented: it starts in B's hole and jumps over C.
  ASSERT_GE(d_chain.size(), 3u);
  // D's first two clusters fill B's hole, and the cluster just after that hole is C's, so D's
  // third cluster cannot follow its second.
  EXPECT_NE(d_chain[2], d_chain[1] + 1);
  // Only FAT12 in 512-byte sectors has entry 341 across a boundary: 341*3/2 = 511, so the entry
  // reads bytes 511 and 512.
  if (v.kind == UP_FAT12 && v.sector_size == 512) {
    EXPECT_GT(d_chain.back(), 341u) << "the chain should pass the entry that straddles two sectors";
  }
}

// Each instance is named after its volume.
INSTANTIATE_TEST_SUITE_P(Mtools, FatChains, ::testing::ValuesIn(chain_volumes),
                         [](const ::testing::TestParamInfo<chain_volume> &info) {
                           return std::string(info.param.name);
                         });

TEST(FatEntries, EachWidthAtItsEdges) {
  // The FAT starts at sector 4. Pokes go to mem directly, under the fault wrapper the reads pass
  // through.
  const u32 fat_start = 4;
  disk_handle *mem = mem_disk_new(1 << 20);
  disk_ptr disk(fault_disk_wrap(mem));
  const u64 fat = fat_start * 512ULL;
  // FAT12 entries 340 and 341 share bytes 510 to 512 of the FAT: 341 straddles
  // the sector boundary.
  const u8 fat12_edge[] = {0xBC, 0x0A, 0x55};  // 340 = 0xABC, 341 = 0x550
  // Entry 340 reads bytes 510 and 511, pair 0x0ABC, even, giving 0xABC. Entry 341 reads 511 and
  // 512, pair 0x550A, odd, shifted right 4 to give 0x550.
  mem_disk_poke(mem, fat + 510, fat12_edge, 3);
  const u8 fat12_start[] = {0xF8, 0xFF, 0xFF, 0x03, 0x40, 0x00};  // 2 = 0x003, 3 = 0x004
  mem_disk_poke(mem, fat, fat12_start, sizeof(fat12_start));
  // FAT32 entry 300 lies at byte 1200, in the FAT's third sector. 0xFFFFFFF8 is read masked to
  // 0x0FFFFFF8.
  const u8 fat32_entry[] = {0xF8, 0xFF, 0xFF, 0xFF};
  mem_disk_poke(mem, fat + 4 * 300, fat32_entry, 4);
  // FAT16 entry 400 lies at byte 800, in the FAT's second sector.
  const u8 fat16_entry[] = {0x34, 0x12};
  mem_disk_poke(mem, fat + 2 * 400, fat16_entry, 2);
  partition_rec p = partition_at();
  struct entry_case {
    const char *name;
    u32 kind;
    u32 cluster;
    u32 expected;
  } cases[] = {
      {"fat12_even", UP_FAT12, 2, 0x003},
      {"fat12_odd", UP_FAT12, 3, 0x004},
      {"fat12_before_straddle", UP_FAT12, 340, 0xABC},
      {"fat12_straddle", UP_FAT12, 341, 0x550},
      {"fat16_second_sector", UP_FAT16, 400, 0x1234},
      {"fat32_masked", UP_FAT32, 300, 0x0FFFFFF8},
      {"unknown_kind", UP_NTFS, 2, 0},
  };
  for (const entry_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_next_cluster(disk.get(), &p, c.kind, fat_start, c.cluster), c.expected);
  }
  // A read error gives 0, as a free entry does.
  disk_double_faults(disk.get()).fail_reads(fat + 512, 1);
  LogCapture log;
  // Entry 341 needs the FAT's second sector, which now fails, so the result is 0 and the failure
  // is logged.
  EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, fat_start, 341), 0u);
  EXPECT_NE(log.text().find("get_next_cluster read error\n"), std::string::npos);
}

// The FAT readers work only with the sector sizes a disk can have: powers of
// two from 512 to 4096. Any other size reads nothing and gives 0.
TEST(FatEntries, OnlyDiskSectorSizesAreRead) {
  const struct {
    u32 sector_size;
    bool read;
  } cases[] = {{256, false},  {511, false}, {512, true},  {1000, false}, {1024, true},
               {1536, false}, {2048, true}, {4096, true}, {8192, false}, {65536, false}};
  const u32 fat_start = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sector_size);
    disk_ptr disk(mem_disk_new(1 << 20, c.sector_size));
    const u8 entry[] = {0x34, 0x12};
    // FAT16 entry 3 lies 6 bytes into a FAT that starts fat_start of the disk's own sectors in.
    mem_disk_poke(disk.get(), static_cast<u64>(fat_start) * c.sector_size + 2 * 3, entry, sizeof(entry));
    partition_rec p = partition_at();
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT16, fat_start, 3), c.read ? 0x1234u : 0u);
    // An unsupported sector size makes set_next_cluster return 1 and get_next_cluster 0.
    EXPECT_EQ(set_next_cluster(disk.get(), &p, UP_FAT16, fat_start, 3, 0x4321), c.read ? 0 : 1);
  }
}

TEST(FatEntries, SetNextClusterKeepsTheNeighbours) {
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec p = partition_at(4096);
  const u32 fat_start = 2;
  // These 20 FAT12 entries run across the 341 straddle. Each value c+1000 fits in 12 bits, so
  // every neighbour's bits can be checked after 341 is rewritten.
  for (u32 c = 330; c < 350; c++)
    ASSERT_EQ(set_next_cluster(disk.get(), &p, UP_FAT12, fat_start, c, c + 1000), 0);
  ASSERT_EQ(set_next_cluster(disk.get(), &p, UP_FAT12, fat_start, 341, 0xFFF), 0);
  for (u32 c = 330; c < 350; c++)
    EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT12, fat_start, c), c == 341 ? 0xFFFu : c + 1000) << c;
  ASSERT_EQ(set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 7, 0x0FFFFFFF), 0);
  EXPECT_EQ(get_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 7), 0x0FFFFFFFu);
  // An unknown kind writes nothing and returns 1.
  EXPECT_EQ(set_next_cluster(disk.get(), &p, UP_UNK, fat_start, 7, 1), 1);
}

TEST(Fat32Walks, PreviousClusterAndFreeInfo) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
  partition_rec p = partition_at();
  const u32 fat_start = 8;
  // Entries 2 to 301 take bytes 8 to 1207, spread over three 512-byte sectors.
  const u32 count = 300;  // clusters 2 to 301, the FAT spans three sectors
  for (u32 c = 2; c <= count + 1; c++)
    set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, c, c + 1);
  // Masked, this link is 0x55, so 0x54, 200 and 250 all point to 0x55 and nothing points to 201.
  set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 200, 0x10000055);  // high bits are not part of the link
  set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 250, 0x55);
  // Clusters 2 and 150 are made free, which gives a free count of 2 with the lowest free cluster
  // 2. Entry 302 is outside the count.
  set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 2, 0);
  set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, 150, 0);
  set_next_cluster(disk.get(), &p, UP_FAT32, fat_start, count + 2, 0);  // beyond the count: not counted

  EXPECT_EQ(fat32_get_prev_cluster(disk.get(), &p, fat_start, 0x55, count), 0x54u) << "the lowest of the three";
  EXPECT_EQ(fat32_get_prev_cluster(disk.get(), &p, fat_start, 201, count), 0u) << "200 no longer points there";
  EXPECT_EQ(fat32_get_prev_cluster(disk.get(), &p, fat_start, 251, count), 0u);
  EXPECT_EQ(fat32_get_prev_cluster(disk.get(), &p, fat_start, 301, count), 300u);
  u32 next_free = 0, free_count = 0;
  ASSERT_EQ(fat32_free_info(disk.get(), &p, fat_start, count, &next_free, &free_count), 0);
  EXPECT_EQ(next_free, 2u);
  EXPECT_EQ(free_count, 2u);

  // Failing the third FAT sector makes fat32_free_info return 1 with both outputs 0xFFFFFFFF.
  // Entry 300, at byte 1200, becomes unreadable, so no cluster before 301 is found.
  disk_double_faults(disk.get()).fail_reads((fat_start + 2) * 512ULL, 512);
  EXPECT_EQ(fat32_free_info(disk.get(), &p, fat_start, count, &next_free, &free_count), 1);
  EXPECT_EQ(next_free, 0xFFFFFFFFu);
  EXPECT_EQ(free_count, 0xFFFFFFFFu);
  EXPECT_EQ(fat32_get_prev_cluster(disk.get(), &p, fat_start, 301, count), 0u);
}

// The sectors compared are the volume's own, which on a disk read in
// 512-byte sectors may be 4096 bytes.
TEST(CompFat, ComparesTheFirstThousandSectors) {
  // The FAT is 1200 sectors long, but only the first 1000 are compared, so a change in sector 999
  // is found and one in 1100 is not.
  const u64 fat_length = 1200;
  const u64 fat_start = 1;
  struct comp_case {
    const char *name;
    u64 differ_at;  // sector of the second copy changed, relative to its start; 0 none
    bool fail_read;
    int expected;
  } cases[] = {
      {"equal", 0, false, 0},
      {"differ_in_sector_999", 999, false, 1},
      {"differ_in_sector_1100_unseen", 1100, false, 0},
      {"second_copy_unreadable", 0, true, 1},
  };
  for (const u64 ss : {512, 4096}) {
    for (const comp_case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in sectors of " + std::to_string(ss));
      disk_handle *mem = mem_disk_new((fat_start + 2 * fat_length + 8) * ss);
      disk_ptr disk(fault_disk_wrap(mem));
      const std::vector<u8> fat = pattern_bytes(0, fat_length * ss);
      mem_disk_poke(mem, fat_start * ss, fat);
      mem_disk_poke(mem, (fat_start + fat_length) * ss, fat);
      if (c.differ_at != 0) {
        // XOR with 0x5A makes the patched byte surely differ from the first copy's.
        const u8 x = 0x5A ^ fat[c.differ_at * ss + 17];
        mem_disk_poke(mem, (fat_start + fat_length + c.differ_at) * ss + 17, &x, 1);
      }
      if (c.fail_read)
        disk_double_faults(disk.get()).fail_reads((fat_start + fat_length + 40) * ss, 512);
      partition_rec p = partition_at();
      EXPECT_EQ(comp_FAT(disk.get(), &p, fat_length, fat_start, static_cast<u32>(ss)), c.expected);
    }
  }
  // Only the sector sizes a FAT volume can have.
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec p = partition_at();
  // Sector sizes of 256 and 8192 are refused with 1. With 512, the two four-sector copies at
  // sectors 1 and 5 compare equal.
  EXPECT_EQ(comp_FAT(disk.get(), &p, 4, 1, 256), 1);
  EXPECT_EQ(comp_FAT(disk.get(), &p, 4, 1, 8192), 1);
  EXPECT_EQ(comp_FAT(disk.get(), &p, 4, 1, 512), 0);
}

}  // namespace
