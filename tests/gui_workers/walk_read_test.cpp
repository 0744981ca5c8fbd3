// Scans whose walk meets a sector it cannot read, over volumes made by the
// real tools and read as the wizard reads a disk (the read cache over a
// disk that fails whole requests touching a bad range): the walk goes on
// past what it cannot read and lists what it finds with the unread sectors
// counted, or, having listed nothing, ends "nothing found" with them
// counted: the volume was read. Only a volume that could not be opened ends
// "not read".
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/disk/cache.h"
#include "engine/fs/exfat.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

constexpr u64 PHYSICAL = 4096;  // a 512e disk fails a whole physical sector

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

// [start, end) widened to whole physical sectors, failing.
fault_range physical(u64 start, u64 end) {
  const u64 first = start / PHYSICAL * PHYSICAL;
  return {first, (end + PHYSICAL - 1) / PHYSICAL * PHYSICAL - first, fault_kind::fail};
}

// Where an NTFS volume keeps what its walks read.
struct ntfs_layout {
  u64 record_size = 0;
  u64 mft = 0;          // byte offset of the MFT
  u64 mft_records = 0;  // records of the MFT's data
  u64 mft_bitmap = 0;   // byte offset of the MFT's bitmap data
  u64 bitmap = 0;       // byte offset of $Bitmap's data
};

bool ntfsLayout(const std::string &image, ntfs_layout *out) {
  disk_ptr disk(mem_disk_load(image));
  if (!disk)
    return false;
  partition_rec part = {};
  part.part_size = disk->disk_size;
  part.upart_type = UP_NTFS;
  dir_data reader = {};
  if (dir_partition_ntfs_init(disk.get(), &part, &reader, 0) != 0)
    return false;
  ntfs_volume *volume = ntfs_reader_volume(&reader);
  bool ok = volume != nullptr && volume->mftbmp_na != nullptr &&
            ntfs_attr_map_whole_runlist(volume->mftbmp_na) == 0 && volume->mftbmp_na->rl != nullptr &&
            volume->mftbmp_na->rl[0].lcn >= 0;
  if (ok) {
    out->record_size = volume->mft_record_size;
    out->mft = static_cast<u64>(volume->mft_lcn) * volume->cluster_size;
    out->mft_records = static_cast<u64>(volume->mft_na->data_size) / volume->mft_record_size;
    out->mft_bitmap = static_cast<u64>(volume->mftbmp_na->rl[0].lcn) * volume->cluster_size;
    ntfs_inode *inode = ntfs_inode_open(volume, FILE_Bitmap);
    ntfs_attr *data = inode != nullptr ? ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0) : nullptr;
    ok = data != nullptr && ntfs_attr_map_whole_runlist(data) == 0 && data->rl != nullptr && data->rl[0].lcn >= 0;
    if (ok)
      out->bitmap = static_cast<u64>(data->rl[0].lcn) * volume->cluster_size;
    if (data != nullptr)
      ntfs_attr_close(data);
    if (inode != nullptr)
      ntfs_inode_close(inode);
  }
  reader.close(&reader);
  return ok;
}

// The byte offset of a FAT32 volume's root folder.
bool fatRoot(const std::string &image, u64 *offset) {
  disk_ptr disk(mem_disk_load(image));
  if (!disk)
    return false;
  partition_rec part = {};
  part.part_size = disk->disk_size;
  part.upart_type = UP_FAT32;
  dir_data reader = {};
  if (dir_partition_fat_init(disk.get(), &part, &reader, 0) != 0)
    return false;
  *offset = fat_cluster_to_offset(disk.get(), &part, &reader, 0);
  reader.close(&reader);
  return *offset != ~0ULL;
}

class WalkRead : public WorkerTest {
 protected:
  // Scans the image in `mode` as a whole-disk volume of `kind`, through the
  // read cache over a disk on which `bad` cannot be read.
  scan_outcome scan(const std::string &image, u32 kind, const char *info, recovery_mode mode,
                    const std::vector<fault_range> &bad) {
    chooseDisk(faultyDisk(image, bad), kind, info, mode);
    return scanToEnd();
  }
};

// How a case must end.
enum class ending {
  all_listed,   // listed exactly as on the readable disk
  some_listed,  // found, a part of what the readable disk gives
  nothing,      // the volume was read, nothing listed: nothing found, the unread sectors counted
};

