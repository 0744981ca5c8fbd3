// FAT volumes as other writers leave them, each run through the wizard's
// sequence: the partition page's rows (which must name the file system),
// the row chosen, the scan of the mode, every result recovered.
//
// Volumes of 4096-byte sectors, as a disk of 4096-byte logical sectors holds
// them (many USB enclosures), imaged to a file: read with the disk's sectors
// named ("@4096") and as a plain image read in 512-byte sectors, whole or
// inside an MBR or GPT partition, and with the primary boot sector gone
// (read through the backup six of the volume's sectors in). The deleted
// files are listed by name as The Sleuth Kit lists them and written as it
// writes them; the formatted partition gives back the files of its
// surviving folders, the deep scan the deleted picture; nothing is "not
// supported". Among them a FAT32 of 200 MiB, whose sector count fits the
// boot sector's 16-bit field, where mkfs.fat writes it: too few clusters
// for mtools, so written through fusefat on a loop device.
//
// A FAT32 volume of fewer than 65,525 clusters (mkfs.fat -F 32 -s 64 on
// 512 MiB, which it makes with a warning and Linux mounts), written through
// fusefat: read as the FAT32 volume its fields say it is.
#include <QDirIterator>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carver_driver/driver_helpers.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "intel/disk_images.h"
#include "loop_mounts.h"
#include "recover_rebuild/sleuthkit_listing.h"
#include "workers/vesk_threads.h"
#include "wizard_test_support.h"

// Names a mode in a failed check and in the listed cases instead of
// dumping its bytes; beside the enum, where the printer looks.
static void PrintTo(recovery_mode mode, std::ostream *out) {
  *out << (mode == recovery_mode::deleted_files         ? "deleted"
           : mode == recovery_mode::formatted_partition ? "formatted"
                                                        : "deep");
}

