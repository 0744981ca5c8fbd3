// Deleted files on volumes whose allocation table or bitmap cannot be read
// in part, as a user meets them: one disk handle, opened by the program's
// own enumeration over a double that fails every request touching the bad
// range below its read cache, goes through the wizard's sequence (the rows
// listed, the volume's row chosen, the deleted-files scan on its worker,
// every result recovered).
//
// Each volume holds twelve deleted files whose clusters a file written
// after them took, and four deleted last that are still whole. Read whole,
// the twelve fail as overwritten and the four come back. Where a sector of
// the first FAT cannot be read, the same sector of the second answers: the
// same list, the same files, the same reasons. Where a piece of the exFAT
// allocation bitmap cannot be read, the live files answer for it, as the
// volume's own check rebuilds the bitmap: again the same files and reasons.
// Where nothing answers (a volume of one FAT, whose live chains cross the
// unread sector), a deleted file whose clusters cannot be checked may still
// be whole: it is written, but counted apart and named, never as recovered
// (the four whole ones are their own bytes, the taken ones the filler's);
// one whose first cluster a live chain reaches before it crosses the sector
// fails as overwritten.
// Either way nothing counted recovered is another file's bytes, and the
// unread sectors the scan counts are sectors of the bad range.
//
// The deep scan of a FAT16 whose FAT cannot be read in part in both copies
// goes through the same sequence: the live files tell the clusters' state
// (below, DeepScanFatMap).
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/partition/disk_list.h"
#include "exfat_mount.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "output/copy_failure.h"
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

enum class writer { fat16_two_fats, fat16_one_fat, exfat };
enum class bad_place { first_fat, exfat_fat, exfat_bitmap };

struct AllocationCase {
  const char *name;
  writer kind;
  bad_place where;
  u64 length;  // bytes of the bad range, from the start of the place
  // Whether every deleted file can still be checked: through the second
  // FAT, or (exFAT) because the bad piece of the FAT holds no link they
  // need. Otherwise none can.
  bool checkable;
};

void PrintTo(const AllocationCase &c, std::ostream *out) { *out << c.name; }

struct planned_file {
  std::string path;
  Bytes data;
};

// The files of a volume, in the order they are written.
struct volume_plan {
  std::vector<planned_file> taken;  // deleted, then written over
  std::vector<planned_file> kept;   // live, one after each taken file
  std::vector<planned_file> whole;  // deleted last
  planned_file filler;              // written after the taken ones were deleted
};

constexpr int kTaken = 12;
constexpr int kWhole = 4;

std::string numbered(const char *stem, int n, const char *extension) {
  return std::string(stem) + (n < 10 ? " 0" : " ") + std::to_string(n) + extension;
}

// Files of three clusters and a bit; the filler takes more clusters than
// the taken files leave, so that it fills their holes first and goes on.
volume_plan planFor(u64 cluster) {
  volume_plan p;
  u64 seed = 1;
  for (int i = 1; i <= kTaken; i++) {
    p.taken.push_back({"/" + numbered("Taken photo", i, ".bin"), pattern_bytes(seed++ << 32, 3 * cluster + 300)});
    p.kept.push_back({"/" + numbered("Kept note", i, ".txt"), pattern_bytes(seed++ << 32, cluster / 2)});
  }
  for (int i = 1; i <= kWhole; i++)
    p.whole.push_back({"/" + numbered("Whole clip", i, ".bin"), pattern_bytes(seed++ << 32, 3 * cluster + 700)});
  p.filler = {"/Later/Filler.bin", pattern_bytes(seed++ << 32, (4 * kTaken + 8) * cluster)};
  return p;
}

