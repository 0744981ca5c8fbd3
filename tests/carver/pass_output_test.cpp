// Output folders and names of carved files, the rule of 500 files per
// folder, and closing a carved file in the brute-force pass and the FAT
// directory sweep.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scratch_dir.h"
#include "log_capture.h"
#include "pass_helpers.h"
#include "tests/support/disk_doubles.h"

using pass_test::Record;
using pass_test::Space;
using pass_test::TestKinds;

namespace {

// Gives false both when stat fails and when the path is not a directory, so a missing path reads
// as "no folder" rather than an error.
bool is_dir(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns -1 when stat fails, which the close tests use to assert that an output file was deleted.
long file_size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// SetUp creates the folder base.1 through output_dir_create, so every test starts with dir_number
// 1 and an existing first folder.
class PassOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    base = scratch.file("VeskDataRecover");
    part.part_offset = 0;
    part.part_size = 1 << 20;
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = 512;
    params.status = STATUS_EXT2_OFF;
    params.output_base = base.c_str();
    params.dir_number = output_dir_create(base.c_str(), 1);
    params.resume_offset = CARVE_NO_RESUME;
  }

  // A file of the first test kind in progress with `size` bytes written to
  // its output, starting at disk offset `start`.
  void start_file(Record &rec, u64 start, u64 size) {
    rec->stats = &kinds.stats[0];
    rec->extension = kinds.kinds[0].extension;
    rec->location.start = start;
    rec->blocksize = 512;
    // The name is derived from location.start, the extension and params, so those fields are set
    // first; the output is then opened under that name.
    file_recovery_set_name(rec.get(), &params);
    rec->handle = open_output_retry(rec->name);
    ASSERT_NE(rec->handle, nullptr);
    std::vector<u8> bytes(size, 0x5a);
    ASSERT_EQ(carved_output_write(rec->handle, bytes.data(), static_cast<u32>(size), nullptr), 0);
    // file_size and size_on_disk both equal the bytes written, so the close functions see a
    // consistent record.
    rec->file_size = size;
    rec->size_on_disk = size;
  }

  ScratchDir scratch;
  std::string base;
  // Built before SetUp runs, so params.disk set there points at a live 1 MiB disk with 512-byte
  // sectors.
  disk_ptr disk{mem_disk_new(1 << 20, 512)};
  partition_rec part = {};
  carve_params params = {};
  carve_options options = {1, 0, 0, 0, 0, 0, 0, nullptr};
  TestKinds kinds;
};

TEST_F(PassOutput, FolderNumbersSkipExistingFolders) {
  EXPECT_EQ(params.dir_number, 1u);
  EXPECT_TRUE(is_dir(base + ".1"));
  ASSERT_EQ(mkdir((base + ".2").c_str(), 0700), 0);
  // .1 exists from SetUp and .2 was just made, so the search steps past both and creates .3.
  EXPECT_EQ(output_dir_create(base.c_str(), 1), 3u);
  EXPECT_TRUE(is_dir(base + ".3"));
  // A failure other than an existing folder ends the search at once.
  const std::string missing = scratch.file("no/such/folder/x");
  // When the parent folders are missing, the starting number 7 comes back unchanged.
  EXPECT_EQ(output_dir_create(missing.c_str(), 7), 7u);
}

TEST_F(PassOutput, EveryFiveHundredFilesStartANewFolder) {
  struct Case {
    bool folder_2_exists;
    u32 second_folder;
  } cases[] = {{false, 2}, {true, 3}};
  for (const Case &c : cases) {
    ScratchDir dir;
    const std::string case_base = dir.file("VeskDataRecover");
    params.output_base = case_base.c_str();
    params.dir_number = output_dir_create(case_base.c_str(), 1);
    params.file_count = 0;
    if (c.folder_2_exists) {
      ASSERT_EQ(mkdir((case_base + ".2").c_str(), 0700), 0);
    }
    // Index 0 is unused; folder_of[i] holds the folder current when the i-th file is counted, so
    // the switch after 500 counts shows at index 501, and an existing .2 pushes it to 3.
    std::vector<u32> folder_of(1002);
    for (u32 i = 1; i <= 1001; i++) {
      folder_of[i] = params.dir_number;
      carve_count_kept_file(&params);
    }
    EXPECT_EQ(folder_of[500], 1u);
    EXPECT_EQ(folder_of[501], c.second_folder);
    EXPECT_EQ(folder_of[1000], c.second_folder);
    EXPECT_EQ(folder_of[1001], c.second_folder + 1);
    // The folder for files 1001 onward exists right after the 1000th count, before anything is
    // written into it.
    EXPECT_TRUE(is_dir(case_base + "." + std::to_string(c.second_folder + 1)));
  }
}