namespace {

using Bytes = std::vector<u8>;

constexpr u64 VOLUME_SECTOR = 4096;

enum class volume_kind { fat16, fat32, fat32_16bit_count };
enum class layout { whole, mbr, gpt };
enum class damage { none, primary_boot_sector };

struct OwnSectorCase {
  volume_kind kind;
  layout where;
  u32 diskSector;  // the sector size the disk is read with
  damage harm;
  recovery_mode mode;
};

std::string caseName(const OwnSectorCase &c) {
  std::string name = c.kind == volume_kind::fat32               ? "fat32"
                     : c.kind == volume_kind::fat32_16bit_count ? "fat32_16bit_count"
                                                                 : "fat16";
  name += c.where == layout::whole ? "_whole" : c.where == layout::mbr ? "_mbr" : "_gpt";
  name += "_read_in_" + std::to_string(c.diskSector);
  if (c.harm == damage::primary_boot_sector)
    name += "_primary_gone";
  name += c.mode == recovery_mode::deleted_files         ? "_deleted"
          : c.mode == recovery_mode::formatted_partition ? "_formatted"
                                                         : "_deep";
  return name;
}

void PrintTo(const OwnSectorCase &c, std::ostream *out) { *out << caseName(c); }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The tree written onto every volume, with long names; the last four are
// deleted (mdel, mdeltree) for the deleted-files and deep-scan modes.
struct tree_file {
  std::string path;
  Bytes data;
  bool deleted;
};

const std::vector<std::string> kFolders = {"Docs", "Docs/Sub folder", "Photos"};

std::vector<tree_file> sampleTree() {
  return {
      {"/Keep this.txt", text("kept in the root\n"), false},
      {"/Docs/Quarterly report.txt", text("quarterly report\n"), false},
      {"/Docs/Sub folder/Deep file.bin", pattern_bytes(13, 60000), false},
      {"/Gone from the root.bin", pattern_bytes(11, 5000), true},
      {"/Docs/Old report.bin", pattern_bytes(12, 9000), true},
      {"/Photos/Holiday photo.jpg", noiseJpeg(160, 120, 7), true},
      {"/Photos/Second picture.bin", pattern_bytes(15, 7000), true},
  };
}

// One volume made by mkfs.fat and mtools, readied for a mode.
struct made_volume {
  bool ok = false;
  std::string path;
  u64 bytes = 0;
};

std::string mkfsOptions(volume_kind kind) {
  return kind == volume_kind::fat16 ? "-F 16 -S 4096 -s 1" : "-F 32 -S 4096 -s 1";
}

// FAT32 needs 65,525 clusters for mtools: 258 MiB of 4 KiB clusters;
// 200 MiB keeps its 51,200 sectors in the 16-bit count. FAT16 32 MiB.
u64 volumeKib(volume_kind kind) {
  return kind == volume_kind::fat32 ? 258 * 1024 : kind == volume_kind::fat32_16bit_count ? 200 * 1024 : 32 * 1024;
}

std::vector<tree_file> fusefatTree();

// The tree written onto a volume of `kind`: fusefat's order for the volume
// it writes.
std::vector<tree_file> treeFor(volume_kind kind) {
  return kind == volume_kind::fat32_16bit_count ? fusefatTree() : sampleTree();
}

// Why fusefat cannot write a volume here, or "" when it can.
std::string fusefatMissing() {
  const std::string missing = LoopMounts::missing();
  if (!missing.empty())
    return missing;
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "fusefat needs /dev/fuse";
  std::string tool;
  if (!disk_images::have_tools({"fusefat", "fusermount"}, &tool))
    return tool + " missing";
  return "";
}

// Writes the tree through fusefat into the volume `image`; with `remove`,
// its deleted files are then removed.
bool writeThroughFusefat(const ScratchDir &folder, const std::string &image, const std::vector<tree_file> &tree,
                         bool remove) {
  LoopMounts mounts;
  const std::string root = folder.file("mnt");
  if (!mounts.mount_fusefat(image, root))
    return false;
  if (!run_quiet("mkdir -p " + shell_quote(root + "/Docs/Sub folder")))
    return false;
  for (const tree_file &f : tree)
    if (!write_file(root + f.path, f.data))
      return false;
  if (remove)
    for (const tree_file &f : tree)
      if (f.deleted && unlink((root + f.path).c_str()) != 0)
        return false;
  return true;
}

// The deleted picture of a tree.
const Bytes &deletedPicture(const std::vector<tree_file> &tree) {
  for (const tree_file &f : tree)
    if (f.deleted && f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".jpg") == 0)
      return f.data;
  return tree.front().data;
}

// The volume of `kind` populated and readied for `mode`, made once per
// program: the files deleted, or the volume formatted again over them.
const made_volume &volumeFor(volume_kind kind, recovery_mode mode) {
  static ScratchDir folder;
  static std::map<std::pair<int, int>, made_volume> made;
  const bool formatted = mode == recovery_mode::formatted_partition;
  made_volume &v = made[{static_cast<int>(kind), formatted ? 1 : 0}];
  if (!v.path.empty())
    return v;
  v.path = folder.file(std::to_string(static_cast<int>(kind)) + (formatted ? "-formatted" : "-deleted") + ".vol");
  const std::string image = shell_quote(v.path);
  v.bytes = volumeKib(kind) * 1024;
  if (kind == volume_kind::fat32_16bit_count) {
    v.ok = run_quiet("mkfs.fat -C " + mkfsOptions(kind) + " " + image + " " + std::to_string(volumeKib(kind))) &&
           writeThroughFusefat(folder, v.path, treeFor(kind), !formatted) &&
           (!formatted || run_quiet("mkfs.fat " + mkfsOptions(kind) + " " + image));
    return v;
  }
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + mkfsOptions(kind) + " " + image + " " +
                    std::to_string(volumeKib(kind));
  for (const std::string &f : kFolders)
    cmd += " && mmd -i " + image + " " + shell_quote("::/" + f);
  int n = 0;
  for (const tree_file &f : sampleTree()) {
    const std::string local = folder.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return v;
    cmd += " && mcopy -i " + image + " " + shell_quote(local) + " " + shell_quote("::" + f.path);
  }
  if (formatted) {
    cmd += " && mkfs.fat " + mkfsOptions(kind) + " " + image;
  } else {
    cmd += " && mdel -i " + image + " " + shell_quote("::/Gone from the root.bin") + " " +
           shell_quote("::/Docs/Old report.bin") + " && mdeltree -i " + image + " ::/Photos";
  }
  v.ok = run_quiet("(" + cmd + ")");
  return v;
}