// A FAT16 of 512-byte clusters written by mtools, its first FAT on a 4 KiB
// boundary; with one FAT or two.
bool makeFatVolume(const ScratchDir &dir, const std::string &image, bool oneFat, const volume_plan &p) {
  const std::string q = shell_quote(image);
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 -s 1 -R 8 " + std::string(oneFat ? "-f 1 " : "") +
                    q + " 16384 && mmd -i " + q + " ::/Later";
  int n = 0;
  auto copy = [&](const planned_file &f) {
    const std::string local = dir.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return false;
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " + shell_quote("::" + f.path);
    return true;
  };
  for (int i = 0; i < kTaken; i++)
    if (!copy(p.taken[i]) || !copy(p.kept[i]))
      return false;
  for (const planned_file &f : p.whole)
    if (!copy(f))
      return false;
  for (const planned_file &f : p.taken)
    cmd += " && mdel -i " + q + " " + shell_quote("::" + f.path);
  if (!copy(p.filler))
    return false;
  for (const planned_file &f : p.whole)
    cmd += " && mdel -i " + q + " " + shell_quote("::" + f.path);
  return run_quiet(cmd);
}

// The same steps on an exFAT of 4 KiB clusters through the FUSE driver,
// large enough that its allocation bitmap takes two clusters.
bool makeExfatVolume(const ScratchDir &dir, const std::string &image, const volume_plan &p) {
  if (!run_quiet("truncate -s 256M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)))
    return false;
  LoopMount mount(image, dir.file("mnt"));
  if (!mount.ok())
    return false;
  const std::string root = dir.file("mnt");
  bool ok = mkdir((root + "/Later").c_str(), 0755) == 0;
  for (int i = 0; ok && i < kTaken; i++)
    ok = write_file(root + p.taken[i].path, p.taken[i].data) && write_file(root + p.kept[i].path, p.kept[i].data);
  for (const planned_file &f : p.whole)
    ok = ok && write_file(root + f.path, f.data);
  for (const planned_file &f : p.taken)
    ok = ok && unlink((root + f.path).c_str()) == 0;
  ok = ok && write_file(root + p.filler.path, p.filler.data);
  for (const planned_file &f : p.whole)
    ok = ok && unlink((root + f.path).c_str()) == 0;
  return mount.release() && ok;
}

// Where the bad range starts: the first FAT, the exFAT FAT, or the first
// cluster of the exFAT allocation bitmap (named by the root's bitmap
// entry); 0 when the volume does not say.
u64 placeOf(const Bytes &v, bad_place where) {
  if (v.size() < 512)
    return 0;
  if (where == bad_place::first_fat)
    return get_le16(&v[14]) * 512ULL;
  const u64 sector = 1ULL << v[108];
  if (where == bad_place::exfat_fat)
    return get_le32(&v[80]) * sector;
  const u64 cluster = sector << v[109];
  const u64 root = get_le32(&v[88]) * sector + (get_le32(&v[96]) - 2ULL) * cluster;
  for (u64 at = root; at + 32 <= root + cluster && at + 32 <= v.size(); at += 32)
    if (v[at] == 0x81)
      return get_le32(&v[88]) * sector + (get_le32(&v[at + 20]) - 2ULL) * cluster;
  return 0;
}

// The bad range of the next run, failed by the double the enumeration puts
// under the read cache.
fault_plan gPlan;

disk_handle *wrapInFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gPlan.reads;
  return faulty;
}

// The runs of one case's volume through the wizard; `Case` names its
// volume's `kind`.
template <class Case>
class AllocationTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    const Case &c = this->GetParam();
    if (c.kind == writer::exfat) {
      if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root and /dev/fuse";
      if (!have_tool("mkfs.exfat") || !have_tool("mount.exfat-fuse") || !have_tool("losetup"))
        GTEST_SKIP() << "mkfs.exfat, mount.exfat-fuse and losetup are needed";
    } else if (!have_tool("mkfs.fat") || !have_tool("mcopy")) {
      GTEST_SKIP() << "mkfs.fat and mtools are needed";
    }
    enumerate_disks_set_back_end_wrap(wrapInFaults);
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    gPlan.clear();
    releaseDisksAndPartitions();
  }

  // The wizard's sequence over the image with the bad ranges, in `mode`.
  ScannedRow runSequence(const std::vector<fault_range> &bad, const std::string &name,
                         recovery_mode mode = recovery_mode::deleted_files) {
    gPlan.clear();
    gPlan.reads = bad;
    return scanTheOnePartition(image_, mode, scratch_.path(), scratch_.file("out-" + name));
  }

  ScratchDir scratch_;
  std::string image_;
};

class UnreadableAllocation : public AllocationTest<AllocationCase> {};

