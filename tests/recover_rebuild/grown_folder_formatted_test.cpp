// A folder that its writer grew file by file, then a quick format: the
// writer took the folder's next cluster when an entry no longer fitted,
// after the data of the files written so far, and the format cleared the
// chain that led there. The formatted-partition mode reads the folder on
// into that cluster, once, as part of the folder: every file is listed
// under it, each byte-exact, as fls listed them before the format. The
// format keeps the layout, or makes clusters of another size (the old
// folders' layout is then read); FAT16 and FAT32; one file copied at a
// time, or many in one copy.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "scratch_dir.h"

namespace {

struct grown_card {
  const char *name;
  const char *mkfs;        // the first format
  const char *mkfs_again;  // the quick format over it
  u64 kib;
  u32 kind;  // of the volume the second format makes
  int per_copy;  // files one mcopy writes
};

// 200 files of 100 bytes: a folder of 4 KiB clusters fills its first after
// 126 of them, one of 512 bytes after 14 and every 16 after.
const grown_card kCards[] = {
    {"FAT16_4k_kept", "-F 16 -s 8", "-F 16 -s 8", 40960, UP_FAT16, 1},
    {"FAT16_4k_again_2k", "-F 16 -s 8", "-F 16 -s 4", 40960, UP_FAT16, 1},
    {"FAT16_4k_again_8k", "-F 16 -s 8", "-F 16 -s 16", 40960, UP_FAT16, 1},
    {"FAT16_4k_kept_many_per_copy", "-F 16 -s 8", "-F 16 -s 8", 40960, UP_FAT16, 25},
    {"FAT32_512_kept", "-F 32 -s 1", "-F 32 -s 1", 40960, UP_FAT32, 1},
    {"FAT32_4k_kept", "-F 32 -s 8", "-F 32 -s 8", 266240, UP_FAT32, 1},
};

void PrintTo(const grown_card &c, std::ostream *os) { *os << c.name; }

class GrownFolderFormatted : public ::testing::TestWithParam<grown_card> {};

TEST_P(GrownFolderFormatted, EveryFileOfItsLaterClustersIsListed) {
  const grown_card &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  constexpr int kFiles = 200;
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + std::string(c.mkfs) + " " + q + " " +
                    std::to_string(c.kib) + " >/dev/null && mmd -i " + q + " ::/Docs ::/Photos";
  // A second folder, so that the old folders agree on their layout where
  // the format moved it.
  const std::vector<u8> note = random_bytes(7, 3000);
  ASSERT_TRUE(write_file(dir.file("NOTE.TXT"), note));
  cmd += " && mcopy -i " + q + " " + shell_quote(dir.file("NOTE.TXT")) + " ::/Docs/";
  std::vector<std::vector<u8>> data;
  for (int i = 0; i < kFiles; i += c.per_copy) {
    cmd += " && mcopy -i " + q;
    for (int k = i; k < i + c.per_copy && k < kFiles; k++) {
      data.push_back(random_bytes(100 + k, 100));
      const std::string local = dir.file("F" + std::to_string(k) + ".BIN");
      ASSERT_TRUE(write_file(local, data.back()));
      cmd += " " + shell_quote(local);
    }
    cmd += " ::/Photos/";
  }
  ASSERT_TRUE(run_quiet("(" + cmd + ")"));
  // The second reader lists every file of the folder before the format.
  const std::string listed = pipe_output("fls -r " + q + " 2>&1");
  for (int i = 0; i < kFiles; i++)
    ASSERT_NE(listed.find("F" + std::to_string(i) + ".BIN"), std::string::npos) << listed;
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(c.mkfs_again) + " " + q + " >/dev/null"));

  rebuild_run run(image, c.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  std::map<std::string, std::vector<std::string>> paths;  // by file name
  for (const auto &n : run.names())
    paths[base_name(n.first)].push_back(n.first);
  EXPECT_EQ(run.names().size(), static_cast<size_t>(kFiles) + 1);
  EXPECT_EQ(run.copy_all(), static_cast<int>(run.names().size()));
  ASSERT_EQ(paths["NOTE.TXT"].size(), 1u);
  EXPECT_TRUE(run.copied(paths["NOTE.TXT"][0]) == note);
  std::string folder;
  for (int i = 0; i < kFiles; i++) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    ASSERT_EQ(paths[name].size(), 1u) << name;
    const std::string &path = paths[name][0];
    EXPECT_TRUE(run.copied(path) == data[i]) << path;
    // All in one folder, the one they were written to.
    const std::string parent = path.substr(0, path.rfind('/'));
    if (folder.empty())
      folder = parent;
    EXPECT_EQ(parent, folder) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, GrownFolderFormatted, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<grown_card> &info) { return info.param.name; });

}  // namespace