// What one run of the wizard's sequence gave.
struct SequenceRun {
  bool listed = false;  // a row of the volume was offered
  std::string rowText;  // that row's description
  std::string modeText;  // and its "分区模式" cell
  std::vector<std::string> rowTexts;
  std::vector<std::string> boxes;
  scan_outcome outcome;
  std::set<std::string> results;  // FAT paths
  std::vector<std::string> carved;
  std::map<std::string, Bytes> written;
  int writtenCount = 0;
};

// The wizard's sequence over one disk image.
class WizardSequence {
 protected:
  // The partition page's rows of the disk at `drive` (a path, "@4096"
  // appended for a disk of 4096-byte sectors), the row of the volume at
  // `volumeStart` chosen, the scan of `mode` on its worker, every result
  // recovered into a new folder.
  SequenceRun runSequence(const std::string &drive, u64 volumeStart, u32 diskSector, recovery_mode mode) {
    SequenceRun run;
    gRecoveryMode = mode;
    scan_log_clear();
    DriveMapScope map({drive});
    BoxAnswerer boxes;
    auto page = std::make_unique<VeskSelectPartitionPage>();
    page->enterPage();
    if (gDiskRows.size() != 1) {
      ADD_FAILURE() << "the disk is not listed";
      return run;
    }
    EXPECT_EQ(gDiskRows[0].disk->sector_size, diskSector) << "the disk is read in the sectors named";
    int chosen = -1;
    for (const VeskPartitionRow &row : gPartitionRows) {
      run.rowTexts.push_back(row.infoText.toStdString());
      if (chosen < 0 && row.part != nullptr && row.part->part_offset == volumeStart && !row.wholeDisk) {
        chosen = row.partitionIndex;
        run.rowText = row.infoText.toStdString();
        run.modeText = partitionModeText(row).toStdString();
      }
    }
    run.listed = chosen >= 0;
    if (chosen < 0 && !gPartitionRows.isEmpty())
      chosen = 0;
    if (chosen >= 0) {
      const ScannedRow scanned = scanRowAndRecoverAll(page.get(), chosen, scratch_.path(), scratch_.file("out"));
      run.outcome = scanned.outcome;
      run.results.insert(scanned.fat.begin(), scanned.fat.end());
      for (const ScannedRow::carved_file &file : scanned.carved)
        run.carved.push_back(file.name);
      run.writtenCount = scanned.writtenCount;
      run.written = scanned.written;
    }
    for (const QString &said : boxes.texts)
      run.boxes.push_back(said.toStdString());
    page.reset();
    releaseDisksAndPartitions();
    return run;
  }

  // The row names the file system `kind`, no text says "not supported",
  // and the scan ended with what it found, every result written.
  static void expectNamedAndRead(const SequenceRun &run, const std::string &kind) {
    ASSERT_TRUE(run.listed) << "no row for the volume";
    EXPECT_NE(run.rowText.find(kind), std::string::npos) << run.rowText;
    // The kind, followed by how it was found where that was a backup.
    EXPECT_EQ(run.modeText.rfind(kind, 0), 0u) << run.modeText;
    for (const std::string &row : run.rowTexts) {
      EXPECT_EQ(row.find("未识别到文件系统"), std::string::npos) << row;
      EXPECT_EQ(row.find("不支持"), std::string::npos) << row;
    }
    for (const std::string &said : run.boxes)
      EXPECT_EQ(said.find("不支持"), std::string::npos) << said;
    EXPECT_EQ(run.outcome.reason.find("不支持"), std::string::npos) << run.outcome.reason;
    ASSERT_EQ(run.outcome.status, scan_status::found) << run.outcome.reason;
    EXPECT_EQ(run.outcome.unread_sectors, 0u);
    EXPECT_EQ(run.writtenCount, static_cast<int>(run.written.size()));
  }

