// Files whose clusters cannot be told from a neighbour's, as a user meets
// them through the wizard's sequence (the volume's row, the scan on its
// worker, every result recovered).
//
// A camera card (exFAT, written through the FUSE driver, which clears a
// deleted file's chain) aged by five rounds of taking photos and deleting
// some, the last a selection of half the card deleted at once: later
// photos fill the holes of earlier ones, and photos deleted together lie
// in each other's gaps. A deleted photo read from its first cluster along
// the free clusters must not run into another listed photo's, nor, when
// its entry says it was written in pieces, into free clusters where
// another deleted photo's data is known to go on; it fails instead. Every
// file written is that photo's own bytes, and every photo The Sleuth Kit
// gives back byte for byte is given back.
//
// A FAT16 formatted again over a folder whose file X filled the hole of a
// deleted file and went on past the next: formatted mode reads each file
// as consecutive clusters, and X's run crosses the next file's first
// cluster. X fails; the files around it come back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "exfat_mount.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "output/copy_failure.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;
using file_map = std::map<std::string, Bytes>;

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The scan of the image's only row in `mode`, every result recovered.
ScannedRow scanImage(const ScratchDir &scratch, const std::string &image, recovery_mode mode) {
  gRecoveryMode = mode;
  DriveMapScope map({image});
  BoxAnswerer boxes;
  VeskSelectPartitionPage page;
  page.enterPage();
  EXPECT_EQ(gPartitionRows.size(), 1);
  if (gPartitionRows.size() != 1)
    return {};
  ScannedRow scanned = scanRowAndRecoverAll(&page, 0, scratch.path(), scratch.file("out"));
  releaseDisksAndPartitions();
  gRecoveryMode = recovery_mode::deleted_files;
  return scanned;
}

// What tsk_recover -e writes for the image, by path.
file_map tskRecovered(const ScratchDir &scratch, const std::string &image) {
  const std::string folder = scratch.file("tsk");
  mkdir(folder.c_str(), 0755);
  run_quiet("tsk_recover -e " + shell_quote(image) + " " + shell_quote(folder));
  return filesWrittenBelow(folder);
}

TEST(DeletedTogether, AgedCameraCardWritesOnlyEachPhotosOwnBytes) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "making an exFAT volume through the FUSE driver needs root and /dev/fuse";
  for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch.file("card.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M " + shell_quote(image) + " && mkfs.exfat " + shell_quote(image)));
  file_map photos;
  std::set<std::string> deleted;
  {
    LoopMount mount(image, scratch.file("mnt"));
    if (!mount.ok())
      GTEST_SKIP() << "the loop device or the FUSE mount is refused on this machine";
    const std::string dcim = scratch.file("mnt") + "/DCIM";
    ASSERT_EQ(mkdir(dcim.c_str(), 0755), 0);
    u64 state = 20240607;
    auto next = [&state](u64 below) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return (state >> 33) % below;
    };
    std::vector<std::string> live;
    int number = 100;
    for (int round = 1; round <= 5; round++) {
      for (int i = 0; i < 8; i++) {
        const std::string path = "/DCIM/IMG_" + std::to_string(number++) + ".JPG";
        // Each begins as a camera's JPEG begins.
        Bytes photo = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01};
        const Bytes body = pattern_bytes(static_cast<u64>(number) << 36, 150000 + next(1100000));
        photo.insert(photo.end(), body.begin(), body.end());
        photos[path] = photo;
        ASSERT_TRUE(write_file(scratch.file("mnt") + path, photos[path])) << path;
        live.push_back(path);
      }
      // A few photos looked at and deleted one by one; after the last
      // shoot, half of those on the card selected and deleted at once.
      const size_t gone = round < 5 ? 3 + next(3) : live.size() / 2;
      for (size_t k = 0; k < gone && !live.empty(); k++) {
        const size_t at = next(live.size());
        ASSERT_EQ(unlink((scratch.file("mnt") + live[at]).c_str()), 0) << live[at];
        deleted.insert(live[at]);
        live.erase(live.begin() + static_cast<long>(at));
      }
    }
    ASSERT_TRUE(mount.release());
  }

  const ScannedRow scanned = scanImage(scratch, image, recovery_mode::deleted_files);
  ASSERT_EQ(scanned.outcome.status, scan_status::found) << scanned.outcome.reason;
  // Photos whose clusters nothing orders against another's are written
  // but counted apart, by path; every photo counted is its own bytes.
  const std::set<std::string> unconfirmed(scanned.failures.unconfirmed.begin(), scanned.failures.unconfirmed.end());
  EXPECT_EQ(scanned.writtenCount + scanned.failures.failed[COPY_WRITTEN_UNCONFIRMED],
            static_cast<int>(scanned.written.size()));
  for (const auto &[path, bytes] : scanned.written)
    if (unconfirmed.count(path) == 0) {
      EXPECT_TRUE(photos.count(path) && photos.at(path) == bytes) << path << " is not that photo's bytes";
    }
  // The card is one where reading along the free clusters goes wrong: The
  // Sleuth Kit writes some deleted photo with a neighbour's bytes. Each
  // photo it writes whole comes back here too.
  const file_map tsk = tskRecovered(scratch, image);
  int tskWrong = 0;
  for (const std::string &path : deleted) {
    const auto it = tsk.find(path);
    if (it == tsk.end())
      continue;
    if (it->second != photos.at(path)) {
      tskWrong++;
      continue;
    }
    EXPECT_TRUE(scanned.written.count(path) && scanned.written.at(path) == photos.at(path))
        << path << " is given back whole by tsk_recover";
  }
  EXPECT_GT(tskWrong, 0) << "no deleted photo lies in another one's gap: the card tests nothing";
  // The photos not counted are those a new one wrote over, or whose data
  // runs into another deleted photo's: failed, or written apart.
  EXPECT_EQ(copy_tally_total(&scanned.failures), scanned.failures.failed[COPY_FAILED_OVERWRITTEN] +
                                                     scanned.failures.failed[COPY_FAILED_INTERLEAVED] +
                                                     scanned.failures.failed[COPY_WRITTEN_UNCONFIRMED]);
  EXPECT_GT(scanned.failures.failed[COPY_FAILED_INTERLEAVED] + scanned.failures.failed[COPY_WRITTEN_UNCONFIRMED], 0);
}

