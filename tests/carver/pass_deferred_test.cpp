// Deferred saving: closing a carved file into a result node, the result
// list, and writing a result's runs back from the disk, including the
// failures a save must report.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "file_size_limit.h"
#include "scratch_dir.h"
#include "carver/read_area.h"
#include "engine/common/progress.h"
#include "output/copy_failure.h"
#include "pass_helpers.h"
#include "tests/support/disk_doubles.h"

using pass_test::Record;
using pass_test::ResultList;
using pass_test::result_runs;
using pass_test::run_row;
using pass_test::Space;
using pass_test::TestKinds;

namespace {

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::vector<u8> disk_bytes(disk_handle *disk, u64 offset, u64 count) { return mem_disk_peek(disk, offset, count); }

std::vector<u8> join(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PassDeferred : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    mem_disk_poke(disk.get(), 0, pattern_bytes(0, 1 << 20));
    base = scratch.file("VeskDataRecover");
    part.part_size = 1 << 20;
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = 4096;
    params.status = STATUS_EXT2_OFF;
    params.output_base = base.c_str();
    params.dir_number = output_dir_create(base.c_str(), 1);
    params.resume_offset = CARVE_NO_RESUME;
  }

  // A record saved from `runs` (the first becomes `location`).
  void make_record(Record &rec, const std::vector<run_row> &runs, u64 file_size, const std::string &name) {
    rec->location.start = runs[0].start;
    rec->location.end = runs[0].end;
    rec->location.data = 1;
    for (size_t i = 1; i < runs.size(); i++)
      rec.add_run(runs[i].start, runs[i].end, 1);
    rec->file_size = file_size;
    snprintf(rec->name, sizeof(rec->name), "%s", name.c_str());
  }

  // Saves `rec` as `name` below the scratch folder; a name the join would
  // have to change is refused.
  int save(disk_handle *from, const file_recovery *rec, const std::string &name) {
    unformat_file *result = rec != nullptr ? new_unformat_file(rec) : nullptr;
    const int saved =
        save_unformated_file(from, result, scratch.path().c_str(), name.c_str(), SAFE_PATH_EXACT, nullptr);
    unformat_file_free(result);
    return saved;
  }

  // A carved file in progress: header at `start`, `blocks` written blocks.
  void carve_file(Record &rec, Space &space, u64 start, u32 blocks, u32 kind = 0) {
    rec->stats = &kinds.stats[kind];
    rec->extension = kinds.kinds[kind].extension;
    rec->blocksize = 4096;
    rec->location.start = start;
    rec->location.end = start + u64(blocks) * 4096 - 1;
    rec->location.data = 1;
    rec->start_range = search_space_mark_found(search_space_find(space.head(), start), start, rec->stats);
    file_recovery_set_name(rec.get(), &params);
    if (kinds.kinds[kind].recover == 1) {
      rec->handle = open_output_retry(rec->name);
      ASSERT_NE(rec->handle, nullptr);
      const std::vector<u8> bytes = disk_bytes(disk.get(), start, u64(blocks) * 4096);
      ASSERT_EQ(carved_output_write(rec->handle, bytes.data(), static_cast<u32>(bytes.size()), nullptr), 0);
    }
    rec->file_size = u64(blocks) * 4096;
    rec->size_on_disk = rec->file_size;
  }

  ScratchDir scratch;
  disk_ptr disk{mem_disk_new(1 << 20, 512)};
  partition_rec part = {};
  std::string base;
  carve_params params = {};
  carve_options options = {1, 0, 0, 0, 0, 0, 0, nullptr};
  TestKinds kinds;
  ResultList results;
};

TEST_F(PassDeferred, SaveWritesTheRunsInOrderCutToTheFileSize) {
  Record rec;
  const std::string out = scratch.file("f0000016.bin");
  make_record(rec, {{8192, 12287}, {65536, 69631}, {4096, 4607}}, 4096 + 4096 + 100, out);
  ASSERT_EQ(save(disk.get(), rec.get(), "f0000016.bin"), SAVE_OK);
  const std::vector<u8> expected =
      join(join(disk_bytes(disk.get(), 8192, 4096), disk_bytes(disk.get(), 65536, 4096)),
           disk_bytes(disk.get(), 4096, 100));
  EXPECT_EQ(read_file(out), expected);
  EXPECT_EQ(std::string(rec->name), out);
}

