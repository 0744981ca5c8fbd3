// Scans of volumes one of whose structures cannot be read, as a user meets
// them: one disk handle, opened by the program's own enumeration over a
// double that fails every request touching the bad ranges below its read
// cache, goes through the wizard's sequence (the row listed and chosen, the
// scan on its worker, every result recovered), and what the user sees is
// checked: the status text and its notes, the count, and the sha256 of
// every file written.
//
// CardOfRealFiles: the deep scan of a FAT16 of real files written by mtools
// (photos, documents, sounds, texts; a deleted document right before a live
// one) whose FAT cannot be read in both copies over 16 KiB, which number
// every cluster the files hold. Live files whose chains are cut at a link
// no copy holds go on where the table put them; the scan lists the deleted
// files as it does on the readable volume, no piece of a live file among
// them, and tells what it scanned of the part of the map it could not read.
//
// UnreadableExfatRoot: the deleted-files scan of an exFAT (mkfs.exfat and
// the FUSE driver) whose root folder's first cluster cannot be read. Its
// folders still hold their files' entry sets: they are listed from there,
// and the status says that the root folder could not be read.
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
#include "volume_images.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

const char kSamples[] = "/usr/share/forensics-samples/original-files/";

fault_plan gFaults;

disk_handle *wrapInFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gFaults.reads;
  return faulty;
}

class UnreadStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    enumerate_disks_set_back_end_wrap(wrapInFaults);
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    gFaults.clear();
    releaseDisksAndPartitions();
  }

  // The wizard's sequence over the image with the bad ranges, in `mode`.
  ScannedRow runSequence(const std::vector<fault_range> &bad, const std::string &name, recovery_mode mode) {
    gFaults.clear();
    gFaults.reads = bad;
    return scanTheOnePartition(image_, mode, scratch_.path(), scratch_.file("out-" + name));
  }

  ScratchDir scratch_;
  std::string image_;
};

// The sha256 of some bytes, through the system's tool.
std::string sha256(const ScratchDir &dir, const Bytes &bytes) {
  const std::string local = dir.file("hashed");
  if (!write_file(local, bytes))
    return {};
  return pipe_output("sha256sum " + shell_quote(local)).substr(0, 64);
}

