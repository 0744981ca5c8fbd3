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
    p.taken.push_back({"/" + numbered("Taken photo", i, ".jpg"), pattern_bytes(seed++ << 32, 3 * cluster + 300)});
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

  // The wizard's sequence over the image with the bad ranges.
  ScannedRow runSequence(const std::vector<fault_range> &bad, const std::string &name) {
    gPlan.clear();
    gPlan.reads = bad;
    gRecoveryMode = recovery_mode::deleted_files;
    gFoundCount = 0;
    DriveMapScope map({image_});
    BoxAnswerer boxes;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    EXPECT_EQ(gPartitionRows.size(), 1);
    if (gPartitionRows.size() != 1)
      return {};
    ScannedRow scanned = scanRowAndRecoverAll(page.get(), 0, scratch_.path(), scratch_.file("out-" + name));
    std::sort(scanned.fat.begin(), scanned.fat.end());
    page.reset();
    releaseDisksAndPartitions();
    return scanned;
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
              "无法确认数据是否属于该文件15个，已写出：/Taken photo 02.jpg、/Taken photo 03.jpg、/Taken photo 04.jpg、"
              "/Taken photo 05.jpg、/Taken photo 06.jpg、/Taken photo 07.jpg、/Taken photo 08.jpg、"
              "/Taken photo 09.jpg、/Taken photo 10.jpg、/Taken photo 11.jpg等。");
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
                              run.failures.unconfirmed[2] + "。");
}

INSTANTIATE_TEST_SUITE_P(Volumes, UnknownClusters,
                         ::testing::Values(UnknownCase{"fat16_both_fats_sector", writer::fat16_two_fats},
                                           UnknownCase{"exfat_bitmap_and_live_folder", writer::exfat}),
                         [](const ::testing::TestParamInfo<UnknownCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
