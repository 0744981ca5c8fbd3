// Brute-force pass: real pictures split by foreign blocks are rebuilt
// bit-exact from what the main pass left in the search space and kept as
// results; ranges without a header, files rejected without an error
// position and errors inside the first block are left alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "carver/brute_force.h"
#include "carver/formats/jpg.h"
#include "carver/pass_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "log_capture.h"
#include "scratch_dir.h"

using pass_test::result_runs;
using pass_test::run_row;

namespace {

using bytes = std::vector<u8>;

constexpr u32 kBlock = 512;

struct Pictures {
  bytes baseline;
  bytes progressive;
  bytes other;   // a second, smaller picture
  bytes bitmap;  // a BMP, whose size is in its header
};

// Pictures made once per program with ImageMagick; empty when it is missing
// or failed.
const Pictures &pictures() {
  static const Pictures made = [] {
    Pictures p;
    ScratchDir dir;
    if (!dir.ok() || !have_tool("convert"))
      return p;
    const std::string plasma = "convert -seed 7 -size 400x300 plasma:fractal ";
    if (!run_quiet(plasma + "-quality 90 '" + dir.file("baseline.jpg") + "'") ||
        !run_quiet(plasma + "-quality 90 -interlace Plane '" + dir.file("progressive.jpg") + "'") ||
        !run_quiet("convert -seed 11 -size 160x120 plasma:fractal -quality 85 '" + dir.file("other.jpg") + "'") ||
        !run_quiet("convert -seed 3 -size 64x64 plasma:fractal bmp3:'" + dir.file("pic.bmp") + "'"))
      return p;
    p.baseline = read_file(dir.file("baseline.jpg"));
    p.progressive = read_file(dir.file("progressive.jpg"));
    p.other = read_file(dir.file("other.jpg"));
    p.bitmap = read_file(dir.file("pic.bmp"));
    return p;
  }();
  return made;
}

#define NEED_PICTURES()                                                      \
  do {                                                                       \
    if (pictures().baseline.empty() || pictures().bitmap.empty())            \
      GTEST_SKIP() << "ImageMagick's convert is needed to make the pictures"; \
  } while (0)

// Random blocks, each opening with a marker that cannot stand in a
// picture's scan data, so that the picture's checks see the bad block
// where it starts.
bytes foreign_blocks(u32 count, u32 seed) {
  std::mt19937 generator(seed);
  bytes out(static_cast<size_t>(count) * kBlock);
  for (u8 &b : out)
    b = static_cast<u8>(generator());
  for (size_t at = 0; at < out.size(); at += kBlock) {
    out[at] = 0xFF;
    out[at + 1] = 0x01;
  }
  return out;
}

void append(bytes &image, const bytes &piece) { image.insert(image.end(), piece.begin(), piece.end()); }

void pad_to_block(bytes &image) { image.resize((image.size() + kBlock - 1) / kBlock * kBlock, 0); }

// Where a split file lies in an image.
struct split_layout {
  bytes image;
  u64 start;       // the file's first byte
  u64 cut;         // bytes of the file before the foreign blocks
  u64 rest_start;  // where the rest of the file lies
};

// Two zero blocks, the file's first `cut_blocks` blocks, `foreign`, the
// rest of the file, then two zero blocks.
split_layout split_file(const bytes &file, u32 cut_blocks, const bytes &foreign) {
  split_layout out;
  out.image.assign(2 * kBlock, 0);
  out.start = out.image.size();
  out.cut = static_cast<u64>(cut_blocks) * kBlock;
  out.image.insert(out.image.end(), file.begin(), file.begin() + static_cast<long>(out.cut));
  append(out.image, foreign);
  pad_to_block(out.image);
  out.rest_start = out.image.size();
  out.image.insert(out.image.end(), file.begin() + static_cast<long>(out.cut), file.end());
  pad_to_block(out.image);
  out.image.resize(out.image.size() + 2 * kBlock, 0);
  return out;
}

// What saving a result as `name` below `folder` writes, or nothing when the
// save failed.
bytes save_result(disk_handle *disk, unformat_file *node, const std::string &folder, const std::string &name) {
  std::string path;
  const int saved = save_unformated_file(disk, node, folder.c_str(), name.c_str(), 0, &path);
  return saved == SAVE_OK ? read_file(path) : bytes();
}

// A carving session over an image held in memory: the whole disk is one
// partition, only `kinds` are carved, at check level 2.
class Session {
 public:
  Session(const bytes &image, const std::vector<const file_kind *> &kinds, bool faulty = false)
      : disk_(faulty ? fault_disk_wrap(mem_disk_new(image)) : mem_disk_new(image)) {
    std::vector<file_kind_entry> list;
    for (const file_kind *kind : kinds)
      list.push_back({kind, 1});
    list.push_back({nullptr, 0});
    stats_ = kind_stats_build(list.data());
    part_.part_size = disk_->disk_size;
    search_space_init(space_.head(), disk_.get(), &part_);
    base_ = scratch_.file("VeskDataRecover");
    params_.disk = disk_.get();
    params_.partition = &part_;
    params_.blocksize = kBlock;
    params_.output_base = base_.c_str();
    params_.dir_number = output_dir_create(base_.c_str(), 1);
    params_.stats = stats_;
    params_.resume_offset = CARVE_NO_RESUME;
    params_.results = results_.head();
    options_ = {2, 0, 0, 0, 0, 0, 1, file_kind_list};
  }
  ~Session() { free(stats_); }

