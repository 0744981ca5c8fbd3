// The file-scan and file-recovery workers over FAT, exFAT and NTFS volumes
// made by the real tools: each mode and description picks its procedure,
// the result lists hold what was lost, and recovered files come back
// bit-exact below the target.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "carver/deferred.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/partition/scheme.h"
#include "gzip_file.h"
#include "engine/fs/dir.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs3g.h"
#include "output/copy_failure.h"
#include "workers/vesk_threads.h"
#include "loop_mounts.h"
#include "workers_support.h"

// Names a mode in a failed check and in the listed cases instead of
// dumping its bytes; beside the enum, where the printer looks.
static void PrintTo(recovery_mode mode, std::ostream *out) {
  *out << (mode == recovery_mode::deleted_files         ? "deleted"
           : mode == recovery_mode::formatted_partition ? "formatted"
                                                        : "deep");
}

namespace {

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

bool has_line(const std::vector<std::string> &log, const std::string &line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}


std::vector<u8> data_of(const std::vector<volume_file> &files, const std::string &path) {
  for (const volume_file &f : files)
    if (f.path == path)
      return f.data;
  return {};
}

bool have_fat_tools() { return have_tool("mkfs.fat") && have_tool("mcopy"); }
bool have_ntfs_tools() { return have_tool("mkntfs") && have_tool("ntfscp"); }

using ScanThreads = WorkerTest;

// Deleted files on FAT16: the deleted files and the files of the deleted
// folder, under their paths, copied bit-exact; a second scan in a row gives
// the same results, not twice as many.
TEST_F(ScanThreads, DeletedFatFilesComeBackWithTheirPaths) {
  if (!have_fat_tools())
    GTEST_SKIP() << "dosfstools or mtools missing";
  const std::string image = scratch_.file("fat.img");
  const std::vector<volume_file> files = fat_sample_files();
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, kFatSampleFolders, files));
  ASSERT_TRUE(delete_fat_sample_files(image));
  ASSERT_TRUE(choose(image, UP_FAT16, "FAT16", recovery_mode::deleted_files));
  const std::vector<std::string> &expected = kFatSampleDeleted;
  for (int round = 0; round < 2; round++) {
    VeskScanningThread scan(job_);
    runToEnd(scan);
    keep(scan);
    std::vector<std::string> names = fatResults();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << "round " << round;
  }
  EXPECT_EQ(scanned().fatReader.read_dir, &fat_read_dir);
  EXPECT_GT(gFoundCount.load(), 0);
  EXPECT_TRUE(has_line(scanLog(), "扫描到文件:Keep.txt\n"));

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 4);
  EXPECT_EQ(gProgressDone.load(), 4u);
  const auto copied = filesBelow(target);
  EXPECT_EQ(copied.size(), 4u);
  for (const std::string &path : expected)
    EXPECT_EQ(copied.count(path) ? copied.at(path) : std::vector<u8>(), data_of(files, path.substr(1))) << path;
}

// Recovery into a small ext2 file system that fills up: the files that fit
// come out whole, the others leave nothing and count as "no space left".
TEST_F(ScanThreads, FullOutputCountsTheFilesThatDidNotFit) {
  if (!have_fat_tools() || !have_tool("mkfs.ext2"))
    GTEST_SKIP() << "dosfstools, mtools and mkfs.ext2 are needed";
  const std::string why = LoopMounts::missing();
  if (!why.empty())
    GTEST_SKIP() << why;
  std::vector<volume_file> files;
  for (int i = 0; i < 8; i++)
    files.push_back({"Big" + std::to_string(i) + ".bin", pattern_bytes(40 + i, 300000)});
  const std::string image = scratch_.file("fat.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, {}, files));
  std::string names;
  for (const volume_file &f : files)
    names += " ::/" + f.path;
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) + names));
  ASSERT_TRUE(choose(image, UP_FAT16, "FAT16", recovery_mode::deleted_files));
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  ASSERT_EQ(fatResults().size(), files.size());
  selectAll();

  const std::string output = scratch_.file("small.img");
  ASSERT_TRUE(run_quiet("truncate -s 2M " + output + " && mkfs.ext2 -q -F -m 0 " + output));
  LoopMounts mounts;
  const std::string loop = mounts.attach(output);
  ASSERT_FALSE(loop.empty());
  const std::string target = scratch_.file("mnt");
  ASSERT_TRUE(mounts.mount("mount " + loop, target));

  VeskRecoveryThread thread(&scanned());
  thread.targetPath = QString::fromStdString(target + "/out");
  runToEnd(thread);
  const int failed = static_cast<int>(files.size()) - thread.tally.written;
  EXPECT_GT(thread.tally.written, 0);
  EXPECT_GT(failed, 0);
  EXPECT_EQ(thread.tally.failures.failed[COPY_FAILED_NO_SPACE], failed);
  EXPECT_EQ(copy_tally_total(&thread.tally.failures), failed);
  const auto copied = filesBelow(target + "/out");
  EXPECT_EQ(copied.size(), static_cast<size_t>(thread.tally.written)) << "a partial file stayed";
  for (const auto &file : copied)
    EXPECT_EQ(file.second, data_of(files, file.first.substr(1))) << file.first;
}

