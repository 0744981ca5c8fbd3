// Formatted mode on cards formatted by one tool and formatted again by
// another: the old folders' "." entries and the places they sit give the
// old data area and cluster size, and the files are found under their old
// paths and copied byte-exact; a format that kept the layout lists what the
// boot sector's layout gives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "reformatted_card.h"
#include "sleuthkit_listing.h"

namespace {

class ReformattedLayout : public ::testing::TestWithParam<card_recipe> {};

// Every file the second format left intact is listed under its path and
// copied byte-exact, read with the layout the old folders give when the
// format moved it, with the boot sector's otherwise.

TEST_P(ReformattedLayout, FormattedModeFindsEveryFile) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  const card_recipe &c = GetParam();
  ScratchDir dir;
  const std::vector<volume_file> files = card_files(dir);
  ASSERT_EQ(files.size(), 41u);
  const std::vector<volume_file> new_files = card_new_files(dir, c.new_files);
  ASSERT_EQ(new_files.size(), static_cast<size_t>(c.new_files));
  const std::string image = dir.file("card.img");
  fat_image_layout first;
  ASSERT_TRUE(make_reformatted_card(dir, image, c, files, new_files, &first));
  const fat_image_layout second = fat_image_layout_of(image);
  ASSERT_EQ(c.moves_layout, first.data_start != second.data_start || first.cluster_bytes != second.cluster_bytes);

  rebuild_run run(image, second.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  // The old folders' layout is taken only when the format moved it.
  fat_layout used;
  const bool old_layout = fat_reader_folder_layout(&run.reader, &used);
  EXPECT_EQ(old_layout, c.moves_layout);
  if (!old_layout) {
    ASSERT_TRUE(fat_reader_layout(&run.reader, &used));
  }
  const fat_image_layout expected_layout = c.moves_layout ? first : second;
  EXPECT_EQ(used.data_start, expected_layout.data_start);
  EXPECT_EQ(used.sectors_per_cluster * used.bytes_per_sector, expected_layout.cluster_bytes);
  std::set<std::string> names;
  for (const auto &n : run.names())
    names.insert(n.first);
  // Where each file is expected: its own path when the old root is read.
  // After a format that kept the layout the root is the new, empty one, and
  // a new format that wrote over the old root's first sector (its data area
  // moved back by less than the root's length) leaves none either: the
  // root's files are gone, and the top folders are named in the order they
  // were made, which is the order of their clusters.
  const auto written_again = [&second](u64 sector) {
    const u64 root_end = second.root_start + second.cluster_bytes / 512;
    return sector < second.data_start ||
           (second.kind == UP_FAT32 && sector >= second.root_start && sector < root_end);
  };
  const bool old_root_read = c.moves_layout && !written_again(first.root_start);
  std::map<std::string, std::string> top_names;
  for (const std::string &folder : card_folders(files))
    if (folder.find('/') == std::string::npos)
      top_names[folder] = "/ROOT_DIR" + std::to_string(top_names.size() + 1);
  std::map<std::string, std::string> expected;
  for (const volume_file &f : files) {
    const size_t slash = f.path.find('/');
    if (old_root_read)
      expected[f.path] = "/" + f.path;
    else if (slash != std::string::npos)
      expected[f.path] = top_names[f.path.substr(0, slash)] + f.path.substr(slash);
  }
  std::set<std::string> wanted;
  for (const auto &e : expected)
    wanted.insert(e.second);
  EXPECT_EQ(names, wanted);
  EXPECT_EQ(run.copy_all(), static_cast<int>(names.size()));
  for (const volume_file &f : files)
    if (expected.count(f.path)) {
      EXPECT_TRUE(run.copied(expected[f.path]) == f.data) << f.path;
    }
}

// One old folder alone is no layout: nothing agrees with it, and the boot
// sector's layout stays. A second folder makes two that agree.
TEST(ReformattedLayoutEvidence, TwoFoldersMustAgree) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  ScratchDir files_dir;
  const std::vector<volume_file> all = card_files(files_dir);
  ASSERT_EQ(all.size(), 41u);
  const auto files_at = [&all](const std::set<std::string> &paths) {
    std::vector<volume_file> chosen;
    for (const volume_file &f : all)
      if (paths.count(f.path) != 0)
        chosen.push_back(f);
    return chosen;
  };
  const std::vector<volume_file> one_folder =
      files_at({"d-text.pdf", "Documents/a-text.pdf", "Documents/a-text.docx"});
  ASSERT_EQ(card_folders(one_folder), std::vector<std::string>({"Documents"}));
  const std::vector<volume_file> two_folders =
      files_at({"d-text.pdf", "Documents/a-text.pdf", "Documents/a-text.docx", "Music/debian.ogg"});
  ASSERT_EQ(card_folders(two_folders), std::vector<std::string>({"Documents", "Music"}));
  for (const auto *files : {&one_folder, &two_folders}) {
    const bool agree = files == &two_folders;
    SCOPED_TRACE(agree ? "two folders" : "one folder");
    ScratchDir dir;
    const std::string image = dir.file("card.img");
    fat_image_layout first;
    ASSERT_TRUE(make_reformatted_card(dir, image, kMovedOneSector, *files, {}, &first));
    rebuild_run run(image, UP_FAT16);
    ASSERT_TRUE(run.open);
    // The found count is the caller's: the rebuild asks it to count again
    // when it takes the folders again, and never sets it back itself.
    gFoundCount = 1000;
    int asked = 0;
    int countWhenAsked = 0;
    ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results,
                                    run.temp.path().c_str(), nullptr, nullptr,
                                    [&] {
                                      asked++;
                                      countWhenAsked = gFoundCount.load();
                                    }),
              0);
    EXPECT_EQ(asked, agree ? 1 : 0);
    EXPECT_GE(countWhenAsked, agree ? 1000 : 0);
    EXPECT_GE(gFoundCount.load(), agree ? countWhenAsked : 1000) << "the rebuild set the count back";
    fat_layout used;
    const bool old_layout = fat_reader_folder_layout(&run.reader, &used);
    EXPECT_EQ(old_layout, agree);
    if (!old_layout) {
      ASSERT_TRUE(fat_reader_layout(&run.reader, &used));
    }
    EXPECT_EQ(used.data_start, agree ? first.data_start : fat_image_layout_of(image).data_start);
    EXPECT_EQ(run.names().size(), agree ? files->size() : 0u);
  }
}