// The sha256 of each file written, sorted.
std::vector<std::string> hashesOf(const ScratchDir &dir, const std::map<std::string, Bytes> &written) {
  std::vector<std::string> hashes;
  for (const auto &[path, bytes] : written)
    hashes.push_back(sha256(dir, bytes));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// Whether `piece` begins as the bytes of `file` from one of its clusters
// after the first: the tail of that file.
bool isTailOf(const Bytes &piece, const Bytes &file, u64 cluster) {
  const u64 look = std::min<u64>(piece.size(), cluster);
  if (look == 0)
    return false;
  for (u64 at = cluster; at < file.size(); at += cluster)
    if (file.size() - at >= look && std::equal(piece.begin(), piece.begin() + look, file.begin() + at))
      return true;
  return false;
}

struct card_file {
  std::string path;   // in the volume
  std::string local;  // the real file it is a copy of
  bool deleted;
};

// Real files in the order mtools writes them, every kind the deep scan
// carves byte-exact; a deleted document lies right before a live one, whose
// end holds the kind's own end marker.
const std::vector<card_file> kCardFiles = {
    {"DCIM/100PHOTO/IMG_0001.JPG", "pic1/IMG-20191006-WA0002.jpg", false},
    {"DCIM/100PHOTO/IMG_0002.JPG", "pic2/d-debian.jpg", true},
    {"DCIM/100PHOTO/IMG_0003.JPG", "pic1/IMG_1054.JPG", false},
    {"DCIM/100PHOTO/IMG_0004.JPG", "pic1/debian_logo.jpg", false},
    {"DCIM/100PHOTO/shot2.png", "pic2/d-debian.png", true},
    {"DCIM/100PHOTO/shot1.png", "pic1/debian.png", false},
    {"Docs/d-text.pdf", "text2/d-text.pdf", true},
    {"Docs/a-text.pdf", "text1/a-text.pdf", false},
    {"Docs/GPL-3.txt", "/usr/share/common-licenses/GPL-3", false},
    {"Docs/a-text.docx", "text1/a-text.docx", false},
    {"Docs/d-text.docx", "text2/d-text.docx", true},
    {"Docs/Apache.txt", "/usr/share/common-licenses/Apache-2.0", true},
    {"Docs/a-text.odt", "text1/a-text.odt", false},
    {"Docs/d-text.odt", "text2/d-text.odt", true},
    {"Docs/GPL-2.txt", "/usr/share/common-licenses/GPL-2", false},
    {"Docs/LGPL.txt", "/usr/share/common-licenses/LGPL-2.1", true},
    {"Music/debian.mp3", "audio1/debian.mp3", false},
    {"Music/deleted.mp3", "audio2/deleted.mp3", true},
    {"Music/debian.ogg", "audio1/debian.ogg", false},
    {"Music/deleted.ogg", "audio2/deleted.ogg", true},
    {"Music/debian.wav", "audio1/debian.wav", false},
    {"Music/deleted.wav", "audio2/deleted.wav", true},
    {"DCIM/100PHOTO/debian.xcf", "pic1/debian.xcf", false},
    {"DCIM/100PHOTO/IMG_0005.JPG", "pic2/IMG_20200124_231153.jpg", true},
    {"Docs/MPL.txt", "/usr/share/common-licenses/MPL-2.0", false},
    {"Docs/locked.pdf", "text1/a-text-pass-A5d.pdf", false},
    {"DCIM/100PHOTO/IMG_0006.JPG", "pic1/IMG_20200827_231612.jpg", false},
};

std::string localPath(const card_file &f) { return f.local[0] == '/' ? f.local : kSamples + f.local; }

class CardOfRealFiles : public UnreadStructure {};

TEST_F(CardOfRealFiles, DeepScanListsTheDeletedFilesAndNoPieceOfALiveOne) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("fsck.fat") || !have_tool("sha256sum") ||
      !have_tool("fls"))
    GTEST_SKIP() << "mkfs.fat, mtools, fsck.fat, sha256sum and sleuthkit are needed";
  for (const card_file &f : kCardFiles)
    if (access(localPath(f).c_str(), R_OK) != 0)
      GTEST_SKIP() << localPath(f) << " missing (forensics-samples-files, base-files)";
  std::vector<volume_file> files;
  for (const card_file &f : kCardFiles)
    files.push_back({f.path, read_file(localPath(f))});
  image_ = scratch_.file("card.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image_, "-F 16 -s 4 -R 8", 24 * 1024, {"DCIM", "DCIM/100PHOTO", "Docs", "Music"},
                              files));
  std::string deletions = "export MTOOLS_SKIP_CHECK=1";
  for (const card_file &f : kCardFiles)
    if (f.deleted)
      deletions += " && mdel -i " + shell_quote(image_) + " " + shell_quote("::/" + f.path);
  ASSERT_TRUE(run_quiet(deletions));
  ASSERT_TRUE(run_quiet("fsck.fat -n " + shell_quote(image_)));

  const Bytes volume = read_file(image_);
  ASSERT_GE(volume.size(), 512u);
  const u64 cluster = get_le16(&volume[11]) * static_cast<u64>(volume[13]);
  ASSERT_EQ(cluster, 2048u);
  const u64 firstFat = get_le16(&volume[14]) * 512ULL;
  const u64 fatBytes = get_le16(&volume[22]) * 512ULL;
  // 16 KiB of each copy hold the entries of 8,192 clusters: every file's.
  u64 dataEnd = 0;
  for (const volume_file &f : files) {
    const auto at = std::search(volume.begin(), volume.end(), f.data.begin(), f.data.end());
    ASSERT_NE(at, volume.end()) << f.path;
    dataEnd = std::max<u64>(dataEnd, static_cast<u64>(at - volume.begin()) + f.data.size());
  }
  const u64 data = firstFat + 2 * fatBytes + get_le16(&volume[17]) * 32ULL;
  ASSERT_LT((dataEnd - data) / cluster + 2, 16384u / 2);
  ASSERT_EQ(firstFat % 4096, 0u);
  ASSERT_EQ((firstFat + fatBytes) % 4096, 0u);

  // The second reader lists as deleted exactly the files deleted.
  const std::string fls = pipe_output("fls -r -d -p " + shell_quote(image_) + " 2>/dev/null");
  EXPECT_EQ(static_cast<size_t>(std::count(fls.begin(), fls.end(), '\n')),
            static_cast<size_t>(std::count_if(kCardFiles.begin(), kCardFiles.end(),
                                              [](const card_file &f) { return f.deleted; })))
      << fls;

  std::vector<std::string> deletedHashes;
  for (size_t i = 0; i < kCardFiles.size(); i++)
    if (kCardFiles[i].deleted)
      deletedHashes.push_back(sha256(scratch_, files[i].data));
  std::sort(deletedHashes.begin(), deletedHashes.end());

  // Read whole, the deep scan writes every deleted file byte for byte, and
  // nothing else.
  const ScannedRow readable = runSequence({}, "readable", recovery_mode::deep_scan);
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  const std::string found = "扫描完成，共找到" + std::to_string(deletedHashes.size()) + "个文件。";
  EXPECT_EQ(readable.statusText, found);
  EXPECT_EQ(hashesOf(scratch_, readable.written), deletedHashes);

  const std::vector<fault_range> bad = {{firstFat, 16384, fault_kind::fail},
                                        {firstFat + fatBytes, 16384, fault_kind::fail}};
  const ScannedRow run = runSequence(bad, "faulty", recovery_mode::deep_scan);
  ASSERT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  EXPECT_EQ(run.outcome.unread_sectors, 2 * 16384 / 512);
  // No live file, whole or from one of its later clusters on, is written.
  for (const auto &[path, bytes] : run.written)
    for (size_t i = 0; i < kCardFiles.size(); i++)
      if (!kCardFiles[i].deleted) {
        EXPECT_NE(bytes, files[i].data) << path << " is the live " << kCardFiles[i].path;
        EXPECT_FALSE(isTailOf(bytes, files[i].data, cluster)) << path << " is a piece of the live "
                                                              << kCardFiles[i].path;
      }
  // The same deleted files as on the readable volume, each its own size.
  EXPECT_EQ(run.writtenCount, static_cast<int>(deletedHashes.size()));
  EXPECT_EQ(hashesOf(scratch_, run.written), deletedHashes);
  EXPECT_FALSE(run.outcome.whole_partition_carved);
  EXPECT_TRUE(run.outcome.unknown_clusters_carved);
  EXPECT_EQ(run.statusText, found +
                                "\n该分区记录空闲空间的表有一部分无法读取，其中无法确认是否正被使用的簇"
                                "已和空闲空间一起按簇扫描，找到的文件中可能包括现有的文件。\n有64个扇区无法读取，"
                                "其中的文件可能没有找到或不完整。");
}

