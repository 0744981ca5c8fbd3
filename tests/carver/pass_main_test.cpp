// The main carving pass over a memory disk with stand-in kinds: runs across
// gaps, size limits, header windows, data checks, indirect blocks, the
// progress counters, and the failures that end a pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "scratch_dir.h"
#include "engine/common/progress.h"
#include "log_capture.h"
#include "pass_helpers.h"
#include "tests/support/disk_doubles.h"

using pass_test::CarverGuard;
using pass_test::range_row;
using pass_test::ResultList;
using pass_test::result_runs;
using pass_test::run_row;
using pass_test::Space;

namespace {

const u8 kMagicA[4] = {'A', 'A', 'A', 'A'};
const u8 kMagicB[4] = {'B', 'B', 'B', 'B'};
const u8 kEnd[4] = {'E', 'N', 'D', '!'};

file_kind kind_a = {"aaa", "kind a", 0, 0, 1, 1, nullptr};
file_kind kind_b = {"bbb", "kind b", 0, 0, 1, 1, nullptr};

// A final check that compares the file's output with the disk bytes of its
// runs, so that the test sees what the pass wrote.
disk_handle *g_disk = nullptr;
std::vector<bool> g_output_matches;
void file_check_compare(file_recovery *rec) {
  std::vector<u8> expected;
  for (const run_row &run : result_runs(rec)) {
    const std::vector<u8> bytes = mem_disk_peek(g_disk, run.start, run.end - run.start + 1);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  std::vector<u8> output(expected.size() + 1);
  fflush(rec->handle);
  fseek(rec->handle, 0, SEEK_SET);
  output.resize(fread(output.data(), 1, output.size(), rec->handle));
  g_output_matches.push_back(output == expected);
}

// Which kinds get that check from their header check.
bool g_checked = false;

int header_check_a(const u8 *buffer, u32, u32, const file_recovery *, file_recovery *found) {
  if (memcmp(buffer, kMagicA, 4) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = kind_a.extension;
  if (g_checked)
    found->file_check = file_check_compare;
  return 1;
}

// A kind whose data check sets the final check only at its third block.
int data_check_late(const u8 *, u32, file_recovery *rec) {
  if (rec->file_size == 2 * rec->blocksize)
    rec->file_check = file_check_compare;
  return 1;
}

// Kind b ends at a block that begins with "END!".
int data_check_b(const u8 *buffer, u32 buffer_size, file_recovery *) {
  return memcmp(buffer + buffer_size / 2, kEnd, 4) == 0 ? 2 : 1;
}

int header_check_b(const u8 *buffer, u32, u32, const file_recovery *, file_recovery *found) {
  if (memcmp(buffer, kMagicB, 4) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = kind_b.extension;
  found->data_check = data_check_b;
  if (g_checked)
    found->file_check = file_check_compare;
  return 1;
}

// Progress counters as a data check saw them, block by block.
std::vector<std::pair<u64, u64>> g_progress;
int data_check_progress(const u8 *, u32, file_recovery *) {
  g_progress.push_back({gProgressDone.load(), gProgressTotal.load()});
  return 1;
}

int header_check_progress(const u8 *buffer, u32 size, u32 safe, const file_recovery *cur, file_recovery *found) {
  if (!header_check_a(buffer, size, safe, cur, found))
    return 0;
  found->data_check = data_check_progress;
  return 1;
}

std::vector<u8> block_of(const u8 *magic, u32 size) {
  std::vector<u8> block = pattern_bytes(0, size);
  if (magic != nullptr)
    memcpy(block.data(), magic, 4);
  return block;
}

// A kept file as the tests compare it: its name below the output folder,
// its size and its runs.
struct kept {
  std::string name;
  u64 size;
  std::vector<run_row> runs;
  bool operator==(const kept &other) const = default;
};

void PrintTo(const kept &k, std::ostream *out) {
  *out << k.name << " " << k.size << " runs";
  for (const run_row &r : k.runs)
    *out << " [" << r.start << ", " << r.end << "]";
}

class PassMain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    kind_a = {"aaa", "kind a", 0, 0, 1, 1, nullptr};
    kind_b = {"bbb", "kind b", 0, 0, 1, 1, nullptr};
    stats[0] = {0, 0, &kind_a};
    stats[1] = {0, 0, &kind_b};
    stats[2] = {0, 0, &file_kind_tar};
    stats[3] = {0, 0, nullptr};
    base = scratch.file("VeskDataRecover");
    g_checked = false;
    g_output_matches.clear();
  }

  void use_disk(u64 size, u32 sector_size = 512) {
    disk.reset(mem_disk_new(size, sector_size));
    g_disk = disk.get();
    part.part_offset = 0;
    part.part_size = size;
  }

  void put(u64 offset, const std::vector<u8> &bytes) { mem_disk_poke(disk.get(), offset, bytes); }

  void register_kinds(header_check_fn check_a = header_check_a) {
    sig_check_register(0, kMagicA, 4, check_a, &stats[0]);
    sig_check_register(0, kMagicB, 4, header_check_b, &stats[1]);
    register_tar(&stats[2]);
    sig_index_build();
  }

  // The partition as the space, less the given byte ranges.
  void make_space(const std::vector<std::pair<u64, u64>> &cuts = {}) {
    search_space_init(space.head(), disk.get(), &part);
    for (const auto &cut : cuts)
      search_space_delete(space.head(), cut.first, cut.second);
  }

  int run_pass(u32 blocksize, u32 status = STATUS_EXT2_OFF) {
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = blocksize;
    params.status = status;
    params.output_base = base.c_str();
    if (params.dir_number == 0)
      params.dir_number = output_dir_create(base.c_str(), 1);
    params.stats = stats;
    params.resume_offset = CARVE_NO_RESUME;
    return carve_pass(&params, &options, space.head(), results.head());
  }

  std::vector<kept> kept_files() {
    std::vector<kept> out;
    for (unformat_file *node : results.nodes()) {
      std::string name = unformat_file_name(node);
      out.push_back({name.substr(name.rfind('/') + 1), unformat_file_size(node), result_runs(node)});
    }
    return out;
  }

  CarverGuard guard;
  ScratchDir scratch;
  std::string base;
  disk_ptr disk;
  partition_rec part = {};
  kind_stats stats[4];
  Space space;
  carve_params params = {};
  carve_options options = {1, 0, 0, 0, 0, 0, 0, nullptr};
  ResultList results;
};

TEST_F(PassMain, FileRunsFollowTheSpaceAcrossAGap) {
  use_disk(64 * 1024);
  put(0, block_of(kMagicA, 4096));
  make_space({{8192, 12287}, {16384, 65535}});
  register_kinds();
  ASSERT_EQ(run_pass(4096), 0);
  EXPECT_EQ(kept_files(), (std::vector<kept>{{"f0000000.aaa", 12288, {{0, 8191}, {12288, 16383}}}}));
  EXPECT_EQ(stats[0].recovered, 1u);
  EXPECT_TRUE(space.rows().empty());
  // The temporary copy is gone; only the folder and the result stay.
  EXPECT_NE(access((base + ".1").c_str(), F_OK), -1);
  EXPECT_EQ(access((base + ".1/f0000000.aaa").c_str(), F_OK), -1);
}

TEST_F(PassMain, HeadersEndFilesAndSectorsNameThem) {
  use_disk(128 * 1024);
  part.part_offset = 8192;
  part.part_size = 128 * 1024 - 8192;
  put(8192 + 4096, block_of(kMagicA, 4096));
  put(8192 + 3 * 4096, block_of(kMagicB, 4096));
  put(8192 + 6 * 4096, block_of(kEnd, 4096));
  put(8192 + 8 * 4096, block_of(kMagicA, 4096));
  make_space();
  register_kinds();
  LogCapture log;
  options.verbose = 2;
  ASSERT_EQ(run_pass(4096), 0);
  EXPECT_EQ(kept_files(), (std::vector<kept>{
                              {"f0000008.aaa", 8192, {{12288, 20479}}},
                              {"f0000024.bbb", 16384, {{20480, 36863}}},
                              {"f0000064.aaa", 128 * 1024 - 8192 - 8 * 4096, {{40960, 128 * 1024 - 1}}},
                          }));
  const std::string text = log.text();
  EXPECT_NE(text.find("aaa header found at sector 8\nfile_recovery.location.start=24\n"), std::string::npos);
  EXPECT_NE(text.find("EOF found\n"), std::string::npos);
}

TEST_F(PassMain, MaxFileSizeEndsAFile) {
  use_disk(2 << 20);
  kind_a.max_filesize = 1 << 20;
  put(4096, block_of(kMagicA, 4096));
  make_space();
  register_kinds();
  ASSERT_EQ(run_pass(4096), 0);
  EXPECT_EQ(kept_files(), (std::vector<kept>{{"f0000008.aaa", 1 << 20, {{4096, 4096 + (1 << 20) - 1}}}}));
  // The rest of the disk was searched again after the file.
  EXPECT_EQ(space.rows(), (std::vector<range_row>{{0, 4095, 0, 0}, {4096 + (1 << 20), (2 << 20) - 1, 0, 1}}));
}

TEST_F(PassMain, TarHeaderWindowAndMemberHeaders) {
  use_disk(16 * 512);
  // A tar whose second block looks like a header (inside the 512-byte
  // window) and whose fourth block is a member header; a kind-a header
  // ends it.
  std::vector<u8> header(512, 0);
  memcpy(header.data() + 257, "ustar", 6);
  put(0, header);
  put(512, header);
  put(3 * 512, header);
  put(6 * 512, block_of(kMagicA, 512));
  make_space();
  register_kinds();
  ASSERT_EQ(run_pass(512), 0);
  EXPECT_EQ(kept_files(), (std::vector<kept>{
                              {"f0000000.tar", 6 * 512, {{0, 6 * 512 - 1}}},
                              {"f0000006.aaa", 10 * 512, {{6 * 512, 16 * 512 - 1}}},
                          }));
}

TEST_F(PassMain, IndirectBlocksAreSkippedOnlyWithExt2Skipping) {
  struct Case {
    u32 status;
    std::vector<kept> expected;
  } cases[] = {
      {STATUS_EXT2_ON, {{"f0000000.aaa", 15 * 1024, {{0, 12 * 1024 - 1}, {13 * 1024, 16 * 1024 - 1}}}}},
      {STATUS_EXT2_OFF, {{"f0000000.aaa", 16 * 1024, {{0, 16 * 1024 - 1}}}}},
  };
  for (const Case &c : cases) {
    CarverGuard registry;
    ResultList list;
    Space fresh;
    use_disk(16 * 1024);
    put(0, block_of(kMagicA, 1024));
    // Block 12: block numbers 100, 101, 102, then zeros.
    std::vector<u8> indirect(1024, 0);
    for (u32 i = 0; i < 3; i++)
      indirect[4 * i] = static_cast<u8>(100 + i);
    put(12 * 1024, indirect);
    search_space_init(fresh.head(), disk.get(), &part);
    register_kinds();
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = 1024;
    params.status = c.status;
    params.output_base = base.c_str();
    params.dir_number = output_dir_create(base.c_str(), 1);
    params.resume_offset = CARVE_NO_RESUME;
    ASSERT_EQ(carve_pass(&params, &options, fresh.head(), list.head()), 0);
    ASSERT_EQ(list.nodes().size(), 1u);
    const unformat_file *rec = list.nodes()[0];
    EXPECT_EQ(unformat_file_size(rec), c.expected[0].size) << c.status;
    EXPECT_EQ(result_runs(rec), c.expected[0].runs) << c.status;
  }
}

TEST_F(PassMain, IndirectBlockTest) {
  struct Case {
    const char *name;
    std::vector<u32> words;
    bool indirect;
  } cases[] = {
      {"ascending then zeros", {7, 8, 9}, true},
      {"single entry", {7}, true},
      {"double indirect steps", {7, 7 + 257, 7 + 2 * 257}, true},
      {"starts with zero", {0, 8}, false},
      {"gap in the run", {7, 8, 10}, false},
      {"word after the zeros", {7, 8, 0, 9}, false},
  };
  for (const Case &c : cases) {
    std::vector<u8> block(1024, 0);
    for (size_t i = 0; i < c.words.size(); i++)
      for (int b = 0; b < 4; b++)
        block[4 * i + b] = static_cast<u8>(c.words[i] >> (8 * b));
    EXPECT_EQ(is_ext2_indirect_block(block.data(), 1024), c.indirect) << c.name;
  }
}

TEST_F(PassMain, ProgressTotalIsKeptAcrossRanges) {
  use_disk(64 * 1024);
  put(0, block_of(kMagicA, 4096));
  make_space({{16384, 32767}, {49152, 65535}});
  register_kinds(header_check_progress);
  g_progress.clear();
  ASSERT_EQ(run_pass(4096), 0);
  // After block k: k + 1 done; the blocks left are counted per range as
  // (end - offset) / block size, so a range's first block counts only once
  // the cursor reaches it.
  const std::vector<std::pair<u64, u64>> expected = {{1, 6}, {2, 6}, {3, 6}, {4, 7}, {5, 7}, {6, 7}, {7, 7}};
  ASSERT_EQ(g_progress.size(), 8u);
  const std::vector<std::pair<u64, u64>> seen(g_progress.begin() + 1, g_progress.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(gProgressDone.load(), 8u);
  EXPECT_EQ(gProgressTotal.load(), 8u);
}

TEST_F(PassMain, OutputThatCannotBeCreatedEndsThePass) {
  use_disk(64 * 1024);
  put(8192, block_of(kMagicA, 4096));
  make_space();
  register_kinds();
  base = scratch.file("missing/VeskDataRecover");
  LogCapture log;
  EXPECT_EQ(run_pass(4096), PASS_CANNOT_CREATE);
  EXPECT_EQ(params.resume_offset, 8192u);
  EXPECT_TRUE(results.nodes().empty());
  EXPECT_NE(log.text().find("Quarnelo has been stopped\n"), std::string::npos);
}

TEST_F(PassMain, OutputsHoldWhatTheirFinalChecksRead) {
  // Files over several reads of the disk, one across a gap, one whose
  // final check appears only after its first blocks.
  use_disk(3 << 20);
  put(4096, block_of(kMagicA, 4096));
  put((1 << 20) + 8192, block_of(kMagicB, 4096));
  put((1 << 20) + 600 * 1024, block_of(kEnd, 4096));
  put(2 << 20, block_of(kMagicA, 4096));
  make_space({{700 * 1024, 720 * 1024 - 1}});
  g_checked = true;
  register_kinds();
  ASSERT_EQ(run_pass(4096), 0);
  EXPECT_EQ(g_output_matches, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(results.nodes().size(), 3u);
}

TEST_F(PassMain, FinalCheckSetLateReadsTheWholeFile) {
  use_disk(1 << 20);
  put(8192, block_of(kMagicA, 4096));
  make_space();
  register_kinds([](const u8 *buffer, u32 size, u32 safe, const file_recovery *cur, file_recovery *found) {
    if (!header_check_a(buffer, size, safe, cur, found))
      return 0;
    found->data_check = data_check_late;
    return 1;
  });
  ASSERT_EQ(run_pass(4096), 0);
  EXPECT_EQ(g_output_matches, (std::vector<bool>{true}));
}

TEST_F(PassMain, CandidatesAreNotCopiedToTheTemporaryOutput) {
  // The final check reads the candidate back from the disk: an output that
  // refuses every write, or a file-size limit smaller than the candidate,
  // changes nothing, and the output file stays empty.
  g_checked = true;
  use_disk(64 * 1024);
  put(8192, block_of(kMagicA, 4096));
  put(4 * 8192, block_of(kMagicB, 4096));
  put(6 * 8192, block_of(kEnd, 4096));
  make_space();
  register_kinds();
  params.dir_number = output_dir_create(base.c_str(), 1);
  const std::string first = base + ".1/f0000016.aaa";
  ASSERT_EQ(symlink("/dev/full", first.c_str()), 0);
  int result;
  {
    FileSizeLimit limit(3 * 4096 + 100);
    ASSERT_TRUE(limit.ok());
    result = run_pass(4096);
  }
  ASSERT_EQ(result, 0);
  EXPECT_EQ(g_output_matches, (std::vector<bool>{true, true}));
  const std::vector<kept> files = kept_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (kept{"f0000016.aaa", 6 * 4096, {{8192, 4 * 8192 - 1}}}));
  EXPECT_EQ(files[1], (kept{"f0000064.bbb", 5 * 4096, {{4 * 8192, 6 * 8192 + 4096 - 1}}}));

  ScratchDir out;
  const unformat_file *rec = results.nodes()[0];
  ASSERT_EQ(save_unformated_file(disk.get(), rec, out.path().c_str(), "a.aaa", 0, nullptr), SAVE_OK);
  EXPECT_EQ(read_file(out.file("a.aaa")), mem_disk_peek(disk.get(), 8192, 6 * 4096));
}

TEST_F(PassMain, FatPartitionsStopFilesBelowTwoGiB) {
  struct Case {
    u32 kind;
    u64 expected_end;  // of the first range left after the file
  } cases[] = {
      {UP_FAT32, (2ULL << 30) - (1 << 20)},
      {UP_NTFS, 0},
  };
  for (const Case &c : cases) {
    CarverGuard registry;
    Space fresh;
    use_disk((2ULL << 30) + (4 << 20));
    part.upart_type = c.kind;
    put(0, block_of(kMagicA, 4096));
    kind_a.recover = 0;
    search_space_init(fresh.head(), disk.get(), &part);
    register_kinds();
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = 1 << 20;
    params.status = STATUS_EXT2_OFF;
    params.output_base = base.c_str();
    params.dir_number = 1;
    params.resume_offset = CARVE_NO_RESUME;
    ASSERT_EQ(carve_pass(&params, &options, fresh.head(), results.head()), 0);
    const std::vector<range_row> left = fresh.rows();
    if (c.expected_end == 0) {
      EXPECT_TRUE(left.empty());
    } else {
      ASSERT_FALSE(left.empty());
      EXPECT_EQ(left.front().start, c.expected_end);
    }
  }
}

// A kind rejected by its final check after its data check ended it at its
// third block; the data check counts its calls.
int g_rejected_checks = 0;
int data_check_rejected(const u8 *, u32, file_recovery *rec) {
  g_rejected_checks++;
  return rec->file_size == 2 * rec->blocksize ? 2 : 1;
}

void file_check_reject(file_recovery *rec) { rec->file_size = 0; }

int header_check_rejected(const u8 *buffer, u32 size, u32 safe, const file_recovery *cur, file_recovery *found) {
  if (!header_check_a(buffer, size, safe, cur, found))
    return 0;
  found->data_check = data_check_rejected;
  found->file_check = file_check_reject;
  return 1;
}

// Every kept file sends the pass back to the nearest earlier header, here a
// file that its checks reject after three blocks. Carving it again would
// give the same answer: it is carved once more at most (the block before
// its header is zeros after a kept file), and the files after it come out
// as before.
TEST_F(PassMain, RejectedHeaderIsNotCarvedAgainForEveryKeptFile) {
  use_disk(64 * 4096);
  put(4096, block_of(kMagicA, 4096));
  for (u64 b : {5, 8, 11, 14, 17}) {
    put(b * 4096, block_of(kMagicB, 4096));
    put((b + 1) * 4096, block_of(kEnd, 4096));
  }
  make_space();
  register_kinds(header_check_rejected);
  g_rejected_checks = 0;
  ASSERT_EQ(run_pass(4096), 0);
  std::vector<kept> expected;
  for (u64 b : {5, 8, 11, 14, 17})
    expected.push_back({"f" + std::string(7 - std::to_string(b * 8).size(), '0') + std::to_string(b * 8) + ".bbb",
                        8192, {{b * 4096, b * 4096 + 8191}}});
  EXPECT_EQ(kept_files(), expected);
  EXPECT_EQ(stats[0].recovered, 0u);
  EXPECT_EQ(g_rejected_checks, 6);
  // The rejected header keeps its mark in the space.
  const std::vector<range_row> left = space.rows();
  ASSERT_GE(left.size(), 2u);
  EXPECT_EQ(left[1].start, 4096u);
}

}  // namespace
