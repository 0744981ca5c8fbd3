// Used-space removal on FAT12, FAT16 and FAT32: volumes made by mkfs.fat and
// filled by mtools (with a file deleted, a later file written into its hole,
// and more files deleted) checked against fsck.fat's cluster counts and the
// place of every file's content; then FAT entries and boot-sector fields set
// by hand for the edge cases and damaged boot sectors, and an unreadable FAT
// sector.
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "used_helpers.h"

namespace {

const u64 MiB = 1ULL << 20;

// The number just before `label` in a tool's output, or -1.
long long number_before(const std::string &text, const std::string &label) {
  size_t at = text.find(label);
  if (at == std::string::npos)
    return -1;
  size_t end = at;
  while (end > 0 && text[end - 1] == ' ')
    end--;
  size_t start = end;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
    start--;
  return start == end ? -1 : std::stoll(text.substr(start, end - start));
}

// What fsck.fat reports of a volume.
struct fsck_view {
  u64 data_byte = 0;  // where the data area starts
  u64 cluster = 0;    // bytes per cluster
  u64 clusters = 0;   // data clusters
  u64 used = 0;       // clusters in use
};

bool read_fsck(const std::string &image, fsck_view *v) {
  const std::string out = tool_output("fsck.fat -n -v " + image);
  const long long data = number_after(out, "Data area starts at byte");
  const long long clusters = number_before(out, "data clusters");
  const long long used = number_after(out, "files, ");
  const size_t slash = out.find('/', out.find("files, "));
  if (data < 0 || clusters <= 0 || used < 0 || slash == std::string::npos)
    return false;
  const long long total = std::stoll(out.substr(slash + 1));
  const size_t paren = out.find("data clusters (");
  const long long bytes = paren == std::string::npos ? -1 : std::stoll(out.substr(paren + 15));
  if (total != clusters || bytes <= 0)
    return false;
  v->data_byte = static_cast<u64>(data);
  v->clusters = static_cast<u64>(clusters);
  v->cluster = static_cast<u64>(bytes / clusters);
  v->used = static_cast<u64>(used);
  return true;
}

bool have_fat_tools() {
  return have_tool("mkfs.fat") && have_tool("mcopy") && have_tool("mdel") && have_tool("fsck.fat");
}

struct fat_case {
  const char *name;
  u32 kind;
  const char *mkfs;  // options after -C image KiB
  u32 kib;
};

void PrintTo(const fat_case &c, std::ostream *out) { *out << c.name; }

class FatPopulated : public ::testing::TestWithParam<fat_case> {};

// Three files, one deleted, a fourth written into its hole and past the
// others (so it is fragmented), then two more deleted: the space left must
// be exactly the free clusters fsck.fat counts plus the bytes after the last
// cluster, on the cluster grid, holding the deleted files and no other.
TEST_P(FatPopulated, LeavesExactlyTheFreeClusters) {
  if (!have_fat_tools())
    GTEST_SKIP() << "dosfstools or mtools missing";
  const fat_case &c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string fs = dir.file("fs.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -C " + fs + " " + std::to_string(c.kib) + " " + c.mkfs));
  fsck_view before;
  ASSERT_TRUE(read_fsck(fs, &before));
  const u32 cl = static_cast<u32>(before.cluster);
  std::vector<test_file> files = {
      {"one.bin", random_bytes(1, 3 * cl + 100)},    {"hole.bin", random_bytes(2, 2 * cl)},
      {"three.bin", random_bytes(3, 5 * cl + 7)},    {"Deleted Four.bin", random_bytes(4, 4 * cl)},
      {"five.bin", random_bytes(5, cl + cl / 2)},    {"six.bin", random_bytes(6, 6 * cl)},
      {"Fragmented.bin", random_bytes(7, 4 * cl + 33)}};
  ASSERT_TRUE(write_test_files(dir, files));
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  const std::string img = " -i " + fs + " ";
  ASSERT_TRUE(run_quiet(m + "mmd" + img + "::/Docs"));
  for (size_t f = 0; f < 6; f++)
    ASSERT_TRUE(run_quiet(m + "mcopy" + img + "'" + dir.file(files[f].name) + "' " + (f == 4 ? "::/Docs/" : "::/")));
  ASSERT_TRUE(run_quiet(m + "mdel" + img + "::/hole.bin"));
  ASSERT_TRUE(run_quiet(m + "mcopy" + img + "'" + dir.file(files[6].name) + "' ::/"));
  ASSERT_TRUE(run_quiet(m + "mdel" + img + "'::/Deleted Four.bin' ::/six.bin"));
  files.erase(files.begin() + 1);  // its clusters now hold Fragmented.bin
  files[2].deleted = files[4].deleted = true;
  fsck_view v;
  ASSERT_TRUE(read_fsck(fs, &v));

