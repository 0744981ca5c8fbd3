// NTFS files whose clusters the volume gave to new files, run through the
// wizard's sequence: volumes written by the FUSE driver (ntfs-3g), files
// deleted, or the volume formatted again (mkntfs -Q), then new files, a new
// folder's index and their records written into the freed space. The old
// files are listed; each whose clusters another file holds now (istat's
// runs against the clusters blkls calls allocated) fails as overwritten,
// and the completion notice counts them so; every other one is written as
// it was, as tsk_recover writes the deleted ones, and nothing written holds
// bytes that are not its own. The same holds where a sector of $Bitmap or
// its MFT record cannot be read: the runs of the records in use tell which
// clusters are taken (after a format, with the record unread, the files are
// counted apart: the format's $Bitmap may lie over them).
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/partition/disk_list.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "intel/disk_images.h"
#include "recover_rebuild/sleuthkit_listing.h"
#include "wizard_test_support.h"

namespace {

using Bytes = std::vector<u8>;

// One step of a volume's history. WRITE writes `size` bytes of its own
// (a zone stream's text when the path names a stream), REMOUNT ends a
// mount and starts the next, FORMAT makes the volume anew (mkntfs -Q)
// between mounts.
struct ntfs_step {
  enum kind { WRITE, MKDIR, REMOVE, REMOUNT, FORMAT } op;
  std::string path;  // from the root
  u64 size;
};

struct old_file {
  std::string path;  // as written, a stream after ":"
  bool overwritten;  // another file holds some of its clusters now
};

struct overwritten_case {
  const char *name;
  recovery_mode mode;
  std::vector<ntfs_step> steps;
  std::vector<old_file> files;  // the old files, each listed
};

void PrintTo(const overwritten_case &c, std::ostream *out) { *out << c.name; }

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Sixteen small files written first and removed with the others: the new
// files take their MFT records, which leaves the old files' records whole.
std::vector<ntfs_step> padding(ntfs_step::kind op) {
  std::vector<ntfs_step> steps;
  for (int i = 1; i <= 16; i++)
    steps.push_back({op, "/pad" + std::to_string(i), 100});
  return steps;
}

std::vector<ntfs_step> operator+(std::vector<ntfs_step> a, const std::vector<ntfs_step> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The old files, written one after another: the driver spreads them over
// the volume, and the new files written after them land at the start of
// some of their runs.
std::vector<ntfs_step> oldFiles(const std::string &folder) {
  using s = ntfs_step;
  return {{s::WRITE, folder + "/A.bin", 200000},
          {s::WRITE, folder + "/Z.txt", 3000},
          {s::WRITE, folder + "/Z.txt:Zone.Identifier", 0},
          {s::WRITE, folder + "/B.bin", 300000},
          {s::WRITE, folder + "/T.txt", 3000},
          {s::WRITE, folder + "/S.txt", 5000},
          {s::WRITE, folder + "/D.bin", 400000}};
}

// New files after the old ones went: a few clusters at the start of A.bin's
// run, Z.txt's one cluster, and a folder whose index outgrows its record
// and takes a cluster of its own.
std::vector<ntfs_step> newFiles() {
  using s = ntfs_step;
  std::vector<ntfs_step> steps = {{s::WRITE, "/N1.bin", 10000}, {s::WRITE, "/N2.bin", 7000}, {s::MKDIR, "/folder", 0}};
  for (int i = 1; i <= 10; i++)
    steps.push_back({s::WRITE,
                     "/folder/a rather long file name that makes the folder index grow past its record, number " +
                         std::to_string(i) + ".txt",
                     50});
  return steps;
}

std::vector<overwritten_case> cases() {
  using s = ntfs_step;
  std::vector<ntfs_step> removed = padding(s::REMOVE);
  for (const char *name : {"/A.bin", "/Z.txt", "/T.txt", "/S.txt", "/D.bin"})
    removed.push_back({s::REMOVE, name, 0});
  return {
      // A.bin loses 3 of its 49 clusters to N1.bin, Z.txt its only one to
      // N2.bin (its zone stream stays in its record), D.bin its first to
      // the folder's index record.
      {"deleted",
       recovery_mode::deleted_files,
       padding(s::WRITE) + oldFiles("") + std::vector<ntfs_step>{{s::REMOUNT, "", 0}} + removed +
           std::vector<ntfs_step>{{s::REMOUNT, "", 0}} + newFiles(),
       {{"/A.bin", true},
        {"/Z.txt", true},
        {"/Z.txt:Zone.Identifier", false},
        {"/T.txt", false},
        {"/S.txt", false},
        {"/D.bin", true}}},
      // On the new volume N1.bin takes the start of A.bin, N2.bin Z.txt's
      // cluster and the folder's index B.bin's first; the old records lie
      // past the new MFT.
      {"formatted",
       recovery_mode::formatted_partition,
       padding(s::WRITE) + std::vector<ntfs_step>{{s::MKDIR, "/Docs", 0}} + oldFiles("/Docs") +
           std::vector<ntfs_step>{{s::FORMAT, "", 0}} + newFiles(),
       {{"/Docs/A.bin", true},
        {"/Docs/Z.txt", true},
        {"/Docs/Z.txt:Zone.Identifier", false},
        {"/Docs/B.bin", true},
        {"/Docs/T.txt", false},
        {"/Docs/S.txt", false},
        {"/Docs/D.bin", false}}},
  };
}

// Each file's bytes are a stretch of the pattern of its own.
Bytes fileBytes(const ntfs_step &step, int number) {
  if (step.path.find(':') != std::string::npos) {
    const std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    return Bytes(text.begin(), text.end());
  }
  return pattern_bytes(static_cast<u64>(number) << 36, step.size);
}

// The clusters of the unnamed data of the files of `paths` (from the root)
// the volume holds now, as fls and istat read them.
std::map<std::string, std::vector<u64>> fileClusters(const std::string &image, const std::set<std::string> &paths) {
  std::map<std::string, std::vector<u64>> out;
  for (const fls_file &file : fls_files(image)) {
    if (file.deleted || paths.count(file.path) == 0 || file.path.find(':') != std::string::npos)
      continue;
    const std::string text = pipe_output("istat -r " + shell_quote(image) + " " + file.inode + " 2>/dev/null");
    std::vector<u64> &clusters = out[file.path];
    // The runs of the first unnamed $DATA, up to the next attribute.
    const auto unnamed = [&](size_t type) {
      const size_t name = text.find("Name: ", type);
      return name != std::string::npos && text.compare(name + 6, 3, "N/A") == 0;
    };
    size_t data = text.find("Type: $DATA (128-");
    while (data != std::string::npos && !unnamed(data))
      data = text.find("Type: $DATA (128-", data + 1);
    if (data == std::string::npos)
      continue;
    const size_t next = text.find("Type: ", data + 1);
    for (size_t run = text.find("Starting address: ", data); run < next && run != std::string::npos;
         run = text.find("Starting address: ", run + 1)) {
      unsigned long long first = 0, length = 0;
      if (sscanf(text.c_str() + run, "Starting address: %llu, length: %llu", &first, &length) == 2)
        for (u64 c = first; c < first + length; c++)
          clusters.push_back(c);
    }
  }
  return out;
}

// The clusters of the unnamed data of MFT record `inode`, as istat reads them.
std::vector<u64> fileClustersOf(const std::string &image, const std::string &inode) {
  std::vector<u64> clusters;
  const std::string text = pipe_output("istat -r " + shell_quote(image) + " " + inode + " 2>/dev/null");
  const size_t data = text.find("Type: $DATA (128-");
  if (data == std::string::npos)
    return clusters;
  for (size_t run = text.find("Starting address: ", data); run != std::string::npos;
       run = text.find("Starting address: ", run + 1)) {
    unsigned long long first = 0, length = 0;
    if (sscanf(text.c_str() + run, "Starting address: %llu, length: %llu", &first, &length) == 2)
      for (u64 c = first; c < first + length; c++)
        clusters.push_back(c);
  }
  return clusters;
}

// The bad range of the next run, failed by the double the enumeration puts
// under the read cache.
fault_plan gPlan;

disk_handle *wrapInFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gPlan.reads;
  return faulty;
}

// The clusters blkls calls allocated.
std::set<u64> allocatedClusters(const std::string &image) {
  std::set<u64> out;
  const std::string listing = pipe_output("blkls -l -a " + shell_quote(image) + " 2>/dev/null");
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos)
      end = listing.size();
    unsigned long long cluster = 0;
    char flag = 0;
    if (sscanf(listing.c_str() + at, "%llu|%c", &cluster, &flag) == 2 && flag == 'a')
      out.insert(cluster);
    at = end + 1;
  }
  return out;
}