TEST_P(UnreadableAllocation, NothingRecoveredIsAnotherFilesBytes) {
  const AllocationCase &c = GetParam();
  const volume_plan plan = planFor(c.kind == writer::exfat ? 4096 : 512);
  image_ = scratch_.file("volume.img");
  if (c.kind == writer::exfat) {
    if (!makeExfatVolume(scratch_, image_, plan))
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
  } else {
    ASSERT_TRUE(makeFatVolume(scratch_, image_, c.kind == writer::fat16_one_fat, plan));
  }
  const u64 start = placeOf(read_file(image_), c.where);
  ASSERT_NE(start, 0u);
  std::map<std::string, Bytes> originals;
  std::vector<std::string> deleted;
  for (const auto *group : {&plan.taken, &plan.whole})
    for (const planned_file &f : *group) {
      originals[f.path] = f.data;
      deleted.push_back(f.path);
    }
  std::sort(deleted.begin(), deleted.end());

  const ScannedRow readable = runSequence({}, "readable");
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  EXPECT_EQ(readable.outcome.unread_sectors, 0u);
  ASSERT_EQ(readable.fat, deleted);
  EXPECT_EQ(readable.failures.failed[COPY_FAILED_OVERWRITTEN], kTaken);
  EXPECT_EQ(copy_tally_total(&readable.failures), kTaken);
  EXPECT_EQ(readable.written.size(), static_cast<size_t>(kWhole));
  for (const planned_file &f : plan.whole)
    EXPECT_TRUE(readable.written.count(f.path) && readable.written.at(f.path) == f.data) << f.path;

  const ScannedRow run = runSequence({{start, c.length, fault_kind::fail}}, "faulty");
  SCOPED_TRACE(std::to_string(run.outcome.unread_sectors) + " unread, " + std::to_string(run.written.size()) +
               " written");
  EXPECT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  EXPECT_EQ(run.fat, readable.fat);
  const std::set<std::string> apart(run.failures.unconfirmed.begin(), run.failures.unconfirmed.end());
  for (const auto &[path, bytes] : run.written)
    EXPECT_TRUE(apart.count(path) || (originals.count(path) && originals.at(path) == bytes))
        << path << " is counted recovered but is not that file's bytes";
  // Only sectors of the bad range are counted, and those met are.
  EXPECT_GT(run.outcome.unread_sectors, 0u);
  EXPECT_LE(run.outcome.unread_sectors, c.length / 512);
  if (c.checkable) {
    EXPECT_TRUE(run.written == readable.written);
    EXPECT_EQ(run.failures.failed[COPY_FAILED_OVERWRITTEN], kTaken);
    EXPECT_EQ(copy_tally_total(&run.failures), kTaken);
  } else {
    // The first taken file's first cluster starts the filler's chain, which
    // the live files tell; the rest of that chain needs links of the unread
    // sector, so nothing tells the other clusters: every other deleted file
    // is written and counted apart, none as recovered.
    EXPECT_EQ(run.writtenCount, 0);
    EXPECT_EQ(run.written.size(), static_cast<size_t>(kTaken + kWhole - 1));
    EXPECT_EQ(apart.size(), static_cast<size_t>(kTaken + kWhole - 1));
    for (const planned_file &f : plan.whole)
      EXPECT_TRUE(apart.count(f.path) && run.written.count(f.path) && run.written.at(f.path) == f.data) << f.path;
    EXPECT_EQ(run.failures.failed[COPY_WRITTEN_UNCONFIRMED], kTaken + kWhole - 1);
    EXPECT_EQ(run.failures.failed[COPY_FAILED_READ], 0);
    EXPECT_EQ(run.failures.failed[COPY_FAILED_OVERWRITTEN], 1);
    EXPECT_EQ(copy_tally_total(&run.failures), kTaken + kWhole);
    EXPECT_EQ(run.doneText,
              "文件恢复完成，总共选择了16个文件，成功恢复0个文件。1个文件恢复失败：数据已被覆盖1个。"
              "无法确认数据是否属于该文件15个，已写出：/Taken photo 02.bin、/Taken photo 03.bin、/Taken photo 04.bin、"
              "/Taken photo 05.bin、/Taken photo 06.bin、/Taken photo 07.bin、/Taken photo 08.bin、"
              "/Taken photo 09.bin、/Taken photo 10.bin、/Taken photo 11.bin等。"
              "这些文件可能含有其他文件的数据，请打开检查。");
  }
  EXPECT_EQ(run.doneText.find("深度扫描"), std::string::npos);
}