// Every walk of the scans, with the piece of the volume it needs
// unreadable: a piece of the MFT's bitmap, the MFT records of the deleted
// files, the first old records after a format, the root folder of FAT32, the
// first cluster of the exFAT root, a window of the NTFS $Bitmap the deep
// scan keeps to the free space with, and a FAT volume's whole data area
// under the deep scan.
TEST_F(WalkRead, AWalkThatCannotReadSaysSo) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mcopy", "mkntfs", "ntfscp", "convert"}, &missing))
    GTEST_SKIP() << missing << " missing";

  // NTFS: three files, two deleted.
  const std::string ntfsDeleted = scratch_.file("deleted.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, ntfsDeleted, 16,
                               {{"hello.txt", text("hello ntfs\n")},
                                {"big.bin", pattern_bytes(21, 300000)},
                                {"keep.bin", pattern_bytes(22, 5000)}}));
  ASSERT_TRUE(ntfs_delete_paths(ntfsDeleted, {"/hello.txt", "/big.bin"}));
  ntfs_layout deleted;
  ASSERT_TRUE(ntfsLayout(ntfsDeleted, &deleted));

  // NTFS formatted again over its files.
  const std::string ntfsFormatted = scratch_.file("formatted.ntfs");
  std::vector<volume_file> many;
  for (int i = 0; i < 12; i++)
    many.push_back({"file" + std::to_string(i) + ".bin", pattern_bytes(40 + i, 3000)});
  ASSERT_TRUE(make_ntfs_volume(scratch_, ntfsFormatted, 16, many));
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(ntfsFormatted)));
  ntfs_layout formatted;
  ASSERT_TRUE(ntfsLayout(ntfsFormatted, &formatted));
  const u64 firstOld = formatted.mft + formatted.mft_records * formatted.record_size;

  // FAT32 of 512-byte clusters: deleted files in the root only.
  const std::string fatRootImage = scratch_.file("root.fat");
  ASSERT_TRUE(make_fat_volume(scratch_, fatRootImage, "-F 32 -s 1", 34816, {},
                              {{"GoneOne.bin", pattern_bytes(31, 5000)}, {"GoneTwo.txt", text("gone two\n")}}));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(fatRootImage) + " ::/GoneOne.bin ::/GoneTwo.txt"));
  u64 fatRootAt = 0;
  ASSERT_TRUE(fatRoot(fatRootImage, &fatRootAt));

  // exFAT: the fixture's deleted files lie in its root.
  const std::string exfat = scratch_.file("small.exfat");
  const std::vector<u8> exfatBytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_GE(exfatBytes.size(), 512u);
  ASSERT_TRUE(write_file(exfat, exfatBytes));
  const u64 exfatRoot = exfat_cluster_offset(exfatBytes.data(), get_le32(exfatBytes.data() + 96));
  ASSERT_NE(exfatRoot, EXFAT_BAD_OFFSET);

  // NTFS of 512-byte clusters, so that its $Bitmap spans several windows
  // of the deep scan's reading: a picture kept, one deleted.
  const std::string ntfsPictures = scratch_.file("pictures.ntfs");
  std::vector<volume_file> pictures;
  for (const char *name : {"kept.jpg", "gone.jpg"}) {
    const std::string path = scratch_.file(name);
    ASSERT_TRUE(run_quiet("convert -seed " + std::to_string(pictures.size() + 7) +
                          " -size 64x48 plasma:fractal -quality 85 " + shell_quote(path)));
    pictures.push_back({name, read_file(path)});
  }
  ASSERT_TRUE(run_quiet("truncate -s 16M " + shell_quote(ntfsPictures) + " && mkntfs -F -Q -c 512 " +
                        shell_quote(ntfsPictures) + " >/dev/null 2>&1"));
  for (const volume_file &p : pictures)
    ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(ntfsPictures) + " " + shell_quote(scratch_.file(p.path)) + " /" +
                          p.path + " >/dev/null 2>&1"));
  ASSERT_TRUE(ntfs_delete_paths(ntfsPictures, {"/gone.jpg"}));
  ntfs_layout picturesLayout;
  ASSERT_TRUE(ntfsLayout(ntfsPictures, &picturesLayout));

  // FAT32 holding the same pictures, whose data area cannot be read at all.
  const std::string fatPictures = scratch_.file("pictures.fat");
  ASSERT_TRUE(make_fat_volume(scratch_, fatPictures, "-F 32 -s 1", 34816, {}, pictures));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(fatPictures) + " ::/gone.jpg"));
  u64 fatPicturesData = 0;
  ASSERT_TRUE(fatRoot(fatPictures, &fatPicturesData));

  const struct {
    const char *name;
    std::string image;
    u32 kind;
    recovery_mode mode;
    fault_range bad;
    ending end;
  } cases[] = {
      {"NTFS deleted, MFT bitmap", ntfsDeleted, UP_NTFS, recovery_mode::deleted_files,
       physical(deleted.mft_bitmap, deleted.mft_bitmap + 1), ending::all_listed},
      {"NTFS deleted, the deleted files' MFT records", ntfsDeleted, UP_NTFS, recovery_mode::deleted_files,
       physical(deleted.mft + 64 * deleted.record_size, deleted.mft + deleted.mft_records * deleted.record_size),
       ending::nothing},
      {"NTFS formatted, first old records", ntfsFormatted, UP_NTFS, recovery_mode::formatted_partition,
       physical(firstOld, firstOld + 1), ending::some_listed},
      {"FAT32 deleted, root folder", fatRootImage, UP_FAT32, recovery_mode::deleted_files,
       physical(fatRootAt, fatRootAt + 1), ending::nothing},
      // The root's later clusters, which hold the deleted entry sets, lie
      // elsewhere and are read.
      {"exFAT deleted, root folder's first cluster", exfat, UP_EXFAT, recovery_mode::deleted_files,
       physical(exfatRoot, exfatRoot + 1), ending::all_listed},
      // One 512-byte sector: the window after it lies in the same physical
      // sector.
      {"NTFS deep, first $Bitmap window", ntfsPictures, UP_NTFS, recovery_mode::deep_scan,
       {picturesLayout.bitmap, 512, fault_kind::fail}, ending::all_listed},
      {"FAT32 deep, whole data area", fatPictures, UP_FAT32, recovery_mode::deep_scan,
       physical(fatPicturesData, 34816ull * 1024), ending::nothing},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const char *info = c.kind == UP_NTFS ? "NTFS" : c.kind == UP_EXFAT ? "exFAT" : "FAT32";
    const scan_outcome readable = scan(c.image, c.kind, info, c.mode, {});
    ASSERT_EQ(readable.status, scan_status::found) << readable.reason;
    ASSERT_EQ(readable.unread_sectors, 0u);
    const std::vector<std::string> expected = listedNames();

    const scan_outcome outcome = scan(c.image, c.kind, info, c.mode, {c.bad});
    EXPECT_GT(outcome.unread_sectors, 0u);
    const std::vector<std::string> got = listedNames();
    switch (c.end) {
      case ending::all_listed:
        EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
        EXPECT_EQ(got, expected);
        break;
      case ending::some_listed:
        EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
        EXPECT_FALSE(got.empty());
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), got.begin(), got.end()));
        break;
      case ending::nothing:
        EXPECT_EQ(outcome.status, scan_status::nothing_found) << outcome.reason;
        EXPECT_TRUE(got.empty());
        break;
    }
  }
}