  // The volume sits 1 MiB into a disk.
  const u64 fs_size = static_cast<u64>(c.kib) * 1024;
  const std::string disk_image = dir.file("disk.img");
  disk_ptr disk(load_at_1mib(fs, fs_size, disk_image));
  ASSERT_TRUE(disk);
  partition_rec part = used_partition(MiB, fs_size, c.kind);
  Space space(disk.get(), &part);
  EXPECT_EQ(remove_used_space(disk.get(), &part, space.head()), v.cluster);

  const u64 data = MiB + v.data_byte;
  const u64 tail = fs_size - v.data_byte - v.clusters * v.cluster;
  EXPECT_EQ(space.bytes(), (v.clusters - v.used) * v.cluster + tail);
  EXPECT_EQ(space.covered(MiB, data - 1), 0u) << "the area before the data region is cut";
  for (const auto &r : space.ranges()) {
    EXPECT_EQ((r.first - data) % v.cluster, 0u) << "range at " << r.first << " is off the cluster grid";
    EXPECT_EQ((r.second + 1 - data) % v.cluster == 0 || r.second == MiB + fs_size - 1, true);
  }
  expect_files_split(space, locate_pieces(disk_image, 0, data, cl, files), cl, files);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatPopulated,
                         ::testing::Values(fat_case{"fat12", UP_FAT12, "-F 12 -s 2", 3000},
                                           fat_case{"fat16", UP_FAT16, "-F 16 -s 2", 8192},
                                           // Data area 7 sectors off the 4 KiB grid.
                                           fat_case{"fat32_unaligned", UP_FAT32, "-F 32 -s 8 -a -R 33", 300000}),
                         [](const auto &info) { return std::string(info.param.name); });

// An empty volume made by mkfs.fat, loaded into memory, whose FAT entries and
// boot sector a test changes by hand.
struct fat_volume {
  disk_ptr disk;
  partition_rec part;
  u32 kind = 0;
  u32 sector = 0;
  u32 spc = 0;
  u32 reserved = 0;
  u64 fat_size = 0;
  u64 data_start = 0;  // sectors

  bool make(const ScratchDir &dir, u32 fs_kind, const std::string &options, u32 kib) {
    const std::string fs = dir.file("fs.img");
    if (!run_quiet("mkfs.fat -C " + fs + " " + std::to_string(kib) + " " + options))
      return false;
    disk.reset(mem_disk_load(fs));
    if (!disk)
      return false;
    kind = fs_kind;
    part = used_partition(0, static_cast<u64>(kib) * 1024, kind);
    const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
    sector = get_le16(&boot[11]);
    spc = boot[13];
    reserved = get_le16(&boot[14]);
    fat_size = get_le16(&boot[22]) != 0 ? get_le16(&boot[22]) : get_le32(&boot[36]);
    const u64 root = (get_le16(&boot[17]) * 32ULL + sector - 1) / sector;
    data_start = reserved + fat_size * boot[16] + root;
    return true;
  }
  u64 cluster_bytes() const { return static_cast<u64>(spc) * sector; }
  u64 cluster_at(u64 c) const { return part.part_offset + data_start * sector + (c - 2) * cluster_bytes(); }
  u64 end() const { return part.part_offset + part.part_size - 1; }

  // Writes the entry of cluster c in the first FAT, or in FAT `copy`.
  void set_entry(u32 c, u32 value, u32 copy = 0) {
    const u64 fat = part.part_offset + (reserved + copy * fat_size) * sector;
    if (kind == UP_FAT12) {
      const u64 at = fat + c + c / 2;
      std::vector<u8> w = mem_disk_peek(disk.get(), at, 2);
      u16 word = get_le16(w.data());
      word = (c & 1) != 0 ? static_cast<u16>((word & 0x000F) | (value << 4))
                          : static_cast<u16>((word & 0xF000) | (value & 0x0FFF));
      put_le16(w.data(), word);
      mem_disk_poke(disk.get(), at, w);
    } else if (kind == UP_FAT16) {
      u8 w[2];
      put_le16(w, static_cast<u16>(value));
      mem_disk_poke(disk.get(), fat + 2ULL * c, w, 2);
    } else {
      u8 w[4];
      put_le32(w, value);
      mem_disk_poke(disk.get(), fat + 4ULL * c, w, 4);
    }
  }
  void set_boot16(u32 at, u16 value) {
    u8 w[2];
    put_le16(w, value);
    mem_disk_poke(disk.get(), at, w, 2);
  }
  void set_boot32(u32 at, u32 value) {
    u8 w[4];
    put_le32(w, value);
    mem_disk_poke(disk.get(), at, w, 4);
  }
};