// Deleted files on exFAT (MBR type 0x07, described "exFAT"): the FAT
// procedure runs and lists through the exFAT reader.
TEST_F(ScanThreads, DeletedExfatGoesThroughTheExfatReader) {
  const std::vector<u8> bytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_FALSE(bytes.empty());
  const std::string image = scratch_.file("exfat.img");
  ASSERT_TRUE(write_file(image, bytes));
  ASSERT_TRUE(choose(image, UP_EXFAT, "exFAT", recovery_mode::deleted_files));
  partition_.scheme = &scheme_i386;
  partition_.mbr_type = 0x07;
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  EXPECT_EQ(scanned().fatReader.read_dir, &exfat_read_dir);
  EXPECT_EQ(scanned().ntfsReader.close, nullptr);
  std::vector<std::string> names = fatResults();
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {"/deleted.txt", "/删除的文件.txt"};
  ASSERT_EQ(names, expected);

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 2);
  // CRC-32 and size of each file, from the fixture's manifest.
  const struct {
    const char *path;
    size_t size;
    uLong crc;
  } manifest[] = {{"/deleted.txt", 1500, 0xa16be716}, {"/删除的文件.txt", 800, 0xf3380722}};
  const auto copied = filesBelow(target);
  for (const auto &m : manifest) {
    ASSERT_TRUE(copied.count(m.path)) << m.path;
    const std::vector<u8> &data = copied.at(m.path);
    EXPECT_EQ(data.size(), m.size) << m.path;
    EXPECT_EQ(crc32(0, data.data(), static_cast<uInt>(data.size())), m.crc) << m.path;
  }
}

// Formatted mode on a FAT16 volume formatted again: the folders come back
// from their surviving clusters and their files copy bit-exact.
TEST_F(ScanThreads, FormattedFatRebuildsTheFolders) {
  if (!have_fat_tools())
    GTEST_SKIP() << "dosfstools or mtools missing";
  const std::string image = scratch_.file("fat.img");
  const std::vector<volume_file> files = fat_sample_files();
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, kFatSampleFolders, files));
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 " + shell_quote(image)));
  ASSERT_TRUE(choose(image, UP_FAT16, "FAT16", recovery_mode::formatted_partition));
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  EXPECT_EQ(scanned().fatReader.read_dir, &fat_read_dir);
  const std::map<std::string, std::string> expected = {
      {"/ROOT_DIR1/Report.txt", "Docs/Report.txt"},       {"/ROOT_DIR1/OldReport.bin", "Docs/OldReport.bin"},
      {"/ROOT_DIR1/Sub/Deep.bin", "Docs/Sub/Deep.bin"},   {"/ROOT_DIR2/Picture01.bin", "Photos/Picture01.bin"},
      {"/ROOT_DIR2/Picture02.bin", "Photos/Picture02.bin"},
  };
  std::vector<std::string> names = fatResults();
  std::sort(names.begin(), names.end());
  std::vector<std::string> wanted;
  for (const auto &e : expected)
    wanted.push_back(e.first);
  EXPECT_EQ(names, wanted);

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 5);
  const auto copied = filesBelow(target);
  for (const auto &e : expected)
    EXPECT_EQ(copied.count(e.first) ? copied.at(e.first) : std::vector<u8>(), data_of(files, e.second)) << e.first;
}

// The files of the NTFS tests, in the volume's root.
std::vector<volume_file> ntfs_files() {
  return {{"hello.txt", text("hello ntfs\n")},
          {"big.bin", pattern_bytes(21, 300000)},
          {"keep.bin", pattern_bytes(22, 5000)}};
}