  int main_pass() {
    params_.status = STATUS_EXT2_OFF;
    return carve_pass(&params_, &options_, space_.head(), results_.head());
  }
  int bf_pass() {
    params_.status = STATUS_EXT2_OFF_BF;
    return carve_bf_pass(&params_, &options_, space_.head());
  }

  carve_params &params() { return params_; }
  pass_test::Space &space() { return space_; }
  disk_handle *disk() { return disk_.get(); }
  std::vector<unformat_file *> results() { return results_.nodes(); }

  bytes saved(unformat_file *node) {
    return save_result(disk_.get(), node, scratch_.path(), "saved-" + std::to_string(saves_++));
  }

  // Files left in the carving folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    const std::string folder = base_ + ".1";
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
      return names;
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.')
        names.push_back(entry->d_name);
    closedir(dir);
    return names;
  }

 private:
  pass_test::CarverGuard guard_;
  ScratchDir scratch_;
  disk_ptr disk_;
  partition_rec part_ = {};
  kind_stats *stats_ = nullptr;
  pass_test::Space space_;
  pass_test::ResultList results_;
  std::string base_;
  carve_params params_ = {};
  carve_options options_ = {};
  int saves_ = 0;
};

int count_of(const std::string &text, const std::string &needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    count++;
  return count;
}

// A file cut twice: its first `first_cut` blocks, `first_gap`, its next
// `middle` blocks, `second_gap`, then the rest; with the runs it lies in.
struct twice_layout {
  bytes image;
  std::vector<run_row> runs;
};

twice_layout split_twice(const bytes &file, u32 first_cut, const bytes &first_gap, u32 middle,
                         const bytes &second_gap) {
  const split_layout first = split_file(file, first_cut, first_gap);
  twice_layout out;
  const u64 second_start = first.rest_start + static_cast<u64>(middle) * kBlock;
  out.image.assign(first.image.begin(), first.image.begin() + static_cast<long>(second_start));
  append(out.image, second_gap);
  const u64 last_start = out.image.size();
  out.image.insert(out.image.end(), first.image.begin() + static_cast<long>(second_start), first.image.end());
  const u64 last_length = file.size() - first.cut - static_cast<u64>(middle) * kBlock;
  out.runs = {{first.start, first.start + first.cut - 1},
              {first.rest_start, second_start - 1},
              {last_start, last_start + last_length - 1}};
  return out;
}

// The main pass rejects the file; the brute-force pass keeps it as one
// result, saved bit-exact from the expected runs.
void expect_rebuilt(const twice_layout &layout, const file_kind *kind, const bytes &file) {
  Session session(layout.image, {kind});
  ASSERT_EQ(session.main_pass(), 0);
  ASSERT_TRUE(session.results().empty());
  ASSERT_EQ(session.bf_pass(), 0);
  const std::vector<unformat_file *> results = session.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(session.saved(results[0]) == file) << "the rebuilt file differs";
  EXPECT_EQ(result_runs(results[0]), layout.runs);
  EXPECT_TRUE(session.leftovers().empty());
}

// --- Split pictures -----------------------------------------------------------

struct split_case {
  const char *name;
  bool progressive;
  u32 foreign_blocks;
};

void PrintTo(const split_case &c, std::ostream *out) { *out << c.name; }

