// Used-space removal on exFAT: the committed volume written by the FUSE
// driver and, where loop devices and FUSE are at hand, a fresh one with files
// deleted, both checked against dump.exfat's free-cluster count; an
// allocation bitmap of three clusters followed through the FAT, with its
// chain broken, looped or unreadable; and the volumes that give 0.
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "exfat_mount.h"
#include "used_helpers.h"

namespace {

const u64 MiB = 1ULL << 20;

// What dump.exfat reports of a volume.
struct exfat_view {
  u64 cluster = 0;
  u64 clusters = 0;
  u64 free = 0;
  u64 heap_sector = 0;
};

bool read_dump(const std::string &image, exfat_view *v) {
  const std::string out = tool_output("dump.exfat " + image);
  const long long cluster = number_after(out, "Cluster size:");
  const long long clusters = number_after(out, "Total Clusters:");
  const long long free = number_after(out, "Free Clusters:");
  const long long heap = number_after(out, "Cluster Heap Offset (sector offset):");
  if (cluster <= 0 || clusters <= 0 || free < 0 || heap <= 0)
    return false;
  *v = {static_cast<u64>(cluster), static_cast<u64>(clusters), static_cast<u64>(free), static_cast<u64>(heap)};
  return true;
}

// Everything outside the clusters in use stays: the boot region and FAT too.
void expect_free_clusters_left(const std::string &fs, u64 fs_size, const std::vector<test_file> &files) {
  exfat_view v;
  ASSERT_TRUE(read_dump(fs, &v));
  ScratchDir dir;
  disk_ptr disk(load_at_1mib(fs, fs_size, dir.file("disk.img")));
  ASSERT_TRUE(disk);
  partition_rec part = used_partition(MiB, fs_size, UP_EXFAT);
  Space space(disk.get(), &part);
  EXPECT_EQ(exfat_remove_used_space(disk.get(), &part, space.head()), v.cluster);
  EXPECT_EQ(space.bytes(), fs_size - (v.clusters - v.free) * v.cluster);
  const u64 heap = MiB + v.heap_sector * 512;
  EXPECT_EQ(space.covered(MiB, heap - 1), heap - MiB);
  if (!files.empty()) {
    const u32 cl = static_cast<u32>(v.cluster);
    expect_files_split(space, locate_pieces(dir.file("disk.img"), 0, heap, cl, files), cl, files);
  }
}

TEST(ExfatUsedSpace, CommittedVolumeLeavesTheFreeClusters) {
  if (!have_tool("dump.exfat") || !have_tool("zcat"))
    GTEST_SKIP() << "exfatprogs or gzip missing";
  ScratchDir dir;
  const std::string fs = dir.file("fs.img");
  ASSERT_TRUE(run_quiet("(zcat " + std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz > " + fs + ")"));
  expect_free_clusters_left(fs, 3 * MiB, {});
}

TEST(ExfatUsedSpace, FreshVolumeKeepsDeletedFilesOnly) {
  if (!have_tool("mkfs.exfat") || !have_tool("dump.exfat"))
    GTEST_SKIP() << "exfatprogs missing";
  ScratchDir dir;
  const std::string fs = dir.file("fs.img");
  const u64 size = 16 * MiB;
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(size) + " " + fs + " && mkfs.exfat -c 4096 " + fs));
  std::vector<test_file> files = {{"one.bin", random_bytes(11, 3 * 4096 + 100)},
                                  {"hole.bin", random_bytes(12, 2 * 4096)},
                                  {"three.bin", random_bytes(13, 5 * 4096 + 7)},
                                  {"Deleted Four.bin", random_bytes(14, 4 * 4096)},
                                  {"five.bin", random_bytes(15, 4096 + 2048)},
                                  {"six.bin", random_bytes(16, 6 * 4096)},
                                  {"Fragmented.bin", random_bytes(17, 4 * 4096 + 33)}};
  ASSERT_TRUE(write_test_files(dir, files));
  {
    LoopMount mount(fs, dir.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "needs root, /dev/fuse, loop devices and exfat-fuse to write a fresh exFAT volume";
    const std::string m = dir.file("mnt") + "/";
    for (size_t f = 0; f < 6; f++)
      ASSERT_TRUE(run_quiet("cp '" + dir.file(files[f].name) + "' '" + m + "'"));
    ASSERT_TRUE(run_quiet("sync && rm '" + m + "hole.bin' && sync"));
    ASSERT_TRUE(run_quiet("cp '" + dir.file(files[6].name) + "' '" + m + "' && sync"));
    ASSERT_TRUE(run_quiet("rm '" + m + "Deleted Four.bin' '" + m + "six.bin'"));
    ASSERT_TRUE(mount.release());
  }
  files.erase(files.begin() + 1);
  files[2].deleted = files[4].deleted = true;
  expect_free_clusters_left(fs, size, files);
}

// An empty volume of 512-byte clusters whose bitmap takes three clusters
// (2, 3 and 4, chained in the FAT), with a test's own allocations.
struct chain_volume {
  disk_ptr disk;
  partition_rec part;
  u64 fat = 0;   // byte offsets
  u64 heap = 0;
  u64 clusters = 0;
  u64 used_at_start = 0;