// Whether a process holds the file `real` (a resolved path) open.
bool heldOpen(const std::string &real) {
  DIR *proc = opendir("/proc");
  bool held = false;
  for (dirent *p = proc != nullptr ? readdir(proc) : nullptr; p != nullptr && !held; p = readdir(proc)) {
    const std::string fds = std::string("/proc/") + p->d_name + "/fd";
    DIR *dir = p->d_name[0] >= '1' && p->d_name[0] <= '9' ? opendir(fds.c_str()) : nullptr;
    for (dirent *fd = dir != nullptr ? readdir(dir) : nullptr; fd != nullptr && !held; fd = readdir(dir)) {
      char target[PATH_MAX];
      const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof(target) - 1);
      held = n > 0 && std::string(target, static_cast<size_t>(n)) == real;
    }
    if (dir != nullptr)
      closedir(dir);
  }
  if (proc != nullptr)
    closedir(proc);
  return held;
}

// Waits, a minute at most, until the FUSE driver has closed the image: it
// may still be writing its last changes when umount returns.
void waitUntilClosed(const std::string &image) {
  char real[PATH_MAX];
  if (realpath(image.c_str(), real) == nullptr)
    return;
  for (int i = 0; i < 600 && heldOpen(real); i++)
    usleep(100000);
}