TEST(DeletedTogether, FormattedFatFileWhoseRunCrossesAnothersFirstCluster) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string image = scratch.file("fat16.img");
  const std::string q = shell_quote(image);
  const file_map files = {{"F1.bin", pattern_bytes(1ULL << 36, 500000)},
                          {"Two in place.bin", pattern_bytes(2ULL << 36, 500000)},
                          {"F3 after the hole.bin", pattern_bytes(3ULL << 36, 500000)},
                          {"F4.bin", pattern_bytes(4ULL << 36, 500000)},
                          {"X in pieces.bin", pattern_bytes(5ULL << 36, 1200000)}};
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 " + q + " 32768 && mmd -i " + q + " ::/Photos";
  int n = 0;
  auto copy = [&](const std::string &name) {
    const std::string local = scratch.file("src" + std::to_string(n++));
    EXPECT_TRUE(write_file(local, files.at(name)));
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " + shell_quote("::/Photos/" + name);
  };
  for (const char *name : {"F1.bin", "Two in place.bin", "F3 after the hole.bin", "F4.bin"})
    copy(name);
  cmd += " && mdel -i " + q + " " + shell_quote("::/Photos/Two in place.bin");
  copy("X in pieces.bin");
  cmd += " && mkfs.fat -F 16 " + q;
  ASSERT_TRUE(run_quiet(cmd));

  const ScannedRow scanned = scanImage(scratch, image, recovery_mode::formatted_partition);
  ASSERT_EQ(scanned.outcome.status, scan_status::found) << scanned.outcome.reason;
  std::set<std::string> listed;
  for (const std::string &path : scanned.fat)
    listed.insert(baseName(path));
  for (const char *name : {"F1.bin", "F3 after the hole.bin", "F4.bin", "X in pieces.bin"})
    EXPECT_EQ(listed.count(name), 1u) << name << " is not listed";
  file_map written;
  for (const auto &[path, bytes] : scanned.written)
    written[baseName(path)] = bytes;
  // X's guess along consecutive clusters crosses F3's first cluster: two
  // files in place at the format never held one cluster, so X's data is
  // not there and X fails as interleaved; the others come back as they
  // were.
  EXPECT_EQ(written.count("X in pieces.bin"), 0u);
  EXPECT_TRUE(scanned.failures.unconfirmed.empty());
  for (const auto &[name, bytes] : written)
    EXPECT_TRUE(files.count(name) && files.at(name) == bytes) << name << " is not that file's bytes";
  for (const char *name : {"F1.bin", "F3 after the hole.bin", "F4.bin"})
    EXPECT_TRUE(written.count(name) && written.at(name) == files.at(name)) << name << " was not written as it was";
  EXPECT_EQ(copy_tally_total(&scanned.failures), 1);
  EXPECT_EQ(scanned.failures.failed[COPY_FAILED_INTERLEAVED], 1);
}

}  // namespace
