// Deleted folders that grew while they were filled: each later cluster of
// the folder was taken after the data of the files written before it, and
// once the folder is deleted no chain leads there. The deleted-files scan
// lists every file of such a folder once, at its path, with its long name,
// and writes its own bytes: an exFAT folder written through the FUSE
// driver, a FAT12 floppy's folder whose second cluster holds one file, and
// a FAT32 folder of many 512-byte clusters whose long names cross their
// boundaries.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/support.h"
#include "exfat_mount.h"
#include "loop_mounts.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"

namespace {

enum class maker { exfat_fuse, fusefat, mtools };

struct grown_case {
  const char *name;
  maker by;
  const char *mkfs;  // the command that makes the volume, the image's name last
  u64 kib;
  u32 kind;
  const char *folder;  // where the files go, below the deleted top folder
  const char *top;     // the folder deleted with all below it
  int files;
  u64 size;  // of the first file; each next one is 37 bytes longer
  // The files' names, "NN" their number from 01 on.
  const char *pattern;
  // The top folder cannot be found any more (a file written after the
  // delete took its first cluster: `filler`; or its writer ended the root
  // at its entry): the folder's place is not known, its files are listed
  // together in one folder.
  bool place_lost;
  bool filler;
};

const grown_case kCases[] = {
    {"exfat_fuse_4k_clusters", maker::exfat_fuse, "mkfs.exfat -c 4K", 65536, UP_EXFAT, "D", "D", 60, 5000,
     "FILENN.TXT", false, false},
    // Sets of four entries, 32 to a cluster: the folder's later clusters
    // start with a whole set.
    {"exfat_fuse_sets_end_at_clusters", maker::exfat_fuse, "mkfs.exfat -c 4K", 65536, UP_EXFAT, "Photos 2024",
     "Photos 2024", 70, 3000, "Holiday photo number NN.jpg", false, false},
    {"mtools_FAT12_floppy", maker::mtools, "mformat -f 1440 -C -i", 1440, UP_FAT12, "Holiday", "Holiday", 15, 700,
     "FILENN.TXT", false, false},
    {"mtools_FAT12_floppy_parent_reused", maker::mtools, "mformat -f 1440 -C -i", 1440, UP_FAT12, "Holiday/Trip",
     "Holiday", 15, 700, "FILENN.TXT", true, true},
    {"mtools_FAT32_512_byte_clusters", maker::mtools, "mkfs.fat -F 32 -s 1 -C", 262144, UP_FAT32,
     "Projects/Client files 2023", "Projects", 40, 900, "Quarterly report number NN of the finance team (final).txt",
     false, false},
    {"fusefat_FAT32_512_byte_clusters", maker::fusefat, "mkfs.fat -F 32 -s 1 -C", 262144, UP_FAT32,
     "Projects/Client files 2023", "Projects", 40, 900, "Quarterly report number NN of the finance team (final).txt",
     true, false},
};

void PrintTo(const grown_case &c, std::ostream *os) { *os << c.name; }

std::string file_name(const grown_case &c, int i) {
  std::string name = c.pattern;
  return name.replace(name.find("NN"), 2, (i + 1 < 10 ? "0" : "") + std::to_string(i + 1));
}

// As the deleted-files scan names it: a deleted short name without a long
// one has lost its first letter.
std::string listed_name(const grown_case &c, int i) {
  const std::string name = file_name(c, i);
  const bool short_name = name.size() <= 12 && name.find_first_of("abcdefghijklmnopqrstuvwxyz ") == std::string::npos;
  return c.by == maker::mtools && short_name ? "_" + name.substr(1) : name;
}

std::vector<u8> data_of(const grown_case &c, int i) { return pattern_bytes(7919 * (i + 1), c.size + 37 * i); }

// Makes the volume, fills the folder one file at a time and deletes the top
// folder; "" when done, else why it could not be done here.
std::string make_volume(const ScratchDir &dir, const grown_case &c, const std::string &image) {
  const std::string q = shell_quote(image);
  if (c.by == maker::exfat_fuse) {
    if (!have_tool("mkfs.exfat"))
      return "mkfs.exfat is not installed";
    if (!run_quiet("truncate -s " + std::to_string(c.kib) + "K " + q + " && " + c.mkfs + " " + q))
      return "mkfs.exfat failed";
    const std::string mnt = dir.file("mnt");
    LoopMount mount(image, mnt);
    if (!mount.ok())
      return "exfat-fuse on a loop device is not available here (root, /dev/fuse)";
    if (mkdir((mnt + "/" + c.folder).c_str(), 0755) != 0)
      return "mkdir failed";
    for (int i = 0; i < c.files; i++)
      if (!write_file(mnt + "/" + c.folder + "/" + file_name(c, i), data_of(c, i)))
        return "write failed";
    if (!run_quiet("rm -rf " + shell_quote(mnt + "/" + c.top)) || !mount.release())
      return "delete or unmount failed";
    return "";
  }
  if (c.by == maker::fusefat) {
    const std::string why = LoopMounts::fusefat_missing();
    if (!why.empty())
      return why;
    if (!run_quiet(std::string(c.mkfs) + " " + q + " " + std::to_string(c.kib)))
      return "mkfs.fat failed";
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    if (!mounts.mount_fusefat(image, mnt))
      return "the loop device or the fusefat mount is refused here";
    if (mkdir((mnt + "/" + c.top).c_str(), 0755) != 0 || mkdir((mnt + "/" + c.folder).c_str(), 0755) != 0)
      return "mkdir failed";
    for (int i = 0; i < c.files; i++)
      if (!write_file(mnt + "/" + c.folder + "/" + file_name(c, i), data_of(c, i)))
        return "write failed";
    return run_quiet("rm -rf " + shell_quote(mnt + "/" + c.top)) ? "" : "rm failed";
  }
  for (const char *tool : {"mkfs.fat", "mformat", "mcopy", "mdeltree"})
    if (!have_tool(tool))
      return std::string(tool) + " is not installed";
  const std::string make = c.kind == UP_FAT12 ? std::string(c.mkfs) + " " + q + " ::"
                                              : std::string(c.mkfs) + " " + q + " " + std::to_string(c.kib);
  if (!run_quiet(make))
    return "making the volume failed";
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; true";
  std::string path;
  for (const std::string &part : {std::string(c.top), std::string(c.folder)})
    if (path != "/" + part) {
      path = "/" + part;
      cmd += " && mmd -i " + q + " " + shell_quote("::" + path);
    }
  for (int i = 0; i < c.files; i++) {
    const std::string local = dir.file("src" + std::to_string(i));
    if (!write_file(local, data_of(c, i)))
      return "write failed";
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " +
           shell_quote("::/" + std::string(c.folder) + "/" + file_name(c, i));
  }
  cmd += " && mdeltree -i " + q + " " + shell_quote("::/" + std::string(c.top));
  if (c.filler) {
    const std::string filler = dir.file("filler");
    if (!write_file(filler, pattern_bytes(1, 512)))
      return "write failed";
    cmd += " && mcopy -i " + q + " " + shell_quote(filler) + " ::/FILLER.BIN";
  }
  return run_quiet("(" + cmd + ")") ? "" : "mtools failed";
}

class DeletedGrownFolders : public ::testing::TestWithParam<grown_case> {};

TEST_P(DeletedGrownFolders, EveryFileListedOnceAtItsPathWithItsBytes) {
  const grown_case c = GetParam();
  ScratchDir dir;
  const std::string image = dir.file("volume.img");
  const std::string skip = make_volume(dir, c, image);
  if (!skip.empty())
    GTEST_SKIP() << skip;

  rebuild_run run(image, c.kind);
  ASSERT_TRUE(run.open);
  ASSERT_GE(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::map<std::string, int> listed;
  for (fat_result &r : run.results.items)
    listed[fat_result_path(&r)]++;

  // The folder's first cluster holds fewer files than it was given: the
  // rest lie in its later clusters. Where its place is not known, all of
  // them are listed in the folder its first file is listed in.
  std::string folder = "/" + std::string(c.folder);
  if (c.place_lost) {
    const std::string tail = "/" + listed_name(c, 0);
    for (const auto &l : listed)
      if (l.first.size() > tail.size() && l.first.compare(l.first.size() - tail.size(), tail.size(), tail) == 0)
        folder = l.first.substr(0, l.first.size() - tail.size());
  }
  // fusefat ends the folder at the last entry it deletes: the last file's
  // entry is gone.
  const int named = c.by == maker::fusefat ? c.files - 1 : c.files;
  std::map<std::string, std::vector<u8>> expected;
  for (int i = 0; i < named; i++)
    expected[folder + "/" + listed_name(c, i)] = data_of(c, i);
  for (const auto &e : expected)
    EXPECT_EQ(listed[e.first], 1) << e.first;
  for (const auto &l : listed)
    EXPECT_EQ(expected.count(l.first), 1u) << l.first << " listed";
  ASSERT_EQ(run.copy_all(), static_cast<int>(run.results.items.size()));
  for (const auto &e : expected)
    if (listed[e.first] == 1) {
      EXPECT_TRUE(run.copied(e.first) == e.second) << e.first << " differs";
    }

  // The second reader finds every file too, some of them only among its
  // orphans.
  if (have_tool("fls")) {
    size_t deleted = 0;
    for (const fls_file &f : fls_files(image))
      deleted += f.deleted ? 1 : 0;
    EXPECT_GE(deleted, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, DeletedGrownFolders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<grown_case> &info) { return info.param.name; });

}  // namespace
