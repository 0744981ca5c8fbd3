// Used-space removal on NTFS: a volume made by mkntfs and filled by ntfscp,
// with files deleted through the NTFS library, checked against ntfscluster's
// free space and the place of every file's content; two removals in one run
// over volumes whose $Bitmap differs; a $Bitmap that cannot be read or
// cannot be the volume's, whose place the runs of the MFT records in use
// take; and a volume that cannot be mounted.
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "ntfs_volume.h"
#include "used_helpers.h"

namespace {

const u64 MiB = 1ULL << 20;

bool have_ntfs_tools() { return have_tool("mkntfs") && have_tool("ntfscp") && have_tool("ntfscluster"); }

// Free bytes counted by ntfscluster and the clusters the volume has.
struct ntfs_view {
  u64 free_bytes = 0;
  u64 clusters = 0;
  u64 cluster = 0;
};

bool read_view(const std::string &image, ntfs_view *v) {
  const std::string out = tool_output("ntfscluster " + image);
  const std::string info = tool_output("ntfsinfo -m " + image);
  const long long free = number_after(out, "bytes of free space");
  const long long cluster = number_after(out, "bytes per cluster");
  const long long clusters = number_after(info, "Volume Size in Clusters:");
  if (free < 0 || cluster <= 0 || clusters <= 0)
    return false;
  *v = {static_cast<u64>(free), static_cast<u64>(clusters), static_cast<u64>(cluster)};
  return true;
}

// A populated volume and a copy of it taken before the deletions.
struct ntfs_volume_pair {
  ScratchDir dir;
  std::string before;
  std::string after;
  std::vector<test_file> files;
  u64 size = 32 * MiB;

  bool make() {
    before = dir.file("before.img");
    after = dir.file("after.img");
    files = {{"one.bin", random_bytes(21, 3 * 4096 + 100)},    {"hole.bin", random_bytes(22, 2 * 4096)},
             {"three.bin", random_bytes(23, 5 * 4096 + 7)},    {"Deleted Four.bin", random_bytes(24, 4 * 4096)},
             {"five.bin", random_bytes(25, 4096 + 2048)},      {"six.bin", random_bytes(26, 6 * 4096)},
             {"Fragmented.bin", random_bytes(27, 4 * 4096 + 33)}};
    if (!write_test_files(dir, files) ||
        !run_quiet("truncate -s " + std::to_string(size) + " " + after + " && mkntfs -F -Q -c 4096 " + after))
      return false;
    for (size_t f = 0; f < 6; f++)
      if (!run_quiet("ntfscp " + after + " '" + dir.file(files[f].name) + "' '/" + files[f].name + "'"))
        return false;
    if (!ntfs_delete_paths(after, {"/hole.bin"}) ||
        !run_quiet("ntfscp " + after + " '" + dir.file(files[6].name) + "' '/" + files[6].name + "'") ||
        !run_quiet("cp " + after + " " + before) || !ntfs_delete_paths(after, {"/Deleted Four.bin", "/six.bin"}))
      return false;
    files.erase(files.begin() + 1);
    return true;
  }
};

// The volume `fs`, placed 1 MiB into a disk image `disk_image`, loses its
// clusters in use: the space left is the free clusters plus the bytes past
// the last whole cluster (cluster 0 starts the partition, so nothing lies
// before it), on the cluster grid, holding the deleted files and no other.
void expect_free_clusters_left(disk_handle *disk, const std::string &fs, const std::string &disk_image, u64 size,
                               const std::vector<test_file> &files) {
  ntfs_view v;
  ASSERT_TRUE(read_view(fs, &v));
  partition_rec part = used_partition(MiB, size, UP_NTFS);
  Space space(disk, &part);
  EXPECT_EQ(remove_used_space(disk, &part, space.head()), v.cluster);
  EXPECT_EQ(space.bytes(), v.free_bytes + (size - v.clusters * v.cluster));
  for (const auto &r : space.ranges())
    EXPECT_EQ((r.first - MiB) % v.cluster, 0u);
  const u32 cl = static_cast<u32>(v.cluster);
  expect_files_split(space, locate_pieces(disk_image, 0, MiB, cl, files), cl, files);
}

class NtfsUsedSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_ntfs_tools())
      GTEST_SKIP() << "ntfs-3g tools missing";
    ASSERT_TRUE(p.make());
    before.reset(load_at_1mib(p.before, p.size, p.dir.file("before_disk.img")));
    after.reset(load_at_1mib(p.after, p.size, p.dir.file("after_disk.img")));
    ASSERT_TRUE(before && after);
    before_files = after_files = p.files;
    after_files[2].deleted = after_files[4].deleted = true;
  }
  ntfs_volume_pair p;
  disk_ptr before;
  disk_ptr after;
  std::vector<test_file> before_files;
  std::vector<test_file> after_files;
};

TEST_F(NtfsUsedSpace, LeavesExactlyTheFreeClusters) {
  expect_free_clusters_left(after.get(), p.after, p.dir.file("after_disk.img"), p.size, after_files);
}

// Each removal reads its own volume's $Bitmap: the volume before the
// deletions, then after them, then before them again.
TEST_F(NtfsUsedSpace, TwoRemovalsInOneRunReadBitmapAfresh) {
  expect_free_clusters_left(before.get(), p.before, p.dir.file("before_disk.img"), p.size, before_files);
  expect_free_clusters_left(after.get(), p.after, p.dir.file("after_disk.img"), p.size, after_files);
  expect_free_clusters_left(before.get(), p.before, p.dir.file("before_disk.img"), p.size, before_files);
}

