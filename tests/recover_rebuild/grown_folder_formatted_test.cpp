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
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "recover/fat_rebuild.h"
#include "owner_cards.h"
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

// What a grown card holds: the file in the root, the note in Docs and the
// 200 files of Photos, in the order they were written.
struct grown_files {
  std::vector<u8> filler;
  std::vector<u8> note;
  std::vector<std::vector<u8>> photos;
};

constexpr int kPhotos = 200;

// Makes the card `c` at `image` (before its second format); false when a
// tool failed.
bool make_grown_card(const ScratchDir &dir, const std::string &image, const grown_card &c, grown_files *files) {
  const std::string q = shell_quote(image);
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + std::string(c.mkfs) + " " + q + " " +
                    std::to_string(c.kib) + " >/dev/null";
  // A file first, so that the folders lie past what a format with smaller
  // clusters writes its larger tables over.
  files->filler = random_bytes(5, 1 << 20);
  if (!write_file(dir.file("FILLER.BIN"), files->filler))
    return false;
  cmd += " && mcopy -i " + q + " " + shell_quote(dir.file("FILLER.BIN")) + " ::/ && mmd -i " + q + " ::/Docs ::/Photos";
  // A second folder, so that the old folders agree on their layout where
  // the format moved it.
  files->note = random_bytes(7, 3000);
  if (!write_file(dir.file("NOTE.TXT"), files->note))
    return false;
  cmd += " && mcopy -i " + q + " " + shell_quote(dir.file("NOTE.TXT")) + " ::/Docs/";
  for (int i = 0; i < kPhotos; i += c.per_copy) {
    cmd += " && mcopy -i " + q;
    for (int k = i; k < i + c.per_copy && k < kPhotos; k++) {
      files->photos.push_back(random_bytes(100 + k, 100));
      const std::string local = dir.file("F" + std::to_string(k) + ".BIN");
      if (!write_file(local, files->photos.back()))
        return false;
      cmd += " " + shell_quote(local);
    }
    cmd += " ::/Photos/";
  }
  return run_quiet("(" + cmd + ")");
}

// The card at `image` formatted again as `c` says, and the formatted
// partition's folders rebuilt; null when either failed.
std::unique_ptr<rebuild_run> rebuild_after_format(const std::string &image, const grown_card &c) {
  if (!run_quiet("mkfs.fat " + std::string(c.mkfs_again) + " " + shell_quote(image) + " >/dev/null"))
    return nullptr;
  auto run = std::make_unique<rebuild_run>(image, c.kind);
  if (!run->open ||
      fat_rebuild_formatted(run->disk.get(), &run->partition, &run->reader, &run->results, run->temp.path().c_str()) !=
          0)
    return nullptr;
  return run;
}

