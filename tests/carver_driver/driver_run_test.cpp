// The carving driver end to end: real pictures and archives in file systems
// made by real tools and in plain images are carved through every state of
// a run and saved back from their disk runs; the states walked, the pass
// lines of the log, the bytes read, the empty space, a failed output folder,
// the session file and the refusal of a second run at the same time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_helpers.h"
#include "held_carving_run.h"

using driver_test::count_of;
using driver_test::disk_with_files;
using driver_test::DriverTest;
using driver_test::enable_kinds;
using driver_test::is_tar;
using driver_test::make_mixed_files;
using driver_test::same_or_zero_padded;

namespace {

// --- Whole runs over file systems holding real files ------------------------

struct fs_case {
  const char *name;
  const char *tool;
  u64 part_offset;  // where the volume is put in the disk
  // Makes "vol.img" in the folder from the files of "src" (copied in the
  // order of the list).
  std::string (*make)(const std::string &dir, const std::vector<std::string> &files);
};

void PrintTo(const fs_case &c, std::ostream *out) { *out << c.name; }

std::string make_fat16(const std::string &dir, const std::vector<std::string> &files) {
  std::string script = "cd '" + dir + "' && mkfs.fat -C vol.img 16384 -F 16 -s 4 && export MTOOLS_SKIP_CHECK=1";
  for (const std::string &file : files)
    script += " && mcopy -i vol.img '" + file + "' ::/";
  return script;
}

std::string make_ext4(const std::string &dir, const std::vector<std::string> &files) {
  std::string script = "cd '" + dir + "' && mkdir -p src";
  for (const std::string &file : files)
    script += " && cp '" + file + "' src/";
  return script + " && mke2fs -q -t ext4 -O ^has_journal -b 4096 -d src vol.img 16M";
}

class FullRun : public DriverTest, public ::testing::WithParamInterface<fs_case> {};

TEST_P(FullRun, CarvesEveryFileAndSavesItBack) {
  const fs_case c = GetParam();
  if (!driver_test::have_image_tools() || !have_tool(c.tool))
    GTEST_SKIP() << "convert, tar and " << c.tool << " are needed to make the volume";
  const std::string dir = scratch_.file("files");
  ASSERT_TRUE(run_quiet("mkdir -p '" + dir + "'"));
  // An ext volume gets one archive only: the order of its files on the
  // disk is the tool's, and an archive ends only at the next picture.
  std::vector<std::string> files = make_mixed_files(dir, std::string(c.name) == "ext4" ? 4 : 7);
  ASSERT_FALSE(files.empty());
  if (std::string(c.name) == "ext4")
    files.erase(files.begin() + 3);
  ASSERT_TRUE(run_quiet(c.make(dir, files))) << c.name;
  const std::vector<unsigned char> volume = read_file(dir + "/vol.img");
  ASSERT_FALSE(volume.empty());

  disk_ptr disk(mem_disk_new(c.part_offset + volume.size() + 65536));
  mem_disk_poke(disk.get(), c.part_offset, volume);
  partition_rec part = {};
  part.part_offset = c.part_offset;
  part.part_size = volume.size();
  enable_kinds({&file_kind_tar, &file_kind_jpg});
  ASSERT_EQ(run(disk.get(), part, 0), 0) << log_;
  EXPECT_FALSE(session_kept());

  // Every file is kept once, and saving it gives its bytes back.
  ASSERT_EQ(results().size(), files.size()) << log_;
  EXPECT_EQ(times_found(disk.get(), files), std::vector<int>(files.size(), 1));
  EXPECT_EQ(count_of(log_, "STATUS_FIND_OFFSET\n"), 1u);
  EXPECT_EQ(count_of(log_, "STATUS_EXT2_OFF\n"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FullRun,
                         ::testing::Values(fs_case{"fat16", "mkfs.fat", 63 * 512, make_fat16},
                                           fs_case{"ext4", "mke2fs", 0, make_ext4}),
                         [](const ::testing::TestParamInfo<fs_case> &info) { return std::string(info.param.name); });

// --- Headers at 4096k + 512: block size, offset and the pass lines ----------

const u64 PART = 1 << 20;
const u64 SLOT = 12288;

struct grid_case {
  int files;
  u32 blocksize;        // the guess the headers give
  const char *kept_line;  // the count line of pass 1
};

void PrintTo(const grid_case &c, std::ostream *out) { *out << c.files << " files, blocksize " << c.blocksize; }

class HeaderGrid : public DriverTest, public ::testing::WithParamInterface<grid_case> {};

TEST_P(HeaderGrid, GuessesTheGridAndCountsTheFilesKept) {
  const grid_case c = GetParam();
  if (!driver_test::have_image_tools())
    GTEST_SKIP() << "convert (ImageMagick) and tar are needed to make the files";
  const std::vector<std::string> files = make_mixed_files(scratch_.path(), c.files);
  ASSERT_EQ(files.size(), static_cast<size_t>(c.files));
  std::vector<u64> offsets;
  for (int i = 0; i < c.files; i++)
    offsets.push_back(PART + SLOT * i + 512);
  partition_rec part = {};
  part.part_offset = PART;
  part.part_size = SLOT * (c.files + 1);
  disk_ptr disk(disk_with_files(PART + part.part_size + 65536, files, offsets));
  enable_kinds({&file_kind_tar, &file_kind_jpg});

  ASSERT_EQ(run(disk.get(), part, 0), 0) << log_;
  EXPECT_NE(log_.find("Pass 0 (blocksize=512) STATUS_FIND_OFFSET\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Pass 1 (blocksize=" + std::to_string(c.blocksize) + ") STATUS_EXT2_OFF\n"),
            std::string::npos)
      << log_;
  EXPECT_NE(log_.find(c.kept_line), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Pass 0 +"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Pass 2 "), std::string::npos) << log_;

  ASSERT_EQ(results().size(), files.size());
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_TRUE(same_or_zero_padded(saved_at(disk.get(), offsets[i]), read_file(files[i]), is_tar(files[i])))
        << files[i];
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderGrid,
                         ::testing::Values(grid_case{0, 65536, "Pass 1 +0 file\n"},
                                           grid_case{1, 32768, "Pass 1 +1 file\n"},
                                           grid_case{2, 4096, "Pass 1 +2 files\n"},
                                           grid_case{5, 4096, "Pass 1 +5 files\n"}),
                         [](const ::testing::TestParamInfo<grid_case> &info) {
                           return std::to_string(info.param.files) + "_files";
                         });

// --- Each disk byte read once ---------------------------------------------------

// Files on 4 KiB boundaries of a plain image: the block-size pass reads from
// the start of the space until its tenth header (or the end), and the main
// pass walks the same bytes again at the guessed 4 KiB blocks. The disk is
// read about once all the same; a sector that cannot be read is tried alone
// once, and remembered by the run's read cache: the main pass does not ask
// the disk for it again.
struct once_case {
  const char *name;
  int files;
  bool bad_sector;  // one unreadable sector in the gap after the first file
};

void PrintTo(const once_case &c, std::ostream *out) { *out << c.name; }

class ReadOnce : public DriverTest, public ::testing::WithParamInterface<once_case> {};

TEST_P(ReadOnce, ReadsTheSpaceAboutOnce) {
  const once_case c = GetParam();
  if (!driver_test::have_image_tools())
    GTEST_SKIP() << "convert (ImageMagick) and tar are needed to make the files";
  const std::vector<std::string> files = make_mixed_files(scratch_.path(), c.files);
  ASSERT_EQ(files.size(), static_cast<size_t>(c.files));
  // An odd number of 4 KiB blocks apart: the headers lie on both halves of
  // an 8 KiB grid, so the guess is 4 KiB.
  const u64 stride = 37 * 4096;
  std::vector<u64> offsets;
  for (int i = 0; i < c.files; i++)
    offsets.push_back(PART + 4096 + stride * i);
  partition_rec part = {};
  part.part_offset = PART;
  part.part_size = stride * (c.files + 1);
  disk_ptr disk(fault_disk_wrap(disk_with_files(PART + part.part_size + 65536, files, offsets)));
  const u64 bad = PART + 4096 + stride - 8192;
  if (c.bad_sector)
    disk_double_faults(disk.get()).fail_reads(bad, 512);
  enable_kinds({&file_kind_tar, &file_kind_jpg});

  ASSERT_EQ(run(disk.get(), part, 0), 0) << log_;
  EXPECT_NE(log_.find("Pass 1 (blocksize=4096) STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  u64 total = 0;
  int bad_tries = 0;
  for (const io_call &call : disk_double_io(disk.get()).reads) {
    // A failed read is tried again, in pieces and then sector by sector:
    // those tries read the failed area once more, not the space.
    if (call.count == 512)
      bad_tries += call.offset == bad ? 1 : 0;
    else
      total += call.count;
  }
  EXPECT_LE(total, part.part_size + part.part_size / 20 + 131072) << "the space has " << part.part_size << " bytes";
  // The whole space was read: nothing was left out to read less.
  EXPECT_GE(total, part.part_size);
  // Tried alone once in the whole run.
  EXPECT_EQ(bad_tries, c.bad_sector ? 1 : 0);

  ASSERT_EQ(results().size(), files.size()) << log_;
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_TRUE(same_or_zero_padded(saved_at(disk.get(), offsets[i]), read_file(files[i]), is_tar(files[i])))
        << files[i];
}

INSTANTIATE_TEST_SUITE_P(Images, ReadOnce,
                         ::testing::Values(once_case{"fewer_than_ten_headers", 5, false},
                                           once_case{"stops_at_the_tenth_header", 20, false},
                                           once_case{"unreadable_sector", 20, true}),
                         [](const ::testing::TestParamInfo<once_case> &info) { return std::string(info.param.name); });

// --- The states walked ---------------------------------------------------------

struct walk_case {
  int check_level;
  std::vector<std::string> states;
};

void PrintTo(const walk_case &c, std::ostream *out) { *out << "check level " << c.check_level; }

class StateWalk : public DriverTest, public ::testing::WithParamInterface<walk_case> {};

TEST_P(StateWalk, FollowsTheCheckLevel) {
  const walk_case c = GetParam();
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = {};
  part.part_offset = 65536;
  part.part_size = 262144;
  enable_kinds({&file_kind_tar});
  ASSERT_EQ(run(disk.get(), part, 0, c.check_level), 0) << log_;
  for (size_t pass = 0; pass < c.states.size(); pass++)
    EXPECT_NE(log_.find("Pass " + std::to_string(pass) + " (blocksize="), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Pass " + std::to_string(c.states.size()) + " (blocksize="), std::string::npos) << log_;
  size_t at = 0;
  for (const std::string &state : c.states) {
    at = log_.find(") " + state + "\n", at);
    ASSERT_NE(at, std::string::npos) << state << "\n" << log_;
  }
  EXPECT_EQ(count_of(log_, "Elapsed time "), c.states.size());
  EXPECT_FALSE(session_kept());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, StateWalk,
    ::testing::Values(walk_case{0, {"STATUS_FIND_OFFSET", "STATUS_EXT2_OFF"}},
                      walk_case{1, {"STATUS_FIND_OFFSET", "STATUS_EXT2_OFF"}},
                      walk_case{2, {"STATUS_FIND_OFFSET", "STATUS_EXT2_OFF", "STATUS_EXT2_OFF_BF"}}),
    [](const ::testing::TestParamInfo<walk_case> &info) { return "level_" + std::to_string(info.param.check_level); });

// --- Nothing to search -----------------------------------------------------------

struct empty_case {
  const char *name;
  u64 part_offset;
  u64 part_size;
  u32 sector_size;
};

void PrintTo(const empty_case &c, std::ostream *out) { *out << c.name; }

class EmptySpace : public DriverTest, public ::testing::WithParamInterface<empty_case> {};

TEST_P(EmptySpace, EndsAfterTheMainPassAndDeletesTheSession) {
  const empty_case c = GetParam();
  disk_ptr disk(mem_disk_new(1 << 20, c.sector_size));
  partition_rec part = {};
  part.part_offset = c.part_offset;
  part.part_size = c.part_size;
  enable_kinds({&file_kind_tar, &file_kind_jpg});
  ASSERT_EQ(run(disk.get(), part, 1), 0) << log_;
  const std::string block = std::to_string(c.sector_size);
  EXPECT_NE(log_.find("Pass 0 (blocksize=" + block + ") STATUS_FIND_OFFSET\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Pass 1 (blocksize=" + block + ") STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Pass 1 +0 file\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Pass 2 "), std::string::npos) << log_;
  EXPECT_TRUE(results().empty());
  EXPECT_FALSE(session_kept());
}

INSTANTIATE_TEST_SUITE_P(Spaces, EmptySpace,
                         ::testing::Values(empty_case{"zero_size", 65536, 0, 512},
                                           empty_case{"zero_size_4k_sectors", 0, 0, 4096},
                                           empty_case{"past_the_disk_end", 2 << 20, 65536, 512}),
                         [](const ::testing::TestParamInfo<empty_case> &info) { return std::string(info.param.name); });

// --- An output that cannot be made -------------------------------------------

TEST_F(DriverTest, FailedOutputEndsTheWalkAndKeepsTheSession) {
  if (!driver_test::have_image_tools())
    GTEST_SKIP() << "convert (ImageMagick) and tar are needed to make the files";
  const std::vector<std::string> files = make_mixed_files(scratch_.path(), 2);
  ASSERT_EQ(files.size(), 2u);
  partition_rec part = {};
  part.part_offset = PART;
  part.part_size = 3 * SLOT;
  disk_ptr disk(disk_with_files(PART + part.part_size, files, {PART + 512, PART + SLOT + 512}));
  enable_kinds({&file_kind_tar, &file_kind_jpg});
  // A file where the temporary folder should be: no output folder and no
  // output file can be made below it.
  const std::string temp = scratch_.file("blocker");
  ASSERT_TRUE(write_file(temp, {'x'}));

  EXPECT_EQ(run(disk.get(), part, 0, 1, temp), PASS_CANNOT_CREATE) << log_;
  EXPECT_TRUE(session_kept());
  EXPECT_TRUE(results().empty());
  EXPECT_NE(log_.find("STATUS_EXT2_OFF\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Pass 1 +0 file\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("Pass 2 "), std::string::npos) << log_;
}

// --- One run at a time ------------------------------------------------------

// A run holds the process-wide carving state until it ends: a second run
// started meanwhile is refused before it makes anything, and a run started
// after the first ended goes through.
TEST_F(DriverTest, SecondRunWhileOneGoesOnIsRefused) {
  disk_ptr disk(mem_disk_new(1 << 20));
  partition_rec part = {};
  part.part_size = 256 << 10;
  enable_kinds({&file_kind_tar, &file_kind_jpg});

  HeldCarvingRun first(disk.get(), &part, scratch_.file("tmp"), results_.head());
  const bool reached = first.held();

  ASSERT_EQ(mkdir(scratch_.file("second").c_str(), 0700), 0);
  pass_test::ResultList second_results;
  const int second =
      reached ? carve_run(disk.get(), &part, 0, scratch_.file("second").c_str(), 1, second_results.head()) : -1;
  const int first_result = first.release();

  ASSERT_TRUE(reached) << "the first run never visited a block";
  EXPECT_EQ(second, PASS_BUSY);
  EXPECT_TRUE(folder_snapshot(scratch_.file("second")).empty()) << "the refused run made files";
  EXPECT_TRUE(second_results.nodes().empty());
  EXPECT_EQ(first_result, 0);
  EXPECT_EQ(run(disk.get(), part, 0), 0) << "the first run's end lets the next one go: " << log_;
}

}  // namespace