  bool make(const ScratchDir &dir) {
    const std::string fs = dir.file("fs.img");
    if (!run_quiet("truncate -s 8M " + fs + " && mkfs.exfat -c 512 " + fs))
      return false;
    exfat_view v;
    if (!read_dump(fs, &v) || v.cluster != 512)
      return false;
    disk.reset(mem_disk_load(fs));
    if (!disk)
      return false;
    part = used_partition(0, 8 * MiB, UP_EXFAT);
    const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
    fat = static_cast<u64>(get_le32(&boot[80])) * 512;
    heap = v.heap_sector * 512;
    clusters = v.clusters;
    used_at_start = v.clusters - v.free;
    return get_fat(2) == 3 && get_fat(3) == 4;
  }
  u32 get_fat(u32 c) { return get_le32(mem_disk_peek(disk.get(), fat + 4ULL * c, 4).data()); }
  void set_fat(u32 c, u32 value) {
    u8 w[4];
    put_le32(w, value);
    mem_disk_poke(disk.get(), fat + 4ULL * c, w, 4);
  }
  u64 cluster_at(u32 c) const { return heap + (c - 2ULL) * 512; }
  void allocate(u32 c) {
    const u64 at = cluster_at(2) + (c - 2) / 8;
    std::vector<u8> b = mem_disk_peek(disk.get(), at, 1);
    b[0] = static_cast<u8>(b[0] | 1 << ((c - 2) % 8));
    mem_disk_poke(disk.get(), at, b);
  }
};

// Ten clusters marked in the bitmap's second cluster, four in its third. The
// walk follows the FAT from the bitmap's first cluster; where the chain
// breaks or loops, or a bitmap cluster cannot be read, it stops and the
// clusters not yet covered stay in the space.
TEST(ExfatUsedSpace, BitmapChain) {
  if (!have_tool("mkfs.exfat") || !have_tool("dump.exfat"))
    GTEST_SKIP() << "exfatprogs missing";
  struct chain_case {
    const char *name;
    int damage;         // 0 none, 1 FAT entry of 2 zeroed, 2 entry of 2 bad, 3 entry of 3 back to 2,
                        // 4 third bitmap cluster unreadable, 5 entry of 2 past the last cluster
    u64 extra_removed;  // of the 14 marked clusters
  };
  const chain_case cases[] = {
      {"intact", 0, 14},      {"zero_link", 1, 0},      {"bad_cluster_link", 2, 0},
      {"loop", 3, 10},        {"unreadable", 4, 10},    {"link_out_of_volume", 5, 0},
  };
  for (const chain_case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    chain_volume v;
    ASSERT_TRUE(v.make(dir));
    for (u32 k = 5000; k < 5010; k++)
      v.allocate(k);
    for (u32 k = 9000; k < 9004; k++)
      v.allocate(k);
    if (c.damage == 1)
      v.set_fat(2, 0);
    else if (c.damage == 2)
      v.set_fat(2, 0xFFFFFFF7);
    else if (c.damage == 3)
      v.set_fat(3, 2);
    else if (c.damage == 5)
      v.set_fat(2, static_cast<u32>(v.clusters + 2));
    disk_ptr disk(fault_disk_wrap(v.disk.release()));
    if (c.damage == 4)
      disk_double_faults(disk.get()).fail_reads(v.cluster_at(4), 512);
    Space space(disk.get(), &v.part);
    EXPECT_EQ(exfat_remove_used_space(disk.get(), &v.part, space.head()), 512u);
    EXPECT_EQ(space.bytes(), 8 * MiB - (v.used_at_start + c.extra_removed) * 512);
    EXPECT_EQ(space.covered(v.cluster_at(5000), v.cluster_at(5010) - 1), c.extra_removed >= 10 ? 0u : 5120u);
    EXPECT_EQ(space.covered(v.cluster_at(9000), v.cluster_at(9004) - 1), c.extra_removed == 14 ? 0u : 2048u);
  }
}

// What the intact walk removes is what dump.exfat counts as used.
TEST(ExfatUsedSpace, BitmapChainAgreesWithDump) {
  if (!have_tool("mkfs.exfat") || !have_tool("dump.exfat"))
    GTEST_SKIP() << "exfatprogs missing";
  ScratchDir dir;
  chain_volume v;
  ASSERT_TRUE(v.make(dir));
  for (u32 k = 5000; k < 5010; k++)
    v.allocate(k);
  ASSERT_TRUE(mem_disk_save(v.disk.get(), dir.file("marked.img")));
  expect_free_clusters_left(dir.file("marked.img"), 8 * MiB, {});
}

// Volumes that cannot be read as exFAT give 0 and keep the whole space.
// Without the bitmap's entry the live files tell what is in use (here the
// root and the up-case table: the bitmap's own clusters are no longer
// named); with the root unreadable only the root's cluster is known, and
// the rest stays in the space, unknown.
TEST(ExfatUsedSpace, RefusalsRemoveNothing) {
  if (!have_tool("mkfs.exfat") || !have_tool("dump.exfat"))
    GTEST_SKIP() << "exfatprogs missing";
  enum { NO_BITMAP_ENTRY, UNREADABLE_BOOT, UNREADABLE_ROOT, BAD_CLUSTER_SHIFT, ROOT_CLUSTER_ZERO };
  for (int damage : {NO_BITMAP_ENTRY, UNREADABLE_BOOT, UNREADABLE_ROOT, BAD_CLUSTER_SHIFT, ROOT_CLUSTER_ZERO}) {
    SCOPED_TRACE(damage);
    ScratchDir dir;
    chain_volume v;
    ASSERT_TRUE(v.make(dir));
    const std::vector<u8> boot = mem_disk_peek(v.disk.get(), 0, 512);
    const u64 root = v.cluster_at(get_le32(&boot[96]));
    if (damage == NO_BITMAP_ENTRY) {
      std::vector<u8> entries = mem_disk_peek(v.disk.get(), root, 512);
      for (size_t at = 0; at < entries.size(); at += 32)
        if (entries[at] == 0x81)
          entries[at] = 0x01;
      mem_disk_poke(v.disk.get(), root, entries);
    } else if (damage == BAD_CLUSTER_SHIFT) {
      mem_disk_poke(v.disk.get(), 109, std::vector<u8>{30});
    } else if (damage == ROOT_CLUSTER_ZERO) {
      mem_disk_poke(v.disk.get(), 96, std::vector<u8>{0, 0, 0, 0});
    }
    disk_ptr disk(fault_disk_wrap(v.disk.release()));
    if (damage == UNREADABLE_BOOT)
      disk_double_faults(disk.get()).fail_reads(0, 512);
    if (damage == UNREADABLE_ROOT)
      disk_double_faults(disk.get()).shorten_reads(root + 256, 1);
    Space space(disk.get(), &v.part);
    bool unknown = false;
    const u32 got = remove_used_space(disk.get(), &v.part, space.head(), &unknown);
    if (damage == NO_BITMAP_ENTRY) {
      EXPECT_EQ(got, 512u);
      EXPECT_FALSE(unknown);
      EXPECT_EQ(space.covered(root, root + 511), 0u);
      // The bitmap's clusters (one bit per cluster) are no longer in use.
      const u64 bitmap_clusters = (v.clusters + 8 * 512 - 1) / (8 * 512);
      EXPECT_EQ(space.bytes(), 8 * MiB - (v.used_at_start - bitmap_clusters) * 512);
    } else if (damage == UNREADABLE_ROOT) {
      EXPECT_EQ(got, 512u);
      EXPECT_TRUE(unknown);
      EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{0, root - 1}, {root + 512, 8 * MiB - 1}}));
    } else {
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{0, 8 * MiB - 1}}));
    }
  }
}

}  // namespace