// A card used twice and formatted after each use: the old folders sit on
// the first layout, the new ones where the boot sector's own layout puts
// them. Each folder is read with the layout it fits, and both generations
// are listed and copied byte-exact; the old layout is named for the old
// folders only.
TEST(ReformattedLayoutGenerations, CardUsedTwiceListsBothGenerations) {
  if (const char *missing = card_tools_missing())
    GTEST_SKIP() << missing << " is needed to make the card";
  ScratchDir dir;
  const std::vector<volume_file> card = card_files(dir);
  ASSERT_EQ(card.size(), 41u);
  // The camera's photos and the documents of the first use, in the folders
  // of the first generation; pictures of their own in the second's.
  std::vector<volume_file> old_files;
  for (const volume_file &f : card) {
    const std::string leaf = f.path.substr(f.path.rfind('/') + 1);
    if (f.path.rfind("DCIM/", 0) == 0)
      old_files.push_back({"DCIM/100OLD/" + leaf, f.data});
    else if (f.path.rfind("Documents/", 0) == 0)
      old_files.push_back({"Docs/" + leaf, f.data});
  }
  ASSERT_EQ(old_files.size(), 17u);
  std::vector<volume_file> new_files = card_new_files(dir, 4);
  ASSERT_EQ(new_files.size(), 4u);
  for (volume_file &f : new_files)
    f.path = "DCIM/101NEW/" + f.path;
  const std::string image = dir.file("card.img");
  fat_image_layout first, second;
  ASSERT_TRUE(make_card_used_twice(dir, image, old_files, new_files, &first, &second));
  ASSERT_NE(first.data_start, second.data_start);
  const std::vector<u8> bytes = read_file(image);
  for (const auto *files : {&old_files, &new_files})
    for (const volume_file &f : *files)
      ASSERT_FALSE(places_of(bytes, f.data).empty()) << f.path << " does not lie whole on the card";

  rebuild_run run(image, UP_FAT32);
  ASSERT_TRUE(run.open);
  fat_formatted_layouts layouts;
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                  nullptr, &layouts),
            0);
  fat_layout old;
  ASSERT_TRUE(fat_reader_folder_layout(&run.reader, &old));
  EXPECT_EQ(old.data_start, first.data_start);
  EXPECT_EQ(old.sectors_per_cluster * old.bytes_per_sector, first.cluster_bytes);
  // The old folders DCIM, DCIM/100OLD and Docs with the old layout, the new
  // DCIM and DCIM/101NEW with the boot sector's.
  EXPECT_EQ(layouts.folder_layout_folders, 3u);
  EXPECT_EQ(layouts.boot_layout_folders, 2u);
  EXPECT_FALSE(layouts.folders_before_partition);
  // Both roots are cleared: the top folders are named in the order they lie
  // on the card, the new generation's first (the filler keeps the old
  // folders past the new files).
  std::map<std::string, const volume_file *> expected;
  for (const volume_file &f : new_files)
    expected["/ROOT_DIR1/101NEW/" + f.path.substr(strlen("DCIM/101NEW/"))] = &f;
  for (const volume_file &f : old_files)
    expected[f.path.rfind("DCIM/", 0) == 0 ? "/ROOT_DIR2/" + f.path.substr(strlen("DCIM/"))
                                           : "/ROOT_DIR3/" + f.path.substr(strlen("Docs/"))] = &f;
  std::set<std::string> wanted;
  for (const auto &e : expected)
    wanted.insert(e.first);
  std::set<std::string> names;
  for (const auto &n : run.names())
    names.insert(n.first);
  EXPECT_EQ(names, wanted);
  EXPECT_EQ(run.copy_all(), static_cast<int>(names.size()));
  for (const auto &[path, file] : expected)
    EXPECT_TRUE(run.copied(path) == file->data) << path;
}