// Files smaller and larger than the piece a save reads at a time come back
// whole, and carry the date found in their data (none: the time of saving).
TEST_F(PassDeferred, SaveKeepsEveryByteAndTheFoundDate) {
  struct {
    std::vector<run_row> runs;
    u64 size;
    time_t time;
  } cases[] = {{{{4096, 4096}}, 1, 1262304000},
               {{{8192, 12287}}, 100, 0},
               {{{0, 409599}, {512000, 1048575}}, 409600 + 300000, 1500000000}};
  int n = 0;
  for (const auto &c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".bin";
    SCOPED_TRACE(name);
    Record rec;
    make_record(rec, c.runs, c.size, scratch.file(name));
    rec->time = c.time;
    const time_t before = time(nullptr);
    ASSERT_EQ(save(disk.get(), rec.get(), name), SAVE_OK);
    std::vector<u8> expected;
    u64 left = c.size;
    for (const run_row &r : c.runs) {
      const u64 take = std::min<u64>(left, r.end - r.start + 1);
      expected = join(expected, disk_bytes(disk.get(), r.start, take));
      left -= take;
    }
    EXPECT_EQ(read_file(scratch.file(name)), expected);
    struct stat st {};
    ASSERT_EQ(stat(scratch.file(name).c_str(), &st), 0);
    if (c.time != 0)
      EXPECT_EQ(st.st_mtime, c.time);
    else
      EXPECT_GE(st.st_mtime, before);
  }
}

TEST_F(PassDeferred, SaveNeverReplacesAFile) {
  Record rec;
  const std::string out = scratch.file("f0000016.bin");
  ASSERT_TRUE(write_file(out, {1, 2, 3}));
  ASSERT_TRUE(write_file(scratch.file("f0000016 (1).bin"), {4}));
  make_record(rec, {{0, 1023}}, 1024, out);
  ASSERT_EQ(save(disk.get(), rec.get(), "f0000016.bin"), SAVE_OK);
  EXPECT_EQ(read_file(out), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(read_file(scratch.file("f0000016 (2).bin")), disk_bytes(disk.get(), 0, 1024));
  // A link in the output folder is not followed either.
  const std::string link = scratch.file("link.bin");
  ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), link.c_str()), 0);
  make_record(rec, {{0, 1023}}, 1024, link);
  ASSERT_EQ(save(disk.get(), rec.get(), "link.bin"), SAVE_OK);
  EXPECT_FALSE(exists(scratch.file("elsewhere")));
  EXPECT_EQ(read_file(scratch.file("link (1).bin")), disk_bytes(disk.get(), 0, 1024));
}

TEST_F(PassDeferred, SaveRefusesPathsThatLeaveTheFolder) {
  const char *names[] = {"/../escape.bin", "/sub/../../escape.bin", "/a\nb.bin", "/..", ""};
  for (const char *name : names) {
    Record rec;
    make_record(rec, {{0, 511}}, 512, name[0] == '\0' ? std::string() : scratch.path() + name);
    EXPECT_EQ(save(disk.get(), rec.get(), name), SAVE_CANNOT_CREATE) << name;
  }
  EXPECT_FALSE(exists(scratch.file("../escape.bin")));
  EXPECT_EQ(save(disk.get(), nullptr, "x.bin"), SAVE_NO_RECORD);
}

