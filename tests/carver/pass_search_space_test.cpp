// The search space: random cuts, marks, splits and cursor moves checked
// against a plain model of ranges, and the cases of each operation as
// tables: building, cutting, marking, giving back bad blocks, stepping back
// to a header, the block-size guess, the alignment and the log lines.
#include <gtest/gtest.h>

#include <random>

#include "log_capture.h"
#include "pass_helpers.h"
#include "tests/support/disk_doubles.h"

using pass_test::range_row;
using pass_test::Record;
using pass_test::Space;
using pass_test::TestKinds;

namespace {

// The model: the same ranges as a vector, changed by the rules the
// operations promise rather than by the operations' own steps.
struct Model {
  // Each row holds start, end, mark and data; rows stay in ascending order and do not overlap.
  std::vector<range_row> ranges;
  // Cursor: index into ranges (ranges.size() = head) and offset.
  size_t cursor_index = 0;
  u64 cursor_offset = 0;

  // An index at or past the end stands for the head, that is, a cursor past the last range.
  bool cursor_at_head() const { return cursor_index >= ranges.size(); }

  // Scans linearly; an offset in a gap or beyond the ranges yields ranges.size(), that is, the
  // head.
  size_t find(u64 offset) const {
    for (size_t i = 0; i < ranges.size(); i++)
      if (ranges[i].start <= offset && offset <= ranges[i].end)
        return i;
    return ranges.size();
  }

  // An offset that no range holds puts the cursor at the head with offset 0.
  void set_cursor_to_offset(u64 offset) {
    cursor_index = find(offset);
    cursor_offset = cursor_at_head() ? 0 : offset;
  }

  // Removes [s, e]; a cursor inside moves to the first byte left after it.
  void remove(u64 s, u64 e) {
    const bool at_head = cursor_at_head();
    const u64 c = cursor_offset;
    std::vector<range_row> out;
    for (const range_row &r : ranges) {
      // Ranges wholly outside [s, e] are kept untouched.
      if (r.end < s || r.start > e) {
        out.push_back(r);
        continue;
      }
      // A piece left before the cut keeps its mark and data.
      if (r.start < s)
        out.push_back({r.start, s - 1, r.mark, r.data});
      // A piece left after the cut always loses its mark. It keeps its data only if the cut took
      // the range's front. Example: {0,99,1,1} cut 0..9 gives {10,99,0,1}, but cut 40..59 gives
      // {0,39,1,1} and {60,99,0,0}.
      if (r.end > e)
        out.push_back({e + 1, r.end, 0, r.start >= s ? r.data : 0u});
    }
    ranges = out;
    // A head cursor stays at the head; only its index changes, because the vector's size changed.
    if (at_head) {
      cursor_index = ranges.size();
      return;
    }
    // A cursor outside the cut keeps its offset; only its index is found again.
    if (c < s || c > e) {
      cursor_index = find(c);
      return;
    }
    // A cursor inside the cut moves to the start of the first range beginning after it, or to the
    // head if none is left. Example: cursor 50, cut 40..59 gives range 60..99 and offset 60.
    cursor_index = ranges.size();
    cursor_offset = 0;
    for (size_t i = 0; i < ranges.size(); i++)
      if (ranges[i].start > c || (ranges[i].start <= c && c <= ranges[i].end)) {
        cursor_index = i;
        cursor_offset = ranges[i].start > c ? ranges[i].start : c;
        break;
      }
  }