  static std::string rowsAndStatus(const SequenceRun &run) {
    std::string rows;
    for (const std::string &row : run.rowTexts)
      rows += "[" + row + "] ";
    return "rows " + rows + "status " + std::to_string(static_cast<int>(run.outcome.status)) + " (" +
           run.outcome.reason + ")";
  }

  ScratchDir scratch_;
};

class FatOwnSectors : public WizardSequence, public ::testing::TestWithParam<OwnSectorCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string missing;
    if (!disk_images::have_tools({"mkfs.fat", "mcopy", "mdeltree", "fdisk", "fls", "tsk_recover"}, &missing))
      GTEST_SKIP() << missing << " missing";
  }
  void TearDown() override { releaseDisksAndPartitions(); }

  // The disk image of the case around the volume; false when a tool failed.
  bool makeDisk(const OwnSectorCase &c, const made_volume &v) {
    image_ = scratch_.file("disk.img");
    const std::string volume = shell_quote(v.path);
    const std::string disk = shell_quote(image_);
    if (c.where == layout::whole) {
      volumeStart_ = 0;
      if (!run_quiet("cp --sparse=always " + volume + " " + disk))
        return false;
    } else {
      // The partition starts at 1 MiB in the disk's own sectors, as fdisk
      // lays it out for a disk of that sector size.
      const u64 start = 1048576 / c.diskSector;
      const u64 sectors = v.bytes / c.diskSector;
      volumeStart_ = start * c.diskSector;
      const bool fat32 = c.kind != volume_kind::fat16;
      const std::string script =
          c.where == layout::mbr
              ? "o\\nn\\np\\n1\\n" + std::to_string(start) + "\\n+" + std::to_string(sectors - 1) + "\\nt\\n" +
                    (fat32 ? "c" : "e") + "\\nw\\n"
              : "g\\nn\\n1\\n" + std::to_string(start) + "\\n+" + std::to_string(sectors - 1) + "\\nt\\n11\\nw\\n";
      if (!run_quiet("truncate -s " + std::to_string(volumeStart_ + v.bytes + 1048576) + " " + disk) ||
          // Braced, so that the commands reach fdisk through the pipe.
          !run_quiet("{ printf '" + script + "' | fdisk -b " + std::to_string(c.diskSector) + " " + disk + "; }") ||
          !run_quiet("dd if=" + volume + " of=" + disk + " bs=1M seek=1 conv=notrunc,sparse status=none"))
        return false;
    }
    // The primary boot sector gone, one of the volume's sectors.
    if (c.harm == damage::primary_boot_sector &&
        !run_quiet("dd if=/dev/zero of=" + disk + " bs=4096 count=1 seek=" +
                   std::to_string(volumeStart_ / VOLUME_SECTOR) + " conv=notrunc status=none"))
      return false;
    return true;
  }

  std::string image_;
  u64 volumeStart_ = 0;
};