TEST_F(PassDeferred, SaveReportsReadFailures) {
  struct Case {
    const char *name;
    bool shorten;
  } cases[] = {{"failed read", false}, {"short read", true}};
  for (const Case &c : cases) {
    disk_handle *inner = mem_disk_new(1 << 20, 512);
    mem_disk_poke(inner, 0, pattern_bytes(0, 1 << 20));
    disk_ptr flaky(fault_disk_wrap(inner));
    if (c.shorten)
      disk_double_faults(flaky.get()).shorten_reads(70000, 512);
    else
      disk_double_faults(flaky.get()).fail_reads(70000, 512);
    Record rec;
    const std::string out = scratch.file(std::string(c.name) + ".bin");
    make_record(rec, {{0, 4095}, {65536, 69631 + 4096}}, 4096 + 8192, out);
    EXPECT_EQ(save(flaky.get(), rec.get(), std::string(c.name) + ".bin"), SAVE_READ_FAILED) << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

// A file carved at the very end of a disk that is not a whole number of
// blocks has a last run reaching past the disk's end: the pass read zeros
// there, and the save writes the same zeros instead of failing the file.
// Bytes past file_size are never read: a bad sector after them costs nothing.
TEST_F(PassDeferred, SaveStopsAtTheFileSizeAndFillsPastTheDiskEndWithZeros) {
  const u64 size = (1 << 20) - 1536;
  disk_handle *inner = mem_disk_new(size, 512);
  const std::vector<u8> content = pattern_bytes(3, size);
  mem_disk_poke(inner, 0, content);
  disk_ptr flaky(fault_disk_wrap(inner));
  disk_double_faults(flaky.get()).fail_reads(8192, 512);
  struct Case {
    const char *name;
    std::vector<run_row> runs;
    u64 file_size;
    std::vector<u8> expected;
  } cases[] = {
      {"past the end", {{size - 2560, size - 2560 + 4095}}, 3000,
       join(std::vector<u8>(content.end() - 2560, content.end()), std::vector<u8>(440, 0))},
      {"stops at the file size", {{0, 4095}, {8192, 12287}}, 4000, std::vector<u8>(content.begin(), content.begin() + 4000)},
  };
  for (const Case &c : cases) {
    Record rec;
    const std::string out = scratch.file(std::string(c.name) + ".bin");
    make_record(rec, c.runs, c.file_size, out);
    ASSERT_EQ(save(flaky.get(), rec.get(), std::string(c.name) + ".bin"), SAVE_OK) << c.name;
    EXPECT_EQ(read_file(out), c.expected) << c.name;
  }
  // A run that starts past the end holds nothing the pass saw.
  Record beyond;
  const std::string out = scratch.file("beyond.bin");
  make_record(beyond, {{0, 4095}, {size + 512, size + 4607}}, 8192, out);
  EXPECT_EQ(save(flaky.get(), beyond.get(), "beyond.bin"), SAVE_READ_FAILED);
  EXPECT_FALSE(exists(out));
}

// A save is whole or failed: runs that hold fewer bytes than the file's
// size (nothing on the disk stands for the rest), or a result the scan
// could not read whole, fail with a read error and leave no file.
TEST_F(PassDeferred, SaveFailsAFileItCannotWriteWhole) {
  struct Case {
    const char *name;
    std::vector<run_row> runs;
    u64 size;
    u32 flags;
  } cases[] = {
      {"runs short of the size", {{0, 4095}}, 6000, 0},
      {"not read whole by the scan", {{0, 4095}}, 4096, UNFORMAT_UNREAD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record rec;
    const std::string name = std::string(c.name) + ".bin";
    make_record(rec, c.runs, c.size, scratch.file(name));
    unformat_file *result = new_unformat_file(rec.get());
    result->flags |= c.flags;
    copy_tally tally = {};
    copy_failure_begin();
    const int saved = save_unformated_file(disk.get(), result, scratch.path().c_str(), name.c_str(), 0, nullptr);
    if (saved != SAVE_OK)
      copy_failure_count(&tally);
    unformat_file_free(result);
    EXPECT_EQ(saved, SAVE_READ_FAILED);
    EXPECT_EQ(tally.failed[COPY_FAILED_READ], 1);
    EXPECT_FALSE(exists(scratch.file(name)));
  }
}

// A kept file is marked when a sector its judgement rests on could not be
// read: of its blocks up to its size and the block holding the byte after
// it, of every block when its data check ended it, and of the block before
// it for a kind whose start needs that block. The blocks the pass only kept
// open after it, up to the next header, are none of its own.
TEST_F(PassDeferred, KeptFileIsMarkedWhenItsJudgementMetAnUnreadSector) {
  kinds.kinds[2].start_needs_previous = true;
  struct Case {
    const char *name;
    u32 blocks;  // carved from 16384
    u64 size;    // judged
    bool check_ended;
    u32 kind;
    u64 bad;
    bool marked;
  } cases[] = {
      {"inside the kept size", 3, 2 * 4096 + 100, false, 0, 16384 + 4096, true},
      {"in the last block, past the kept size", 3, 2 * 4096 + 100, false, 0, 16384 + 2 * 4096 + 1024, true},
      {"in the block after the file", 3, 2 * 4096 + 100, false, 0, 16384 + 3 * 4096, false},
      {"before the header", 3, 2 * 4096 + 100, false, 0, 16384 - 512, false},
      {"in a block kept open after the file", 8, 2 * 4096 + 100, false, 0, 16384 + 5 * 4096, false},
      {"in the block after a file ending with a block", 8, 2 * 4096, false, 0, 16384 + 2 * 4096, true},
      {"two blocks after a file ending with a block", 8, 2 * 4096, false, 0, 16384 + 3 * 4096, false},
      {"in the block its data check ended it at", 8, 2 * 4096 + 100, true, 0, 16384 + 7 * 4096 + 512, true},
      {"before the header of a kind whose start needs it", 3, 2 * 4096 + 100, false, 2, 16384 - 512, true},
      {"in the block before that one", 3, 2 * 4096 + 100, false, 2, 16384 - 4096 - 512, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The pass met the bad sector: the run's read cache records it.
    disk_double_faults(disk.get()).fail_reads(c.bad, 512);
    unread_ranges *unread = unread_ranges_new(disk.get(), 0, 1 << 20);
    std::vector<u8> sector(512);
    EXPECT_FALSE(read_disk_area(unread_ranges_disk(unread), sector.data(), 512, c.bad, unread));
    disk_double_faults(disk.get()).clear();
    params.unread = unread;
    Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
    Record rec;
    carve_file(rec, space, 16384, c.blocks, c.kind);
    rec->file_size = c.size;
    space_cursor cursor = {space.at(1), 16384};
    EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head(), c.check_ended), 1);
    params.unread = nullptr;
    unread_ranges_free(unread);
    const std::vector<unformat_file *> nodes = results.nodes();
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(unformat_file_unread(nodes.back()), c.marked);
    EXPECT_EQ(unformat_file_size(nodes.back()), c.size) << "listed with the size found";
  }
}

TEST_F(PassDeferred, SaveReportsWriteFailures) {
  Record rec;
  const std::string out = scratch.file("big.bin");
  make_record(rec, {{0, (1 << 20) - 1}}, 1 << 20, out);
  int result;
  {
    FileSizeLimit limit(100 * 1024);
    ASSERT_TRUE(limit.ok());
    result = save(disk.get(), rec.get(), "big.bin");
  }
  EXPECT_EQ(result, SAVE_WRITE_FAILED);
  EXPECT_FALSE(exists(out));
}

TEST_F(PassDeferred, CountsOfTheResultList) {
  EXPECT_EQ(unformat_list_count_selected(nullptr), 0);
  results.head()->flags = UNFORMAT_SELECTED;
  const u32 flags[] = {UNFORMAT_SELECTED, 0, UNFORMAT_SELECTED | 1};
  for (u32 f : flags) {
    Record rec;
    make_record(rec, {{0, 511}, {4096, 4607}}, 1024, "x");
    unformat_file *node = new_unformat_file(rec.get());
    EXPECT_EQ(node->flags, 0u);
    node->flags = f;
    list_append_tail(results.head(), node);
  }
  EXPECT_EQ(unformat_list_count(results.head()), 3);
  EXPECT_EQ(unformat_list_count_selected(results.head()), 2);
  const std::vector<unformat_file *> nodes = results.nodes();
  EXPECT_EQ(nodes[0]->prev, results.head());
  EXPECT_EQ(nodes[2]->prev, nodes[1]);
  EXPECT_EQ(nodes[2]->next, nullptr);
  EXPECT_EQ(result_runs(nodes[1]), (std::vector<run_row>{{0, 511}, {4096, 4607}}));
}

TEST_F(PassDeferred, ResultListsLiveAndGoIndependently) {
  // Records of two lists made in turn share the memory they come from; the
  // lists are long enough to need several pieces of it. Freeing one leaves
  // every record of the other whole (the sanitizers watch the rest).
  auto second = std::make_unique<ResultList>();
  auto third = std::make_unique<ResultList>();
  const int count = 3000;
  for (int i = 0; i < count; i++) {
    Record rec;
    make_record(rec, {{u64(i) * 512, u64(i) * 512 + 511}, {1 << 19, (1 << 19) + 99}}, 612, "f" + std::to_string(i));
    list_append_tail(second->head(), new_unformat_file(rec.get()));
    rec->file_size = i;
    list_append_tail(third->head(), new_unformat_file(rec.get()));
  }
  second.reset();
  const std::vector<unformat_file *> nodes = third->nodes();
  ASSERT_EQ(nodes.size(), size_t(count));
  for (int i = 0; i < count; i += 97) {
    EXPECT_EQ(unformat_file_name(nodes[i]), "f" + std::to_string(i));
    EXPECT_EQ(unformat_file_size(nodes[i]), u64(i));
    EXPECT_EQ(result_runs(nodes[i]),
              (std::vector<run_row>{{u64(i) * 512, u64(i) * 512 + 511}, {1 << 19, (1 << 19) + 99}}));
  }
  // A list made after the others went starts afresh.
  third.reset();
  Record rec;
  make_record(rec, {{0, 511}}, 512, "last");
  list_append_tail(results.head(), new_unformat_file(rec.get()));
  EXPECT_EQ(unformat_file_name(results.nodes()[0]), "last");
}

TEST_F(PassDeferred, KeptFileBecomesAResultNode) {
  Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
  Record rec;
  carve_file(rec, space, 16384, 3);
  rec.add_run(40960, 45055, 1);
  rec.add_run(81920, 86015, 1);
  rec->file_size = 3 * 4096 + 100;  // ends inside the second run
  const std::string name = rec->name;
  std::string thumbnail = name;
  thumbnail[thumbnail.rfind('/') + 1] = 't';
  ASSERT_TRUE(write_file(thumbnail, {1}));
  scan_log_clear();
  const int found_before = gFoundCount;
  space_cursor cursor = {space.at(1), 16384};

  EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head()), 1);
  EXPECT_FALSE(exists(name));
  EXPECT_FALSE(exists(thumbnail));
  EXPECT_EQ(gFoundCount, found_before + 1);
  std::vector<std::string> lines;
  scan_log_copy_from(0, &lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"发现文件数量:1"}));
  EXPECT_EQ(kinds.stats[0].recovered, 1u);
  EXPECT_EQ(rec->stats, nullptr);

  const std::vector<unformat_file *> nodes = results.nodes();
  ASSERT_EQ(nodes.size(), 1u);
  const unformat_file *kept = nodes[0];
  EXPECT_EQ(unformat_file_name(kept), name);
  EXPECT_EQ(unformat_file_size(kept), 3u * 4096 + 100);
  EXPECT_EQ(result_runs(kept), (std::vector<run_row>{{16384, 16384 + 3 * 4096 - 1}, {40960, 40960 + 99}}));
  // The file's area, rounded up to a block, leaves the space.
  EXPECT_EQ(space.rows(kinds.stats),
            (std::vector<pass_test::range_row>{{0, 16383, 0, 0}, {16384 + 4 * 4096, (1 << 20) - 1, 0, 1}}));
  EXPECT_EQ(cursor.range, space.at(1));
  EXPECT_EQ(cursor.offset, 16384u + 4 * 4096);
}