INSTANTIATE_TEST_SUITE_P(Cards, ReformattedLayout, ::testing::ValuesIn(kCardRecipes),
                         [](const ::testing::TestParamInfo<card_recipe> &info) { return info.param.name; });

}  // namespace

namespace {

// A volume formatted over the partition smaller than the one before, with
// the same data area and cluster size: the old folders past the new
// volume's last cluster sit on its grid but in no cluster of its, and the
// sweep does not read them with its layout. They are old folders whose
// layout two of them agree on, and their files are listed and copied
// byte-exact (before, the vote counted them as placed by the boot sector's
// layout, which never read them, and they were lost).
TEST(ReformattedLayoutEvidence, FoldersPastASmallerVolumesEnd) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "needs mkfs.fat and mtools";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  // 64 MiB; the old volume of 65,504 KiB has 128,960 clusters of 512 bytes,
  // the new one of 65,472 KiB 128,896, both a FAT of 1,008 sectors. A file
  // of 128,920 clusters after the root's puts the folders made after it
  // past the new volume's last cluster.
  const std::vector<volume_file> files = {{"A/a.txt", pattern_bytes(11, 700)}, {"B/b.txt", pattern_bytes(12, 900)}};
  ASSERT_TRUE(write_file(dir.file("big"), pattern_bytes(5, 128920u * 512)));
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; truncate -s 64M " + shell_quote(image) +
                    " && mkfs.fat -F 32 -s 1 -i 12345678 " + shell_quote(image) + " 65504 >/dev/null && mcopy -i " +
                    shell_quote(image) + " " + shell_quote(dir.file("big")) + " ::/BIG.BIN";
  for (size_t i = 0; i < files.size(); i++) {
    const std::string local = dir.file("f" + std::to_string(i));
    ASSERT_TRUE(write_file(local, files[i].data));
    cmd += " && mmd -i " + shell_quote(image) + " ::/" + files[i].path.substr(0, 1) + " && mcopy -i " +
           shell_quote(image) + " " + shell_quote(local) + " ::/" + files[i].path;
  }
  ASSERT_TRUE(run_quiet("(" + cmd + ")"));
  const fat_image_layout first = fat_image_layout_of(image);
  ASSERT_TRUE(run_quiet("mkfs.fat -F 32 -s 1 -i 87654321 " + shell_quote(image) + " 65472 >/dev/null"));
  const fat_image_layout second = fat_image_layout_of(image);
  ASSERT_EQ(first.data_start, second.data_start);
  ASSERT_EQ(first.cluster_bytes, second.cluster_bytes);

