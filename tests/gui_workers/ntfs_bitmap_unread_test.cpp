// Deleted NTFS files whose bits of $Bitmap cannot be read, on a volume made
// by mkntfs and ntfscp and read as the wizard reads a disk (the read cache
// over a disk that fails whole requests touching a bad sector): nothing
// tells whether another file holds their clusters now, so they fail as
// unread, never written as recovered; the deleted files whose bits were
// read come back as they were, and the bad sector is counted once and
// asked of the disk at most twice.
#include <algorithm>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/disk/read_tally.h"
#include "engine/fs/ntfs3g.h"
#include "intel/disk_images.h"
#include "output/copy_failure.h"
#include "workers_support.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 MIB = 1 << 20;
// The clusters one sector of $Bitmap tells of.
constexpr u64 SECTOR_CLUSTERS = SECTOR * 8;

// Where a volume keeps a file's data and its $Bitmap, read by the NTFS
// library from the unmounted image.
struct file_layout {
  bool ok = false;
  u64 cluster = 0;
  u64 bitmap = 0;          // $Bitmap's first cluster
  std::vector<u64> first;  // the first cluster of each run of the file
  std::vector<u64> last;   // the last cluster of each run
};

// The runs of the unnamed data of `inode` (closed here) on the volume:
// first and last clusters.
void runsOf(ntfs_inode *inode, std::vector<u64> *first, std::vector<u64> *last) {
  ntfs_attr *na = inode != nullptr ? ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0) : nullptr;
  if (na != nullptr && ntfs_attr_map_whole_runlist(na) == 0) {
    for (const runlist_element *r = na->rl; r->length != 0; r++) {
      if (r->lcn >= 0) {
        first->push_back(static_cast<u64>(r->lcn));
        last->push_back(static_cast<u64>(r->lcn + r->length - 1));
      }
    }
  }
  if (na != nullptr)
    ntfs_attr_close(na);
  if (inode != nullptr)
    ntfs_inode_close(inode);
}

// The runs of `path` and the first cluster of $Bitmap's data.
file_layout layoutOf(const std::string &image, const std::string &path) {
  file_layout layout;
  ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr)
    return layout;
  layout.cluster = vol->cluster_size;
  std::vector<u64> bitmap, unused;
  runsOf(ntfs_inode_open(vol, FILE_Bitmap), &bitmap, &unused);
  runsOf(ntfs_pathname_to_inode(vol, nullptr, path.c_str()), &layout.first, &layout.last);
  ntfs_umount(vol, FALSE);
  layout.ok = !bitmap.empty() && !layout.first.empty();
  layout.bitmap = layout.ok ? bitmap.front() : 0;
  return layout;
}

class NtfsBitmapUnread : public WorkerTest {};

// The sector of $Bitmap that cannot be read is told by the MFT records in
// use, as chkdsk rebuilds it: Big.bin's clusters are held by no live file,
// so it is written whole.
TEST_F(NtfsBitmapUnread, FilesWhoseBitsCannotBeReadAreToldByTheRecordsInUse) {
  std::string missing;
  if (!disk_images::have_tools({"mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string text = "a small file kept in its record\n";
  const std::vector<volume_file> files = {{"Small.bin", pattern_bytes(2ull << 36, 9000)},
                                          {"Big.bin", pattern_bytes(1ull << 36, 20 * MIB)},
                                          {"Tiny.txt", std::vector<u8>(text.begin(), text.end())}};
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 64, files));
  const file_layout big = layoutOf(image, "/Big.bin");
  const file_layout small = layoutOf(image, "/Small.bin");
  ASSERT_TRUE(big.ok && small.ok);
  ASSERT_TRUE(ntfs_delete_paths(image, {"/Small.bin", "/Big.bin", "/Tiny.txt"}));

  // The sector of $Bitmap that tells of Big.bin's last clusters; its first
  // ones and all of Small.bin's are told of by another, so that Big.bin is
  // still listed.
  const u64 unit = big.last.back() / SECTOR_CLUSTERS;
  ASSERT_NE(big.first.front() / SECTOR_CLUSTERS, unit) << "Big.bin's bits lie in one sector";
  for (size_t i = 0; i < small.first.size(); i++)
    ASSERT_TRUE(small.first[i] / SECTOR_CLUSTERS != unit && small.last[i] / SECTOR_CLUSTERS != unit);
  const u64 bad = big.bitmap * big.cluster + unit * SECTOR;
  disk_handle *disk = faultyDisk(image, {{bad, SECTOR, fault_kind::fail}});
  chooseDisk(disk, UP_NTFS, "NTFS", recovery_mode::deleted_files);
  const scan_outcome outcome = scanToEnd();
  EXPECT_EQ(outcome.unread_sectors, 1u);
  std::vector<std::string> listed = ntfsResults();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, std::vector<std::string>({"./Big.bin", "./Small.bin", "./Tiny.txt"}));

  selectAll();
  const std::string out = scratch_.file("out");
  EXPECT_EQ(recoverInto(out), 3);
  const std::map<std::string, std::vector<u8>> written = filesBelow(out);
  std::map<std::string, std::vector<u8>> byName;
  for (const auto &file : written)
    byName[file.first.substr(file.first.rfind('/') + 1)] = file.second;
  EXPECT_TRUE(byName.count("Big.bin") && byName.at("Big.bin") == files[1].data);
  EXPECT_TRUE(byName.count("Small.bin") && byName.at("Small.bin") == files[0].data);
  EXPECT_TRUE(byName.count("Tiny.txt") && byName.at("Tiny.txt") == files[2].data);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(copy_tally_total(&recovered_.failures), 0);

  // Read through the cache from the scan to the recovery: the one sector
  // is the one unread, asked of the disk at most twice.
  EXPECT_EQ(disk_known_unread_sectors(disk, 0, disk->disk_size), 1u);
  const std::vector<io_call> &reads = disk_double_io(disk).reads;
  EXPECT_LE(std::count_if(reads.begin(), reads.end(),
                          [&](const io_call &r) { return r.offset < bad + SECTOR && bad < r.offset + r.count; }),
            2);
}

}  // namespace