TEST_P(FatOwnSectors, EveryModeReadsTheVolumeInItsOwnSectors) {
  const OwnSectorCase &c = GetParam();
  const bool count16 = c.kind == volume_kind::fat32_16bit_count;
  if (count16 && !fusefatMissing().empty())
    GTEST_SKIP() << fusefatMissing();
  const made_volume &v = volumeFor(c.kind, c.mode);
  ASSERT_TRUE(v.ok) << "mkfs.fat, mtools or fusefat failed";
  ASSERT_TRUE(makeDisk(c, v)) << "fdisk or dd failed";
  const std::vector<tree_file> tree = treeFor(c.kind);
  // The Sleuth Kit takes a FAT32 of fewer than 65,525 clusters for a FAT16
  // unless told.
  const std::string tskKind = count16 ? "-f fat32 " : "";
  if (count16) {
    // The count where mkfs.fat put it: in the 16-bit field alone.
    const Bytes boot = read_file(v.path);
    ASSERT_GE(boot.size(), 512u);
    EXPECT_EQ(boot[19] | boot[20] << 8, static_cast<int>(v.bytes / VOLUME_SECTOR));
    EXPECT_EQ(boot[32] | boot[33] << 8 | boot[34] << 16 | boot[35] << 24, 0);
  }

  const SequenceRun run =
      runSequence(c.diskSector == 4096 ? image_ + "@4096" : image_, volumeStart_, c.diskSector, c.mode);
  SCOPED_TRACE(rowsAndStatus(run));
  expectNamedAndRead(run, c.kind == volume_kind::fat16 ? "FAT16" : "FAT32");
  if (c.harm == damage::primary_boot_sector) {
    EXPECT_EQ(run.modeText, "FAT32（通过备份引导扇区找到）");
  }
  if (HasFatalFailure())
    return;

  switch (c.mode) {
    case recovery_mode::deleted_files: {
      // The deleted set by name, as fls lists it, and its files as
      // tsk_recover writes them, which are the files written.
      std::set<std::string> deleted;
      for (const tree_file &f : tree)
        if (f.deleted)
          deleted.insert(f.path);
      std::set<std::string> listed;
      for (const fls_file &f : fls_files(v.path, tskKind))
        if (f.deleted)
          listed.insert(f.path);
      ASSERT_EQ(listed, deleted) << "The Sleuth Kit lists another set";
      EXPECT_EQ(run.results, deleted);
      const std::string tsk = scratch_.file("tsk");
      ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + tskKind + shell_quote(v.path) +
                            " " + shell_quote(tsk)));
      const std::map<std::string, Bytes> oracle = filesWrittenBelow(tsk);
      for (const tree_file &f : tree) {
        if (!f.deleted)
          continue;
        SCOPED_TRACE(f.path);
        const auto ours = run.written.find(f.path);
        ASSERT_NE(ours, run.written.end()) << "not written";
        EXPECT_TRUE(ours->second == f.data) << "written " << ours->second.size() << " of " << f.data.size() << " bytes";
        const auto theirs = oracle.find(f.path);
        ASSERT_NE(theirs, oracle.end()) << "tsk_recover wrote no such file";
        EXPECT_TRUE(ours->second == theirs->second);
      }
      break;
    }
    case recovery_mode::formatted_partition: {
      // The root is new; the folders below it survive with their files.
      for (const tree_file &f : tree) {
        if (f.path.find('/', 1) == std::string::npos)
          continue;
        SCOPED_TRACE(f.path);
        const std::string name = baseName(f.path);
        EXPECT_TRUE(std::any_of(run.results.begin(), run.results.end(),
                                [&](const std::string &path) { return baseName(path) == name; }))
            << "not listed";
        EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(), [&](const auto &file) {
          return baseName(file.first) == name && file.second == f.data;
        })) << "not written whole";
      }
      break;
    }
    case recovery_mode::deep_scan: {
      // The deleted picture comes back whole from the volume's clusters.
      const Bytes &picture = deletedPicture(tree);
      EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(),
                              [&](const auto &file) { return file.second == picture; }))
          << run.carved.size() << " files carved";
      break;
    }
    case recovery_mode::count:
      break;
  }
}

std::vector<OwnSectorCase> allCases() {
  std::vector<OwnSectorCase> cases;
  for (volume_kind kind : {volume_kind::fat32, volume_kind::fat16, volume_kind::fat32_16bit_count})
    for (layout where : {layout::whole, layout::mbr, layout::gpt})
      for (u32 diskSector : {512u, 4096u})
        for (recovery_mode mode :
             {recovery_mode::deleted_files, recovery_mode::formatted_partition, recovery_mode::deep_scan})
          cases.push_back({kind, where, diskSector, damage::none, mode});
  // Only FAT32 keeps a backup boot sector: the volume read through it.
  for (volume_kind kind : {volume_kind::fat32, volume_kind::fat32_16bit_count})
    for (layout where : {layout::whole, layout::mbr})
      for (u32 diskSector : {512u, 4096u})
        cases.push_back({kind, where, diskSector, damage::primary_boot_sector, recovery_mode::deleted_files});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FatOwnSectors, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<OwnSectorCase> &info) { return caseName(info.param); });