class SplitPicture : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitPicture, RebuiltBitExactAsResult) {
  NEED_PICTURES();
  const split_case c = GetParam();
  const bytes &picture = c.progressive ? pictures().progressive : pictures().baseline;
  const split_layout layout = split_file(picture, 40, foreign_blocks(c.foreign_blocks, 1000 + c.foreign_blocks));
  Session session(layout.image, {&file_kind_jpg});

  ASSERT_EQ(session.main_pass(), 0);
  // A split picture fails the main pass; a whole one is kept by it.
  ASSERT_EQ(session.results().size(), c.foreign_blocks == 0 ? 1u : 0u);
  ASSERT_EQ(session.bf_pass(), 0);

  const std::vector<unformat_file *> results = session.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(session.saved(results[0]) == picture) << "the rebuilt picture differs";
  if (c.foreign_blocks > 0) {
    const std::vector<run_row> expected = {
        {layout.start, layout.start + layout.cut - 1},
        {layout.rest_start, layout.rest_start + (picture.size() - layout.cut) - 1}};
    EXPECT_EQ(result_runs(results[0]), expected);
  }
  // The result is the copy: the pass's temporary outputs are gone.
  EXPECT_TRUE(session.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, SplitPicture,
                         ::testing::Values(split_case{"baseline_0", false, 0}, split_case{"baseline_1", false, 1},
                                           split_case{"baseline_2", false, 2}, split_case{"baseline_3", false, 3},
                                           split_case{"baseline_4", false, 4}, split_case{"baseline_5", false, 5},
                                           split_case{"progressive_0", true, 0}, split_case{"progressive_1", true, 1},
                                           split_case{"progressive_2", true, 2}, split_case{"progressive_3", true, 3},
                                           split_case{"progressive_4", true, 4},
                                           split_case{"progressive_5", true, 5}),
                         [](const ::testing::TestParamInfo<split_case> &info) { return info.param.name; });

// Two gaps: the search rebuilds the part after the first one, meets the
// second error further on and searches again from there.
TEST(BruteForce, PictureSplitTwice) {
  NEED_PICTURES();
  const bytes &picture = pictures().baseline;
  expect_rebuilt(split_twice(picture, 30, foreign_blocks(2, 31), 40, foreign_blocks(3, 32)), &file_kind_jpg, picture);
}

// A kind whose blocks carry their own numbers: its data check remembers a
// break (so it must see the file's own blocks again when the search
// replays it), and its final check reads the numbers back from the output.
const u8 kNumberedMagic[4] = {'N', 'U', 'M', '!'};
constexpr u32 kNumberedBlocks = 60;
constexpr u32 kNotInFile = 0xFFFFFFFF;

// Set when a data check is given a block that a failed read left unfilled
// (the fault double fills those bytes with its filler).
bool g_saw_unread_block = false;

int data_check_numbered(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  if (std::all_of(buffer + half, buffer + buffer_size, [](u8 b) { return b == 0xA5; }))
    g_saw_unread_block = true;
  if (rec->resume_state != 0)
    return 2;
  const u64 index = rec->file_size / half;
  if (get_le32(buffer + half + 4) != index) {
    rec->resume_state = 1;
    rec->offset_error = rec->file_size;
    return 2;
  }
  return index + 1 == kNumberedBlocks ? 2 : 1;
}

void file_check_numbered(file_recovery *rec) {
  bytes block(rec->blocksize);
  u32 count = 0;
  fseek(rec->handle, 0, SEEK_SET);
  while (count < kNumberedBlocks && fread(block.data(), 1, block.size(), rec->handle) == block.size()) {
    if (get_le32(block.data() + 4) != count)
      break;
    count++;
  }
  rec->file_size = count == kNumberedBlocks ? static_cast<u64>(count) * rec->blocksize : 0;
  if (rec->file_size == 0)
    rec->offset_error = static_cast<u64>(count) * rec->blocksize;
}

int header_check_numbered(const u8 *buffer, u32, u32, const file_recovery *, file_recovery *found) {
  if (memcmp(buffer, kNumberedMagic, 4) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = "num";
  found->data_check = data_check_numbered;
  found->file_check = file_check_numbered;
  return 1;
}

void register_numbered(kind_stats *stats) { sig_check_register(0, kNumberedMagic, 4, header_check_numbered, stats); }

const file_kind kind_numbered = {"num", "numbered blocks", 0, 0, 1, 1, register_numbered};

bytes numbered_file() {
  bytes file = foreign_blocks(kNumberedBlocks, 77);
  memcpy(file.data(), kNumberedMagic, 4);
  for (u32 b = 0; b < kNumberedBlocks; b++)
    put_le32(file.data() + static_cast<size_t>(b) * kBlock + 4, b);
  return file;
}

bytes unnumbered_blocks(u32 count, u32 seed) {
  bytes out = foreign_blocks(count, seed);
  for (size_t at = 0; at < out.size(); at += kBlock)
    put_le32(out.data() + at + 4, kNotInFile);
  return out;
}

// Two gaps in a file of the stand-in kind: after the second error the
// search starts again from a file that already has one gap, and replays the
// data check over the file's own blocks.
TEST(BruteForce, SecondGapSearchedFromTheRebuiltFile) {
  const bytes file = numbered_file();
  expect_rebuilt(split_twice(file, 10, unnumbered_blocks(2, 41), 20, unnumbered_blocks(3, 42)), &kind_numbered, file);
}

// A block of the file's second part cannot be read: every trial meets it
// as zeros, never as what the buffer held before, and nothing is kept.
TEST(BruteForce, UnreadableBlockIsNeverTakenAsData) {
  const bytes file = numbered_file();
  const split_layout layout = split_file(file, 10, unnumbered_blocks(2, 43));
  Session session(layout.image, {&kind_numbered}, true);
  ASSERT_EQ(session.main_pass(), 0);
  disk_double_faults(session.disk()).fail_reads(layout.rest_start + 5 * kBlock, kBlock);
  g_saw_unread_block = false;

  EXPECT_EQ(session.bf_pass(), 0);

  EXPECT_FALSE(g_saw_unread_block);
  EXPECT_TRUE(session.results().empty());
  EXPECT_TRUE(session.leftovers().empty());
}

// The whole carving run at check level 2: the block size comes from the
// headers found, the main pass keeps the whole picture, and the
// brute-force state rebuilds the split one.
TEST(BruteForce, CarvingRunRebuildsAtCheckLevelTwo) {
  NEED_PICTURES();
  split_layout layout = split_file(pictures().baseline, 40, foreign_blocks(3, 1003));
  // The second picture starts on an odd block, so that the two headers
  // agree only on a grid of one block.
  if (layout.image.size() / kBlock % 2 == 0)
    layout.image.resize(layout.image.size() + kBlock, 0);
  append(layout.image, pictures().other);
  pad_to_block(layout.image);
  layout.image.resize(layout.image.size() + 2 * kBlock, 0);
  disk_ptr disk(mem_disk_new(layout.image));
  partition_rec part = {};
  part.part_size = disk->disk_size;
  pass_test::CarverGuard guard;
  file_kinds_disable_all();
  for (file_kind_entry *row = file_kind_list; row->kind != nullptr; row++)
    row->enable = row->kind == &file_kind_jpg ? 1 : 0;
  ScratchDir scratch;
  pass_test::ResultList results;

  ASSERT_EQ(carve_run(disk.get(), &part, 1, scratch.path().c_str(), 2, results.head()), 0);

  std::vector<bytes> saved;
  for (unformat_file *node : results.nodes())
    saved.push_back(save_result(disk.get(), node, scratch.path(), "saved-" + std::to_string(saved.size())));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0] == pictures().other);
  EXPECT_TRUE(saved[1] == pictures().baseline);
}