// An empty FAT16 of 2 KiB clusters.
class Fat16 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("mkfs.fat"))
      GTEST_SKIP() << "dosfstools missing";
    ASSERT_TRUE(v.make(dir, UP_FAT16, "-F 16 -s 4", 16384));
  }
  ScratchDir dir;
  fat_volume v;
};

TEST_F(Fat16, AllFreeRemovesOnlyTheAreaBeforeData) {
  Space space(v.disk.get(), &v.part);
  EXPECT_EQ(remove_used_space(v.disk.get(), &v.part, space.head()), v.cluster_bytes());
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(2), v.end()}}));
}

struct entry_case {
  const char *name;
  u32 kind;
  const char *mkfs;
  u32 kib;
};

class FatEntries : public ::testing::TestWithParam<entry_case> {};

// Clusters 5, 6, 7 and 9 in use (odd and even FAT12 entries, FAT32 entries
// with their top bits set) leave two holes: 5 to 7 and 9. On FAT32 the root
// directory holds cluster 2.
TEST_P(FatEntries, RunsOfAllocatedClusters) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "dosfstools missing";
  const entry_case &c = GetParam();
  ScratchDir dir;
  fat_volume v;
  ASSERT_TRUE(v.make(dir, c.kind, c.mkfs, c.kib));
  const u32 end_mark = c.kind == UP_FAT12 ? 0xFFF : c.kind == UP_FAT16 ? 0xFFFF : 0xFFFFFFFF;
  v.set_entry(5, 6);
  v.set_entry(6, 7);
  v.set_entry(7, end_mark);
  v.set_entry(9, c.kind == UP_FAT32 ? 0xF0000000 | 0x0FFFFFF7 : end_mark);
  Space space(v.disk.get(), &v.part);
  EXPECT_EQ(remove_used_space(v.disk.get(), &v.part, space.head()), v.cluster_bytes());
  const u64 first = v.kind == UP_FAT32 ? v.cluster_at(3) : v.cluster_at(2);
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{
                                {first, v.cluster_at(5) - 1}, {v.cluster_at(8), v.cluster_at(9) - 1},
                                {v.cluster_at(10), v.end()}}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatEntries,
                         ::testing::Values(entry_case{"fat12", UP_FAT12, "-F 12 -s 1", 1440},
                                           entry_case{"fat16", UP_FAT16, "-F 16 -s 4", 16384},
                                           entry_case{"fat32", UP_FAT32, "-F 32 -s 1", 40000}),
                         [](const auto &info) { return std::string(info.param.name); });

// Boot sectors the dispatcher cannot divide by: nothing is removed and the
// carver is left to guess its block size.
TEST(FatUsedSpace, UnusableGeometryRemovesNothing) {
  if (!have_tool("mkfs.fat"))
    GTEST_SKIP() << "dosfstools missing";
  struct patch {
    const char *name;
    u32 offset;
    u32 size;
    u32 value;
  };
  const patch patches[] = {
      {"zero_bytes_per_sector", 11, 2, 0},
      {"odd_bytes_per_sector", 11, 2, 300},
      {"zero_sectors_per_cluster", 13, 1, 0},
  };
  for (const patch &p : patches) {
    SCOPED_TRACE(p.name);
    ScratchDir dir;
    fat_volume v;
    ASSERT_TRUE(v.make(dir, UP_FAT16, "-F 16 -s 4", 16384));
    v.set_entry(5, 0xFFFF);
    if (p.size == 2)
      v.set_boot16(p.offset, static_cast<u16>(p.value));
    else
      mem_disk_poke(v.disk.get(), p.offset, std::vector<u8>{static_cast<u8>(p.value)});
    Space space(v.disk.get(), &v.part);
    EXPECT_EQ(remove_used_space(v.disk.get(), &v.part, space.head()), 0u);
    EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{0, v.end()}}));
  }
}