// fusefat writes long names over short names "~N"; it marks a deleted entry
// with 0xE5, and with 0x00 when it was the folder's last, so a live file
// follows every deleted one here. The files in their order of writing.
std::vector<tree_file> fusefatTree() {
  return {
      {"/Gone from the root.bin", pattern_bytes(21, 70000), true},
      {"/Keep this.txt", text("kept in the root\n"), false},
      {"/Docs/Holiday photo.jpg", noiseJpeg(160, 120, 9), true},
      {"/Docs/Old report.bin", pattern_bytes(22, 9000), true},
      {"/Docs/Quarterly report.txt", text("quarterly report\n"), false},
      {"/Docs/Sub folder/Deep file.bin", pattern_bytes(23, 100000), false},
  };
}

class FewClusterFat32 : public WizardSequence, public ::testing::TestWithParam<recovery_mode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    const std::string missing = fusefatMissing();
    if (!missing.empty())
      GTEST_SKIP() << missing;
    if (!have_tool("mkfs.fat"))
      GTEST_SKIP() << "mkfs.fat missing";
  }
  void TearDown() override { releaseDisksAndPartitions(); }

  // 512 MiB of FAT32 in 32 KiB clusters: 16,378 clusters. The tree written
  // by fusefat; its deleted files removed, or the volume formatted again.
  bool makeVolume(recovery_mode mode) {
    image_ = scratch_.file("few.img");
    const std::string image = shell_quote(image_);
    const bool formatted = mode == recovery_mode::formatted_partition;
    return run_quiet("truncate -s 512M " + image + " && mkfs.fat -F 32 -s 64 " + image) &&
           writeThroughFusefat(scratch_, image_, fusefatTree(), !formatted) &&
           (!formatted || run_quiet("mkfs.fat -F 32 -s 64 " + image));
  }

  std::string image_;
};

TEST_P(FewClusterFat32, ReadAsTheFat32ItsFieldsSay) {
  const recovery_mode mode = GetParam();
  ASSERT_TRUE(makeVolume(mode)) << "mkfs.fat, the loop device or fusefat failed";
  // FAT32 fields (no 16-bit FAT length) and fewer than 65,525 clusters, as
  // fsck.fat reads the volume.
  Bytes boot(512);
  FILE *file = fopen(image_.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fread(boot.data(), 1, boot.size(), file), boot.size());
  fclose(file);
  EXPECT_EQ(boot[22] | boot[23] << 8, 0) << "a 16-bit FAT length";
  if (have_tool("fsck.fat")) {
    const std::string checked = pipe_output("fsck.fat -n " + shell_quote(image_) + " 2>&1");
    EXPECT_NE(checked.find("/16378 clusters"), std::string::npos) << checked;
  }
  const std::vector<tree_file> tree = fusefatTree();

  const SequenceRun run = runSequence(image_, 0, 512, mode);
  SCOPED_TRACE(rowsAndStatus(run));
  expectNamedAndRead(run, "FAT32");
  if (HasFatalFailure())
    return;

  switch (mode) {
    case recovery_mode::deleted_files: {
      // The deleted files under their long names as written, not fusefat's
      // short names "~N", each written whole; no live file.
      std::set<std::string> deleted;
      for (const tree_file &f : tree)
        if (f.deleted)
          deleted.insert(f.path);
      EXPECT_EQ(run.results, deleted);
      for (const tree_file &f : tree) {
        if (!f.deleted)
          continue;
        SCOPED_TRACE(f.path);
        const auto written = run.written.find(f.path);
        ASSERT_NE(written, run.written.end()) << "not written";
        EXPECT_TRUE(written->second == f.data) << "written " << written->second.size() << " of " << f.data.size();
      }
      break;
    }
    case recovery_mode::formatted_partition:
      // The root is new; the folders below it survive with their files.
      for (const tree_file &f : tree) {
        if (f.path.find('/', 1) == std::string::npos)
          continue;
        SCOPED_TRACE(f.path);
        EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(), [&](const auto &file) {
          return baseName(file.first) == baseName(f.path) && file.second == f.data;
        })) << "not written whole under its name";
      }
      break;
    case recovery_mode::deep_scan:
      EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(),
                              [&](const auto &file) { return file.second == tree[2].data; }))
          << run.carved.size() << " files carved";
      break;
    case recovery_mode::count:
      break;
  }
}

