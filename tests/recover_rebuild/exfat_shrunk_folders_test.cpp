// exFAT folders that grew past one cluster and whose files were then deleted
// through the FUSE driver: the driver frees a folder's last clusters once
// every entry in them is deleted, so that the folder's chain (the root's
// too) ends before its deleted entries do. The deleted-files scan lists
// every deleted file once at its path and writes its own bytes (sha256
// against the copied original), with The Sleuth Kit (fls, tsk_recover)
// reading the same image as the second reader: the root and a kept folder
// (one with a FAT chain, one without) with all their files deleted or some
// kept, at 4 KiB and 32 KiB clusters, and a folder removed whole with rm -r.
// A live folder goes on past its chain into nothing but the cluster its
// writer freed: one that is not full, or whose next cluster another file
// holds or that holds no entry sets, takes no files from a removed folder
// further on.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/support.h"
#include "loop_mounts.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"

namespace {

enum class removal {
  every_file,  // rm of each file; the folder stays
  some_files,  // rm of each file but every third of the first thirty
  folder,      // rm -r of the folder
};

struct shrunk_case {
  const char *name;
  const char *cluster;  // mkfs.exfat -c
  const char *folder;   // where the files go; "" for the root
  int files;
  // The files' names, "NN" their number from 01 on: the name's length sets
  // how many entries each set takes, and so where sets meet cluster ends.
  const char *pattern;
  removal how;
  // Every file made empty first (touch), then filled: the folder grows into
  // the clusters right after it and keeps no FAT chain.
  bool made_empty_first = false;
};

// Long names make sets of ten entries: 120 files fill a 32 KiB cluster and
// go on into the next.
constexpr const char *kLongName =
    "Scanned letter from the archive of the family, box number seven, page NN, second copy of it, kept by the notary.bin";

const shrunk_case kCases[] = {
    // The root's first cluster ends inside the set of a file whose name
    // lies in the cluster the driver freed.
    {"root_all_deleted_4k", "4K", "", 51, "fileNN.bin", removal::every_file},
    // Sets of five entries after the root's three: its first cluster ends
    // with a whole set, the freed one starts with one.
    {"root_sets_end_at_cluster_4k", "4K", "", 51, "Holiday photo from the beach number NN.bin", removal::every_file},
    {"root_some_kept_4k", "4K", "", 51, "fileNN.bin", removal::some_files},
    // The root grew to three clusters; the driver freed the last two.
    {"root_three_clusters_all_deleted_4k", "4K", "", 120, "fileNN.bin", removal::every_file},
    {"subfolder_all_deleted_4k", "4K", "Sub", 51, "fileNN.bin", removal::every_file},
    // Sets of four entries, 32 to a cluster.
    {"subfolder_sets_end_at_cluster_4k", "4K", "Photos 2024", 51, "Holiday photo number NN.bin",
     removal::every_file},
    {"subfolder_some_kept_4k", "4K", "Sub", 51, "fileNN.bin", removal::some_files},
    {"subfolder_removed_4k", "4K", "Sub", 51, "fileNN.bin", removal::folder},
    {"subfolder_without_chain_all_deleted_4k", "4K", "Sub", 51, "fileNN.bin", removal::every_file, true},
    // 51 sets fit in one cluster of 32 KiB.
    {"root_all_deleted_32k", "32K", "", 51, "fileNN.bin", removal::every_file},
    {"subfolder_all_deleted_32k", "32K", "Sub", 51, "fileNN.bin", removal::every_file},
    {"root_long_names_all_deleted_32k", "32K", "", 120, kLongName, removal::every_file},
    {"root_long_names_some_kept_32k", "32K", "", 120, kLongName, removal::some_files},
    {"subfolder_long_names_all_deleted_32k", "32K", "Sub", 120, kLongName, removal::every_file},
    {"subfolder_long_names_removed_32k", "32K", "Sub", 120, kLongName, removal::folder},
};

void PrintTo(const shrunk_case &c, std::ostream *os) { *os << c.name; }

std::string file_name(const shrunk_case &c, int i) {
  std::string name = c.pattern;
  return name.replace(name.find("NN"), 2, (i + 1 < 10 ? "0" : "") + std::to_string(i + 1));
}

bool deleted(const shrunk_case &c, int i) { return c.how != removal::some_files || i >= 30 || i % 3 != 2; }

std::string path_of(const shrunk_case &c, int i) {
  return (c.folder[0] != '\0' ? "/" + std::string(c.folder) : std::string()) + "/" + file_name(c, i);
}

std::string sha256_of(const std::string &path) {
  const std::string line = pipe_output("sha256sum " + shell_quote(path) + " 2>/dev/null");
  return line.size() >= 64 ? line.substr(0, 64) : std::string();
}

// The sha256 of each file below `folder`, by its path from there.
std::map<std::string, std::string> sha256_below(const std::string &folder) {
  std::map<std::string, std::string> out;
  const std::string lines = pipe_output("cd " + shell_quote(folder) + " && find . -type f -exec sha256sum {} +");
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos)
      end = lines.size();
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    // "HASH  ./path"
    if (line.size() > 67 && line.compare(64, 3, "  .") == 0)
      out[line.substr(67)] = line.substr(0, 64);
  }
  return out;
}