// The leaf name of a path.
std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Copies the NTFS result named `name` of `job` into `folder` for a preview,
// as the results page asks for it; false when nothing was written.
bool previewNtfs(recovery_job &job, const std::string &name, const std::string &folder) {
  const ntfs_file_node *found = nullptr;
  for (const ntfs_file_node *node = ntfs_list_first(&job.ntfsResults); node != nullptr && found == nullptr;
       node = ntfs_list_next(&job.ntfsResults, node))
    if (ntfs_node_path(node) == name)
      found = node;
  if (found == nullptr)
    return false;
  preview_copy copy(&job, found, folder);
  return !copy.expectedPath().empty() && copy.run();
}

// Deleted files on NTFS: two scans in a row leave one set of results; the
// files copy bit-exact; a volume recognised as NTFS whose description also
// names FAT scans and recovers through NTFS in both modes.
TEST_F(ScanThreads, DeletedNtfsFilesAndTheDispatchOfMixedDescriptions) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  const std::vector<volume_file> files = ntfs_files();
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, files));
  ASSERT_TRUE(ntfs_delete_paths(image, {"/hello.txt", "/big.bin"}));
  ASSERT_TRUE(choose(image, UP_NTFS, "NTFS FAT", recovery_mode::deleted_files));

  std::vector<std::string> first;
  for (int round = 0; round < 2; round++) {
    VeskScanningThread scan(job_);
    runToEnd(scan);
    keep(scan);
    std::vector<std::string> names = ntfsResults();
    if (round == 0)
      first = names;
    else
      EXPECT_EQ(names, first) << "the second scan replaces the first one's results";
  }
  ASSERT_EQ(first.size(), 2u);
  std::vector<std::string> leaves = {leaf(first[0]), leaf(first[1])};
  std::sort(leaves.begin(), leaves.end());
  EXPECT_EQ(leaves, (std::vector<std::string>{"big.bin", "hello.txt"}));
  EXPECT_EQ(gProgressDone.load(), gProgressTotal.load());
  EXPECT_EQ(fatResults(), std::vector<std::string>());

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 2);
  const auto copied = filesBelow(target);
  ASSERT_EQ(copied.size(), 2u);
  for (const auto &c : copied)
    EXPECT_EQ(c.second, data_of(files, leaf(c.first))) << c.first;

  // A preview writes the one result it shows, through the same copy.
  const std::string preview = scratch_.file("preview");
  ASSERT_TRUE(previewNtfs(scanned(), first[0], preview));
  const auto shown = filesBelow(preview);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(leaf(shown.begin()->first), leaf(first[0]));
  EXPECT_EQ(shown.begin()->second, data_of(files, leaf(first[0])));

  // Formatted mode runs the NTFS rebuild: the description does not choose
  // the FAT procedure.
  job_.mode = recovery_mode::formatted_partition;
  scan_log_clear();
  VeskScanningThread formatted(job_);
  runToEnd(formatted);
  EXPECT_TRUE(has_line(scanLog(), "正在扫描MFT..."));
  EXPECT_EQ(formatted.job()->fatReader.close, nullptr);
  EXPECT_NE(formatted.outcome().status, scan_status::volume_not_opened) << formatted.outcome().reason;
  EXPECT_EQ(ntfsResults(), first);
}

// Formatted mode on a volume described only as NTFS runs the NTFS rebuild:
// the old records give the files back under the root, copied bit-exact.
TEST_F(ScanThreads, FormattedNtfsRebuildsTheTree) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  const std::vector<volume_file> files = ntfs_files();
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, files));
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));
  ASSERT_TRUE(choose(image, UP_NTFS, "NTFS", recovery_mode::formatted_partition));
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  const std::vector<std::string> log = scanLog();
  EXPECT_TRUE(has_line(log, "正在扫描MFT..."));
  EXPECT_TRUE(has_line(log, "正在调整文件名..."));
  EXPECT_EQ(gProgressDone.load(), 90u);
  EXPECT_EQ(gProgressTotal.load(), 100u);
  std::vector<std::string> names = ntfsResults();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/big.bin", "/hello.txt", "/keep.bin"}));

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 3);
  const auto copied = filesBelow(target);
  for (const volume_file &f : files)
    EXPECT_EQ(copied.count("/" + f.path) ? copied.at("/" + f.path) : std::vector<u8>(), f.data) << f.path;
  EXPECT_EQ(ntfsResults().size(), 3u);
  for (const std::string &name : ntfsResults())
    EXPECT_EQ(name.rfind("/", 0), 0u) << "the target prefix comes off again: " << name;

  // A preview writes the one result it shows, through the same copy.
  const std::string preview = scratch_.file("preview");
  ASSERT_TRUE(previewNtfs(scanned(), "/hello.txt", preview));
  EXPECT_EQ(filesBelow(preview), (std::map<std::string, std::vector<u8>>{{"/hello.txt", text("hello ntfs\n")}}));
}