TEST_F(PassDeferred, SaveEverythingKeepsAFileWithoutChecks) {
  params.status = STATUS_EXT2_OFF_SAVE_EVERYTHING;
  Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
  Record rec;
  carve_file(rec, space, 0, 2);
  rec->min_filesize = 1 << 20;
  rec->file_check = [](file_recovery *r) { r->file_size = 0; };
  space_cursor cursor = {space.first(), 0};
  EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head()), 1);
  ASSERT_EQ(results.nodes().size(), 1u);
  EXPECT_EQ(unformat_file_size(results.nodes()[0]), 8192u);
  EXPECT_EQ(kinds.stats[0].recovered, 0u);
}

TEST_F(PassDeferred, RejectedFileResumesAtItsBadBlock) {
  Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
  Record rec;
  carve_file(rec, space, 32768, 5);
  rec->file_check = [](file_recovery *r) {
    r->file_size = 0;
    r->offset_error = 10000;
  };
  const std::string name = rec->name;
  space_cursor cursor = {space.at(1), 32768 + 5 * 4096};
  EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head()), -1);
  EXPECT_EQ(cursor.offset, 32768u + 8192);
  EXPECT_EQ(cursor.range->start, 32768u + 8192);
  EXPECT_TRUE(results.nodes().empty());
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(rec->offset_error, 10000u);
  EXPECT_EQ(rec->stats, &kinds.stats[0]);
  EXPECT_TRUE(list_is_empty(&rec->location.list));
}