// `count` real files of the machine, a few sizes in turn (100 bytes to
// 3 KiB, 6 to 30 KiB, 40 to 300 KiB, 6 to 30 KiB), no two alike; fewer when
// it holds fewer.
std::vector<std::string> real_files(int count) {
  const char *sizes[] = {"-size +100c -size -3k", "-size +6k -size -30k", "-size +40k -size -300k"};
  std::vector<std::vector<std::string>> pools;
  for (const char *size : sizes) {
    std::vector<std::string> pool;
    const std::string lines = pipe_output("find /usr/share/doc /usr/share/zoneinfo /usr/share/fonts -type f " +
                                          std::string(size) + " 2>/dev/null | LC_ALL=C sort");
    size_t at = 0;
    while (at < lines.size()) {
      size_t end = lines.find('\n', at);
      if (end == std::string::npos)
        end = lines.size();
      pool.push_back(lines.substr(at, end - at));
      at = end + 1;
    }
    pools.push_back(pool);
  }
  const size_t turns[] = {0, 1, 2, 1};
  std::vector<std::string> out;
  std::set<std::string> hashes;
  std::vector<size_t> next(pools.size(), 0);
  for (size_t i = 0; static_cast<int>(out.size()) < count; i++) {
    const std::vector<std::string> &pool = pools[turns[i % 4]];
    size_t &at = next[turns[i % 4]];
    while (at < pool.size() && !hashes.insert(sha256_of(pool[at])).second)
      at++;
    if (at >= pool.size())
      break;
    out.push_back(pool[at++]);
  }
  return out;
}

// Makes the volume through the FUSE driver: the files copied in order with
// cp, then removed as the case says. "" when done, else why it could not be
// done here.
std::string make_volume(const ScratchDir &dir, const shrunk_case &c, const std::vector<std::string> &sources,
                        const std::string &image) {
  std::string why = LoopMounts::missing();
  if (!why.empty())
    return why;
  if (access("/dev/fuse", R_OK | W_OK) != 0)
    return "/dev/fuse is needed";
  for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "cp", "touch", "sha256sum"})
    if (!have_tool(tool))
      return std::string(tool) + " is not installed";
  if (!run_quiet("truncate -s 32M " + shell_quote(image) + " && mkfs.exfat -c " + c.cluster + " " +
                 shell_quote(image)))
    return "mkfs.exfat failed";
  LoopMounts mounts;
  const std::string device = mounts.attach(image);
  const std::string mnt = dir.file("mnt");
  if (device.empty() || !mounts.mount("mount.exfat-fuse " + shell_quote(device), mnt))
    return "the loop device or the exFAT FUSE mount is refused here";
  const std::string folder = mnt + (c.folder[0] != '\0' ? "/" + std::string(c.folder) : std::string());
  if (folder != mnt && mkdir(folder.c_str(), 0755) != 0)
    return "mkdir failed";
  std::string copy = "true";
  for (int i = 0; i < c.files && c.made_empty_first; i++)
    copy += " && touch " + shell_quote(folder + "/" + file_name(c, i));
  for (int i = 0; i < c.files; i++)
    copy += " && cp " + shell_quote(sources[i]) + " " + shell_quote(folder + "/" + file_name(c, i));
  if (!run_quiet("(" + copy + ")"))
    return "cp failed";
  if (c.how == removal::folder)
    return run_quiet("rm -r " + shell_quote(folder)) ? "" : "rm -r failed";
  std::string remove = "true";
  for (int i = 0; i < c.files; i++)
    if (deleted(c, i))
      remove += " && rm " + shell_quote(folder + "/" + file_name(c, i));
  return run_quiet("(" + remove + ")") ? "" : "rm failed";
}