const AllocationCase kCases[] = {
    {"fat16_first_fat_sector", writer::fat16_two_fats, bad_place::first_fat, 512, true},
    {"fat16_first_fat_4k", writer::fat16_two_fats, bad_place::first_fat, 4096, true},
    {"fat16_one_fat_sector", writer::fat16_one_fat, bad_place::first_fat, 512, false},
    {"exfat_fat_4k", writer::exfat, bad_place::exfat_fat, 4096, true},
    {"exfat_bitmap_4k", writer::exfat, bad_place::exfat_bitmap, 4096, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableAllocation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AllocationCase> &info) {
                           return std::string(info.param.name);
                         });


// Deleted files still whole whose clusters' state no source tells: the piece
// of the map that numbers them cannot be read (FAT16: the same sector of
// both FATs; exFAT: the bitmap's first cluster), nor can the live tree be
// read whole (FAT16: the live folders' links are in that sector; exFAT: the
// live folder's cluster cannot be read). Each file is written byte for byte
// as it was written and as tsk_recover gives it back from the healthy
// image, but counted apart and named in the completion message, never as
// recovered.
struct UnknownCase {
  const char *name;
  writer kind;
};

void PrintTo(const UnknownCase &c, std::ostream *out) { *out << c.name; }

class UnknownClusters : public AllocationTest<UnknownCase> {};

// A live file in a folder of its own, then files in another folder, deleted
// after; in the order they are written.
std::vector<planned_file> smallVolumeFiles(u64 cluster) {
  return {{"/Keep/live.bin", pattern_bytes(1ULL << 40, 40 * cluster + 100)},
          {"/Old/first clip.bin", pattern_bytes(2ULL << 40, 3 * cluster + 300)},
          {"/Old/second clip.bin", pattern_bytes(3ULL << 40, 5 * cluster + 1)},
          {"/Old/third clip.bin", pattern_bytes(4ULL << 40, 2 * cluster + 77)}};
}

bool deletedLater(const planned_file &f) { return f.path.rfind("/Old/", 0) == 0; }

// FAT16 of 512-byte clusters and two FATs, written by mtools.
bool makeSmallFat(const ScratchDir &dir, const std::string &image, const std::vector<planned_file> &files) {
  const std::string q = shell_quote(image);
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 -s 1 -R 8 " + q + " 16384 && mmd -i " + q +
                    " ::/Keep && mmd -i " + q + " ::/Old";
  for (size_t i = 0; i < files.size(); i++) {
    const std::string local = dir.file("small" + std::to_string(i));
    if (!write_file(local, files[i].data))
      return false;
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " + shell_quote("::" + files[i].path);
  }
  for (const planned_file &f : files)
    if (deletedLater(f))
      cmd += " && mdel -i " + q + " " + shell_quote("::" + f.path);
  return run_quiet(cmd);
}