// A formatted NTFS volume whose old records hold two files, ninety
// folders, then four more files, with 64 KiB of the folders' records
// unreadable: records that cannot be read say nothing of where the old MFT
// ends, so the walk goes on past them and lists every file the readable
// disk lists, counting the unread sectors.
TEST_F(WalkRead, TheFormattedWalkGoesOnPastUnreadableRecords) {
  std::string missing;
  if (!disk_images::have_tools({"mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string image = scratch_.file("folders.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 16,
                               {{"early1.bin", pattern_bytes(50, 3000)}, {"early2.bin", pattern_bytes(51, 3000)}}));
  std::vector<std::string> folders;
  for (int i = 0; i < 90; i++)
    folders.push_back("/folder" + std::to_string(i));
  ASSERT_TRUE(ntfs_make_folders(image, folders));
  for (int i = 1; i <= 4; i++) {
    const std::string name = "late" + std::to_string(i) + ".bin";
    ASSERT_TRUE(write_file(scratch_.file(name), pattern_bytes(60 + i, 3000)));
    ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(scratch_.file(name)) + " /" + name +
                          " >/dev/null 2>&1"));
  }
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));
  ntfs_layout layout;
  ASSERT_TRUE(ntfsLayout(image, &layout));

  const scan_outcome readable = scan(image, UP_NTFS, "NTFS", recovery_mode::formatted_partition, {});
  ASSERT_EQ(readable.status, scan_status::found) << readable.reason;
  const std::vector<std::string> expected = listedNames();
  ASSERT_EQ(expected.size(), 6u);
  // Where each file's old record lies.
  std::map<std::string, u64> at;
  const ntfs_file_node &head = scanned().ntfsResults;
  for (const ntfs_file_node *node = ntfs_list_first(&head); node != nullptr; node = ntfs_list_next(&head, node)) {
    const std::string path = ntfs_node_path(node);
    at[path.substr(path.rfind('/') + 1)] = layout.mft + node->inode * layout.record_size;
  }
  ASSERT_EQ(at.size(), 6u);
  // 64 KiB from the first whole physical sector after the early files.
  const u64 start = (std::max(at["early1.bin"], at["early2.bin"]) + layout.record_size + PHYSICAL - 1) / PHYSICAL *
                    PHYSICAL;
  const fault_range bad = {start, 65536, fault_kind::fail};
  for (int i = 1; i <= 4; i++)
    ASSERT_GE(at["late" + std::to_string(i) + ".bin"], start + bad.length) << "a late file's record is unreadable";

  const scan_outcome outcome = scan(image, UP_NTFS, "NTFS", recovery_mode::formatted_partition, {bad});
  EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
  EXPECT_EQ(outcome.unread_sectors, bad.length / 512);
  EXPECT_EQ(listedNames(), expected);
}

}  // namespace