  rebuild_run run(image, UP_FAT32);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  std::map<std::string, std::string> paths;  // by file name
  for (const auto &n : run.names())
    paths[n.first.substr(n.first.rfind('/') + 1)] = n.first;
  ASSERT_EQ(paths.size(), files.size()) << ::testing::PrintToString(paths);
  EXPECT_EQ(run.copy_all(), static_cast<int>(files.size()));
  for (const volume_file &f : files) {
    const std::string name = f.path.substr(f.path.rfind('/') + 1);
    ASSERT_EQ(paths.count(name), 1u) << name;
    EXPECT_TRUE(run.copied(paths[name]) == f.data) << paths[name];
  }
}

}  // namespace

namespace {

// A card formatted again with another cluster size, whose new grid happens
// to put one of its two old folders where it numbers that folder's cluster
// the same: the other folder alone agrees with no layout, and the one the
// new grid places is no folder of the new volume all the same. Both are
// old folders that agree on the old layout, and every file of both is
// listed and copied byte-exact (before, the folder the new grid placed was
// read with its layout, its files counted with bytes not their own, and
// the other folder was lost).
struct chance_card {
  const char *name;
  const char *mkfs;        // the first format
  const char *mkfs_again;  // the second, with another cluster size
  unsigned kib;            // the card's size
  u32 kind;
  u32 filler;              // bytes of a file the root holds before the folders
  int photos;              // files in Photos
  bool photos_first;       // which folder the first format's card made first
};

void PrintTo(const chance_card &c, std::ostream *os) { *os << c.name; }

// FAT16: 40 MiB of 4 KiB clusters formatted again with 8 KiB ones: the new
// data area starts 8 sectors before the old one, and the folder made
// second, in cluster 3, lies where the new grid puts its cluster 3.
// FAT32 (at least 65,525 clusters, which the writer needs, so that a FAT
// is 512 sectors or more): formatting again with another cluster size
// moves the data area by hundreds of sectors, and only a folder far from
// the first clusters can lie on the new grid. 65 MiB of 1 KiB clusters,
// data area at sector 1,064, formatted again with 512-byte ones, data area
// at 2,080: old cluster k lies at 1,064 + 2(k - 2), new cluster k at
// 2,080 + (k - 2), the same sector for k = 1,018. The root directory takes
// cluster 2 and a file clusters 3 to 1,017; the folder made first, in
// cluster 1,018, lies where the new grid puts its cluster 1,018, the
// other in 1,019 does not. Photos holds as many files as its one cluster
// does.
const chance_card kChanceCards[] = {
    {"Clusters16PhotosFirst", "-F 16 -s 8", "-F 16 -s 16", 40960, UP_FAT16, 0, 200, true},
    {"Clusters16DocsFirst", "-F 16 -s 8", "-F 16 -s 16", 40960, UP_FAT16, 0, 200, false},
    {"Fat32Clusters1PhotosFirst", "-F 32 -s 2", "-F 32 -s 1", 66560, UP_FAT32, 1015 * 1024, 30, true},
    {"Fat32Clusters1DocsFirst", "-F 32 -s 2", "-F 32 -s 1", 66560, UP_FAT32, 1015 * 1024, 30, false},
};

class ChancePlacedFolder : public ::testing::TestWithParam<chance_card> {};

TEST_P(ChancePlacedFolder, BothOldFoldersAreReadWithTheOldLayout) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("fls"))
    GTEST_SKIP() << "needs mkfs.fat, mtools and fls";
  const chance_card &c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  std::map<std::string, std::vector<u8>> written;  // by path
  std::string copy_photos = "mcopy -i " + shell_quote(image);
  for (int i = 1; i <= c.photos; i++) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    written["/Photos/" + name] = random_bytes(static_cast<unsigned>(i), 100);
    ASSERT_TRUE(write_file(dir.file(name), written["/Photos/" + name]));
    copy_photos += " " + shell_quote(dir.file(name));
  }
  written["/Docs/F1.BIN"] = random_bytes(1000, 100);
  ASSERT_TRUE(write_file(dir.file("doc"), written["/Docs/F1.BIN"]));
  const std::string folders = c.photos_first ? "::/Photos ::/Docs" : "::/Docs ::/Photos";
  std::string filler;
  if (c.filler != 0) {
    ASSERT_TRUE(write_file(dir.file("FILLER.BIN"), random_bytes(5, c.filler)));
    filler = "mcopy -i " + shell_quote(image) + " " + shell_quote(dir.file("FILLER.BIN")) + " ::/ && ";
  }
  ASSERT_TRUE(run_quiet("(export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + std::string(c.mkfs) + " " + shell_quote(image) +
                        " " + std::to_string(c.kib) + " >/dev/null && " + filler + "mmd -i " + shell_quote(image) + " " + folders +
                        " && " + copy_photos + " ::/Photos/ && mcopy -i " + shell_quote(image) + " " +
                        shell_quote(dir.file("doc")) + " ::/Docs/F1.BIN)"));
  // What was written, as a second reader sees it before the format.
  std::set<std::string> listed;
  for (const fls_file &f : fls_files(image))
    listed.insert(f.path);
  std::set<std::string> paths;
  for (const auto &w : written)
    paths.insert(w.first);
  if (c.filler != 0)
    paths.insert("/FILLER.BIN");
  ASSERT_EQ(listed, paths);
  const fat_image_layout first = fat_image_layout_of(image);
  ASSERT_EQ(first.kind, c.kind);
  // The two folders are the first clusters after the root's and the
  // filler's, each named by its own "." entry.
  const u64 folder_cluster = (c.kind == UP_FAT32 ? 3 : 2) + (c.filler + first.cluster_bytes - 1) / first.cluster_bytes;
  {
    const std::vector<u8> bytes = read_file(image);
    for (const u64 cluster : {folder_cluster, folder_cluster + 1}) {
      const u64 at = first.data_start * 512 + (cluster - 2) * first.cluster_bytes;
      ASSERT_LE(at + 64, bytes.size());
      ASSERT_EQ(memcmp(&bytes[at], ".          ", 11), 0) << "cluster " << cluster;
      EXPECT_EQ(get_le16(&bytes[at + 26]) | static_cast<u64>(get_le16(&bytes[at + 20])) << 16, cluster);
    }
  }
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(c.mkfs_again) + " " + shell_quote(image) + " >/dev/null"));
  const fat_image_layout second = fat_image_layout_of(image);
  // The new grid places exactly one of the two folders.
  int placed = 0;
  for (const u64 cluster : {folder_cluster, folder_cluster + 1})
    placed += first.data_start * 512 + (cluster - 2) * first.cluster_bytes ==
                      second.data_start * 512 + (cluster - 2) * second.cluster_bytes
                  ? 1
                  : 0;
  ASSERT_EQ(placed, 1);

  rebuild_run run(image, second.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  fat_layout used;
  ASSERT_TRUE(fat_reader_folder_layout(&run.reader, &used));
  EXPECT_EQ(used.data_start, first.data_start);
  EXPECT_EQ(used.sectors_per_cluster * used.bytes_per_sector, first.cluster_bytes);
  // Both roots are gone: the folders are named as the rebuild found them,
  // each holding the files of one old folder.
  std::map<std::string, std::set<std::string>> by_folder;
  for (const auto &n : run.names())
    by_folder[n.first.substr(0, n.first.rfind('/'))].insert(n.first);
  ASSERT_EQ(by_folder.size(), 2u) << ::testing::PrintToString(by_folder);
  std::map<std::string, std::string> folder_of;  // old folder by found folder
  for (const auto &[found, names] : by_folder)
    folder_of[found] = names.size() == static_cast<size_t>(c.photos) ? "/Photos" : "/Docs";
  ASSERT_EQ(run.copy_all(), c.photos + 1);
  for (const auto &[found, names] : by_folder)
    for (const std::string &name : names) {
      const std::string path = folder_of[found] + name.substr(found.size());
      ASSERT_EQ(written.count(path), 1u) << name;
      EXPECT_TRUE(run.copied(name) == written[path]) << name << " as " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ChancePlacedFolder, ::testing::ValuesIn(kChanceCards),
                         [](const ::testing::TestParamInfo<chance_card> &info) { return info.param.name; });

}  // namespace