// exFAT of 4 KiB clusters through the FUSE driver.
bool makeSmallExfat(const ScratchDir &dir, const std::string &image, const std::vector<planned_file> &files) {
  if (!run_quiet("truncate -s 256M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)))
    return false;
  LoopMount mount(image, dir.file("mnt"));
  if (!mount.ok())
    return false;
  const std::string root = dir.file("mnt");
  bool ok = mkdir((root + "/Keep").c_str(), 0755) == 0 && mkdir((root + "/Old").c_str(), 0755) == 0;
  for (const planned_file &f : files)
    ok = ok && write_file(root + f.path, f.data);
  for (const planned_file &f : files)
    ok = ok && (!deletedLater(f) || unlink((root + f.path).c_str()) == 0);
  return mount.release() && ok;
}

// Where the exFAT root's entry set of the folder `name` (ASCII) puts the
// folder's first cluster; 0 when the root names none.
u64 exfatFolderPlace(const Bytes &v, const std::string &name) {
  if (v.size() < 512)
    return 0;
  const u64 sector = 1ULL << v[108];
  const u64 cluster = sector << v[109];
  const u64 heap = get_le32(&v[88]) * sector;
  const u64 root = heap + (get_le32(&v[96]) - 2ULL) * cluster;
  for (u64 at = root; at + 96 <= root + cluster && at + 96 <= v.size(); at += 32) {
    if (v[at] != 0x85 || v[at + 32] != 0xC0 || v[at + 64] != 0xC1 || v[at + 32 + 3] != name.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++)
      same = v[at + 66 + 2 * i] == static_cast<u8>(name[i]) && v[at + 67 + 2 * i] == 0;
    if (same)
      return heap + (get_le32(&v[at + 32 + 20]) - 2ULL) * cluster;
  }
  return 0;
}

TEST_P(UnknownClusters, WholeFilesAreWrittenAndCountedApart) {
  const UnknownCase &c = GetParam();
  if (!have_tool("tsk_recover"))
    GTEST_SKIP() << "tsk_recover is needed as the second reader";
  const bool exfat = c.kind == writer::exfat;
  const std::vector<planned_file> files = smallVolumeFiles(exfat ? 4096 : 512);
  image_ = scratch_.file("small.img");
  if (exfat) {
    if (!makeSmallExfat(scratch_, image_, files))
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
  } else {
    ASSERT_TRUE(makeSmallFat(scratch_, image_, files));
  }
  const Bytes volume = read_file(image_);
  std::vector<fault_range> bad;
  if (exfat) {
    bad.push_back({placeOf(volume, bad_place::exfat_bitmap), 4096, fault_kind::fail});
    bad.push_back({exfatFolderPlace(volume, "Keep"), 4096, fault_kind::fail});
  } else {
    ASSERT_GE(volume.size(), 512u);
    const u64 first = placeOf(volume, bad_place::first_fat);
    bad.push_back({first, 512, fault_kind::fail});
    bad.push_back({first + get_le16(&volume[22]) * 512ULL, 512, fault_kind::fail});
  }
  for (const fault_range &r : bad)
    ASSERT_NE(r.start, 0u);
  std::vector<std::string> deleted;
  for (const planned_file &f : files)
    if (deletedLater(f))
      deleted.push_back(f.path);
  std::sort(deleted.begin(), deleted.end());

  // The second reader and the healthy volume give every deleted file back.
  const std::string tsk = scratch_.file("tsk");
  ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + shell_quote(image_) + " " +
                        shell_quote(tsk)));
  const std::map<std::string, Bytes> tskWritten = filesWrittenBelow(tsk);
  const ScannedRow readable = runSequence({}, "readable");
  ASSERT_EQ(readable.fat, deleted);
  EXPECT_EQ(readable.writtenCount, static_cast<int>(deleted.size()));
  for (const planned_file &f : files) {
    if (!deletedLater(f))
      continue;
    EXPECT_TRUE(tskWritten.count(f.path) && tskWritten.at(f.path) == f.data) << f.path << " as tsk_recover writes it";
    EXPECT_TRUE(readable.written.count(f.path) && readable.written.at(f.path) == f.data) << f.path;
  }

  const ScannedRow run = runSequence(bad, "faulty");
  EXPECT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  EXPECT_EQ(run.fat, deleted);
  // Written whole, each its own bytes, none counted as recovered.
  EXPECT_EQ(run.writtenCount, 0);
  EXPECT_TRUE(run.written == readable.written);
  EXPECT_EQ(run.failures.failed[COPY_WRITTEN_UNCONFIRMED], static_cast<int>(deleted.size()));
  EXPECT_EQ(copy_tally_total(&run.failures), static_cast<int>(deleted.size()));
  std::vector<std::string> named = run.failures.unconfirmed;
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, deleted);
  // The completion message names them.
  ASSERT_EQ(run.failures.unconfirmed.size(), 3u);
  EXPECT_EQ(run.doneText, "文件恢复完成，总共选择了3个文件，成功恢复0个文件。无法确认数据是否属于该文件3个，已写出：" +
                              run.failures.unconfirmed[0] + "、" + run.failures.unconfirmed[1] + "、" +
                              run.failures.unconfirmed[2] + "。这些文件可能含有其他文件的数据，请打开检查。");
}