// An exFAT of 4 KiB clusters written through the FUSE driver: 51 files of
// several kinds in folders below the root (`inFolders`), or the first 20 of
// them in the root itself, which they leave in its first cluster; all
// deleted after, the folders stay.
struct ExfatRootCase {
  const char *name;
  bool inFolders;
};

void PrintTo(const ExfatRootCase &c, std::ostream *out) { *out << c.name; }

class UnreadableExfatRoot : public UnreadStructure, public ::testing::WithParamInterface<ExfatRootCase> {};

constexpr int kExfatFiles = 51;

// The files' paths and bytes: real photos, sounds and documents, and texts.
std::vector<volume_file> exfatFiles(bool inFolders) {
  std::vector<volume_file> files;
  const auto folder = [&](const char *name) { return inFolders ? std::string("/") + name + "/" : std::string("/"); };
  const Bytes license = read_file("/usr/share/common-licenses/GPL-3");
  for (int i = 1; i <= 20; i++)
    files.push_back({folder("Docs/Letters") + "letter " + std::to_string(i) + ".txt",
                     Bytes(license.begin(), license.begin() + std::min<size_t>(license.size(), 3000 + i * 1500))});
  for (const char *f : {"pic1/IMG-20191006-WA0002.jpg", "pic1/IMG_1054.JPG", "pic1/debian_logo.jpg", "pic1/empty.jpg",
                        "pic1/debian.png", "pic1/debian_logo.png", "pic2/d-debian.jpg", "pic2/d-debian.png"})
    files.push_back({folder("DCIM/100PHOTO") + std::string(f).substr(5), read_file(std::string(kSamples) + f)});
  for (const char *f : {"audio1/debian.mp3", "audio1/debian.ogg", "audio1/debian.wav", "audio2/deleted.mp3",
                        "audio2/deleted.ogg", "audio2/deleted.wav"})
    files.push_back({folder("Music") + std::string(f).substr(7), read_file(std::string(kSamples) + f)});
  for (const char *f : {"text1/a-text-pass-A5d.pdf", "text1/a-text-pass-peanuts.pdf", "text1/a-text.docx",
                        "text1/a-text.odt", "text1/a-text.pdf", "text2/d-text.docx", "text2/d-text.odt",
                        "text2/d-text.pdf"})
    files.push_back({folder("Docs") + std::string(f).substr(6), read_file(std::string(kSamples) + f)});
  for (int i = 1; files.size() < static_cast<size_t>(kExfatFiles); i++)
    files.push_back({folder("Notes") + "note " + std::to_string(i) + ".txt",
                     Bytes(license.begin() + 100 * i, license.begin() + 100 * i + 700 + 50 * i)});
  return files;
}