TEST_F(PassOutput, FileNames) {
  struct Case {
    u64 part_offset;
    u64 header;
    u32 sector_size;
    u32 status;
    const char *extension;
    const char *expected;  // after the base
  } cases[] = {
      {2048 * 512, 2048 * 512, 512, STATUS_EXT2_OFF, "jpg", ".1/f0000000.jpg"},
      {2048 * 512, (2048 + 12345678ULL) * 512, 512, STATUS_EXT2_OFF, "jpg", ".1/f12345678.jpg"},
      {0, 4096 * 7, 4096, STATUS_EXT2_ON, "tar", ".1/f0000007.tar"},
      {0, 512 * 3, 512, STATUS_EXT2_OFF, "", ".1/f0000003"},
      {0, 512 * 3, 512, STATUS_EXT2_OFF, nullptr, ".1/f0000003"},
      {0, 512 * 3, 512, STATUS_EXT2_ON_SAVE_EVERYTHING, "doc", ".1/b0000003.doc"},
      {0, 512 * 3, 512, STATUS_EXT2_OFF_SAVE_EVERYTHING, "doc", ".1/b0000003.doc"},
      // An extension cannot add folder levels or control bytes to the path.
      {0, 512 * 3, 512, STATUS_EXT2_OFF, "a/../b\n", ".1/f0000003.a_.._b_"},
  };
  // Each case gets a disk with its own sector size because names count sectors from the partition
  // start: (2048 + 12345678) * 512 less 2048 * 512 over 512 gives 12345678, which widens past
  // seven digits, and 4096 * 7 over 4096 gives 7.
  for (const Case &c : cases) {
    disk_ptr sized(mem_disk_new(64 << 20, c.sector_size));
    partition_rec p = {};
    p.part_offset = c.part_offset;
    // Copying params keeps the fixture's base and folder number while disk, partition and status
    // change per case.
    carve_params named = params;
    named.disk = sized.get();
    named.partition = &p;
    named.status = c.status;
    Record rec;
    rec->location.start = c.header;
    rec->extension = c.extension;
    file_recovery_set_name(rec.get(), &named);
    EXPECT_EQ(std::string(rec->name), base + c.expected);
  }
}

TEST_F(PassOutput, BruteForceCloseKeepsARejectedFileForFragmentSearch) {
  Space space({{0, (1 << 20) - 1, 0, 1}}, kinds.stats);
  Record rec;
  start_file(rec, 8192, 16384);
  rec.add_run(8192, 8192 + 16384 - 1, 1);
  // The check rejects the file yet sets both offsets; close then returns -1 and keeps kind, name
  // and offsets, but empties the runs and deletes the output.
  rec->file_check = [](file_recovery *r) {
    r->file_size = 0;
    r->offset_error = 4096;
    r->offset_ok = 2048;
  };
  const std::string name = rec->name;
  // The cursor starts inside the only range; after the split it must point at the range beginning
  // at the header byte 8192.
  space_cursor cursor = {space.first(), 20000};
  EXPECT_EQ(close_carved_file_bf(rec.get(), &params, space.head(), &cursor), -1);
  EXPECT_EQ(rec->stats, &kinds.stats[0]);
  EXPECT_EQ(std::string(rec->name), name);
  EXPECT_EQ(rec->offset_error, 4096u);
  EXPECT_EQ(rec->offset_ok, 2048u);
  EXPECT_TRUE(list_is_empty(&rec->location.list));
  EXPECT_EQ(file_size_of(name), -1);
  // The header stays marked for later passes; the cursor follows its byte.
  EXPECT_EQ(space.rows(kinds.stats),
            (std::vector<pass_test::range_row>{{0, 8191, 0, 1}, {8192, (1 << 20) - 1, 1, 0}}));
  EXPECT_EQ(cursor.range, space.at(1));
  EXPECT_EQ(kinds.stats[0].recovered, 0u);
}

