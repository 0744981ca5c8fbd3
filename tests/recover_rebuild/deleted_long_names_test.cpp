// Deleted FAT files whose short names do not start with their long name's
// first letter (".hidden notes.txt" is HIDDEN~1.TXT, "+plus sign.txt"
// _PLUSS~1.TXT, an accented first letter is in the volume's code page, and
// one writer names every file "~N"), as mtools in two code pages and fusefat
// leave them: the deleted-files scan lists them by their long names, as fls
// does, and writes them byte-exact; after a format the folder that held them
// comes back with the same names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/support.h"
#include "loop_mounts.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"

namespace {

enum class writer { mtools, mtools_cp936, fusefat };

struct writer_case {
  const char *name;
  writer by;
  const char *mkfs_options;
  u32 kind;
  u64 kib;
  // The folder fits its first cluster, the one a format leaves findable.
  // In 512-byte clusters it does not: its later clusters lie between its
  // files' clusters, and once the FAT is cleared nothing ties them to it.
  bool folder_in_one_cluster;
};

// FAT32 in 512-byte clusters, as small cards have, from both writers: the
// live folders' later clusters lie among the deleted files' and must not
// be swept as deleted folders. fusefat's FAT32 again in 2 KiB clusters,
// where a folder fits one cluster and comes back whole after a format.
const writer_case kWriters[] = {
    {"mtools_FAT16", writer::mtools, "-F 16", UP_FAT16, 16384, true},
    {"mtools_cp936_FAT32", writer::mtools_cp936, "-F 32 -s 1", UP_FAT32, 40960, false},
    {"mtools_cp936_FAT16", writer::mtools_cp936, "-F 16", UP_FAT16, 16384, true},
    {"fusefat_FAT16", writer::fusefat, "-F 16", UP_FAT16, 16384, true},
    {"fusefat_FAT32", writer::fusefat, "-F 32 -s 1", UP_FAT32, 40960, false},
    {"fusefat_FAT32_2k_clusters", writer::fusefat, "-F 32 -s 4", UP_FAT32, 139264, true},
};

struct named_file {
  std::string name;
  bool deleted;
  bool ascii;      // fusefat refuses the others
  bool long_name;  // mtools gives it a long name; the others only fusefat
                   // writes here, as it gives every name one
};

const named_file kNames[] = {
    {".hidden notes.txt", true, true, true},
    {"+plus sign.txt", true, true, true},
    {"éclair recipe.txt", true, false, true},
    {"Überall.txt", true, false, true},
    {"文档 报告.txt", true, false, true},
    {" leading space.txt", true, true, true},
    {"._IMG_0001.JPG", true, true, true},
    {"._IMG_0002.JPG", false, true, true},
    {"._IMG_0003.JPG", true, true, true},
    {"._IMG_0004.JPG", true, true, true},
    {"._IMG_0005.JPG", true, true, true},
    {"._IMG_0006.JPG", true, true, true},
    {"Mixed Case Name.dat", true, true, true},
    {"A much longer file name in several parts.txt", true, true, true},
    {"Thirteen name", true, true, true},
    {"plain.txt", true, true, false},
    {"UPPER.TXT", true, true, false},
    {"kept notes.txt", false, true, true},
    // Last in each folder, and live: fusefat ends a folder where it deletes
    // its last entry.
    {"._IMG_0007.JPG", false, true, true},
};

const char *const kFolders[] = {"", "Docs/"};

void PrintTo(const writer_case &w, std::ostream *os) { *os << w.name; }

bool written_by(const writer_case &w, const named_file &f) {
  return w.by == writer::fusefat ? f.ascii : f.long_name;
}

std::vector<u8> data_of(size_t index, size_t folder) {
  return pattern_bytes(100 * folder + index, 2500 + 1700 * index);
}

std::string mtools_env(const ScratchDir &dir, const writer_case &w) {
  std::string env = "export MTOOLS_SKIP_CHECK=1; ";
  if (w.by == writer::mtools_cp936) {
    const std::string config = "default_codepage=936\n";
    write_file(dir.file("mtoolsrc"), std::vector<u8>(config.begin(), config.end()));
    env += "export MTOOLSRC=" + shell_quote(dir.file("mtoolsrc")) + "; ";
  }
  return env;
}

// Fills the volume through mtools and deletes with mdel.
bool fill_with_mtools(const ScratchDir &dir, const std::string &image, const writer_case &w) {
  const std::string env = mtools_env(dir, w);
  const std::string q = shell_quote(image);
  std::string cmd = env + "mmd -i " + q + " ::/Docs";
  for (size_t folder = 0; folder < 2; folder++)
    for (size_t i = 0; i < std::size(kNames); i++) {
      if (!written_by(w, kNames[i]))
        continue;
      const std::string local = dir.file("src" + std::to_string(folder) + "_" + std::to_string(i));
      if (!write_file(local, data_of(i, folder)))
        return false;
      cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " +
             shell_quote("::/" + std::string(kFolders[folder]) + kNames[i].name);
    }
  for (size_t folder = 0; folder < 2; folder++)
    for (const named_file &f : kNames)
      if (written_by(w, f) && f.deleted)
        cmd += " && mdel -i " + q + " " + shell_quote("::/" + std::string(kFolders[folder]) + f.name);
  return run_quiet("(" + cmd + ")");
}

// Fills the volume through a fusefat mount and deletes through it; false
// when that failed. `*skip` says why it could not be tried here.
bool fill_with_fusefat(const ScratchDir &dir, const std::string &image, std::string *skip) {
  *skip = LoopMounts::fusefat_missing();
  if (!skip->empty())
    return true;
  LoopMounts mounts;
  const std::string mnt = dir.file("mnt");
  if (!mounts.mount_fusefat(image, mnt)) {
    *skip = "the loop device or the fusefat mount is refused here";
    return true;
  }
  if (mkdir((mnt + "/Docs").c_str(), 0755) != 0)
    return false;
  for (size_t folder = 0; folder < 2; folder++)
    for (size_t i = 0; i < std::size(kNames); i++)
      if (kNames[i].ascii && !write_file(mnt + "/" + kFolders[folder] + kNames[i].name, data_of(i, folder)))
        return false;
  for (size_t folder = 0; folder < 2; folder++)
    for (const named_file &f : kNames)
      if (f.ascii && f.deleted && unlink((mnt + "/" + kFolders[folder] + f.name).c_str()) != 0)
        return false;
  return true;
}

class DeletedLongNames : public ::testing::TestWithParam<writer_case> {};

TEST_P(DeletedLongNames, ListedAsWrittenAndAsSleuthKitListsThem) {
  const writer_case w = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  ASSERT_TRUE(run_quiet("mkfs.fat -C " + std::string(w.mkfs_options) + " " + shell_quote(image) + " " +
                        std::to_string(w.kib)));
  if (w.by == writer::fusefat) {
    std::string skip;
    ASSERT_TRUE(fill_with_fusefat(dir, image, &skip));
    if (!skip.empty())
      GTEST_SKIP() << skip;
  } else {
    ASSERT_TRUE(fill_with_mtools(dir, image, w));
  }
  std::set<std::string> expected;
  std::map<std::string, std::vector<u8>> contents;
  for (size_t folder = 0; folder < 2; folder++)
    for (size_t i = 0; i < std::size(kNames); i++)
      if (written_by(w, kNames[i]) && kNames[i].deleted) {
        const std::string path = "/" + std::string(kFolders[folder]) + kNames[i].name;
        expected.insert(path);
        contents[path] = data_of(i, folder);
      }
  std::set<std::string> sleuthkit;
  for (const fls_file &f : fls_files(image))
    if (f.deleted)
      sleuthkit.insert(f.path);
  EXPECT_EQ(sleuthkit, expected) << "fls reads the volume otherwise";

  rebuild_run run(image, w.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::set<std::string> listed;
  for (const auto &n : run.names())
    listed.insert(n.first);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(run.copy_all(), static_cast<int>(run.results.items.size()));
  for (const auto &c : contents)
    if (listed.count(c.first) != 0) {
      EXPECT_TRUE(run.copied(c.first) == c.second) << c.first << " differs";
    }

  // Formatted again: the folder's surviving first cluster lists the same
  // names, and no other: all of them where the folder fits it, its first
  // few in 512-byte clusters.
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(w.mkfs_options) + " " + shell_quote(image)));
  rebuild_run formatted(image, w.kind);
  ASSERT_TRUE(formatted.open);
  ASSERT_EQ(fat_rebuild_formatted(formatted.disk.get(), &formatted.partition, &formatted.reader, &formatted.results,
                                  formatted.temp.path().c_str()),
            0);
  std::set<std::string> after_format;
  for (const auto &n : formatted.names())
    after_format.insert(n.first.substr(n.first.rfind('/') + 1));
  std::set<std::string> written;
  for (const named_file &f : kNames)
    if (written_by(w, f))
      written.insert(f.name);
  EXPECT_FALSE(after_format.empty());
  for (const std::string &name : after_format)
    EXPECT_EQ(written.count(name), 1u) << name << " listed after the format";
  if (w.folder_in_one_cluster) {
    EXPECT_EQ(after_format, written);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, DeletedLongNames, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<writer_case> &info) { return info.param.name; });

}  // namespace
