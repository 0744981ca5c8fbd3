// The FAT and exFAT result list on volumes filled by the real tools (mtools,
// the exFAT FUSE driver): deep folders, Chinese names, names and paths near
// their limits, deleted files and a deleted folder tree. The results carry
// the paths, sizes and dates the volume holds (the paths as fls lists the
// deleted files), the copy-out writes every file bit for bit at its path,
// and copying twice changes neither the results nor the reader.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "disk_doubles.h"
#include "engine/fs/fat_results.h"
#include "output/copy_out.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"

namespace {

using file_map = std::map<std::string, std::vector<u8>>;

struct sample_file {
  std::string path;
  std::vector<u8> data;
  time_t mtime;  // even: FAT keeps two-second steps
  bool deleted;  // deleted alone, or with its folder tree ("/Old Tree")
};

// Folders in the order they are made.
std::vector<std::string> sample_folders() {
  std::vector<std::string> folders = {"/文档", "/Keep", "/Old Tree", "/Old Tree/年度报告"};
  std::string deep = "/文档";
  for (const char *level : {"深层", "a", "b", "c", "d", "e", "f", "g", "h"})
    folders.push_back(deep += std::string("/") + level);
  // Three folders of 80 three-byte characters: the path below them comes
  // close to the 1,023 bytes a path may have.
  std::string along;
  for (const char *ch : {"甲", "乙", "丙"})
    folders.push_back(along += "/" + repeat(ch, 80));
  return folders;
}

std::vector<sample_file> sample_files() {
  const std::string deepest = "/文档/深层/a/b/c/d/e/f/g/h";
  const std::string along = "/" + repeat("甲", 80) + "/" + repeat("乙", 80) + "/" + repeat("丙", 80);
  return {
      {deepest + "/最深的文件.txt", pattern_bytes(1, 3001), 1610360494, true},
      {"/文档/" + repeat("长", 80) + ".txt", pattern_bytes(2, 6002), 1613125354, true},
      {"/Keep/" + repeat("L", 250) + ".bin", pattern_bytes(3, 9003), 1615631014, true},
      {along + "/" + repeat("丁", 78) + ".txt", pattern_bytes(4, 5000), 1617000000, true},
      {"/Old Tree/年度报告/二〇二一年 报告.bin", pattern_bytes(5, 12004), 1618395874, true},
      {"/Old Tree/Read Me.txt", pattern_bytes(6, 15005), 1621074334, true},
      {"/root file.dat", pattern_bytes(7, 21007), 1626517654, true},
      {"/Keep/Live File.txt", pattern_bytes(8, 18006), 1623839194, false},
      {"/文档/深层/a/保留.txt", pattern_bytes(9, 24008), 1629282514, false},
  };
}

bool deleted_alone(const sample_file &f) { return f.deleted && f.path.rfind("/Old Tree/", 0) != 0; }

enum class maker { fat, exfat };

struct volume_case {
  const char *name;
  maker make;
  const char *mkfs;  // FAT: mkfs.fat options
  u32 size_kib;
  u32 kind;
  bool formatted;  // formatted again after filling, else the deleted files
};

void PrintTo(const volume_case &c, std::ostream *out) { *out << c.name; }

const volume_case kCases[] = {
    {"FAT12_deleted", maker::fat, "-F 12", 4096, UP_FAT12, false},
    {"FAT16_deleted", maker::fat, "-F 16", 16384, UP_FAT16, false},
    {"FAT32_deleted", maker::fat, "-F 32", 65536, UP_FAT32, false},
    {"FAT32_formatted", maker::fat, "-F 32", 65536, UP_FAT32, true},
    {"exFAT_deleted", maker::exfat, nullptr, 0, UP_EXFAT, false},
};

// mtools: folders, files with their times, then the deletions. "" or why
// the volume could not be made.
std::string make_fat(const ScratchDir &dir, const volume_case &c, const std::string &image) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
    if (!have_tool(tool))
      return std::string("needs ") + tool;
  const std::string q = shell_quote(image);
  auto run = [](const std::string &command) {
    return run_quiet("MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC0 " + command);
  };
  const std::string mkfs = "mkfs.fat " + std::string(c.mkfs) + " -i 12003456 ";
  if (!run(mkfs + "-C " + q + " " + std::to_string(c.size_kib)))
    return "mkfs.fat failed";
  for (const std::string &folder : sample_folders())
    if (!run("mmd -i " + q + " " + shell_quote("::" + folder)))
      return "mmd failed for " + folder;
  int n = 0;
  for (const sample_file &f : sample_files()) {
    const std::string source = dir.file("src" + std::to_string(n++));
    write_file(source, f.data);
    set_mtime(source, f.mtime);
    if (!run("mcopy -m -i " + q + " " + shell_quote(source) + " " + shell_quote("::" + f.path)))
      return "mcopy failed for " + f.path;
  }
  for (const sample_file &f : sample_files())
    if (deleted_alone(f) && !run("mdel -i " + q + " " + shell_quote("::" + f.path)))
      return "mdel failed for " + f.path;
  if (!run("mdeltree -i " + q + " " + shell_quote("::/Old Tree")))
    return "mdeltree failed";
  if (c.formatted && !run(mkfs + q))
    return "the second mkfs.fat failed";
  return "";
}