// --- What the pass leaves alone ---------------------------------------------

// A range that starts inside a picture finds no header, and nothing starts
// there; the range after it, which starts with a whole picture, is carved.
TEST(BruteForce, RangeWithoutHeaderGivesNoOutput) {
  NEED_PICTURES();
  const bytes &tail_source = pictures().baseline;
  bytes image(tail_source.begin() + 40 * kBlock, tail_source.end());
  pad_to_block(image);
  const u64 whole_start = image.size();
  append(image, pictures().other);
  pad_to_block(image);
  image.resize(image.size() + kBlock, 0);
  Session session(image, {&file_kind_jpg});
  // Ranges as the main pass would leave them, without its marks.
  search_space_free(session.space().head());
  pass_test::Space &space = session.space();
  for (const auto &[start, end] : {std::pair<u64, u64>{0, whole_start - 1}, {whole_start, image.size() - 1}}) {
    search_range *range = static_cast<search_range *>(alloc_or_die(sizeof(search_range)));
    range->start = start;
    range->end = end;
    list_add_tail(&range->list, &space.head()->list);
  }

  ASSERT_EQ(session.bf_pass(), 0);

  const std::vector<unformat_file *> results = session.results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(result_runs(results[0]).front().start, whole_start);
  EXPECT_TRUE(session.saved(results[0]) == pictures().other);
  EXPECT_TRUE(session.leftovers().empty());
}