// A volume played through its steps, with what its files were.
struct played_volume {
  bool ok = false;
  std::string why;
  std::map<std::string, Bytes> data;                 // by path as written
  std::map<std::string, std::vector<u64>> clusters;  // last seen, by path
};

played_volume play(const ScratchDir &scratch, const std::string &image, const std::vector<ntfs_step> &steps) {
  played_volume v;
  const std::string mnt = scratch.file("mnt");
  const std::string q = shell_quote(image);
  if (!run_quiet("truncate -s 64M " + q + " && mkntfs -F -Q " + q) || !run_quiet("mkdir -p " + shell_quote(mnt))) {
    v.why = "mkntfs failed";
    return v;
  }
  const auto mount = [&] { return run_quiet("ntfs-3g -o streams_interface=windows " + q + " " + shell_quote(mnt)); };
  // The clusters of every file, kept from the last time it was seen.
  const auto unmount = [&] {
    if (!run_quiet("umount " + shell_quote(mnt)))
      return false;
    waitUntilClosed(image);
    std::set<std::string> written;
    for (const auto &file : v.data)
      written.insert(file.first);
    for (auto &file : fileClusters(image, written))
      v.clusters[file.first] = file.second;
    return true;
  };
  if (!mount()) {
    v.why = "the FUSE mount is refused on this machine";
    return v;
  }
  int number = 0;
  for (const ntfs_step &step : steps) {
    const std::string path = mnt + step.path;
    bool done = true;
    switch (step.op) {
      case ntfs_step::WRITE:
        v.data[step.path] = fileBytes(step, ++number);
        done = write_file(path, v.data[step.path]);
        break;
      case ntfs_step::MKDIR:
        done = mkdir(path.c_str(), 0755) == 0;
        break;
      case ntfs_step::REMOVE:
        done = unlink(path.c_str()) == 0;
        break;
      case ntfs_step::REMOUNT:
      case ntfs_step::FORMAT:
        done = unmount() &&
               // The new root must be younger than the old files, as after a real format.
               (step.op == ntfs_step::REMOUNT || (sleep(1), run_quiet("mkntfs -F -Q " + q))) && mount();
        break;
    }
    if (!done) {
      run_quiet("umount " + shell_quote(mnt));
      waitUntilClosed(image);
      v.why = "step " + step.path + " failed";
      return v;
    }
  }
  v.ok = unmount();
  if (!v.ok)
    v.why = "umount failed";
  return v;
}