class ExfatShrunkFolders : public ::testing::TestWithParam<shrunk_case> {};

TEST_P(ExfatShrunkFolders, EveryDeletedFileListedOnceWithItsOwnBytes) {
  const shrunk_case c = GetParam();
  ScratchDir dir;
  const std::vector<std::string> sources = real_files(c.files);
  if (static_cast<int>(sources.size()) < c.files)
    GTEST_SKIP() << "this machine holds too few files of the sizes wanted below /usr/share";
  const std::string image = dir.file("volume.img");
  const std::string skip = make_volume(dir, c, sources, image);
  if (!skip.empty())
    GTEST_SKIP() << skip;

  rebuild_run run(image, UP_EXFAT);
  ASSERT_TRUE(run.open);
  ASSERT_GE(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::map<std::string, int> listed;
  for (fat_result &r : run.results.items)
    listed[fat_result_path(&r)]++;
  std::map<std::string, std::string> expected;  // path -> sha256 of the original
  for (int i = 0; i < c.files; i++)
    if (deleted(c, i))
      expected[path_of(c, i)] = sha256_of(sources[i]);
  int missing = 0;
  for (const auto &e : expected) {
    EXPECT_EQ(listed[e.first], 1) << e.first;
    missing += listed[e.first] == 0 ? 1 : 0;
  }
  EXPECT_EQ(missing, 0) << "of " << expected.size() << " deleted files";
  for (const auto &l : listed)
    EXPECT_EQ(expected.count(l.first), 1u) << l.first << " listed";

  ASSERT_EQ(run.copy_all(), static_cast<int>(run.results.items.size()));
  const std::map<std::string, std::string> written = sha256_below(run.out.path());
  for (const auto &e : expected) {
    const auto w = written.find(e.first);
    if (listed[e.first] == 1 && w != written.end()) {
      EXPECT_EQ(w->second, e.second) << e.first << " was written with other bytes";
    } else if (listed[e.first] == 1) {
      ADD_FAILURE() << e.first << " was not written";
    }
  }

  // The second reader: every deleted file it names is one of ours, and
  // what it writes of them is their own bytes too.
  if (!have_tool("fls") || !have_tool("tsk_recover"))
    return;
  std::map<std::string, std::string> by_name;  // file name -> sha256 of the original
  for (int i = 0; i < c.files; i++)
    if (deleted(c, i))
      by_name[file_name(c, i)] = expected[path_of(c, i)];
  std::set<std::string> named;
  for (const fls_file &f : fls_files(image)) {
    const std::string name = f.path.substr(f.path.rfind('/') + 1);
    if (f.deleted && by_name.count(name) != 0)
      named.insert(name);
  }
  EXPECT_GT(named.size(), 0u) << "fls names none of the deleted files";
  for (const std::string &name : named) {
    bool ours = false;
    for (const auto &l : listed)
      ours = ours || l.first.substr(l.first.rfind('/') + 1) == name;
    EXPECT_TRUE(ours) << name << " is listed by fls but not by the scan";
  }
  const std::string tsk = dir.file("tsk");
  mkdir(tsk.c_str(), 0755);
  run_quiet("tsk_recover " + shell_quote(image) + " " + shell_quote(tsk));
  for (const auto &t : sha256_below(tsk)) {
    const std::string name = t.first.substr(t.first.rfind('/') + 1);
    if (by_name.count(name) != 0) {
      EXPECT_EQ(t.second, by_name[name]) << t.first << " as tsk_recover writes it";
    }
  }
}

// The removed folder's files are copied in at "@copy" and the folder is
// removed at "@remove"; any other step is a shell command run in the
// mounted volume.
struct bounds_case {
  const char *name;
  std::vector<const char *> steps;
};

// A folder whose set takes five entries: after the root's three, the root's
// first cluster of 4 KiB ends with the fortieth set of three.
#define KEPT_FOLDER "'Documents kept from the old laptop'"
#define REMOVED_FOLDER KEPT_FOLDER "/Letters"
#define FILL_ROOT "for i in $(seq -w 1 51); do touch empty$i.txt; done"
#define EMPTY_ROOT "rm empty*.txt"

const bounds_case kBoundsCases[] = {
    // The root's only cluster is not full: its sets end there.
    {"root_not_full", {"mkdir " KEPT_FOLDER " " REMOVED_FOLDER, "@copy", "touch one.txt two.txt", "@remove"}},
    // The root's first cluster is full and the driver freed the second; a
    // file took it again.
    {"root_full_next_cluster_in_use",
     {"mkdir " KEPT_FOLDER, FILL_ROOT, EMPTY_ROOT, "cp /etc/services " KEPT_FOLDER "/kept.txt",
      "mkdir " REMOVED_FOLDER, "@copy", "@remove"}},
    // As above, the file that took it deleted again: it is free but holds
    // that file's bytes, no entry sets.
    {"root_full_next_cluster_holds_no_sets",
     {"mkdir " KEPT_FOLDER, FILL_ROOT, EMPTY_ROOT, "head -c 3000 /etc/services > " KEPT_FOLDER "/gone.txt",
      "mkdir " REMOVED_FOLDER, "@copy", "rm " KEPT_FOLDER "/gone.txt", "@remove"}},
};

void PrintTo(const bounds_case &c, std::ostream *os) { *os << c.name; }

class ExfatLiveFolderBounds : public ::testing::TestWithParam<bounds_case> {};

TEST_P(ExfatLiveFolderBounds, RemovedFolderFilesListedOnceAtTheirOwnPath) {
  const bounds_case c = GetParam();
  ScratchDir dir;
  const int count = 20;
  const std::vector<std::string> sources = real_files(count);
  if (static_cast<int>(sources.size()) < count)
    GTEST_SKIP() << "this machine holds too few files of the sizes wanted below /usr/share";
  const std::string folder = "Documents kept from the old laptop/Letters";
  auto name_of = [](int i) { return "letter" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) + ".bin"; };
  const std::string image = dir.file("volume.img");
  {
    std::string why = LoopMounts::missing();
    if (why.empty() && access("/dev/fuse", R_OK | W_OK) != 0)
      why = "/dev/fuse is needed";
    for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "cp", "touch", "sha256sum"})
      if (why.empty() && !have_tool(tool))
        why = std::string(tool) + " is not installed";
    if (!why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(run_quiet("truncate -s 32M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image)));
    LoopMounts mounts;
    const std::string device = mounts.attach(image);
    const std::string mnt = dir.file("mnt");
    if (device.empty() || !mounts.mount("mount.exfat-fuse " + shell_quote(device), mnt))
      GTEST_SKIP() << "the loop device or the exFAT FUSE mount is refused here";
    for (const std::string step : c.steps) {
      std::string command = step;
      if (step == "@copy") {
        command = "true";
        for (int i = 0; i < count; i++)
          command += " && cp " + shell_quote(sources[i]) + " " + shell_quote(folder + "/" + name_of(i));
      } else if (step == "@remove") {
        command = "rm -r " + shell_quote(folder);
      }
      ASSERT_TRUE(run_quiet("cd " + shell_quote(mnt) + " && (" + command + ")")) << command;
    }
  }

  rebuild_run run(image, UP_EXFAT);
  ASSERT_TRUE(run.open);
  ASSERT_GE(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::map<std::string, std::vector<std::string>> paths;  // file name -> paths listed
  for (fat_result &r : run.results.items) {
    const std::string path = fat_result_path(&r);
    paths[path.substr(path.rfind('/') + 1)].push_back(path);
  }
  for (int i = 0; i < count; i++)
    EXPECT_EQ(paths[name_of(i)], std::vector<std::string>{"/" + folder + "/" + name_of(i)}) << name_of(i);
  ASSERT_EQ(run.copy_all(), static_cast<int>(run.results.items.size()));
  for (int i = 0; i < count; i++) {
    const std::string path = "/" + folder + "/" + name_of(i);
    EXPECT_EQ(sha256_of(run.out.path() + path), sha256_of(sources[i])) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExfatLiveFolderBounds, ::testing::ValuesIn(kBoundsCases),
                         [](const ::testing::TestParamInfo<bounds_case> &info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Cases, ExfatShrunkFolders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<shrunk_case> &info) { return info.param.name; });

}  // namespace