// The FUSE driver on a loop device: the same tree, files unlinked, the
// folder tree removed with rm -r.
std::string make_exfat(const ScratchDir &dir, const std::string &image) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
    return "needs root and /dev/fuse";
  for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!have_tool(tool))
      return std::string("needs ") + tool;
  if (!run_quiet("truncate -s 24M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)))
    return "mkfs.exfat failed";
  const std::string root = dir.file("mnt");
  LoopMount mount(image, root);
  if (!mount.ok())
    return "needs a loop device and the FUSE mount";
  for (const std::string &folder : sample_folders())
    if (mkdir((root + folder).c_str(), 0755) != 0)
      return "mkdir failed for " + folder;
  for (const sample_file &f : sample_files()) {
    if (!write_file(root + f.path, f.data))
      return "writing failed for " + f.path;
    set_mtime(root + f.path, f.mtime);
  }
  for (const sample_file &f : sample_files())
    if (deleted_alone(f) && unlink((root + f.path).c_str()) != 0)
      return "unlink failed for " + f.path;
  if (!run_quiet("rm -r " + shell_quote(root + "/Old Tree")))
    return "rm -r failed";
  return mount.release() ? "" : "unmounting failed";
}

// Every field of every result, in list order.
std::vector<std::string> snapshot(const fat_result_list &results) {
  std::vector<std::string> out;
  for (const fat_result &r : results.items)
    out.push_back(fat_result_path(&r) + "|" + std::to_string(r.size) + "|" + std::to_string(fat_result_atime(&r)) + "|" +
                  std::to_string(r.mtime) + "|" + std::to_string(r.ctime) + "|" + std::to_string(r.inode) + "|" +
                  std::to_string(r.mode) + "|" + std::to_string(r.status) + "|" + std::to_string(r.fs_flags));
  return out;
}

// The deleted regular files fls lists, as paths from the root.
std::set<std::string> fls_deleted(const std::string &image) {
  std::set<std::string> out;
  for (const fls_file &f : fls_files(image))
    if (f.deleted)
      out.insert(f.path);
  return out;
}

class CompactResults : public ::testing::TestWithParam<volume_case> {};

TEST_P(CompactResults, ListAndCopyWhatTheToolsWrote) {
  const volume_case &c = GetParam();
  TimeZone tz("UTC0");
  ScratchDir dir;
  const std::string image = dir.file("volume.img");
  const std::string made = c.make == maker::fat ? make_fat(dir, c, image) : make_exfat(dir, image);
  if (made.rfind("needs ", 0) == 0)
    GTEST_SKIP() << made;
  ASSERT_EQ(made, "");

  rebuild_run run(image, c.kind);
  ASSERT_TRUE(run.open);
  const int rebuilt = c.formatted ? fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results,
                                                          run.temp.path().c_str())
                                  : fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results,
                                                        run.temp.path().c_str(),
                                                        fat_sweep_block_size(run.disk.get(), &run.partition));
  ASSERT_EQ(rebuilt, 0);

  // Which original each result stands for: by its path after a deletion;
  // after a format, which loses the names of the top folders (and of a
  // long name whose entries a lost cluster held), by its size and date
  // (every file of the sample has its own).
  std::map<const fat_result *, sample_file> original;
  std::set<std::string> listed;
  for (const fat_result &r : run.results.items) {
    const std::string path = fat_result_path(&r);
    EXPECT_TRUE(listed.insert(path).second) << path << " is listed twice";
    EXPECT_EQ(std::string(fat_result_folder(&r)) + fat_result_name(&r), path);
    EXPECT_EQ(strchr(fat_result_name(&r), '/'), nullptr) << path;
    for (const sample_file &f : sample_files())
      if (c.formatted ? f.data.size() == r.size && f.mtime == r.mtime : f.path == path)
        original.emplace(&r, f);
    ASSERT_TRUE(original.count(&r)) << path << " is no file of the sample";
    EXPECT_EQ(r.size, original[&r].data.size()) << path;
    EXPECT_EQ(r.mtime, original[&r].mtime) << path;
  }
  // A format empties the root: the files in folders come back.
  std::set<std::string> expected;
  for (const sample_file &f : sample_files())
    if (c.formatted ? f.path.find('/', 1) != std::string::npos : f.deleted)
      expected.insert(f.path);
  std::set<std::string> found;
  for (const auto &item : original)
    found.insert(item.second.path);
  EXPECT_EQ(found, expected);
  if (!c.formatted && have_tool("fls")) {
    EXPECT_EQ(listed, fls_deleted(image)) << "the deleted files as The Sleuth Kit lists them";
  }

  // Two copies of everything: the same files, bit for bit, at the result's
  // paths, and nothing of the results or of the reader changed.
  for (fat_result &r : run.results.items)
    fat_result_select(&r, true);
  const std::vector<std::string> before = snapshot(run.results);
  const std::string reader_dir = run.reader.current_dir;
  file_map copies[2];
  for (int pass = 0; pass < 2; pass++) {
    const std::string out = dir.file("out" + std::to_string(pass));
    EXPECT_EQ(copy_selected_files(run.disk.get(), &run.partition, &run.reader, &run.results, out.c_str()),
              static_cast<int>(run.results.items.size()));
    list_files(out, "", &copies[pass]);
    EXPECT_EQ(snapshot(run.results), before) << "pass " << pass;
    EXPECT_EQ(run.reader.current_dir, reader_dir) << "pass " << pass;
  }
  EXPECT_EQ(copies[0], copies[1]);
  EXPECT_EQ(copies[0].size(), run.results.items.size());
  for (const auto &item : original) {
    const std::string path = fat_result_path(item.first);
    ASSERT_TRUE(copies[0].count(path)) << path << " was not written at its path";
    EXPECT_TRUE(copies[0].at(path) == item.second.data) << path << " differs";
    struct stat st;
    ASSERT_EQ(stat((dir.file("out0") + path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mtime, item.second.mtime) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, CompactResults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<volume_case> &info) { return info.param.name; });

}  // namespace
