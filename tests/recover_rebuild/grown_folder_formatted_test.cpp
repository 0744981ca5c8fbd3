// A folder that its writer grew file by file, then a quick format: the
// writer took the folder's next cluster when an entry no longer fitted,
// after the data of the files written so far, and the format cleared the
// chain that led there. The formatted-partition mode reads the folder on
// into that cluster, once, as part of the folder: every file is listed
// under it, each byte-exact, as fls listed them before the format. The
// format keeps the layout, or makes clusters of another size (the old
// folders' layout is then read); FAT16 and FAT32; one file copied at a
// time, or many in one copy. A long name that runs across into the later
// cluster ties the two: a cluster whose first entries do not go on with
// that name is no later cluster of the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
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
                    std::to_string(c.kib) + " >/dev/null";
  // A file first, so that the folders lie past what a format with smaller
  // clusters writes its larger tables over.
  const std::vector<u8> filler = random_bytes(5, 1 << 20);
  ASSERT_TRUE(write_file(dir.file("FILLER.BIN"), filler));
  cmd += " && mcopy -i " + q + " " + shell_quote(dir.file("FILLER.BIN")) + " ::/ && mmd -i " + q + " ::/Docs ::/Photos";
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
  // The root's file is listed where the old root directory is left.
  const size_t in_root = paths.count("FILLER.BIN");
  EXPECT_EQ(run.names().size(), static_cast<size_t>(kFiles) + 1 + in_root);
  EXPECT_EQ(run.copy_all(), static_cast<int>(run.names().size()));
  EXPECT_EQ(paths["NOTE.TXT"].size(), 1u);
  if (paths["NOTE.TXT"].size() == 1) {
    EXPECT_TRUE(run.copied(paths["NOTE.TXT"][0]) == note);
  }
  if (in_root != 0) {
    ASSERT_EQ(paths["FILLER.BIN"].size(), 1u);
    EXPECT_TRUE(run.copied(paths["FILLER.BIN"][0]) == filler);
  }
  std::string folder;
  for (int i = 0; i < kFiles; i++) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    EXPECT_EQ(paths[name].size(), 1u) << name;
    if (paths[name].size() != 1)
      continue;
    const std::string &path = paths[name][0];
    EXPECT_TRUE(run.copied(path) == data[i]) << path;
    // All in one folder, the one they were written to.
    const std::string parent = path.substr(0, path.rfind('/'));
    if (folder.empty())
      folder = parent;
    EXPECT_EQ(parent, folder) << path;
  }
}

// Where the first folder of a FAT16 image's root has its first cluster and
// its second (from the image's first FAT), by disk offset; false when the
// image holds no such folder.
bool first_two_clusters(const std::vector<u8> &image, u64 *first_at, u64 *second_at) {
  const u32 reserved = get_le16(&image[14]);
  const u32 fat_sectors = get_le16(&image[22]);
  const u64 root = (reserved + static_cast<u64>(image[16]) * fat_sectors) * 512;
  const u64 data = root + get_le16(&image[17]) * 32ULL;
  u64 entry = root;
  while (entry < data && image[entry + 11] != 0x10)
    entry += 32;
  if (entry >= data)
    return false;
  const u32 first = get_le16(&image[entry + 26]);
  const u32 second = get_le16(&image[reserved * 512ULL + first * 2ULL]);
  const u64 cluster_bytes = image[13] * 512ULL;
  if (first < 2 || second < 3 || second >= 0xFFF0)
    return false;
  *first_at = data + (first - 2) * cluster_bytes;
  *second_at = data + (second - 2) * cluster_bytes;
  return *second_at + cluster_bytes <= image.size();
}

// 60 files whose long names take three parts each: the 32nd's name starts
// in the folder's first cluster and ends in its second. Where the parts
// that end the first cluster are another name's (their checksum changed),
// the second, which goes on a name of its own checksum, is not taken for
// the folder's: the folder is read to its first cluster's end, and no name
// is cut. Where they are that name's, every file is listed by its long
// name.
TEST(GrownFolderFormatted, ALongNameTiesTheLaterCluster) {
  for (const char *tool : {"mkfs.fat", "mcopy", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  for (const bool tied : {true, false}) {
    SCOPED_TRACE(tied ? "the name goes on" : "another name's part");
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string image = dir.file("card.img");
    const std::string q = shell_quote(image);
    constexpr int kFiles = 60;
    constexpr int kInFirst = 31;  // 126 entries, four to a file
    std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 -s 8 " + q + " 40960 >/dev/null && mmd -i " +
                      q + " ::/Photos";
    std::vector<std::string> names;
    std::vector<std::vector<u8>> data;
    for (int i = 0; i < kFiles; i++) {
      names.push_back("Holiday photo number " + std::to_string(10 + i) + " of summer.jpg");
      data.push_back(random_bytes(300 + i, 100));
      const std::string local = dir.file("f" + std::to_string(i));
      ASSERT_TRUE(write_file(local, data.back()));
      cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " + shell_quote("::/Photos/" + names.back());
    }
    ASSERT_TRUE(run_quiet("(" + cmd + ")"));
    const std::string listed = pipe_output("fls -r " + q + " 2>&1");
    for (const std::string &name : names)
      ASSERT_NE(listed.find(name), std::string::npos) << listed;
    std::vector<u8> bytes = read_file(image);
    ASSERT_GT(bytes.size(), 65536u);
    u64 first = 0;
    u64 second = 0;
    ASSERT_TRUE(first_two_clusters(bytes, &first, &second));
    // The first cluster ends with two parts of the 32nd file's name, and
    // the second starts with its last part and its short entry.
    const u64 end = first + 4096;
    ASSERT_EQ(bytes[end - 64 + 11], 0x0F);
    ASSERT_EQ(bytes[end - 64], 0x43);
    ASSERT_EQ(bytes[end - 32], 0x02);
    ASSERT_EQ(bytes[second + 11], 0x0F);
    ASSERT_EQ(bytes[second], 0x01);
    if (!tied) {
      bytes[end - 64 + 13] ^= 0xFF;
      bytes[end - 32 + 13] ^= 0xFF;
      ASSERT_TRUE(write_file(image, bytes));
    }
    ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + q + " >/dev/null"));

    rebuild_run run(image, UP_FAT16);
    ASSERT_TRUE(run.open);
    ASSERT_EQ(
        fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()), 0);
    std::map<std::string, std::string> paths;  // by file name
    for (const auto &n : run.names())
      paths[base_name(n.first)] = n.first;
    EXPECT_EQ(run.copy_all(), static_cast<int>(run.names().size()));
    EXPECT_EQ(paths.size(), static_cast<size_t>(tied ? kFiles : kInFirst));
    for (int i = 0; i < kFiles; i++) {
      if (paths.count(names[i]) == 0) {
        EXPECT_TRUE(!tied && i >= kInFirst) << names[i];
        continue;
      }
      EXPECT_TRUE(run.copied(paths[names[i]]) == data[i]) << names[i];
    }
    for (const auto &p : paths)
      EXPECT_NE(std::find(names.begin(), names.end(), p.first), names.end()) << p.second << " never written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, GrownFolderFormatted, ::testing::ValuesIn(kCards),
                         [](const ::testing::TestParamInfo<grown_card> &info) { return info.param.name; });

}  // namespace