// Runs both passes, expecting nothing kept and no output left behind;
// returns what they logged.
std::string expect_nothing_kept(Session &session) {
  LogCapture log;
  EXPECT_EQ(session.main_pass(), 0);
  EXPECT_EQ(session.bf_pass(), 0);
  EXPECT_TRUE(session.results().empty());
  EXPECT_TRUE(session.leftovers().empty());
  return log.text();
}

// A bitmap cut short by the end of the space fails its size check, which
// gives no error position: it is deleted, its header stays marked, and no
// fragment search runs.
TEST(BruteForce, RejectedWithoutErrorPositionIsNotTriedAgain) {
  NEED_PICTURES();
  bytes image(2 * kBlock, 0);
  const u64 start = image.size();
  image.insert(image.end(), pictures().bitmap.begin(), pictures().bitmap.begin() + 6000);
  pad_to_block(image);
  Session session(image, {&file_kind_bmp});

  const std::string text = expect_nothing_kept(session);
  EXPECT_EQ(count_of(text, "quarnelo_bf_frag"), 0) << text;
  EXPECT_NE(text.find("phase=0 +0\n"), std::string::npos);
  EXPECT_NE(text.find("phase=1 +0\n"), std::string::npos);
  const search_range *header = search_space_find(session.space().head(), start);
  ASSERT_NE(header, session.space().head());
  EXPECT_EQ(header->start, start);
  ASSERT_NE(header->stats, nullptr);
  EXPECT_EQ(header->stats->kind, &file_kind_bmp);
}

// A picture whose header breaks inside its first block: each phase tries it
// once and gives up at the first start position.
TEST(BruteForce, ErrorInsideFirstBlockGivesUpAtOnce) {
  NEED_PICTURES();
  bytes picture = pictures().baseline;
  // The first Huffman table comes after the frame header, where the header
  // check has stopped looking.
  size_t table = 2;
  while (table + 1 < kBlock && !(picture[table] == 0xFF && picture[table + 1] == 0xC4))
    table++;
  ASSERT_LT(table + 1, kBlock);
  picture[table] = 0x00;
  const split_layout layout = split_file(picture, 40, foreign_blocks(2, 7));
  Session session(layout.image, {&file_kind_jpg});

  const std::string text = expect_nothing_kept(session);
  EXPECT_EQ(count_of(text, "quarnelo_bf_frag "), 2) << text;
  EXPECT_EQ(count_of(text, "original_offset_error=0,"), 2) << text;
}

// With the error position before the first block ends, the search reads
// nothing and tries nothing.
TEST(BruteForce, FragmentSearchBeforeFirstBlockReadsNothing) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(64 * kBlock)));
  partition_rec part = {};
  part.part_size = disk->disk_size;
  pass_test::Space space({{0, 64 * kBlock - 1, 0, 1}});
  carve_params params = {};
  params.disk = disk.get();
  params.partition = &part;
  params.blocksize = kBlock;
  pass_test::Record rec;
  rec->blocksize = kBlock;
  rec->offset_error = kBlock - 1;
  bytes blocks(2 * kBlock);
  space_cursor cursor = {space.first(), 0};

  EXPECT_EQ(quarnelo_bf_frag(&params, rec.get(), space.head(), space.first(), 0, &cursor, blocks.data(), 0),
            BF_NO_PROGRESS);
  EXPECT_EQ(disk_double_io(disk.get()).pread_calls, 0);
}

// An output that cannot be created ends the pass with its failure.
TEST(BruteForce, OutputThatCannotBeCreatedEndsThePass) {
  NEED_PICTURES();
  const split_layout layout = split_file(pictures().baseline, 40, foreign_blocks(2, 1002));
  Session session(layout.image, {&file_kind_jpg});
  ASSERT_EQ(session.main_pass(), 0);
  ScratchDir other;
  const std::string missing = other.file("missing/VeskDataRecover");
  session.params().output_base = missing.c_str();

  EXPECT_EQ(session.bf_pass(), PASS_CANNOT_CREATE);
  EXPECT_TRUE(session.results().empty());
}

