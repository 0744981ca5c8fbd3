// Free-space carving end to end: FAT12/16/32 (also with a data area off the
// cluster grid, in a partition at an odd sector), exFAT and NTFS volumes made
// and filled by the real tools, some files then deleted, carved by the
// driver with free_space_only: the cluster size is the block size, every
// deleted file comes back bit-exact and no allocated file is carved. The
// check of that grid against the first file starts of the free space reads
// nothing twice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "driver_helpers.h"
#include "engine/common/progress.h"
#include "reformatted_card.h"

using driver_test::DriverTest;
using driver_test::enable_kinds;
using driver_test::make_mixed_files;

namespace {

struct volume_case {
  const char *name;
  const char *kind;  // make_volume.sh's kind
  const char *tool;
  u32 upart_type;
  u64 start_sector;
  u32 cluster_size;
};

void PrintTo(const volume_case &c, std::ostream *out) { *out << c.name; }

class FreeSpace : public DriverTest, public ::testing::WithParamInterface<volume_case> {};

TEST_P(FreeSpace, CarvesTheDeletedFilesOnly) {
  const volume_case c = GetParam();
  if (!driver_test::have_image_tools() || !have_tool(c.tool))
    GTEST_SKIP() << "convert, tar and " << c.tool << " are needed to make the volume";
  // Pictures and archives taking turns; an archive ends only at the next
  // header, so the one deleted is followed by a deleted picture.
  const std::vector<std::string> files = make_mixed_files(scratch_.path(), 7);
  ASSERT_EQ(files.size(), 7u);
  const std::vector<bool> deleted = {false, true, true, false, true, false, false};
  std::string command = "sh '" VESK_SOURCE_DIR "/tests/carver_driver/make_volume.sh' " + std::string(c.kind) +
                        " '" + scratch_.path() + "' " + std::to_string(c.start_sector);
  for (size_t i = 0; i < files.size(); i++)
    command += std::string(" '") + (deleted[i] ? "d:" : "k:") + files[i] + "'";
  const int status = system((command + " </dev/null >/dev/null 2>&1").c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
    GTEST_SKIP() << c.kind << " needs loop devices and FUSE to be filled";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;

  disk_ptr disk(mem_disk_load(scratch_.file("disk.img")));
  ASSERT_NE(disk, nullptr);
  partition_rec part = {};
  part.part_offset = c.start_sector * 512;
  part.part_size = disk->disk_size - part.part_offset;
  part.upart_type = c.upart_type;
  enable_kinds({&file_kind_tar, &file_kind_jpg});
  scan_log_clear();
  ASSERT_EQ(run(disk.get(), part, 1), 0) << log_;
  EXPECT_FALSE(session_kept());

  // The cluster size is the block size from the start, and the deleted files
  // sit on it: it stays, and no search for a block size shows its progress.
  const std::string block = "(blocksize=" + std::to_string(c.cluster_size) + ") ";
  EXPECT_NE(log_.find("Pass 0 " + block + "STATUS_FIND_OFFSET\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Pass 1 " + block + "STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  std::vector<std::string> lines;
  scan_log_copy_from(0, &lines);
  for (const std::string &line : lines)
    EXPECT_EQ(line.find("当前进度"), std::string::npos) << line;
  scan_log_clear();

  // The deleted files, each once and bit-exact, and nothing else.
  EXPECT_EQ(results().size(), 3u) << log_;
  const std::vector<int> found = times_found(disk.get(), files);
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_EQ(found[i], deleted[i] ? 1 : 0) << files[i] << (deleted[i] ? " (deleted)" : " (allocated)");
}

INSTANTIATE_TEST_SUITE_P(Volumes, FreeSpace,
                         ::testing::Values(
                             volume_case{"fat12", "fat12", "mkfs.fat", UP_FAT12, 0, 2048},
                             volume_case{"fat16", "fat16", "mkfs.fat", UP_FAT16, 2048, 2048},
                             volume_case{"fat32", "fat32", "mkfs.fat", UP_FAT32, 0, 512},
                             // Data 1303 sectors into the volume: off the grid of the
                             // partition and, at an even start, of the disk too.
                             volume_case{"fat32_unaligned_odd_start", "fat32-unaligned", "mkfs.fat", UP_FAT32, 63, 1024},
                             volume_case{"fat32_unaligned_even_start", "fat32-unaligned", "mkfs.fat", UP_FAT32, 2048, 1024},
                             volume_case{"exfat", "exfat", "mkfs.exfat", UP_EXFAT, 2048, 4096},
                             volume_case{"ntfs", "ntfs", "mkntfs", UP_NTFS, 2048, 4096}),
                         [](const ::testing::TestParamInfo<volume_case> &info) { return std::string(info.param.name); });

// --- The grid check reads nothing twice -------------------------------------

// A healthy volume of 4 KiB clusters, its deleted files on them: the check
// of the grid walks the first file starts of the free space sector by
// sector, up to the tenth start or as far as the bytes it keeps for the main
// pass reach, and the main pass takes those bytes from there. No sector of
// the data area is read twice, the grid stays the clusters, and the deleted
// files come back. Where copies of one disk image follow them, in which a
// few files lie one sector into their own 4 KiB blocks, those are starts a
// carver looking at every sector finds: the free space has not proven the
// clusters' grid, and the pass walks it again on every sector; the deleted
// files come back all the same.
// A FAT16 volume of 4 KiB clusters made of `written`, in the root, all
// deleted after, deep-scanned over the fault disk double (which fails
// nothing, and counts the reads).
class DeletedVolumeTest : public DriverTest {
 protected:
  void scanDeleted(const std::vector<volume_file> &written, disk_ptr *disk) {
    const std::string image = scratch_.file("vol.img");
    ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16 -s 8", 65536, {}, written));
    ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " '::/*'"));
    disk->reset(fault_disk_wrap(mem_disk_load(image)));
    ASSERT_NE(*disk, nullptr);
    ASSERT_EQ(deep_scan(disk->get(), UP_FAT16), 0) << log_;
  }
  // Each of `files` comes back once, byte for byte.
  void expectEachSavedOnce(disk_handle *disk, const std::vector<volume_file> &files) {
    for (const volume_file &file : files) {
      size_t found = 0;
      for (unformat_file *node : results())
        if (unformat_file_size(node) == file.data.size() &&
            driver_test::save_result(disk, node, scratch_.file("out")) == file.data)
          found++;
      EXPECT_EQ(found, 1u) << file.path;
    }
  }
};

struct once_case {
  const char *name;
  size_t files;  // of the card's files, copied and then deleted
  int copies;    // of an image holding the first three of them, deleted after them
};

void PrintTo(const once_case &c, std::ostream *out) { *out << c.name; }

class GridCheck : public DeletedVolumeTest, public ::testing::WithParamInterface<once_case> {};

TEST_P(GridCheck, ReadsAHealthyVolumeOnce) {
  const once_case c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the volume";
  std::vector<volume_file> files = card_files(scratch_);
  ASSERT_GE(files.size(), c.files);
  files.resize(c.files);
  // All in the root, under their own names.
  for (volume_file &f : files)
    f.path = f.path.substr(f.path.rfind('/') + 1);
  // After them, the copies of an image of the first three.
  std::vector<volume_file> written = files;
  std::vector<u8> disk_image;
  for (size_t i = 0; i < 3 && c.copies > 0; i++) {
    disk_image.resize(disk_image.size() + 512, 0xFF);
    disk_image.insert(disk_image.end(), files[i].data.begin(), files[i].data.end());
    disk_image.resize((disk_image.size() + 4095) / 4096 * 4096, 0xFF);
  }
  for (int i = 0; i < c.copies; i++)
    written.push_back({"disk" + std::to_string(i) + ".img", disk_image});
  disk_ptr disk;
  ASSERT_NO_FATAL_FAILURE(scanDeleted(written, &disk));

  EXPECT_NE(log_.find("Pass 1 (blocksize=4096) STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("File starts off"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("walked again") != std::string::npos, c.copies > 0) << log_;
  // The data area follows the root folder; what lies before it is the FATs,
  // which the used-space removal reads.
  std::vector<u8> boot = read_file(scratch_.file("vol.img"));
  ASSERT_GE(boot.size(), 512u);
  boot.resize(512);
  const u64 data_start = (boot[14] | boot[15] << 8) + 2 * (boot[22] | boot[23] << 8) + (boot[17] | boot[18] << 8) / 16;
  std::vector<u8> times(disk->disk_size / 512, 0);
  u64 twice = 0;
  u64 data_read = 0;
  for (const io_call &call : disk_double_io(disk.get()).reads)
    for (u64 at = call.offset / 512; at < (call.offset + call.count) / 512 && at < times.size(); at++) {
      if (at < data_start)
        continue;
      data_read += 512;
      twice += times[at]++ > 0 ? 512 : 0;
    }
  if (c.copies == 0) {
    EXPECT_EQ(twice, 0u) << data_read << " bytes of the data area read";
  }
  EXPECT_GE(data_read, disk->disk_size - data_start * 512);
  EXPECT_EQ(disk_double_io(disk.get()).calls_left_out, 0u);
  size_t found = 0;
  for (const volume_file &file : files) {
    const std::vector<u8> &bytes = file.data;
    for (unformat_file *node : results())
      if (unformat_file_size(node) == bytes.size() &&
          driver_test::save_result(disk.get(), node, scratch_.file("out")) == bytes) {
        found++;
        break;
      }
  }
  EXPECT_EQ(found, files.size());
}

INSTANTIATE_TEST_SUITE_P(Volumes, GridCheck,
                         ::testing::Values(once_case{"stops_at_the_tenth_start", 41, 0},
                                           once_case{"stops_where_the_kept_bytes_end", 2, 0},
                                           once_case{"copies_of_one_disk_image", 41, 4}),
                         [](const ::testing::TestParamInfo<once_case> &info) { return std::string(info.param.name); });

// A healthy volume of 4 KiB clusters whose deleted files sit on them, MPEG-2
// video in transport streams (ffmpeg) among them: the look between the
// grid's points meets the streams' own packets and the start codes they
// carry, which start nothing: the walk stays on the clusters, walks around
// no start, and every file comes back whole.
class HealthyVolume : public DeletedVolumeTest {};

TEST_F(HealthyVolume, TransportStreamsOnTheClustersAreWalkedOnThem) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the volume";
  if (!have_tool("ffmpeg"))
    GTEST_SKIP() << "ffmpeg is needed to make the video";
  std::vector<volume_file> files = card_files(scratch_);
  ASSERT_GE(files.size(), 14u);
  files.resize(14);
  for (volume_file &f : files)
    f.path = f.path.substr(f.path.rfind('/') + 1);
  for (const char *size : {"640x480", "720x576"}) {
    const std::string path = scratch_.file(std::string("clip-") + size + ".mts");
    ASSERT_TRUE(run_quiet("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::string(size) +
                          ":rate=25 -t 4 -c:v mpeg2video -b:v 2M -f mpegts " + shell_quote(path)));
    files.insert(files.begin() + 12, {path.substr(path.rfind('/') + 1), read_file(path)});
  }
  disk_ptr disk;
  ASSERT_NO_FATAL_FAILURE(scanDeleted(files, &disk));

  EXPECT_EQ(log_.find("the sectors around it are walked"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("walked again"), std::string::npos) << log_;
  expectEachSavedOnce(disk.get(), files);
}

// --- One start between the grid's points -----------------------------------

// A healthy volume of 4 KiB clusters whose deleted files sit on them, and
// among them, past the grid check's sample of ten starts or inside it, one
// file whose first bytes lie between the points: chance ones
// (headers of other kinds, each followed by zeros, some sectors into 4 KiB
// blocks of a deleted file of no known kind, as in a file-type database), or
// a real old photo one sector into the deleted copy of an older card's
// image. The sectors around those starts are carved on every sector first.
// Chance starts carve to no file their kinds' checks end: the walk on the
// clusters goes on, and the space is not walked again on every sector. The
// photo, which its checks end, proves another grid: the space is walked
// again. The photo comes back whole, and so do the files on the grid.
struct lone_start_case {
  const char *name;
  bool old_photo;  // else chance signatures
  int signatures;  // of them, 1 to 3
  size_t before;   // files on the grid written before it: 11 are past the sample
};

void PrintTo(const lone_start_case &c, std::ostream *out) { *out << c.name; }

class LoneStartOffTheGrid : public DeletedVolumeTest, public ::testing::WithParamInterface<lone_start_case> {};

TEST_P(LoneStartOffTheGrid, IsCarvedWhereItLies) {
  const lone_start_case c = GetParam();
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the volume";
  std::vector<volume_file> files = card_files(scratch_);
  ASSERT_GE(files.size(), 14u);
  files.resize(14);
  for (volume_file &f : files)
    f.path = f.path.substr(f.path.rfind('/') + 1);
  // The photo off the grid is written nowhere else.
  const volume_file photo = files.back();
  files.pop_back();
  std::vector<volume_file> written(files.begin(), files.begin() + static_cast<long>(c.before));
  std::vector<u8> odd(512, 0xFF);
  if (c.old_photo) {
    odd.resize((512 + photo.data.size() + 4095) / 4096 * 4096, 0xFF);
    std::copy(photo.data.begin(), photo.data.end(), odd.begin() + 512);
    written.push_back({"old.img", odd});
  } else {
    // Bytes of no kind (a fixed sequence), the signature three sectors in.
    odd.resize(48 * 1024);
    u32 state = 12345;
    for (u8 &b : odd) {
      state = state * 1103515245u + 12345u;
      b = static_cast<u8>(state >> 24);
    }
    static const std::string signatures[] = {std::string("II\x1a\0\0\0HEAPCCDR", 14), "d8:announce", "TAPEFILE"};
    for (int i = 0; i < c.signatures; i++) {
      const size_t at = 1536 + 8192 * static_cast<size_t>(i);
      std::fill(odd.begin() + at, odd.begin() + at + 64, 0);
      std::copy(signatures[i].begin(), signatures[i].end(), odd.begin() + at);
    }
    written.push_back({"magic.mgc", odd});
  }
  written.insert(written.end(), files.begin() + static_cast<long>(c.before), files.end());
  disk_ptr disk;
  ASSERT_NO_FATAL_FAILURE(scanDeleted(written, &disk));

  EXPECT_NE(log_.find("Pass 1 (blocksize=4096) STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("the sectors around it are walked"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("walked again") != std::string::npos, c.old_photo) << log_;
  EXPECT_EQ(log_.find("Back on the 4096-byte grid") != std::string::npos, !c.old_photo) << log_;
  std::vector<volume_file> wanted = files;
  if (c.old_photo)
    wanted.push_back(photo);
  expectEachSavedOnce(disk.get(), wanted);
}

INSTANTIATE_TEST_SUITE_P(Volumes, LoneStartOffTheGrid,
                         ::testing::Values(lone_start_case{"chance_signature", false, 1, 11},
                                           lone_start_case{"chance_signatures_of_three_kinds", false, 3, 11},
                                           lone_start_case{"old_photo", true, 0, 11},
                                           lone_start_case{"chance_signature_in_the_sample", false, 1, 2},
                                           lone_start_case{"old_photo_in_the_sample", true, 0, 2}),
                         [](const ::testing::TestParamInfo<lone_start_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