TEST_F(PassOutput, BruteForceCloseKeepsAFileCutToTheDisk) {
  disk_ptr small(mem_disk_new(64 * 1024, 512));
  params.disk = small.get();
  // The record claims 80 KiB on a 64 KiB disk; the kept output is cut to 64 KiB and the whole
  // space is consumed.
  Space space({{0, 64 * 1024 - 1, 0, 1}}, kinds.stats);
  Record rec;
  start_file(rec, 0, 80 * 1024);
  rec.add_run(0, 80 * 1024 - 1, 1);
  const std::string name = rec->name;
  space_cursor cursor = {space.head(), 0};
  EXPECT_EQ(close_carved_file_bf(rec.get(), &params, space.head(), &cursor), 1);
  EXPECT_EQ(file_size_of(name), 64 * 1024);
  EXPECT_EQ(kinds.stats[0].recovered, 1u);
  EXPECT_EQ(params.file_count, 1u);
  EXPECT_TRUE(space.rows().empty());
  // A null stats pointer marks the record as finished after it is kept.
  EXPECT_EQ(rec->stats, nullptr);
}

TEST_F(PassOutput, CloseRejectsAFileBelowItsMinimumSize) {
  Space space({{0, (1 << 20) - 1, 0, 1}}, kinds.stats);
  Record rec;
  start_file(rec, 0, 1024);
  rec->min_filesize = 2000;
  const std::string name = rec->name;
  space_cursor cursor = {space.first(), 0};
  // 1024 bytes is below the 2000-byte minimum, so close returns 0, deletes the output, counts no
  // file and leaves the space untouched.
  EXPECT_EQ(close_carved_file(rec.get(), &params, &options, space.head(), &cursor), 0);
  EXPECT_EQ(file_size_of(name), -1);
  EXPECT_EQ(params.file_count, 0u);
  EXPECT_EQ(space.rows().size(), 1u);
}

TEST_F(PassOutput, SaveEverythingKeepsTheWholeFileUnchecked) {
  // Static so that the captureless lambda stored in rec->rename, which is a plain function
  // pointer, can still count calls.
  static int renamed;
  renamed = 0;
  params.status = STATUS_EXT2_OFF_SAVE_EVERYTHING;
  // The first range covers the file's bytes and carries mark 1, that is kinds.stats[0].
  Space space({{0, 1023, 1, 1}, {1024, (1 << 20) - 1, 0, 1}}, kinds.stats);
  Record rec;
  start_file(rec, 0, 1024);
  rec->start_range = space.first();
  rec->min_filesize = 4096;
  // With save-everything, neither this rejecting check nor the unmet 4096-byte minimum stops the
  // close: the file is kept under a "b" name, file_count rises, but recovered stays 0.
  rec->file_check = [](file_recovery *r) { r->file_size = 0; };
  rec->rename = [](const char *) { renamed++; };
  const std::string name = rec->name;
  EXPECT_NE(name.find("/b0000000.aaa"), std::string::npos);
  space_cursor cursor = {space.first(), 0};
  EXPECT_EQ(close_carved_file(rec.get(), &params, &options, space.head(), &cursor), 1);
  EXPECT_EQ(file_size_of(name), 1024);
  EXPECT_EQ(renamed, 1);
  EXPECT_EQ(kinds.stats[0].recovered, 0u);
  EXPECT_EQ(params.file_count, 1u);
  // The file's bytes 0-1023 leave the space, and the cursor moves to offset 1024 of the remaining
  // range.
  EXPECT_EQ(space.rows(kinds.stats), (std::vector<pass_test::range_row>{{1024, (1 << 20) - 1, 0, 1}}));
  EXPECT_EQ(cursor.range, space.first());
  EXPECT_EQ(cursor.offset, 1024u);
}

TEST_F(PassOutput, LogFileRuns) {
  Record rec;
  snprintf(rec->name, sizeof(rec->name), "x/f0000001.aaa");
  rec.add_run(512, 1535, 1);
  rec.add_run(1536, 2047, 0);
  rec.add_run(4096, 4607, 1);
  LogCapture log;
  // Runs are printed as block numbers at 512 bytes per block: 512-1535 gives 1-2, the data-0 run
  // 1536-2047 gives (3-3) in parentheses, and 4096-4607 gives 8-8; the null record adds nothing to
  // the log.
  log_file_runs(rec.get(), 512);
  log_file_runs(nullptr, 512);
  EXPECT_EQ(log.text(), "x/f0000001.aaa\t 1-2 (3-3) 8-8\n");
}

}  // namespace