// A total smaller than the data start gives no clusters (not four billion):
// only the area before the data region goes.
TEST_F(Fat16, TotalBelowDataStartWalksNoCluster) {
  v.set_entry(5, 0xFFFF);
  v.set_boot16(19, 10);
  v.set_boot32(32, 0);
  Space space(v.disk.get(), &v.part);
  EXPECT_EQ(remove_used_space(v.disk.get(), &v.part, space.head()), v.cluster_bytes());
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(2), v.end()}}));
}

// A FAT of one sector holds entries for clusters 2 to 255 only: the entries
// behind it are not read, however many clusters the total promises.
TEST_F(Fat16, ClusterCountCappedToTheFat) {
  for (u32 c = 2; c < 2000; c++)
    v.set_entry(c, 0xFFFF);
  v.set_boot16(22, 1);
  v.data_start = v.reserved + 2 + 32;  // 512 root entries
  Space space(v.disk.get(), &v.part);
  EXPECT_EQ(remove_used_space(v.disk.get(), &v.part, space.head()), v.cluster_bytes());
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(256), v.end()}}));
}

// Where a sector of the first FAT cannot be read, the second answers; where
// no copy can be read, the live files tell, never the entries of the sector
// read before. The volume's live tree is its empty root: read whole, it
// holds none of the sector's clusters, so they are free, as fsck.fat frees
// chains no file names; with the root unreadable too they stay in the space,
// unknown.
TEST_F(Fat16, UnreadableFatSectorIsReadFromTheNextCopy) {
  for (u32 c = 2; c <= 900; c++) {
    v.set_entry(c, 0xFFFF);
    v.set_entry(c, 0xFFFF, 1);
  }
  struct copy_case {
    const char *name;
    bool both;       // both copies of the sector unreadable
    bool root_too;   // the root folder unreadable too
  };
  for (const copy_case &c : {copy_case{"first copy unreadable", false, false},
                             copy_case{"both copies unreadable", true, false},
                             copy_case{"both copies and the root unreadable", true, true}}) {
    SCOPED_TRACE(c.name);
    disk_ptr copy(fault_disk_wrap(mem_disk_new(mem_disk_peek(v.disk.get(), 0, v.part.part_size))));
    disk_double_faults(copy.get()).fail_reads((v.reserved + 2ULL) * v.sector, v.sector);
    if (c.both)
      disk_double_faults(copy.get()).fail_reads((v.reserved + v.fat_size + 2ULL) * v.sector, v.sector);
    if (c.root_too)
      disk_double_faults(copy.get()).fail_reads((v.reserved + 2 * v.fat_size) * v.sector, v.sector);
    Space space(copy.get(), &v.part);
    bool unknown = false;
    EXPECT_EQ(remove_used_space(copy.get(), &v.part, space.head(), &unknown), v.cluster_bytes());
    EXPECT_EQ(unknown, c.root_too);
    if (c.both) {
      EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(512), v.cluster_at(768) - 1},
                                                                   {v.cluster_at(901), v.end()}}));
    } else {
      EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(901), v.end()}}));
    }
  }
}

// An unreadable FAT sector whose copy holds no entries: its clusters are
// free by the copy and stay in the space.
TEST_F(Fat16, UnreadableFatSectorKeepsItsClusters) {
  for (u32 c = 2; c <= 900; c++)
    v.set_entry(c, 0xFFFF);
  disk_ptr disk(fault_disk_wrap(v.disk.release()));
  disk_double_faults(disk.get()).fail_reads((v.reserved + 2ULL) * v.sector, v.sector);
  Space space(disk.get(), &v.part);
  EXPECT_EQ(remove_used_space(disk.get(), &v.part, space.head()), v.cluster_bytes());
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{v.cluster_at(512), v.cluster_at(768) - 1},
                                                               {v.cluster_at(901), v.end()}}));
}

// File systems without a remover leave the space as it is.
TEST(UsedSpace, OtherFileSystemsRemoveNothing) {
  disk_ptr disk(mem_disk_new(1 << 20));
  for (u32 kind : {UP_UNK, UP_EXT4, UP_HFSP}) {
    partition_rec part = used_partition(4096, 65536, kind);
    Space space(disk.get(), &part);
    EXPECT_EQ(remove_used_space(disk.get(), &part, space.head()), 0u);
    EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{4096, 4096 + 65535}}));
  }
}

}  // namespace
