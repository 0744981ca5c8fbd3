// The compact FAT and exFAT result list: how a path is kept as a pooled
// folder and a name, cut to the readers' width, renamed, read back, and
// what a result costs; and the output path the copy routines join from a
// folder and a name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/fs/fat_results.h"
#include "output/copy_out.h"
#include "output/safe_path.h"

namespace {

file_entry entry_with(u64 inode, u64 size, s64 mtime, u32 status, u32 fs_flags) {
  file_entry e;
  memset(&e, 0, sizeof(e));
  snprintf(e.name, sizeof(e.name), "listing name");
  e.inode = inode;
  e.mode = FILE_MODE_FILE | 0555;
  e.size = size;
  e.atime = mtime - 86400;
  e.mtime = mtime;
  e.ctime = mtime - 3600;
  e.status = status;
  e.fs_flags = fs_flags;
  e.dir_cluster = 0x01020304;
  e.dir_slot = 0x05060708;
  return e;
}

TEST(FatResults, PathsSplitIntoFolderAndName) {
  struct {
    const char *path, *folder, *name;
  } cases[] = {
      {"/a.txt", "/", "a.txt"},
      {"/文档/深层/报告.doc", "/文档/深层/", "报告.doc"},
      {"/LOSTDIR/DIR1/x", "/LOSTDIR/DIR1/", "x"},
      {"bare name", "", "bare name"},
      {"/folder/", "/folder/", ""},
      {"/a//b.txt", "/a//", "b.txt"},
      {"", "", ""},
  };
  fat_result_list list;
  const file_entry e = entry_with(7, 100, 1600000000, FILE_STATUS_DELETED, 0);
  for (const auto &c : cases) {
    const fat_result *r = fat_results_add(&list, &e, c.path);
    EXPECT_STREQ(fat_result_folder(r), c.folder) << c.path;
    EXPECT_STREQ(fat_result_name(r), c.name) << c.path;
    EXPECT_EQ(fat_result_path(r), c.path);
  }
  EXPECT_EQ(fat_results_count(&list), std::size(cases));
  // A folder is kept once for all its files.
  const fat_result *a = fat_results_add(&list, &e, "/文档/深层/one");
  const fat_result *b = fat_results_add(&list, &e, "/文档/深层/two");
  EXPECT_EQ(fat_result_folder(a), fat_result_folder(b));
  EXPECT_EQ(fat_result_folder(a), fat_result_folder(fat_results_at(&list, 1)));
}

TEST(FatResults, KeepsTheEntrysFieldsAndGivesThemBack) {
  fat_result_list list;
  const file_entry e = entry_with(0x89ABCDEFull, 5ull << 30, 1700000000, FILE_STATUS_DELETED, FILE_FS_CONTIGUOUS);
  fat_result *r = fat_results_add(&list, &e, "/big/file.bin");
  EXPECT_EQ(r->inode, e.inode);
  EXPECT_EQ(r->size, e.size);
  EXPECT_EQ(fat_result_atime(r), e.atime);
  EXPECT_EQ(r->mtime, e.mtime);
  EXPECT_EQ(r->ctime, e.ctime);
  EXPECT_EQ(r->mode, e.mode);
  EXPECT_EQ(r->fs_flags, e.fs_flags);
  EXPECT_EQ(r->dir_cluster, e.dir_cluster);
  EXPECT_EQ(r->dir_slot, e.dir_slot);
  EXPECT_FALSE(fat_result_selected(r));
  fat_result_select(r, true);
  EXPECT_EQ(r->status, FILE_STATUS_DELETED | FILE_STATUS_SELECTED);
  EXPECT_EQ(file_list_count_selected(&list), 1);
  fat_result_select(r, false);
  EXPECT_EQ(r->status, static_cast<u32>(FILE_STATUS_DELETED));
  EXPECT_EQ(file_list_count_selected(&list), 0);

  // The copy routines get a listing entry with the result's own name.
  file_entry back;
  memset(&back, 0xAB, sizeof(back));
  fat_result_entry(r, &back);
  EXPECT_STREQ(back.name, "file.bin");
  EXPECT_EQ(back.prev, nullptr);
  EXPECT_EQ(back.next, nullptr);
  EXPECT_EQ(back.inode, e.inode);
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(back.atime, e.atime);
  EXPECT_EQ(back.mtime, e.mtime);
  EXPECT_EQ(back.mode, e.mode);
  EXPECT_EQ(back.fs_flags, e.fs_flags);
  EXPECT_EQ(back.status, e.status);
  EXPECT_EQ(back.dir_cluster, e.dir_cluster);
  EXPECT_EQ(back.dir_slot, e.dir_slot);

  fat_results_clear(&list);
  EXPECT_EQ(fat_results_count(&list), 0u);
  fat_results_add(&list, &e, "/again.txt");
  EXPECT_EQ(fat_result_path(fat_results_at(&list, 0)), "/again.txt");
}

// Paths longer than the readers' 1,023 bytes are cut between characters,
// as the listing entries always cut them.
TEST(FatResults, LongPathsAreCutBetweenCharacters) {
  fat_result_list list;
  const file_entry e = entry_with(3, 1, 0, 0, 0);
  std::string path;
  while (path.size() < 1100)
    path += "/éé";  // five bytes a step: the cut falls inside a character
  const fat_result *r = fat_results_add(&list, &e, path);
  const std::string kept = fat_result_path(r);
  EXPECT_LE(kept.size(), 1023u);
  EXPECT_GE(kept.size(), 1021u);
  EXPECT_EQ(path.compare(0, kept.size(), kept), 0);
  EXPECT_NE(static_cast<u8>(path[kept.size()]) & 0xC0, 0x80u) << "cut inside a character";
  const std::string exact(1023, 'x');
  EXPECT_EQ(fat_result_path(fat_results_add(&list, &e, "/" + exact.substr(1))), "/" + exact.substr(1));

  char small[8];
  EXPECT_EQ(fat_result_path(r, small, sizeof(small)), kept.size());
  EXPECT_EQ(std::string(small), kept.substr(0, 7));
  const fat_result *short_one = fat_results_add(&list, &e, "/ab/cd");
  EXPECT_EQ(fat_result_path(short_one, small, sizeof(small)), 6u);
  EXPECT_STREQ(small, "/ab/cd");
  EXPECT_EQ(fat_result_path(short_one, small, 4), 6u);
  EXPECT_STREQ(small, "/ab");
  EXPECT_EQ(fat_result_path(short_one, nullptr, 0), 6u);
}

TEST(FatResults, RenamedResultsKeepTheirPlaceAndFields) {
  fat_result_list list;
  const file_entry e = entry_with(9, 42, 1500000000, FILE_STATUS_DELETED, 0);
  fat_results_add(&list, &e, "/first");
  fat_result *r = fat_results_add(&list, &e, "/$RECYCLE.BIN/S-1/$R1A2B3C.doc");
  fat_results_add(&list, &e, "/last");
  fat_result_set_path(&list, r, std::string(fat_result_folder(r)) + "报告.doc");
  EXPECT_EQ(fat_result_path(fat_results_at(&list, 1)), "/$RECYCLE.BIN/S-1/报告.doc");
  fat_result_set_path(&list, r, "/docs/sub/b.txt");
  EXPECT_EQ(fat_result_path(r), "/docs/sub/b.txt");
  EXPECT_EQ(r->size, 42u);
  EXPECT_EQ(fat_result_path(fat_results_at(&list, 0)), "/first");
  EXPECT_EQ(fat_result_path(fat_results_at(&list, 2)), "/last");
}

// What a kept result costs, all its texts and the pool's index counted, on
// a large deleted-files listing: a quarter of the files in one folder, the
// rest in nested folders of 48 files each.
TEST(FatResults, AResultCostsAtMost128BytesOnAverage) {
  constexpr unsigned COUNT = 200000;
  fat_result_list list;
  file_entry e = entry_with(0, 0, 1389225600, FILE_STATUS_DELETED, 0);
  for (unsigned i = 0; i < COUNT; i++) {
    char path[128];
    if (i % 4 == 0)
      snprintf(path, sizeof(path), "/big/file%07u.dat", i);
    else
      snprintf(path, sizeof(path), "/Users/u%u/Pictures/p%u/IMG_%07u.JPG", (i / 48) % 8, i / 48, i);
    e.inode = i + 2;
    e.size = 1000 + i;
    fat_results_add(&list, &e, path);
  }
  const double per_result = static_cast<double>(fat_results_bytes(&list)) / COUNT;
  RecordProperty("bytes_per_result", std::to_string(per_result));
  printf("FAT results: %.1f bytes per result over %u results (record %zu bytes)\n", per_result, COUNT,
         sizeof(fat_result));
  EXPECT_LE(per_result, 128.0);
  EXPECT_LE(sizeof(fat_result), 64u);
}

// The copy routines join a result's folder and name with one '/'; through
// the safe join that is the very path the "//name" form of a file in the
// root and the full path of a deeper one always gave.
TEST(FolderPath, GivesTheSameOutputPathAsTheFullPath) {
  struct {
    const char *folder, *name, *joined, *before;
  } cases[] = {
      {"/", "a.txt", "/a.txt", "//a.txt"},
      {"/Docs/sub/", "b.txt", "/Docs/sub/b.txt", "/Docs/sub/b.txt"},
      {"/Docs/sub", "b.txt", "/Docs/sub/b.txt", "/Docs/sub/b.txt"},
      {"", "bare", "/bare", "bare"},
      {"/文档/", "报告:Zone.Identifier", "/文档/报告:Zone.Identifier", "/文档/报告:Zone.Identifier"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(folder_path(c.folder, c.name), c.joined) << c.folder << c.name;
    std::string now, before;
    ASSERT_EQ(safe_output_path("/target/Vesk数据恢复", folder_path(c.folder, c.name).c_str(), &now, 0), 0);
    ASSERT_EQ(safe_output_path("/target/Vesk数据恢复", c.before, &before, 0), 0);
    EXPECT_EQ(now, before) << c.before;
  }
}

}  // namespace