INSTANTIATE_TEST_SUITE_P(Volumes, UnknownClusters,
                         ::testing::Values(UnknownCase{"fat16_both_fats_sector", writer::fat16_two_fats},
                                           UnknownCase{"exfat_bitmap_and_live_folder", writer::exfat}),
                         [](const ::testing::TestParamInfo<UnknownCase> &info) {
                           return std::string(info.param.name);
                         });

// The deep scan of a FAT16 of 2 KiB clusters written by mtools whose FAT has
// a 4 KiB range unreadable in both copies: eight sectors, which number 2,048
// clusters; or 16 KiB, which number them all. The live files tell which of
// those clusters are taken, as the volume's own check rebuilds a table.
// Where no live chain needs a link of the range (live photos of one
// cluster, a chain that ends in its first cluster), the scan lists the
// deleted photos alone, as on the readable volume, and says only that
// sectors could not be read. Where live chains go on through the range, a
// live photo cut short at a link no copy holds goes on in the clusters after
// its cut, as the table gives a file written whole; the clusters nothing
// tells stay in the search, and the user is told that those were scanned
// with the free space and that existing files may be among those found.
// Either way no piece of a live photo is listed.
struct FatMapCase {
  const char *name;
  writer kind;
  u64 fatSector;  // the first of the sectors unreadable in both copies
  u64 bytes;      // of each copy that fail from there
  bool told;      // the live files tell the state of every cluster they number
};

void PrintTo(const FatMapCase &c, std::ostream *out) { *out << c.name; }

class DeepScanFatMap : public AllocationTest<FatMapCase> {};

constexpr u64 kMapCluster = 2048;  // mkfs.fat -s 4
// The clusters whose entries (two bytes each) 4 KiB of the table holds.
constexpr u64 kRangeClusters = 4096 / 2;

u64 clustersOf(const Bytes &data) { return (data.size() + kMapCluster - 1) / kMapCluster; }

// The photos and fillers of DCIM/100PHOTO in the order mtools writes them
// (its folders take clusters 2 and 3): zeros, then a live photo whose last
// cluster is 2048, the first that the FAT's ninth sector numbers; up to
// cluster 4095 live photos of one cluster between deleted ones of several,
// then deleted zeros; up to 6143 live photos of several clusters between
// deleted ones, then deleted zeros; a deleted photo past them. The deleted
// names differ past their first letter, which the second reader drops.
struct photo_card {
  std::vector<volume_file> files;
  std::vector<std::string> deleted;  // paths in the volume
};

photo_card planPhotoCard() {
  photo_card card;
  const std::string folder = "DCIM/100PHOTO/";
  u64 next = 4;
  const auto add = [&](const std::string &name, Bytes data, bool deleted) {
    next += clustersOf(data);
    card.files.push_back({folder + name, std::move(data)});
    if (deleted)
      card.deleted.push_back(folder + name);
  };
  const auto zerosTo = [&](const std::string &name, u64 end, bool deleted) {
    if (end > next)
      add(name, Bytes((end - next) * kMapCluster, 0), deleted);
  };
  const Bytes last = noiseJpeg(64, 48, 1);
  zerosTo("HEAD.BIN", kRangeClusters + 1 - clustersOf(last), false);
  add("LAST.JPG", last, false);
  for (unsigned i = 0; i < 6; i++) {
    add("S" + std::to_string(i) + ".JPG", noiseJpeg(16, 16, 10 + i), false);
    add("DA" + std::to_string(i) + ".JPG", noiseJpeg(96 + 8 * i, 72, 20 + i), true);
  }
  zerosTo("PAD1.BIN", 2 * kRangeClusters, true);
  for (unsigned i = 0; i < 4; i++) {
    add("B" + std::to_string(i) + ".JPG", noiseJpeg(160, 120, 30 + i), false);
    if (i < 3)
      add("EB" + std::to_string(i) + ".JPG", noiseJpeg(120, 90 + 8 * i, 40 + i), true);
  }
  zerosTo("PAD2.BIN", 3 * kRangeClusters, true);
  add("FC.JPG", noiseJpeg(140, 100, 50), true);
  return card;
}