TEST_F(PassDeferred, KindWithoutOutputLeavesNoNodeButTakesItsArea) {
  kinds.kinds[2].recover = 0;
  Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
  Record rec;
  carve_file(rec, space, 8192, 1, 2);
  space_cursor cursor = {space.at(1), 8192};
  EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head()), 1);
  EXPECT_TRUE(results.nodes().empty());
  EXPECT_EQ(space.rows(kinds.stats),
            (std::vector<pass_test::range_row>{{0, 8191, 0, 0}, {12288, (1 << 20) - 1, 0, 1}}));
}

TEST_F(PassDeferred, FiveHundredthFileMovesTheNextFilesOn) {
  Space space({{0, (1 << 20) - 1, 0, 0}}, kinds.stats);
  params.file_count = 499;
  Record rec;
  carve_file(rec, space, 0, 1);
  EXPECT_NE(std::string(rec->name).find(".1/"), std::string::npos);
  space_cursor cursor = {space.first(), 0};
  EXPECT_EQ(File_error_aux(rec.get(), &params, &options, space.head(), &cursor, results.head()), 1);
  EXPECT_EQ(params.file_count, 500u);
  EXPECT_EQ(params.dir_number, 2u);
  Record next;
  carve_file(next, space, 8192, 1);
  EXPECT_NE(std::string(next->name).find(".2/"), std::string::npos);
}

}  // namespace