TEST_P(GrownFolderFormatted, EveryFileOfItsLaterClustersIsListed) {
  const grown_card &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  grown_files written;
  ASSERT_TRUE(make_grown_card(dir, image, c, &written));
  const std::vector<u8> &filler = written.filler;
  const std::vector<u8> &note = written.note;
  const std::vector<std::vector<u8>> &data = written.photos;
  // The second reader lists every file of the folder before the format.
  const std::string listed = pipe_output("fls -r " + q + " 2>&1");
  for (int i = 0; i < kPhotos; i++)
    ASSERT_NE(listed.find("F" + std::to_string(i) + ".BIN"), std::string::npos) << listed;
  const std::unique_ptr<rebuild_run> formatted = rebuild_after_format(image, c);
  ASSERT_NE(formatted, nullptr);
  rebuild_run &run = *formatted;
  std::map<std::string, std::vector<std::string>> paths;  // by file name
  for (const auto &n : run.names())
    paths[base_name(n.first)].push_back(n.first);
  // The root's file is listed where the old root directory is left.
  const size_t in_root = paths.count("FILLER.BIN");
  EXPECT_EQ(run.names().size(), static_cast<size_t>(kPhotos) + 1 + in_root);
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
  for (int i = 0; i < kPhotos; i++) {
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

namespace {

// The same cards with every file of the grown folder deleted before the
// format, and three files written after that (into clusters the deleted
// files had held, where the writer takes them). The deleted entries still
// say where their files' data lay, as live ones do: the folder is read on
// into the cluster its writer took past that data, and every deleted file
// of both clusters is listed under it, once; those whose bytes the later
// files did not overwrite are copied byte-exact, the others are never
// copied with bytes not their own. Where the files were written one per
// copy the folder's next cluster lies right past their data; where 25 went
// in one copy, past the data of the first files of that cluster.
const grown_card kDeletedCards[] = {
    {"FAT16_4k_kept", "-F 16 -s 8", "-F 16 -s 8", 40960, UP_FAT16, 1},
    {"FAT16_4k_kept_many_per_copy", "-F 16 -s 8", "-F 16 -s 8", 40960, UP_FAT16, 25},
    {"FAT16_4k_again_2k_many_per_copy", "-F 16 -s 8", "-F 16 -s 4", 40960, UP_FAT16, 25},
    {"FAT16_4k_again_8k_many_per_copy", "-F 16 -s 8", "-F 16 -s 16", 40960, UP_FAT16, 25},
    {"FAT32_4k_kept_many_per_copy", "-F 32 -s 8", "-F 32 -s 8", 266240, UP_FAT32, 25},
};

class GrownFolderFilesDeleted : public ::testing::TestWithParam<grown_card> {};

TEST_P(GrownFolderFilesDeleted, EveryDeletedFileOfItsLaterClustersIsListed) {
  const grown_card &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  grown_files written;
  ASSERT_TRUE(make_grown_card(dir, image, c, &written));
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mdel -i " + q;
  for (int i = 0; i < kPhotos; i++)
    cmd += " ::/Photos/F" + std::to_string(i) + ".BIN";
  std::map<std::string, std::vector<u8>> others;  // by name
  for (int i = 1; i <= 3; i++) {
    const std::string name = "O" + std::to_string(i) + ".BIN";
    others[name] = random_bytes(900 + i, 50000);
    ASSERT_TRUE(write_file(dir.file(name), others[name]));
    cmd += " && mcopy -i " + q + " " + shell_quote(dir.file(name)) + " ::/Docs/";
  }
  ASSERT_TRUE(run_quiet("(" + cmd + ")"));
  // The second reader lists every deleted file of the folder before the
  // format, its first letter gone.
  const std::string listed = pipe_output("fls -r -d " + q + " 2>&1");
  for (int i = 0; i < kPhotos; i++)
    ASSERT_NE(listed.find("Photos/_" + std::to_string(i) + ".BIN"), std::string::npos) << listed;
  // Which deleted files still hold their bytes: each began a cluster, so a
  // sector that begins with its bytes.
  std::vector<bool> intact(kPhotos, false);
  {
    std::map<u64, int> by_start;  // a file by its first eight bytes
    for (int i = 0; i < kPhotos; i++)
      by_start[get_le64(written.photos[i].data())] = i;
    const std::vector<u8> bytes = read_file(image);
    for (size_t at = 0; at + 100 <= bytes.size(); at += 512) {
      const auto hit = by_start.find(get_le64(&bytes[at]));
      if (hit != by_start.end() && std::equal(bytes.begin() + at, bytes.begin() + at + 100,
                                              written.photos[hit->second].begin()))
        intact[hit->second] = true;
    }
  }
  ASSERT_GT(std::count(intact.begin(), intact.end(), true), kPhotos / 2);
  const std::unique_ptr<rebuild_run> formatted = rebuild_after_format(image, c);
  ASSERT_NE(formatted, nullptr);
  rebuild_run &run = *formatted;
  std::map<std::string, std::vector<std::string>> paths;  // by file name
  for (const auto &n : run.names())
    paths[base_name(n.first)].push_back(n.first);
  const copied_run copy = copy_everything(&run);
  const std::set<std::string> apart(copy.tally.unconfirmed.begin(), copy.tally.unconfirmed.end());
  std::string folder;
  for (int i = 0; i < kPhotos; i++) {
    const std::string name = "_" + std::to_string(i) + ".BIN";
    ASSERT_EQ(paths[name].size(), 1u) << name;
    const std::string &path = paths[name][0];
    const auto copied = copy.written.find(path);
    const bool own = copied != copy.written.end() && copied->second == written.photos[i];
    if (intact[i]) {
      EXPECT_TRUE(own) << path;
      EXPECT_EQ(apart.count(path), 0u) << path << " was not counted recovered";
    } else {
      // The later files' bytes are in its clusters now: it is never counted
      // recovered with them.
      EXPECT_TRUE(copied == copy.written.end() || apart.count(path) != 0) << path << " counted with bytes not its own";
    }
    // All in one folder, the one they were written to.
    const std::string parent = path.substr(0, path.rfind('/'));
    if (folder.empty())
      folder = parent;
    EXPECT_EQ(parent, folder) << path;
  }
  for (const auto &[name, data] : others) {
    ASSERT_EQ(paths[name].size(), 1u) << name;
    EXPECT_TRUE(copy.written.count(paths[name][0]) != 0 && copy.written.at(paths[name][0]) == data) << name;
  }
  // Nothing is listed that was never written.
  for (const auto &p : paths) {
    const bool photo = p.first.size() > 5 && p.first[0] == '_' && p.first.ends_with(".BIN");
    EXPECT_TRUE(photo || others.count(p.first) != 0 || p.first == "NOTE.TXT" || p.first == "FILLER.BIN")
        << p.second[0] << " never written";
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, GrownFolderFilesDeleted, ::testing::ValuesIn(kDeletedCards),
                         [](const ::testing::TestParamInfo<grown_card> &info) { return info.param.name; });

}  // namespace