// The case's name of a mode in the tables of modes below.
std::string modeCaseName(const ::testing::TestParamInfo<recovery_mode> &info) {
  return info.param == recovery_mode::deleted_files         ? "deleted"
         : info.param == recovery_mode::formatted_partition ? "formatted"
                                                            : "deep";
}

INSTANTIATE_TEST_SUITE_P(Modes, FewClusterFat32,
                         ::testing::Values(recovery_mode::deleted_files, recovery_mode::formatted_partition,
                                           recovery_mode::deep_scan),
                         modeCaseName);

// A card formatted by mformat as the recipe of a 256 MiB card with 64 KiB
// clusters gives it: a FAT12 of 4,084 clusters whose FAT is 688 sectors
// long, far more than its clusters need. Photos and documents copied in by
// mcopy, some deleted by mdel, or the card formatted again the same way.
const char kCardFormat[] = "MTOOLS_SKIP_CHECK=1 mformat -T 524288 -h 255 -s 63 -c 128 -i ";
const char kSampleFiles[] = "/usr/share/forensics-samples/original-files/";

struct card_file {
  std::string path;    // on the card
  std::string source;  // below kSampleFiles
  bool deleted;
  // Deleted, as fls lists it: a name mcopy kept as a short name alone
  // loses its first letter.
  std::string listedAs = "";
};

std::vector<card_file> cardTree() {
  return {
      {"/debian.png", "pic1/debian.png", true, "/_ebian.png"},
      {"/empty.jpg", "pic1/empty.jpg", false},
      {"/Photos/IMG_1054.JPG", "pic1/IMG_1054.JPG", true, "/Photos/_MG_1054.JPG"},
      {"/Photos/IMG-20191006-WA0002.jpg", "pic1/IMG-20191006-WA0002.jpg", false},
      {"/Photos/debian_logo.jpg", "pic1/debian_logo.jpg", true, "/Photos/debian_logo.jpg"},
      {"/Photos/debian_logo.png", "pic1/debian_logo.png", false},
      {"/Docs/a-text.docx", "text1/a-text.docx", false},
      {"/Docs/a-text.odt", "text1/a-text.odt", true, "/Docs/_-text.odt"},
      {"/Docs/a-text.pdf", "text1/a-text.pdf", false},
  };
}

class MformatCard : public WizardSequence, public ::testing::TestWithParam<recovery_mode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    std::string missing;
    if (!disk_images::have_tools({"mformat", "mcopy", "mdel", "fsck.fat", "fls", "tsk_recover"}, &missing))
      GTEST_SKIP() << missing << " missing";
    if (access(kSampleFiles, R_OK) != 0)
      GTEST_SKIP() << "forensics-samples-files missing";
  }
  void TearDown() override { releaseDisksAndPartitions(); }

  bool makeCard(recovery_mode mode) {
    image_ = scratch_.file("card.img");
    const std::string image = shell_quote(image_);
    std::string cmd = "truncate -s 256M " + image + " && " + kCardFormat + image + " :: && mmd -i " + image +
                      " ::/Photos ::/Docs";
    for (const card_file &f : cardTree())
      cmd += " && mcopy -i " + image + " " + shell_quote(kSampleFiles + f.source) + " " + shell_quote("::" + f.path);
    if (mode == recovery_mode::formatted_partition) {
      cmd += " && " + std::string(kCardFormat) + image + " ::";
    } else {
      for (const card_file &f : cardTree())
        if (f.deleted)
          cmd += " && mdel -i " + image + " " + shell_quote("::" + f.path);
    }
    return run_quiet("(export MTOOLS_SKIP_CHECK=1; " + cmd + ")");
  }

  std::string image_;
};