// Outputs that stop growing (a file-size limit): in the pass's own walk the
// failure ends the pass as a write failure; in the fragment search it
// abandons the search. Either way nothing half-written is kept or left.
TEST(BruteForce, OutputWriteFailures) {
  NEED_PICTURES();
  struct write_case {
    const char *name;
    u32 limit_blocks;
    int expected;
  };
  const write_case cases[] = {
      {"in_the_walk", 8, PASS_CANNOT_WRITE},
      {"in_the_fragment_search", 42, BF_WRITE_FAILED},
  };
  for (const write_case &c : cases) {
    const split_layout layout = split_file(pictures().baseline, 40, foreign_blocks(2, 1002));
    Session session(layout.image, {&file_kind_jpg});
    ASSERT_EQ(session.main_pass(), 0) << c.name;
    int result;
    {
      const sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
      struct rlimit old_limit;
      getrlimit(RLIMIT_FSIZE, &old_limit);
      struct rlimit limit = old_limit;
      limit.rlim_cur = static_cast<rlim_t>(c.limit_blocks) * kBlock;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      result = session.bf_pass();
      setrlimit(RLIMIT_FSIZE, &old_limit);
      signal(SIGXFSZ, old_handler);
    }
    EXPECT_EQ(result, c.expected) << c.name;
    EXPECT_TRUE(session.results().empty()) << c.name;
    EXPECT_TRUE(session.leftovers().empty()) << c.name;
  }
}

// --- Run lists ---------------------------------------------------------------

struct append_case {
  const char *name;
  std::vector<file_run> before;  // start, end and data of the runs already there
  u64 start;
  u64 length;
  u32 data;
  std::vector<run_row> after;
};

TEST(FileRunsAppend, Table) {
  const std::vector<append_case> cases = {
      {"empty_list", {}, 1024, 512, 1, {{1024, 1535}}},
      {"follows_last_run", {{{}, 0, 511, 1}}, 512, 512, 1, {{0, 1023}}},
      {"follows_with_other_flag", {{{}, 0, 511, 1}}, 512, 512, 0, {{0, 511}, {512, 1023}}},
      {"after_a_gap", {{{}, 0, 511, 1}}, 1024, 512, 1, {{0, 511}, {1024, 1535}}},
      {"follows_earlier_run_only", {{{}, 0, 511, 1}, {{}, 2048, 2559, 1}}, 512, 512, 1,
       {{0, 511}, {2048, 2559}, {512, 1023}}},
      {"zero_length", {{{}, 0, 511, 1}}, 512, 0, 1, {{0, 511}}},
      {"past_the_top", {}, ~0ULL - 10, 512, 1, {}},
  };
  for (const append_case &c : cases) {
    pass_test::Record rec;
    for (const file_run &run : c.before)
      rec.add_run(run.start, run.end, run.data);
    file_runs_append(&rec->location, c.start, c.length, c.data);
    std::vector<run_row> after;
    const list_link *head = &rec->location.list;
    for (const list_link *link = head->next; link != head; link = link->next) {
      const file_run *run = file_run_of(const_cast<list_link *>(link));
      after.push_back({run->start, run->end});
    }
    EXPECT_EQ(after, c.after) << c.name;
  }
}

TEST(FileRecoveryCopy, CopiesEverythingButTheRuns) {
  pass_test::Record src;
  snprintf(src->name, sizeof(src->name), "%s", "out.1/f0000002.jpg");
  src->file_size = 4096;
  src->offset_error = 700;
  src->location.start = 1024;
  src->data_check = data_check_jpg;
  src.add_run(1024, 2047, 1);
  pass_test::Record dst;

  file_recovery_copy(dst.get(), src.get());

  EXPECT_STREQ(dst->name, "out.1/f0000002.jpg");
  EXPECT_EQ(dst->file_size, 4096u);
  EXPECT_EQ(dst->offset_error, 700u);
  EXPECT_EQ(dst->location.start, 1024u);
  EXPECT_EQ(dst->data_check, data_check_jpg);
  EXPECT_TRUE(list_is_empty(&dst->location.list));
  EXPECT_FALSE(list_is_empty(&src->location.list));
}

}  // namespace