  // Splits the range holding x so that one starts at x; returns its index.
  size_t split_at(size_t i, u64 x, int mark, u32 data) {
    // Needs x > ranges[i].start, otherwise the front part would end before it starts; the callers
    // handle start == x before they call this.
    range_row back = {x, ranges[i].end, mark, data};
    ranges[i].end = x - 1;
    ranges.insert(ranges.begin() + static_cast<long>(i) + 1, back);
    return i + 1;
  }
};

// Compares every row with the model and, unless the cursor is at the head, its range and offset.
// ASSERTs here end only this helper, so the caller checks HasFatalFailure.
void expect_same(Space &space, const Model &model, const space_cursor &cursor, const TestKinds &kinds,
                 const std::string &step) {
  ASSERT_EQ(space.rows(kinds.stats), model.ranges) << step;
  if (model.cursor_at_head()) {
    ASSERT_EQ(cursor.range, space.head()) << step;
  } else {
    ASSERT_EQ(cursor.range, space.at(model.cursor_index)) << step;
    ASSERT_EQ(cursor.offset, model.cursor_offset) << step;
  }
}

// Twelve fixed seeds, each with up to 400 steps, so any failure is repeatable from the seed and
// step in its message.
TEST(PassSearchSpace, RandomOperationsAgreeWithModel) {
  TestKinds kinds;
  for (unsigned seed = 1; seed <= 12; seed++) {
    std::mt19937 rng(seed);
    // Draws uniformly from the closed range [lo, hi].
    auto pick = [&rng](u64 lo, u64 hi) { return std::uniform_int_distribution<u64>(lo, hi)(rng); };
    const u64 size = 5000;
    // One range of 5000 bytes, 100..5099, with the cursor at its first byte.
    Space space({{100, 100 + size - 1, 0, 0}});
    Model model;
    model.ranges = {{100, 100 + size - 1, 0, 0}};
    model.cursor_offset = 100;
    space_cursor cursor = {space.first(), 100};
    for (int step = 0; step < 400; step++) {
      std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      if (model.ranges.empty())
        break;
      // A cursor somewhere in the space, or past its end.
      if (pick(0, 9) == 0) {
        model.cursor_index = model.ranges.size();
        model.cursor_offset = 0;
        cursor = {space.head(), 0};
      } else if (pick(0, 2) == 0) {
        const range_row &r = model.ranges[pick(0, model.ranges.size() - 1)];
        const u64 offset = pick(r.start, r.end);
        model.set_cursor_to_offset(offset);
        cursor.range = search_space_find(space.head(), offset);
        cursor.offset = offset;
      }
      // x runs from 50 bytes before the space to 50 past it, so cuts and marks also land on bytes
      // that no range holds.
      const u64 x = pick(50, 100 + size + 50);
      const u64 length = pick(1, 40);
      const int mark = static_cast<int>(pick(1, 3));
      // Ops 0 and 1 both cut, so cuts are twice as likely as each other operation.
      const u64 op = pick(0, 4);
      where += " op " + std::to_string(op) + " at " + std::to_string(x) + "+" + std::to_string(length) +
               " cursor " + std::to_string(cursor.offset);
      switch (op) {
        case 0:
        case 1: {
          search_space_delete_aux(space.head(), x, x + length - 1, &cursor);
          model.remove(x, x + length - 1);
          break;
        }
        case 2: {
          const size_t i = model.find(x);
          if (i == model.ranges.size())
            break;
          // Marking at a range's first byte changes that range in place; anywhere else the range
          // is split at x. In both cases the marked range gets data 1.
          if (model.ranges[i].start == x) {
            model.ranges[i].mark = mark;
            model.ranges[i].data = 1;
          } else {
            model.split_at(i, x, mark, 1);
          }
          search_range *holder = search_space_find(space.head(), x);
          // Marks 1..3 go with stats[0..2]; rows() maps each range's stats back to its mark.
          search_range *marked = search_space_mark_found(holder, x, &kinds.stats[mark - 1]);
          ASSERT_EQ(marked->start, x) << where;
          // The cursor keeps its offset; a split may put it in the new range.
          if (!model.cursor_at_head())
            model.cursor_index = model.find(model.cursor_offset);
          // A split can move the cursor's byte into the new range, so a cursor not at the head is
          // found again by its offset.
          if (cursor.range != space.head())
            cursor.range = search_space_find(space.head(), cursor.offset);
          break;
        }
        case 3: {
          const size_t i = model.find(x);
          const u32 data = static_cast<u32>(pick(0, 1));
          if (i == model.ranges.size())
            break;
          // Only a different data value forces a split. Setting the same value inside a range
          // leaves it whole, which is why the returned range only has to contain x rather than
          // start at it.
          if (model.ranges[i].start == x)
            model.ranges[i].data = data;
          else if (model.ranges[i].data != data)
            model.split_at(i, x, 0, data);
          search_range *holder = search_space_find(space.head(), x);
          search_range *now = file_add_data(holder, x, data);
          ASSERT_LE(now->start, x) << where;
          ASSERT_GE(now->end, x) << where;
          if (!model.cursor_at_head())
            model.cursor_index = model.find(model.cursor_offset);
          if (cursor.range != space.head())
            cursor.range = search_space_find(space.head(), cursor.offset);
          break;
        }
        case 4: {
          search_space_advance(space.head(), &cursor, length);
          // The model does not carry leftover length into the next range: passing the current
          // range's end lands on the next range's first byte, or the head. Example: cursor 90 in
          // 0..99 with length 20 goes to the next range's start.
          if (!model.cursor_at_head()) {
            const range_row &r = model.ranges[model.cursor_index];
            if (model.cursor_offset + length > r.end) {
              model.cursor_index++;
              model.cursor_offset = model.cursor_at_head() ? 0 : model.ranges[model.cursor_index].start;
            } else {
              model.cursor_offset += length;
            }
          }
          break;
        }
      }
      expect_same(space, model, cursor, kinds, where);
      // Stops the whole test on the first fatal mismatch, so later steps do not pile failures onto
      // a state that has already diverged.
      if (HasFatalFailure())
        return;
    }
  }
}

// The third case shows that real_size, not disk_size, sets the end: the range stops at 600 KiB -
// 1. A size of 0 leaves the partition whole, and a partition wholly past the end gives no range.
TEST(PassSearchSpace, InitClipsThePartitionToTheDisk) {
  struct Case {
    u64 disk_size, real_size, part_offset, part_size;
    std::vector<range_row> expected;
  } cases[] = {
      {1 << 20, 1 << 20, 4096, 8192, {{4096, 12287, 0, 0}}},
      {1 << 20, 1 << 20, 512 * 1024, 1 << 20, {{512 * 1024, (1 << 20) - 1, 0, 0}}},
      {1 << 20, 600 * 1024, 512 * 1024, 1 << 20, {{512 * 1024, 600 * 1024 - 1, 0, 0}}},
      {0, 0, 4096, 8192, {{4096, 12287, 0, 0}}},  // a size of 0 does not clip
      {1 << 20, 1 << 20, 2 << 20, 4096, {}},      // wholly past the end
  };
  for (const Case &c : cases) {
    disk_handle disk = {};
    disk.disk_size = c.disk_size;
    disk.real_size = c.real_size;
    partition_rec part = {};
    part.part_offset = c.part_offset;
    part.part_size = c.part_size;
    Space space;
    search_space_init(space.head(), &disk, &part);
    EXPECT_EQ(space.rows(), c.expected) << c.part_offset << "+" << c.part_size;
  }
}

// Each case gives the space before, the cut [start, end], the cursor's offset, and the expected
// ranges and cursor afterwards; cursor_after is checked only when the cursor is not at the head.
TEST(PassSearchSpace, DeleteCases) {
  TestKinds kinds;
  struct Case {
    const char *name;
    std::vector<range_row> before;
    u64 start, end;
    u64 cursor_offset;  // into the space before the cut
    std::vector<range_row> after;
    int cursor_index;  // -1 = head
    u64 cursor_after;
  } cases[] = {
      {"front cut drops the mark", {{0, 99, 1, 1}}, 0, 9, 5, {{10, 99, 0, 1}}, 0, 10},
      {"back cut keeps the mark", {{0, 99, 1, 1}, {200, 299, 0, 0}}, 90, 99, 95, {{0, 89, 1, 1}, {200, 299, 0, 0}}, 1, 200},
      {"middle leaves two ranges", {{0, 99, 1, 1}}, 40, 59, 50, {{0, 39, 1, 1}, {60, 99, 0, 0}}, 1, 60},
      {"cursor after the cut stays", {{0, 99, 0, 0}}, 40, 59, 70, {{0, 39, 0, 0}, {60, 99, 0, 0}}, 1, 70},
      {"cursor before the cut stays", {{0, 99, 0, 0}}, 40, 59, 10, {{0, 39, 0, 0}, {60, 99, 0, 0}}, 0, 10},
      {"several ranges and gaps",
       {{0, 9, 0, 0}, {20, 29, 2, 1}, {40, 49, 0, 0}, {60, 69, 0, 0}},
       5, 44, 22, {{0, 4, 0, 0}, {45, 49, 0, 0}, {60, 69, 0, 0}}, 1, 45},
      {"whole space", {{0, 9, 0, 0}, {20, 29, 0, 0}}, 0, 100, 25, {}, -1, 0},
      {"bytes nobody holds", {{0, 9, 0, 0}, {20, 29, 0, 0}}, 10, 19, 5, {{0, 9, 0, 0}, {20, 29, 0, 0}}, 0, 5},
      {"last range to the head", {{0, 9, 0, 0}, {20, 29, 0, 0}}, 25, 40, 27, {{0, 9, 0, 0}, {20, 24, 0, 0}}, -1, 0},
  };
  for (const Case &c : cases) {
    Space space(c.before, kinds.stats);
    // The cursor starts in whichever range holds its offset.
    space_cursor cursor = {search_space_find(space.head(), c.cursor_offset), c.cursor_offset};
    search_space_delete_aux(space.head(), c.start, c.end, &cursor);
    EXPECT_EQ(space.rows(kinds.stats), c.after) << c.name;
    EXPECT_EQ(cursor.range, c.cursor_index < 0 ? space.head() : space.at(c.cursor_index)) << c.name;
    if (c.cursor_index >= 0) {
      EXPECT_EQ(cursor.offset, c.cursor_after) << c.name;
    }
  }
}

// A header at a range's first byte only sets the mark (2, for stats[1]) and keeps the data. One
// inside a range splits it, and the new piece gets data 0. A header in the gap at 9000 changes
// nothing.
TEST(PassSearchSpace, MarkHeaderOfARejectedFile) {
  TestKinds kinds;
  struct Case {
    u64 header;
    std::vector<range_row> after;
  } cases[] = {
      {4096, {{0, 4095, 0, 1}, {4096, 8191, 2, 0}, {10000, 10999, 0, 0}}},
      {0, {{0, 8191, 2, 1}, {10000, 10999, 0, 0}}},
      {10000, {{0, 8191, 0, 1}, {10000, 10999, 2, 0}}},
      {9000, {{0, 8191, 0, 1}, {10000, 10999, 0, 0}}},  // nobody holds it
  };
  for (const Case &c : cases) {
    Space space({{0, 8191, 0, 1}, {10000, 10999, 0, 0}}, kinds.stats);
    Record rec;
    rec->location.start = c.header;
    rec->stats = &kinds.stats[1];
    search_space_mark_header(rec.get(), space.head());
    EXPECT_EQ(space.rows(kinds.stats), c.after) << c.header;
  }
}

TEST(PassSearchSpace, RemoveFileWidensRunsToBlocks) {
  Space space({{0, 65535, 0, 0}});
  Record rec;
  rec->location.start = 4096;
  rec.add_run(4096, 8191 + 100, 1);  // ends 100 bytes into its second block
  rec.add_run(20480, 20480 + 9, 1);
  space_cursor cursor = {space.head(), 0};
  // With 4096-byte blocks, each run widens to whole blocks: 4096..8291 becomes 4096..12287 and
  // 20480..20489 becomes 20480..24575. The cursor, given at the head, ends at 12288, the first
  // byte left after the first run.
  search_space_remove_file(rec.get(), space.head(), &cursor, 4096);
  EXPECT_EQ(space.rows(), (std::vector<range_row>{{0, 4095, 0, 0}, {12288, 20479, 0, 0}, {24576, 65535, 0, 0}}));
  EXPECT_EQ(cursor.range, space.at(1));
  EXPECT_EQ(cursor.offset, 12288u);
}

// The file needs 12388 bytes. The header range gives 8192, and the unflagged block 8192..12287 is
// taken but does not count. The last range must supply 4196 bytes, rounded up to two blocks
// (12288..20479), leaving 20480..40959.
TEST(PassSearchSpace, ConsumeFileTakesTheFileAndSkippedBlocks) {
  TestKinds kinds;
  // A file of 3 blocks and 100 bytes (4096-byte blocks): its header range,
  // a skipped block, then a range longer than what is left of the file.
  Space space({{0, 8191, 1, 1}, {8192, 12287, 0, 0}, {12288, 40959, 0, 1}}, kinds.stats);
  Record rec;
  rec->start_range = space.first();
  rec->file_size = 3 * 4096 + 100;
  search_range *stop = search_space_consume_file(space.head(), rec.get(), 512, 4096);
  EXPECT_EQ(space.rows(kinds.stats), (std::vector<range_row>{{20480, 40959, 0, 1}}));
  // The returned range is the one left after the file, which is now the first.
  EXPECT_EQ(stop, space.first());
}

// With 4096-byte blocks, an error at 10000 lies in the block starting at 8192. The marked range is
// cut back to 8191, and from 8192 an unmarked range with data 1 is given back: either split off,
// or made by growing the next range back to 8192. An error in the header's first block, in an
// unflagged range, or in an unmarked range leaves everything as it was and returns nullptr.
TEST(PassSearchSpace, SeekErrorGivesBackTheBadBlock) {
  TestKinds kinds;
  struct Case {
    const char *name;
    std::vector<range_row> before;
    u64 offset_error;
    std::vector<range_row> after;
    int returned;  // index, -1 = none
  } cases[] = {
      {"split with a copy", {{0, 40959, 1, 1}}, 10000, {{0, 8191, 1, 1}, {8192, 40959, 0, 1}}, 1},
      {"next range grows back", {{0, 12287, 1, 1}, {12288, 40959, 0, 1}}, 10000,
       {{0, 8191, 1, 1}, {8192, 40959, 0, 1}}, 1},
      {"error in the first block", {{0, 40959, 1, 1}}, 1000, {{0, 40959, 1, 1}}, -1},
      {"skipped ranges do not count", {{0, 4095, 1, 1}, {4096, 8191, 0, 0}, {8192, 40959, 3, 1}}, 5000,
       {{0, 4095, 1, 1}, {4096, 8191, 0, 0}, {8192, 40959, 3, 1}}, -1},
      {"unmarked range gives up", {{0, 4095, 1, 1}, {4096, 40959, 0, 1}}, 9000,
       {{0, 4095, 1, 1}, {4096, 40959, 0, 1}}, -1},
  };
  for (const Case &c : cases) {
    Space space(c.before, kinds.stats);
    Record rec;
    rec->start_range = space.first();
    rec->offset_error = c.offset_error;
    search_range *returned = search_space_seek_error(space.head(), rec.get(), 4096);
    EXPECT_EQ(space.rows(kinds.stats), c.after) << c.name;
    EXPECT_EQ(returned, c.returned < 0 ? nullptr : space.at(c.returned)) << c.name;
  }
}

// The cursor sits 512 bytes into range 11, and one range holds the mark marked_back ranges before
// it. Ten back succeeds and eleven fails. With 512 MiB ranges, even three back fails. On failure
// (-1) the cursor stays in range 11.
TEST(PassSearchSpace, BackToHeaderLooksAtMostTenRangesBack) {
  TestKinds kinds;
  struct Case {
    const char *name;
    int marked_back;  // how many ranges before the cursor holds the mark
    u64 range_size;
    int expected;
  } cases[] = {
      {"previous range", 1, 4096, 0},
      {"tenth range back", 10, 4096, 0},
      {"eleventh range back", 11, 4096, -1},
      {"ranges adding up to 1 GiB", 3, 0x20000000, -1},
  };
  for (const Case &c : cases) {
    std::vector<range_row> rows;
    // Range i spans [2i·size, 2i·size + size - 1], so every range is followed by a gap of the same
    // size.
    for (int i = 0; i < 12; i++)
      rows.push_back({u64(i) * 2 * c.range_size, u64(i) * 2 * c.range_size + c.range_size - 1,
                      i == 11 - c.marked_back ? 1 : 0, 0});
    Space space(rows, kinds.stats);
    space_cursor cursor = {space.at(11), space.at(11)->start + 512};
    EXPECT_EQ(search_space_back_to_header(space.head(), &cursor), c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(cursor.range, space.at(11 - c.marked_back)) << c.name;
      EXPECT_EQ(cursor.offset, cursor.range->start) << c.name;
    } else {
      EXPECT_EQ(cursor.range, space.at(11)) << c.name;
    }
  }
}

TEST(PassSearchSpace, CursorMovesAndFind) {
  TestKinds kinds;
  Space space({{0, 4095, 0, 0}, {8192, 12287, 1, 0}, {20000, 20999, 0, 0}}, kinds.stats);
  EXPECT_EQ(search_space_find(space.head(), 9000), space.at(1));
  // 5000 falls in the gap between ranges, so the head comes back.
  EXPECT_EQ(search_space_find(space.head(), 5000), space.head());
  // Returns the first marked range at or after the one given, including that range itself.
  EXPECT_EQ(search_space_next_header(space.first(), space.head()), space.at(1));
  EXPECT_EQ(search_space_next_header(space.at(1), space.head()), space.at(1));

  carve_params params = {};
  params.resume_offset = CARVE_NO_RESUME;
  search_range *range = space.at(2);
  // Without a resume offset, the range's own start is returned and the range is left as it is.
  EXPECT_EQ(next_start_offset(&params, &range, space.head()), 20000u);
  EXPECT_EQ(range, space.at(2));
  params.resume_offset = 10000;
  // A resume offset moves the range pointer to the range that holds it and returns that offset.
  EXPECT_EQ(next_start_offset(&params, &range, space.head()), 10000u);
  EXPECT_EQ(range, space.at(1));

  space_cursor cursor = {space.at(2), 20000};
  // From the last range the cursor moves to the head, and from the head it stays there.
  search_space_next_node(space.head(), &cursor);
  EXPECT_EQ(cursor.range, space.head());
  search_space_next_node(space.head(), &cursor);
  EXPECT_EQ(cursor.range, space.head());
}

// 10010 one-byte ranges at even offsets, with the cursor at index 10005.
TEST(PassSearchSpace, TrimKeepsTenThousandRangesBehind) {
  std::vector<range_row> rows;
  for (u64 i = 0; i < 10010; i++)
    rows.push_back({i * 2, i * 2, 0, 0});
  Space space(rows);
  search_range *cursor = space.at(10005);
  search_space_trim(space.head(), cursor);
  const std::vector<range_row> left = space.rows();
  // Trim keeps 10000 ranges before the cursor, plus the cursor's own range and the 4 after it
  // (10005 in all), so ranges 0..4 go and the first left starts at 10.
  ASSERT_EQ(left.size(), 10001u + 4u);
  EXPECT_EQ(left.front().start, 5u * 2);
}

// Headers at 4096, 12288 and 20480 are 8192 apart and all 4096 into that grid, giving 8192 and
// offset 4096. With no header the guess is 65536 at offset 0. With 4096-byte sectors the result is
// never smaller than the sector.
TEST(PassSearchSpace, GuessBlockSize) {
  TestKinds kinds;
  struct Case {
    const char *name;
    std::vector<u64> headers;
    u32 sector_size;
    u32 blocksize;
    u64 offset;
  } cases[] = {
      {"512-byte steps", {0x10000, 0x30200, 0x50400}, 512, 512, 0},
      {"8 KiB grid 4 KiB in", {4096, 12288, 20480}, 512, 8192, 4096},
      {"no header", {}, 512, 65536, 0},
      {"never below the sector", {0x10000, 0x10200, 0x10600}, 4096, 4096, 0x200},
  };
  for (const Case &c : cases) {
    Space space({{0, 0x100000 - 1, 0, 0}}, kinds.stats);
    for (u64 header : c.headers)
      search_space_mark_found(search_space_find(space.head(), header), header, &kinds.stats[0]);
    // Preset to 99 so the checks show that the offset is always written.
    u64 offset = 99;
    EXPECT_EQ(guess_block_size(space.head(), c.sector_size, &offset), c.blocksize) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
  Space empty;
  u64 offset = 99;
  // An empty space gives back the sector size and offset 0.
  EXPECT_EQ(guess_block_size(empty.head(), 512, &offset), 512u);
  EXPECT_EQ(offset, 0u);
}

// Only bytes that no range holds are added: 3000..8500 stops at 7999. A start inside a range adds
// nothing at all, not even the free bytes after that range. start > end adds nothing, and an empty
// space takes the whole span.
TEST(PassSearchSpace, GiveBackFillsOnlyWhatNoRangeHolds) {
  struct Case {
    const char *name;
    u64 start, end;
    std::vector<range_row> after;
  } cases[] = {
      {"between two ranges", 3000, 3999, {{0, 999, 0, 0}, {3000, 3999, 0, 0}, {8000, 8999, 0, 0}}},
      {"up to the next range", 3000, 8500, {{0, 999, 0, 0}, {3000, 7999, 0, 0}, {8000, 8999, 0, 0}}},
      {"from inside a range", 500, 3999, {{0, 999, 0, 0}, {8000, 8999, 0, 0}}},
      {"after the last", 9000, 9999, {{0, 999, 0, 0}, {8000, 8999, 0, 0}, {9000, 9999, 0, 0}}},
      {"before the first", 0, 0, {{0, 999, 0, 0}, {8000, 8999, 0, 0}}},
      {"nothing", 5000, 4999, {{0, 999, 0, 0}, {8000, 8999, 0, 0}}},
  };
  for (const Case &c : cases) {
    Space space({{0, 999, 0, 0}, {8000, 8999, 0, 0}});
    search_space_give_back(space.head(), c.start, c.end);
    EXPECT_EQ(space.rows(), c.after) << c.name;
  }
  Space empty;
  search_space_give_back(empty.head(), 100, 199);
  EXPECT_EQ(empty.rows(), std::vector<range_row>({{100, 199, 0, 0}}));
}

TEST(PassSearchSpace, AlignMovesStartsToTheGrid) {
  struct Case {
    u64 start, end;
    u64 aligned;  // 0 = the range is dropped
  } cases[] = {
      {1000, 5000, 4608}, {1000, 4000, 0}, {0, 100, 0}, {0, 600, 512}, {512, 600, 512}, {4608, 4608, 4608},
  };
  for (const Case &c : cases) {
    Space space({{c.start, c.end, 0, 0}});
    // With 4096-byte blocks and 512 + 3·4096, starts move up to the grid 512, 4608, 8704 and so
    // on. 1000 moves to 4608; a range that ends before its next grid point (1000..4000, 0..100) is
    // dropped, and 4608 already lies on the grid.
    search_space_align(4096, space.head(), 512 + 3 * 4096);
    const std::vector<range_row> expected =
        c.aligned == 0 ? std::vector<range_row>{} : std::vector<range_row>{{c.aligned, c.end, 0, 0}};
    EXPECT_EQ(space.rows(), expected) << c.start;
  }
}

TEST(PassSearchSpace, CountsAndLogLines) {
  TestKinds kinds;
  Space space({{0, 4095, 1, 1}, {4096, 8191, 0, 0}, {8192, 9215, 3, 1}, {10240, 10240, 2, 0}}, kinds.stats);
  kinds.stats[0].not_recovered = 7;
  // Each marked range adds one to its kind (mark 1 to stats[0], 2 to stats[1], 3 to stats[2]); the
  // preset 7 is replaced rather than added to, giving 1.
  kind_stats_count_unrecovered(kinds.stats, space.head());
  EXPECT_EQ(kinds.stats[0].not_recovered, 1u);
  EXPECT_EQ(kinds.stats[1].not_recovered, 1u);
  EXPECT_EQ(kinds.stats[2].not_recovered, 1u);

  {
    LogCapture log;
    kinds.stats[0].recovered = 1;
    kinds.stats[0].not_recovered = 0;
    kinds.stats[1].not_recovered = 0;
    kinds.stats[2].not_recovered = 0;
    log_kind_stats(kinds.stats);
    EXPECT_EQ(log.text(), "aaa: 1/1 recovered\nTotal: 1 file found\n\n");
  }
  {
    LogCapture log;
    kinds.stats[0].recovered = 1;
    kinds.stats[2].recovered = 4;
    kinds.stats[1].not_recovered = 2;
    log_kind_stats(kinds.stats);
    // Kinds come in order of recovered files: ccc with 4, aaa with 1, then the unnamed kind with 0
    // of 2, even though it found more than aaa. Only a total of 1 uses the singular "file".
    EXPECT_EQ(log.text(), "ccc: 4/4 recovered\naaa: 1/1 recovered\n: 0/2 recovered\nTotal: 5 files found\n\n");
  }
  {
    LogCapture log;
    // In 512-byte sectors, 0..4095 is 0-7 and 4096..8191 is 8-15, shown as (null) because it has
    // no mark and starred because it is the range passed in. The one-byte range at 10240 becomes
    // 20-20 with the unnamed kind. 9217 bytes / 512 gives 18 sectors, and the 3 marked ranges are
    // the invalid files.
    log_search_space_summary(space.head(), space.at(1), 512, 0, 1);
    EXPECT_EQ(log.text(),
              "0-7: aaa\n* 8-15: (null)\n16-17: ccc\n20-20: \n"
              "18 sectors contains unknown data, 3 invalid files found and rejected.\n");
  }
  {
    LogCapture log;
    log_search_space_summary(space.head(), nullptr, 512, 1, 0);
    // With these last two arguments the range lines are left out and the summary says "but saved"
    // instead of "rejected".
    EXPECT_EQ(log.text(), "18 sectors contains unknown data, 3 invalid files found but saved.\n");
  }
}

}  // namespace