// Clusters above 128 sectors are written as a negative power of two in the
// boot sector (0xF8 for 256 sectors of 512 bytes).
TEST(NtfsLargeClusters, LeavesExactlyTheFreeClusters) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "ntfs-3g tools missing";
  ScratchDir dir;
  const u64 size = 64 * MiB;
  const std::string fs = dir.file("large.img");
  std::vector<test_file> files = {{"a.bin", random_bytes(31, 3 * 131072 + 100)},
                                  {"b.bin", random_bytes(32, 2 * 131072)}};
  ASSERT_TRUE(write_test_files(dir, files));
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(size) + " " + fs + " && mkntfs -F -Q -c 131072 " + fs));
  for (const auto &f : files)
    ASSERT_TRUE(run_quiet("ntfscp " + fs + " '" + dir.file(f.name) + "' '/" + f.name + "'"));
  ASSERT_TRUE(ntfs_delete_paths(fs, {"/b.bin"}));
  files[1].deleted = true;
  disk_ptr disk(load_at_1mib(fs, size, dir.file("large_disk.img")));
  ASSERT_TRUE(disk);
  expect_free_clusters_left(disk.get(), fs, dir.file("large_disk.img"), size, files);
}

// $Bitmap unreadable, zeroed (the $MFT's cluster marked free), its run
// made a hole (read as all free) or its MFT record unreadable: the runs of
// the MFT records in use tell the same clusters, as chkdsk rebuilds it. No
// cluster is left unknown, but where $Bitmap's own record cannot be read:
// no source then tells where its data lies, and that cluster stays in the
// space. It holds no file of the user's, so no note says that files in use
// may be among those found.
TEST_F(NtfsUsedSpace, BitmapUnreadOrFalseTakesTheRecordsInUse) {
  partition_rec part = used_partition(MiB, p.size, UP_NTFS);
  std::vector<std::pair<u64, u64>> healthy;
  u64 healthy_bytes = 0;
  {
    Space space(after.get(), &part);
    bool unknown = false;
    ASSERT_EQ(remove_used_space(after.get(), &part, space.head(), &unknown), 4096u);
    EXPECT_FALSE(unknown);
    healthy = space.ranges();
    healthy_bytes = space.bytes();
  }
  const std::vector<u8> boot = mem_disk_peek(after.get(), MiB, 512);
  const u64 record = MiB + get_le64(&boot[48]) * 4096 + 6 * 1024;
  std::vector<u8> rec = mem_disk_peek(after.get(), record, 1024);
  const u32 data = mft_attribute_offset(rec.data(), 0x80);
  ASSERT_NE(data, 0u);
  ASSERT_EQ(rec[data + 8], 1) << "$Bitmap's data is resident";
  const u32 pairs = data + get_le16(&rec[data + 32]);
  const u32 length_bytes = rec[pairs] & 0x0F;
  const u32 offset_bytes = rec[pairs] >> 4;
  ASSERT_TRUE(length_bytes >= 1 && offset_bytes >= 1 && offset_bytes <= 4);
  u64 lcn = 0;
  for (u32 i = 0; i < offset_bytes; i++)
    lcn |= static_cast<u64>(rec[pairs + 1 + length_bytes + i]) << (8 * i);
  const u64 bitmap = MiB + lcn * 4096;

  enum damage { UNREADABLE, ZEROED, HOLE, RECORD_UNREADABLE };
  for (damage how : {UNREADABLE, ZEROED, HOLE, RECORD_UNREADABLE}) {
    SCOPED_TRACE(how);
    disk_ptr disk(mem_disk_load(p.dir.file("after_disk.img")));
    ASSERT_TRUE(disk);
    if (how == ZEROED)
      mem_disk_poke(disk.get(), bitmap, std::vector<u8>(4096, 0));
    if (how == HOLE) {
      // The first run keeps its length and loses its place: a hole.
      std::vector<u8> hole = rec;
      hole[pairs] = static_cast<u8>(length_bytes);
      hole[pairs + 1 + length_bytes] = 0;
      mem_disk_poke(disk.get(), record, hole);
    }
    disk_ptr faulty(fault_disk_wrap(disk.release()));
    if (how == UNREADABLE)
      disk_double_faults(faulty.get()).fail_reads(bitmap, 512);
    if (how == RECORD_UNREADABLE)
      disk_double_faults(faulty.get()).fail_reads(record, 1024);
    Space space(faulty.get(), &part);
    bool unknown = false;
    EXPECT_EQ(remove_used_space(faulty.get(), &part, space.head(), &unknown), 4096u);
    EXPECT_FALSE(unknown);
    // Where the record cannot be read or names a hole, no record names
    // $Bitmap's own cluster: it is the only one left in the space.
    if (how == UNREADABLE || how == ZEROED) {
      EXPECT_EQ(space.ranges(), healthy);
    } else {
      EXPECT_EQ(space.bytes(), healthy_bytes + 4096);
      EXPECT_EQ(space.covered(bitmap, bitmap + 4095), 4096u);
    }
    const u32 cl = 4096;
    expect_files_split(space, locate_pieces(p.dir.file("after_disk.img"), 0, MiB, cl, after_files), cl, after_files);
  }
}

TEST_F(NtfsUsedSpace, UnmountableVolumeRemovesNothing) {
  // Both boot sectors: the first and the copy in the volume's last sector.
  mem_disk_poke(after.get(), MiB, std::vector<u8>(512, 0));
  mem_disk_poke(after.get(), MiB + p.size - 512, std::vector<u8>(512, 0));
  partition_rec part = used_partition(MiB, p.size, UP_NTFS);
  Space space(after.get(), &part);
  EXPECT_EQ(remove_used_space(after.get(), &part, space.head()), 0u);
  EXPECT_EQ(space.ranges(), (std::vector<std::pair<u64, u64>>{{MiB, MiB + p.size - 1}}));
}

}  // namespace