class NtfsOverwritten : public ::testing::TestWithParam<overwritten_case> {
 protected:
  void SetUp() override {
    std::string missing;
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "writing through the NTFS FUSE driver needs root and /dev/fuse";
    if (!disk_images::have_tools({"mkntfs", "ntfs-3g", "fls", "istat", "blkls", "tsk_recover"}, &missing))
      GTEST_SKIP() << missing << " missing";
    ASSERT_TRUE(scratch_.ok());
  }
  void TearDown() override {
    enumerate_disks_set_back_end_wrap(nullptr);
    gPlan.clear();
    releaseDisksAndPartitions();
    gRecoveryMode = recovery_mode::deleted_files;
  }
  ScratchDir scratch_;
};

TEST_P(NtfsOverwritten, FilesWhoseClustersWereTakenFailAsOverwritten) {
  const overwritten_case &c = GetParam();
  const std::string image = scratch_.file("ntfs.img");
  const played_volume v = play(scratch_, image, c.steps);
  if (!v.ok && v.why.find("refused") != std::string::npos)
    GTEST_SKIP() << v.why;
  ASSERT_TRUE(v.ok) << v.why;

  // The case's picture of which old files lost clusters is The Sleuth
  // Kit's: the runs istat last gave each against what blkls now calls
  // allocated. At least one lost only some of them.
  const std::set<u64> allocated = allocatedClusters(image);
  ASSERT_FALSE(allocated.empty());
  bool partly = false;
  for (const old_file &f : c.files) {
    SCOPED_TRACE(f.path);
    const auto found = v.clusters.find(f.path);
    if (f.path.find(':') != std::string::npos) {
      EXPECT_FALSE(f.overwritten) << "a stream kept in its record";
      continue;
    }
    ASSERT_NE(found, v.clusters.end()) << "istat gave no runs";
    u64 taken = 0;
    for (u64 cluster : found->second)
      taken += allocated.count(cluster);
    ASSERT_EQ(taken > 0, f.overwritten) << taken << " of " << found->second.size() << " clusters allocated";
    partly = partly || (taken > 0 && taken < found->second.size());
  }
  EXPECT_TRUE(partly) << "no file lost only part of its clusters";

  // The volume as it is, then with $Bitmap's first sector or its MFT
  // record unreadable: the runs of the records in use tell the same.
  const std::vector<u64> bitmapRuns = fileClustersOf(image, "6");
  ASSERT_FALSE(bitmapRuns.empty());
  const Bytes boot = read_file(image);
  ASSERT_GE(boot.size(), 512u);
  const u64 cluster = get_le16(&boot[11]) * static_cast<u64>(boot[13]);
  struct bad_range {
    const char *label;
    u64 start;
    u64 length;
  };
  const bad_range faults[] = {
      {"readable", 0, 0},
      {"bitmap sector", bitmapRuns[0] * cluster, 512},
      {"bitmap record", get_le64(&boot[48]) * cluster + 6 * 1024, 1024},
  };
  for (const bad_range &fault : faults) {
    const char *label = fault.label;
    SCOPED_TRACE(label);
    gPlan.clear();
    if (fault.length != 0)
      gPlan.fail_reads(fault.start, fault.length);
    enumerate_disks_set_back_end_wrap(wrapInFaults);
    ScannedRow scanned;
    {
      DriveMapScope map({image});
      gRecoveryMode = c.mode;
      VeskSelectPartitionPage page;
      ASSERT_EQ(gPartitionRows.size(), 1);
      ASSERT_EQ(gPartitionRows[0].part->upart_type, static_cast<u32>(UP_NTFS));
      scanned = scanRowAndRecoverAll(&page, 0, scratch_.path(), scratch_.file(std::string("out ") + label));
    }
    enumerate_disks_set_back_end_wrap(nullptr);
    releaseDisksAndPartitions();
    ASSERT_EQ(scanned.outcome.status, scan_status::found) << scanned.outcome.reason;
    if (fault.length == 0) {
      EXPECT_EQ(scanned.outcome.unread_sectors, 0u);
    }

    // Every old file is listed, and comes back as it was unless it lost
    // clusters: then nothing is written for it.
    std::set<std::string> listed;
    for (const std::string &row : scanned.ntfs)
      listed.insert(baseName(row));
    std::map<std::string, Bytes> written;
    for (const auto &file : scanned.written)
      EXPECT_TRUE(written.emplace(baseName(file.first), file.second).second) << file.first << " written twice";
    int overwritten = 0;
    for (const old_file &f : c.files) {
      SCOPED_TRACE(f.path);
      const std::string name = baseName(f.path);
      EXPECT_EQ(listed.count(name), 1u) << "not listed";
      overwritten += f.overwritten ? 1 : 0;
      if (f.overwritten) {
        EXPECT_EQ(written.count(name), 0u) << "written, though another file holds some of its clusters";
        continue;
      }
      const auto ours = written.find(name);
      ASSERT_NE(ours, written.end()) << "not written";
      EXPECT_TRUE(ours->second == v.data.at(f.path)) << "written " << ours->second.size() << " bytes, not its own";
    }
    // Whatever else was written is an old file's own bytes (the small files
    // written first, whose records the new files did not take).
    std::map<std::string, const Bytes *> byName;
    for (const auto &file : v.data)
      byName[baseName(file.first)] = &file.second;
    for (const auto &file : written) {
      SCOPED_TRACE(file.first);
      ASSERT_EQ(byName.count(file.first), 1u) << "no such file was written";
      EXPECT_TRUE(file.second == *byName.at(file.first)) << "not its own bytes";
    }

    // The completion notice counts the overwritten files apart. Where
    // $Bitmap's own record cannot be read, no source tells where its data
    // lies. It lies where the volume's making put it, before any deleted
    // file was written: the deleted files are recovered as they are with
    // the map read. The old files of a formatted volume may lie where the
    // format put it: those with clusters the new files did not take are
    // written all the same, and counted apart as not confirmed.
    const int rows = static_cast<int>(scanned.ntfs.size());
    const int unconfirmed = static_cast<int>(written.size()) - scanned.writtenCount;
    if (std::string(label) == "bitmap record" && c.mode == recovery_mode::formatted_partition)
      EXPECT_GT(unconfirmed, 0);
    else
      EXPECT_EQ(unconfirmed, 0);
    const std::string counted = "文件恢复完成，总共选择了" + std::to_string(rows) + "个文件，成功恢复" +
                                std::to_string(rows - overwritten - unconfirmed) + "个文件。" +
                                std::to_string(overwritten) + "个文件恢复失败：数据已被覆盖" +
                                std::to_string(overwritten) + "个。";
    if (unconfirmed == 0)
      EXPECT_EQ(scanned.doneText, counted);
    else
      EXPECT_EQ(scanned.doneText.rfind(counted + "无法确认数据是否属于该文件" + std::to_string(unconfirmed) + "个，已写出：", 0),
                0u)
          << scanned.doneText;
  }

  // tsk_recover writes the deleted files that kept their clusters as they
  // were, as we do.
  if (c.mode == recovery_mode::deleted_files) {
    const std::string tsk = scratch_.file("tsk");
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + shell_quote(image) + " " +
                          shell_quote(tsk)));
    const std::map<std::string, Bytes> theirs = filesWrittenBelow(tsk);
    for (const old_file &f : c.files) {
      if (f.overwritten || f.path.find(':') != std::string::npos)
        continue;
      SCOPED_TRACE(f.path);
      const auto found = theirs.find(f.path);
      ASSERT_NE(found, theirs.end()) << "tsk_recover wrote no such file";
      EXPECT_TRUE(found->second == v.data.at(f.path));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NtfsOverwritten, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<overwritten_case> &info) { return info.param.name; });

}  // namespace