TEST_P(UnreadableExfatRoot, SaysTheRootCouldNotBeReadAndListsWhatItsFoldersHold) {
  const ExfatRootCase &c = GetParam();
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root and /dev/fuse";
  if (!have_tool("mkfs.exfat") || !have_tool("mount.exfat-fuse") || !have_tool("losetup") || !have_tool("sha256sum"))
    GTEST_SKIP() << "mkfs.exfat, mount.exfat-fuse, losetup and sha256sum are needed";
  if (access(kSamples, R_OK) != 0)
    GTEST_SKIP() << "forensics-samples-files missing";
  std::vector<volume_file> files = exfatFiles(c.inFolders);
  ASSERT_EQ(files.size(), static_cast<size_t>(kExfatFiles));
  if (!c.inFolders)
    files.resize(20);
  image_ = scratch_.file("card.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image_) + " && mkfs.exfat -c 4K " + shell_quote(image_)));
  {
    LoopMount mount(image_, scratch_.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
    const std::string root = scratch_.file("mnt");
    bool ok = true;
    for (const volume_file &f : files) {
      const std::string folder = root + f.path.substr(0, f.path.rfind('/'));
      ok = ok && run_quiet("mkdir -p " + shell_quote(folder)) && write_file(root + f.path, f.data);
    }
    for (const volume_file &f : files)
      ok = ok && unlink((root + f.path).c_str()) == 0;
    ASSERT_TRUE(mount.release() && ok);
  }
  const Bytes volume = read_file(image_);
  ASSERT_GE(volume.size(), 512u);
  const u64 sector = 1ULL << volume[108];
  const u64 cluster = sector << volume[109];
  ASSERT_EQ(cluster, 4096u);
  const u64 rootAt = get_le32(&volume[88]) * sector + (get_le32(&volume[96]) - 2ULL) * cluster;

  std::vector<std::string> paths;
  std::vector<std::string> hashes;
  for (const volume_file &f : files) {
    paths.push_back(f.path);
    hashes.push_back(sha256(scratch_, f.data));
  }
  std::sort(paths.begin(), paths.end());
  std::sort(hashes.begin(), hashes.end());
  const ScannedRow readable = runSequence({}, "readable", recovery_mode::deleted_files);
  ASSERT_EQ(readable.outcome.status, scan_status::found) << readable.outcome.reason;
  EXPECT_EQ(readable.fat, paths);
  EXPECT_EQ(readable.writtenCount, static_cast<int>(files.size()));
  EXPECT_EQ(hashesOf(scratch_, readable.written), hashes);

  const ScannedRow run = runSequence({{rootAt, cluster, fault_kind::fail}}, "faulty", recovery_mode::deleted_files);
  EXPECT_TRUE(run.outcome.root_folder_unread);
  EXPECT_GT(run.outcome.unread_sectors, 0u);
  const std::string unread = "\n有" + std::to_string(run.outcome.unread_sectors) +
                             "个扇区无法读取，其中的文件可能没有找到或不完整。";
  if (!c.inFolders) {
    // Nothing names the files: the status says why none is listed.
    EXPECT_EQ(run.outcome.status, scan_status::nothing_found);
    EXPECT_EQ(run.statusText,
              "无法读取该分区的根文件夹（磁盘读取错误），无法列出其中的文件和文件夹。建议使用“深度扫描”再试一次。" +
                  unread);
    return;
  }
  // The folders the root named are found by the sweep and listed under
  // LOSTDIR; every file comes back byte for byte.
  ASSERT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
  EXPECT_EQ(run.fat.size(), static_cast<size_t>(kExfatFiles));
  for (const std::string &path : run.fat)
    EXPECT_EQ(path.rfind("/LOSTDIR/DIR", 0), 0u) << path;
  EXPECT_EQ(hashesOf(scratch_, run.written), hashes);
  EXPECT_EQ(run.statusText, "扫描完成，共找到51个文件。\n无法读取该分区的根文件夹（磁盘读取错误），其中的文件没有列出；"
                            "列出的是在其他文件夹中找到的文件，这些文件夹放在LOSTDIR下。建议再使用“深度扫描”找回其余的文件。" +
                                unread);
}

INSTANTIATE_TEST_SUITE_P(Volumes, UnreadableExfatRoot,
                         ::testing::Values(ExfatRootCase{"files_in_folders", true},
                                           ExfatRootCase{"files_in_the_root", false}),
                         [](const ::testing::TestParamInfo<ExfatRootCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