bool isPhoto(const volume_file &f) { return f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".JPG") == 0; }

// The sha256 of each file below `folder`, sorted.
std::vector<std::string> hashesBelow(const std::string &folder) {
  std::vector<std::string> hashes;
  const std::string listed = pipe_output("find " + shell_quote(folder) + " -type f -exec sha256sum {} +");
  for (size_t at = 0; at < listed.size();) {
    const size_t end = std::min(listed.find('\n', at), listed.size());
    if (end - at > 64)
      hashes.push_back(listed.substr(at, 64));
    at = end + 1;
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

TEST_P(DeepScanFatMap, LiveFilesTellTheClustersNoFatCopyHolds) {
  const FatMapCase &c = GetParam();
  if (!have_tool("fsck.fat") || !have_tool("fls") || !have_tool("tsk_recover") || !have_tool("sha256sum"))
    GTEST_SKIP() << "fsck.fat, sleuthkit and sha256sum are needed to check the card";
  const photo_card card = planPhotoCard();
  image_ = scratch_.file("card.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image_, "-F 16 -s 4 -R 8", 16 * 1024, {"DCIM", "DCIM/100PHOTO"},
                              card.files));
  std::string deletions = "export MTOOLS_SKIP_CHECK=1";
  for (const std::string &path : card.deleted)
    deletions += " && mdel -i " + shell_quote(image_) + " " + shell_quote("::/" + path);
  ASSERT_TRUE(run_quiet(deletions));
  ASSERT_TRUE(run_quiet("fsck.fat -n " + shell_quote(image_)));

  const Bytes volume = read_file(image_);
  ASSERT_GE(volume.size(), 512u);
  ASSERT_EQ(get_le16(&volume[11]) * volume[13], kMapCluster);
  const u64 firstFat = get_le16(&volume[14]) * 512ULL;
  const u64 fatBytes = get_le16(&volume[22]) * 512ULL;
  const u64 data = firstFat + 2 * fatBytes + get_le16(&volume[17]) * 32ULL;
  // Each photo lies in the clusters the plan gives it; the live ones of
  // several clusters past the first range have their links in the second.
  const auto clusterOf = [&](const volume_file &f) {
    const auto at = std::search(volume.begin(), volume.end(), f.data.begin(), f.data.end());
    const u64 offset = static_cast<u64>(at - volume.begin());
    return at == volume.end() || offset < data || (offset - data) % kMapCluster != 0
               ? 0
               : (offset - data) / kMapCluster + 2;
  };
  const auto isDeleted = [&](const volume_file &f) {
    return std::find(card.deleted.begin(), card.deleted.end(), f.path) != card.deleted.end();
  };
  std::vector<std::string> deletedPhotos;  // sha256 of each
  for (const volume_file &f : card.files) {
    if (!isPhoto(f))
      continue;
    const u64 first = clusterOf(f);
    const u64 last = first + clustersOf(f.data) - 1;
    const char kind = f.path[f.path.rfind('/') + 1];
    SCOPED_TRACE(f.path + " in clusters " + std::to_string(first) + "-" + std::to_string(last));
    if (kind == 'L') {
      ASSERT_EQ(last, kRangeClusters);
    } else if (kind == 'S' || kind == 'D') {
      ASSERT_GT(first, kRangeClusters);
      ASSERT_LT(last, 2 * kRangeClusters);
      if (kind == 'S') {
        ASSERT_EQ(first, last);
      }
    } else if (kind == 'B' || kind == 'E') {
      ASSERT_GE(first, 2 * kRangeClusters);
      ASSERT_LT(last, 3 * kRangeClusters);
      ASSERT_GT(last, first);
    } else {
      ASSERT_GE(first, 3 * kRangeClusters);
    }
    if (isDeleted(f)) {
      const std::string local = scratch_.file("photo-" + std::to_string(deletedPhotos.size()));
      ASSERT_TRUE(write_file(local, f.data));
      deletedPhotos.push_back(pipe_output("sha256sum " + shell_quote(local)).substr(0, 64));
    }
  }
  std::sort(deletedPhotos.begin(), deletedPhotos.end());
  ASSERT_EQ(deletedPhotos.size(), 10u);

  // The second reader lists as deleted exactly the files deleted (their
  // first letter gone) and writes every deleted photo back whole.
  const std::string fls = pipe_output("fls -r -d -p " + shell_quote(image_) + " 2>/dev/null");
  EXPECT_EQ(static_cast<size_t>(std::count(fls.begin(), fls.end(), '\n')), card.deleted.size()) << fls;
  for (const std::string &path : card.deleted) {
    const size_t name = path.rfind('/') + 1;
    EXPECT_NE(fls.find("\t" + path.substr(0, name) + "_" + path.substr(name + 1) + "\n"), std::string::npos)
        << path << " is not listed deleted:\n" << fls;
  }
  const std::string tsk = scratch_.file("tsk");
  ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + shell_quote(image_) + " " +
                        shell_quote(tsk)));
  const std::vector<std::string> tskHashes = hashesBelow(tsk);
  for (const std::string &hash : deletedPhotos)
    EXPECT_TRUE(std::binary_search(tskHashes.begin(), tskHashes.end(), hash))
        << hash << " is not written whole by tsk_recover";

  const std::string found = "扫描完成，共找到" + std::to_string(deletedPhotos.size()) + "个文件。";
  const ScannedRow readable = runSequence({}, "readable", recovery_mode::deep_scan);
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  EXPECT_EQ(readable.statusText, found);
  EXPECT_EQ(readable.writtenCount, static_cast<int>(deletedPhotos.size()));
  EXPECT_EQ(hashesBelow(scratch_.file("out-readable")), deletedPhotos);

  const std::vector<fault_range> bad = {{firstFat + c.fatSector * 512, c.bytes, fault_kind::fail},
                                        {firstFat + fatBytes + c.fatSector * 512, c.bytes, fault_kind::fail}};
  const ScannedRow run = runSequence(bad, "faulty", recovery_mode::deep_scan);
  ASSERT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  // Every sector of the range in both copies is met, and only those.
  EXPECT_EQ(run.outcome.unread_sectors, 2 * c.bytes / 512);
  // No live photo is listed, however the map was read.
  for (const volume_file &f : card.files) {
    if (!isPhoto(f) || isDeleted(f))
      continue;
    const u64 start = data + (clusterOf(f) - 2) * kMapCluster;
    for (const ScannedRow::carved_file &carved : run.carved)
      EXPECT_NE(carved.start, start) << f.path << " exists, yet is listed as " << carved.name;
    EXPECT_FALSE(wroteBytes(run, f.data)) << f.path << " exists, yet was recovered";
  }
  // Each deleted photo comes back byte for byte, and nothing else.
  EXPECT_EQ(run.writtenCount, static_cast<int>(deletedPhotos.size()));
  EXPECT_EQ(hashesBelow(scratch_.file("out-faulty")), deletedPhotos);
  // The status names the read error; the note on the map only where the
  // live files left clusters unknown, saying what was scanned and how.
  const std::string unread =
      "\n有" + std::to_string(run.outcome.unread_sectors) + "个扇区无法读取，其中的文件可能没有找到或不完整。";
  EXPECT_FALSE(run.outcome.whole_partition_carved);
  EXPECT_EQ(run.outcome.unknown_clusters_carved, !c.told);
  if (c.told) {
    EXPECT_EQ(run.statusText, found + unread);
    EXPECT_TRUE(run.written == readable.written);
  } else {
    EXPECT_EQ(run.statusText, found +
                                  "\n该分区记录空闲空间的表有一部分无法读取，其中无法确认是否正被使用的簇"
                                  "已和空闲空间一起按簇扫描，找到的文件中可能包括现有的文件。" +
                                  unread);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DeepScanFatMap,
    ::testing::Values(FatMapCase{"live_chains_need_no_link_of_the_range", writer::fat16_two_fats, 8, 4096, true},
                      FatMapCase{"live_chains_go_on_through_the_range", writer::fat16_two_fats, 16, 4096, false},
                      FatMapCase{"no_link_of_the_map_read", writer::fat16_two_fats, 0, 16384, false}),
    [](const ::testing::TestParamInfo<FatMapCase> &info) { return std::string(info.param.name); });

}  // namespace