TEST_P(MformatCard, ReadAsTheFat12ItIs) {
  const recovery_mode mode = GetParam();
  ASSERT_TRUE(makeCard(mode)) << "mformat or mcopy failed";
  // The card as fsck.fat reads it: FAT12, 4,084 clusters, a FAT of 688
  // sectors.
  const std::string checked = pipe_output("fsck.fat -n -v " + shell_quote(image_) + " 2>&1");
  ASSERT_NE(checked.find("12 bit entries"), std::string::npos) << checked;
  ASSERT_NE(checked.find("4084 data clusters"), std::string::npos) << checked;
  ASSERT_NE(checked.find("(= 688 sectors)"), std::string::npos) << checked;
  const std::vector<card_file> tree = cardTree();

  const SequenceRun run = runSequence(image_, 0, 512, mode);
  SCOPED_TRACE(rowsAndStatus(run));
  expectNamedAndRead(run, "FAT12");
  if (HasFatalFailure())
    return;

  switch (mode) {
    case recovery_mode::deleted_files: {
      // The deleted set as fls lists it, written as tsk_recover writes it.
      std::map<std::string, Bytes> deleted;
      for (const card_file &f : tree)
        if (f.deleted)
          deleted[f.listedAs] = read_file(kSampleFiles + f.source);
      std::set<std::string> listed;
      for (const fls_file &f : fls_files(image_))
        if (f.deleted)
          listed.insert(f.path);
      std::set<std::string> expected;
      for (const auto &[path, data] : deleted)
        expected.insert(path);
      ASSERT_EQ(listed, expected) << "The Sleuth Kit lists another set";
      EXPECT_EQ(run.results, listed);
      const std::string tsk = scratch_.file("tsk");
      ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + shell_quote(image_) + " " +
                            shell_quote(tsk)));
      const std::map<std::string, Bytes> oracle = filesWrittenBelow(tsk);
      for (const auto &[path, data] : deleted) {
        SCOPED_TRACE(path);
        const auto ours = run.written.find(path);
        ASSERT_NE(ours, run.written.end()) << "not written";
        EXPECT_TRUE(ours->second == data) << "written " << ours->second.size() << " of " << data.size();
        const auto theirs = oracle.find(path);
        ASSERT_NE(theirs, oracle.end()) << "tsk_recover wrote no such file";
        EXPECT_TRUE(ours->second == theirs->second);
      }
      break;
    }
    case recovery_mode::formatted_partition:
      // The root is new; the folders below it survive with their files.
      for (const card_file &f : tree) {
        if (f.path.find('/', 1) == std::string::npos)
          continue;
        SCOPED_TRACE(f.path);
        const Bytes data = read_file(kSampleFiles + f.source);
        EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(), [&](const auto &file) {
          return baseName(file.first) == baseName(f.path) && file.second == data;
        })) << "not written whole under its name";
      }
      break;
    case recovery_mode::deep_scan: {
      // The deleted camera photo comes back whole from the card's clusters.
      const Bytes photo = read_file(std::string(kSampleFiles) + "pic1/IMG_1054.JPG");
      EXPECT_TRUE(std::any_of(run.written.begin(), run.written.end(),
                              [&](const auto &file) { return file.second == photo; }))
          << run.carved.size() << " files carved";
      break;
    }
    case recovery_mode::count:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MformatCard,
                         ::testing::Values(recovery_mode::deleted_files, recovery_mode::formatted_partition,
                                           recovery_mode::deep_scan),
                         modeCaseName);

}  // namespace