// The MFT record number of `path` on an unmounted NTFS image; 0 when it
// cannot be found.
u64 ntfs_record_of(const std::string &image, const char *path) {
  ntfs_volume *vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr)
    return 0;
  ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, path);
  const u64 record = ni != nullptr ? ni->mft_no : 0;
  if (ni != nullptr)
    ntfs_inode_close(ni);
  ntfs_umount(vol, FALSE);
  return record;
}

// Sets the data and initialized sizes of the unnamed $DATA of MFT record
// `record` of an NTFS image, a field of its first sector.
bool set_data_size(const std::string &image, u64 record, u64 size) {
  std::vector<u8> bytes = read_file(image);
  if (bytes.size() < 512)
    return false;
  const u64 cluster = static_cast<u64>(get_le16(&bytes[11])) * bytes[13];
  const u64 at = get_le64(&bytes[0x30]) * cluster + record * 1024;
  if (at + 1024 > bytes.size())
    return false;
  const u32 data = mft_attribute_offset(&bytes[at], 0x80);
  if (data == 0 || bytes[at + data + 8] != 1 || data + 64 > 510)
    return false;
  for (u32 field : {48u, 56u}) {
    put_le32(&bytes[at + data + field], static_cast<u32>(size));
    put_le32(&bytes[at + data + field + 4], static_cast<u32>(size >> 32));
  }
  return write_file(image, bytes);
}

// A file whose run list ends before its data size fails in both NTFS
// modes, in the recovery and in the preview alike: the recovery counts it
// as a read error, not as written, and neither leaves a file of it.
class ShortNtfsStream : public WorkerTest, public ::testing::WithParamInterface<recovery_mode> {};

TEST_P(ShortNtfsStream, FailsInRecoveryAndPreview) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  const std::vector<volume_file> files = ntfs_files();
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, files));
  const u64 record = ntfs_record_of(image, "/big.bin");
  ASSERT_NE(record, 0u);
  if (GetParam() == recovery_mode::deleted_files) {
    ASSERT_TRUE(ntfs_delete_paths(image, {"/hello.txt", "/big.bin"}));
  } else {
    // The new root must be younger than the old files, as after a real format.
    sleep(1);
    ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));
  }
  ASSERT_TRUE(set_data_size(image, record, 1000000));
  ASSERT_TRUE(choose(image, UP_NTFS, "NTFS", GetParam()));
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  const std::vector<std::string> names = ntfsResults();
  std::string short_row;
  for (const std::string &name : names)
    if (leaf(name) == "big.bin")
      short_row = name;
  ASSERT_FALSE(short_row.empty());
  selectAll();

  VeskRecoveryThread thread(&scanned());
  const std::string target = scratch_.file("out");
  thread.targetPath = QString::fromStdString(target);
  runToEnd(thread);
  EXPECT_EQ(thread.tally.written, static_cast<int>(names.size()) - 1);
  EXPECT_EQ(thread.tally.failures.failed[COPY_FAILED_READ], 1);
  EXPECT_EQ(copy_tally_total(&thread.tally.failures), 1);
  const auto copied = filesBelow(target);
  EXPECT_EQ(copied.size(), names.size() - 1);
  for (const auto &c : copied)
    EXPECT_EQ(c.second, data_of(files, leaf(c.first))) << c.first;

  const std::string preview = scratch_.file("preview");
  EXPECT_FALSE(previewNtfs(scanned(), short_row, preview));
  EXPECT_TRUE(filesBelow(preview).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ShortNtfsStream,
                         ::testing::Values(recovery_mode::deleted_files, recovery_mode::formatted_partition),
                         [](const ::testing::TestParamInfo<recovery_mode> &info) {
                           return std::string(info.param == recovery_mode::deleted_files ? "Deleted" : "Formatted");
                         });

// A mode the workers do not know (a value outside the three, by a cast)
// runs nothing.
TEST_F(ScanThreads, UnknownModeDoesNothing) {
  disk_ptr disk(mem_disk_new(1 << 20));
  chooseDisk(disk.get(), UP_FAT16, "FAT16", static_cast<recovery_mode>(3));
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  EXPECT_EQ(scanned().fatReader.close, nullptr);
  EXPECT_EQ(scanned().carved, nullptr);
  EXPECT_EQ(gProgressTotal.load(), 100000u);
  VeskRecoveryThread recovery(&scanned());
  recovery.targetPath = QString::fromStdString(scratch_.file("out"));
  runToEnd(recovery);
  EXPECT_EQ(recovery.tally.written, 0);
}

}  // namespace
