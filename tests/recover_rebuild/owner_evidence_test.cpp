// Whose a cluster two files claim is asked of the evidence in order: what
// the cluster holds, then the entries' times, and only where neither tells
// is a file written but counted apart. Cards written by real writers
// (mtools with the times a story gives, the exFAT FUSE driver on a clock
// libfaketime sets), every file copied alone and its bytes compared with
// what was written, beside tsk_recover on the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "owner_cards.h"
#include "recover/fat_rebuild.h"
#include "volume_images.h"

namespace {

// Whether a listed path names the file `name`: a deleted short name lost
// its first letter.
bool names(const std::string &path, const std::string &name) {
  const std::string base = base_name(path);
  return base == name || (base.size() == name.size() && base[0] == '_' && base.substr(1) == name.substr(1));
}

// The one row of the file named `name`; null when there is none or more.
const row_copy *row_named(const listed_rows &rows, const std::string &name, std::string *path) {
  const row_copy *found = nullptr;
  for (const auto &r : rows) {
    if (names(r.first, name)) {
      if (found != nullptr)
        return nullptr;
      found = &r.second;
      *path = r.first;
    }
  }
  return found;
}

// How a file of the story must end, and whether what is written must be
// its own bytes (false where the evidence itself is wrong: a clock set back
// on data no content check knows).
struct expected_end {
  std::string name;
  row_end end;
  bool own_bytes = true;
};

// Checks every expected row, and that no other row counted recovered holds
// bytes that were never written under its name.
void expect_rows(const listed_rows &rows, const std::map<std::string, std::vector<u8>> &data,
                 const std::vector<expected_end> &expected) {
  for (const expected_end &e : expected) {
    std::string path;
    const row_copy *row = row_named(rows, e.name, &path);
    ASSERT_NE(row, nullptr) << e.name << " is not listed once";
    EXPECT_EQ(row->end, e.end) << path << " was " << row_end_name(row->end) << ", not " << row_end_name(e.end);
    if ((e.end == row_end::recovered || e.end == row_end::apart) && e.own_bytes) {
      EXPECT_TRUE(row->bytes == data.at(e.name)) << path << " was not written as it was";
    }
  }
  for (const auto &r : rows) {
    if (r.second.end != row_end::recovered)
      continue;
    bool own_or_excused = false;
    for (const auto &d : data)
      own_or_excused = own_or_excused || (names(r.first, d.first) && r.second.bytes == d.second);
    for (const expected_end &e : expected) {
      std::string path;
      own_or_excused = own_or_excused || (!e.own_bytes && row_named(rows, e.name, &path) == &r.second);
    }
    EXPECT_TRUE(own_or_excused) << r.first << " is counted recovered with bytes not its own";
  }
}

// The writers of the cards.
enum class writer { mtools_fat16, exfat_fuse };

const char *writer_name(writer w) { return w == writer::mtools_fat16 ? "mtools_fat16" : "exfat_fuse"; }

// Whether a card could be made: told, not here (a tool or the FUSE driver
// missing), or a tool failed.
enum class told { yes, cannot_here, failed };

// Makes a 32 MiB card of 4 KiB clusters and tells the story on it; `*why`
// says what is missing or failed.
told tell_story(const ScratchDir &dir, const std::string &image, writer w, const std::vector<story_step> &steps,
                bool frozen, std::string *why) {
  if (w == writer::mtools_fat16) {
    for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd"})
      if (!have_tool(tool)) {
        *why = std::string(tool) + " is not installed";
        return told::cannot_here;
      }
    *why = "mtools could not tell the story";
    return run_quiet("mkfs.fat -C -F 16 -s 8 " + shell_quote(image) + " 32768 >/dev/null") &&
                   tell_with_mtools(dir, image, steps)
               ? told::yes
               : told::failed;
  }
  if (!have_tool("mkfs.exfat") || !have_faketime()) {
    *why = "mkfs.exfat and libfaketime are needed";
    return told::cannot_here;
  }
  *why = "the exFAT FUSE driver could not tell the story";
  if (!run_quiet("truncate -s 32M " + shell_quote(image) + " && mkfs.exfat -c 4K " + shell_quote(image) +
                 " >/dev/null"))
    return told::failed;
  bool mounted = true;
  if (tell_with_exfat_fuse(dir, image, steps, frozen, &mounted))
    return told::yes;
  if (!mounted)
    *why = "writing exFAT through the FUSE driver needs root, /dev/fuse and a loop device";
  return mounted ? told::failed : told::cannot_here;
}

#define TELL_STORY(dir, image, w, steps, frozen)                       \
  do {                                                                \
    std::string why;                                                  \
    const told story = tell_story(dir, image, w, steps, frozen, &why); \
    if (story == told::cannot_here)                                   \
      GTEST_SKIP() << why;                                            \
    ASSERT_EQ(story, told::yes) << why;                               \
  } while (0)

// The deleted-files scan of the card, every file copied alone.
// With `unreadable` (a disk byte range), reads touching it fail, from the
// scan to the copies, as a bad sector does on one disk handle.
listed_rows deleted_rows(const std::string &image, writer w, std::pair<u64, u32> unreadable = {0, 0}) {
  rebuild_run run(image, w == writer::mtools_fat16 ? UP_FAT16 : UP_EXFAT);
  if (!run.open)
    return {};
  if (unreadable.second != 0)
    disk_double_faults(run.disk.get()).fail_reads(unreadable.first, unreadable.second);
  fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(), 0);
  return copy_each(&run);
}

// A camera card whose clock went back a month: twelve photos, three
// deleted; a notes file written with the clock set back fills the first
// deleted photo's clusters and the first half megabyte of the next; the
// notes and one more photo deleted. The notes' first cluster is the
// photo's, older by its times: the photo's cluster holds the notes' bytes,
// not a JPEG's, so the photo was written over and the notes own it; so was
// the next photo, whose first cluster the notes' data goes through.
class CameraCardClockBack : public ::testing::TestWithParam<writer> {};

TEST_P(CameraCardClockBack, WhatTheClusterHoldsOutweighsTheTimes) {
  const writer w = GetParam();
  for (const char *tool : {"convert", "cjpeg", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  std::map<std::string, std::vector<u8>> data;
  std::vector<story_step> steps = {make_folder("DCIM"), make_folder("DCIM/100CAM"), make_folder("Docs")};
  for (int i = 1; i <= 12; i++) {
    char name[16];
    snprintf(name, sizeof(name), "IMG_%04d.JPG", i);
    const size_t size = i == 3 || i == 4 ? 1000000 : 700000 + 37000 * static_cast<size_t>(i % 5);
    data[name] = photo_of_size(dir, 40 + i, size);
    ASSERT_EQ(data[name].size(), size) << name;
    steps.push_back(write_at(std::string("DCIM/100CAM/") + name, data[name], "2024-05-01 10:00:00"));
  }
  for (const char *gone : {"IMG_0003.JPG", "IMG_0004.JPG", "IMG_0008.JPG"})
    steps.push_back(remove_file(std::string("DCIM/100CAM/") + gone));
  data["NOTES.DAT"] = random_bytes(7, 1500000);
  steps.push_back(write_at("Docs/NOTES.DAT", data["NOTES.DAT"], "2024-04-01 10:00:00"));
  steps.push_back(remove_file("Docs/NOTES.DAT"));
  steps.push_back(remove_file("DCIM/100CAM/IMG_0010.JPG"));
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, w, steps, false);

  const file_map tsk = tsk_written(dir, image, "tsk");
  for (const char *whole : {"NOTES.DAT", "IMG_0008.JPG", "IMG_0010.JPG"})
    EXPECT_TRUE(holds(tsk, data.at(whole))) << "tsk_recover does not write " << whole << " whole";

  expect_rows(deleted_rows(image, w), data,
              {{"NOTES.DAT", row_end::recovered},
               {"IMG_0003.JPG", row_end::overwritten},
               {"IMG_0004.JPG", row_end::overwritten},
               {"IMG_0008.JPG", row_end::recovered},
               {"IMG_0010.JPG", row_end::recovered}});
}

INSTANTIATE_TEST_SUITE_P(Cards, CameraCardClockBack, ::testing::Values(writer::mtools_fat16, writer::exfat_fuse),
                         [](const ::testing::TestParamInfo<writer> &info) { return writer_name(info.param); });

// Two deleted files whose clusters a newer one took: S and X written and
// deleted, then A written into their clusters and on past a file kept
// between (in two pieces, X's first cluster inside the first), then
// deleted. No content check knows their bytes: the times tell whose the
// clusters are where they order the entries (FAT keeps two seconds), and
// only where they do not are the files written but counted apart.
struct times_case {
  const char *name;
  writer w;
  const char *before;  // when S, X and the kept files were written
  const char *after;   // when A was
  bool frozen;         // the writer's clock stopped: every file in one second
  std::vector<expected_end> ends;
};

std::ostream &operator<<(std::ostream &out, const times_case &c) { return out << c.name; }

class TimesOrderAGuessedWalk : public ::testing::TestWithParam<times_case> {};

TEST_P(TimesOrderAGuessedWalk, TheNewerOwnsWhatBothClaim) {
  const times_case &c = GetParam();
  if (!have_tool("tsk_recover"))
    GTEST_SKIP() << "tsk_recover is not installed";
  ScratchDir dir;
  std::map<std::string, std::vector<u8>> data = {{"first.bin", random_bytes(1, 100000)},
                                                 {"S small.bin", random_bytes(2, 150000)},
                                                 {"X big.bin", random_bytes(3, 1048576)},
                                                 {"mid.bin", random_bytes(4, 300000)},
                                                 {"A new.bin", random_bytes(5, 2200000)}};
  const std::vector<story_step> steps = {make_folder("Keep"),
                                         make_folder("Old"),
                                         make_folder("New"),
                                         write_at("Keep/first.bin", data["first.bin"], c.before),
                                         write_at("Old/S small.bin", data["S small.bin"], c.before),
                                         write_at("Old/X big.bin", data["X big.bin"], c.before),
                                         write_at("Keep/mid.bin", data["mid.bin"], c.before),
                                         remove_file("Old/S small.bin"),
                                         remove_file("Old/X big.bin"),
                                         write_at("New/A new.bin", data["A new.bin"], c.after),
                                         remove_file("New/A new.bin")};
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, c.w, steps, c.frozen);

  EXPECT_TRUE(holds(tsk_written(dir, image, "tsk"), data.at("A new.bin"))) << "tsk_recover does not write A whole";
  expect_rows(deleted_rows(image, c.w), data, c.ends);
}

const std::vector<expected_end> kNewerOwns = {
    {"A new.bin", row_end::recovered}, {"S small.bin", row_end::overwritten}, {"X big.bin", row_end::overwritten}};
const std::vector<expected_end> kNothingTells = {
    {"A new.bin", row_end::apart}, {"S small.bin", row_end::apart, false}, {"X big.bin", row_end::apart, false}};
// A clock set back a month makes A the older: its entry's times are all
// there is to go by.
const std::vector<expected_end> kClockBack = {
    {"A new.bin", row_end::overwritten},
    {"S small.bin", row_end::recovered, false},
    {"X big.bin", row_end::recovered, false}};

INSTANTIATE_TEST_SUITE_P(
    Cards, TimesOrderAGuessedWalk,
    ::testing::Values(
        times_case{"exfat_two_hours", writer::exfat_fuse, "2024-05-01 10:00:00", "2024-05-01 12:00:00", false,
                   kNewerOwns},
        times_case{"exfat_frozen", writer::exfat_fuse, "2024-05-01 10:00:00", "2024-05-01 10:00:00", true,
                   kNothingTells},
        times_case{"exfat_a_month_back", writer::exfat_fuse, "2024-05-01 10:00:00", "2024-04-01 12:00:00", false,
                   kClockBack},
        times_case{"fat16_two_hours", writer::mtools_fat16, "2024-05-01 10:00:00", "2024-05-01 12:00:00", false,
                   kNewerOwns},
        times_case{"fat16_two_seconds", writer::mtools_fat16, "2024-05-01 10:00:00", "2024-05-01 10:00:02", false,
                   kNewerOwns},
        times_case{"fat16_same_second", writer::mtools_fat16, "2024-05-01 10:00:00", "2024-05-01 10:00:00", false,
                   kNothingTells},
        times_case{"fat16_a_month_back", writer::mtools_fat16, "2024-05-01 10:00:00", "2024-04-01 12:00:00", false,
                   kClockBack}),
    [](const ::testing::TestParamInfo<times_case> &info) { return std::string(info.param.name); });

// A quick-formatted card: a newer photo saved in two pieces around five
// older photos, each in one run. After the format its guess goes on along
// consecutive clusters into the five photos' first clusters, which begin as
// JPEGs: a guess never outweighs a first cluster that begins as its own
// entry's kind, so the five are recovered and the guess ends at the first.
TEST(FormattedGuessOverPhotos, OneRunPhotosOwnTheirFirstClusters) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "convert", "cjpeg", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  std::map<std::string, std::vector<u8>> data;
  data["HOLE.BIN"] = random_bytes(9, 40000);
  std::vector<story_step> steps = {make_folder("DCIM"), make_folder("DCIM/100CAM"),
                                   write_at("DCIM/HOLE.BIN", data["HOLE.BIN"], "2024-05-01 09:00:00")};
  for (int i = 1; i <= 5; i++) {
    const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
    data[name] = photo_of_size(dir, 60 + i, 50000 + 4000 * static_cast<size_t>(i));
    ASSERT_FALSE(data[name].empty());
    steps.push_back(write_at("DCIM/100CAM/" + name, data[name], "2024-05-01 10:00:00"));
  }
  steps.push_back(remove_file("DCIM/HOLE.BIN"));
  data["IMG_0006.JPG"] = photo_of_size(dir, 70, 400000);
  steps.push_back(write_at("DCIM/100CAM/IMG_0006.JPG", data["IMG_0006.JPG"], "2024-05-02 10:00:00"));
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, writer::mtools_fat16, steps, false);
  // The six photos are whole on the card before the format, the newest in
  // two pieces.
  const file_map tsk = tsk_written(dir, image, "tsk");
  for (int i = 1; i <= 6; i++)
    EXPECT_TRUE(holds(tsk, data.at("IMG_000" + std::to_string(i) + ".JPG"))) << "photo " << i << " is not whole";
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null"));

  rebuild_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str());
  const listed_rows rows = copy_each(&run);
  std::vector<expected_end> ends;
  for (int i = 1; i <= 5; i++)
    ends.push_back({"IMG_000" + std::to_string(i) + ".JPG", row_end::recovered});
  // Where its second piece lies nothing tells after the format.
  ends.push_back({"IMG_0006.JPG", row_end::interleaved});
  expect_rows(rows, data, ends);
}

// A quick-formatted card: a report saved in two pieces around a file kept
// between, which was deleted after it, its clusters then taken by a newer
// file that was deleted too. After the format the report's guess goes on
// along consecutive clusters into the newer file's first cluster: the
// report held its own clusters all the while, so what lies there is the
// newer file's, and the guess ends there. Nothing is counted recovered
// with another file's bytes.
TEST(FormattedGuessOverNewerFile, FileInPlaceEndsAtAFileCreatedAfterIt) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  std::map<std::string, std::vector<u8>> data;
  data["HOLE.BIN"] = random_bytes(21, 20000);
  data["KEEP.BIN"] = random_bytes(22, 8000);
  data["NEWER.BIN"] = random_bytes(23, 8000);
  const std::string head = "%PDF-1.4\n";
  data["REPORT.PDF"] = std::vector<u8>(head.begin(), head.end());
  const std::vector<u8> body = random_bytes(24, 60000 - head.size());
  data["REPORT.PDF"].insert(data["REPORT.PDF"].end(), body.begin(), body.end());
  const std::vector<story_step> steps = {make_folder("DOCS"),
                                         write_at("DOCS/HOLE.BIN", data["HOLE.BIN"], "2024-05-01 09:00:00"),
                                         write_at("DOCS/KEEP.BIN", data["KEEP.BIN"], "2024-05-01 09:00:00"),
                                         remove_file("DOCS/HOLE.BIN"),
                                         write_at("DOCS/REPORT.PDF", data["REPORT.PDF"], "2024-05-01 10:00:00"),
                                         remove_file("DOCS/KEEP.BIN"),
                                         write_at("DOCS/NEWER.BIN", data["NEWER.BIN"], "2024-05-01 11:00:00"),
                                         remove_file("DOCS/NEWER.BIN")};
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, writer::mtools_fat16, steps, false);
  const file_map tsk = tsk_written(dir, image, "tsk");
  EXPECT_TRUE(holds(tsk, data.at("REPORT.PDF"))) << "the report is not whole before the format";
  ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null"));

  rebuild_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str());
  expect_rows(copy_each(&run), data,
              {{"REPORT.PDF", row_end::interleaved}, {"NEWER.BIN", row_end::recovered}});
}

// Deleted root entries of one size and one time that name one first
// cluster, six kinds by their names: the cluster's first bytes decide for
// each entry alone. It begins as one kind's signature (or, for a JPEG, with
// the bytes every JPEG begins with): that entry is recovered, every other
// was written over.
struct equal_entries_case {
  const char *name;
  std::vector<u8> head;
  const char *owner;
};

std::ostream &operator<<(std::ostream &out, const equal_entries_case &c) { return out << c.name; }

class EqualEntriesOneCluster : public ::testing::TestWithParam<equal_entries_case> {};

TEST_P(EqualEntriesOneCluster, EachEntryHasItsOwnVerdict) {
  const equal_entries_case &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  const std::vector<std::string> names = {"PHOTO.JPG", "REPORT.PDF", "IMAGE.PNG",
                                          "ANIM.GIF",  "PACK.ZIP",   "LETTER.DOC"};
  ScratchDir dir;
  std::vector<u8> bytes = c.head;
  const std::vector<u8> rest = random_bytes(11, 10000 - bytes.size());
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  // mtools puts a new entry in the first free slot: the six names hold
  // their slots while empty; from the last, each is deleted and written
  // again with the bytes, then deleted, so that every entry stays and names
  // the cluster the file before it freed.
  std::vector<story_step> steps;
  for (const std::string &n : names)
    steps.push_back(write_at(n, {}, "2024-05-01 10:00:00"));
  for (size_t i = names.size(); i-- > 0;) {
    steps.push_back(remove_file(names[i]));
    steps.push_back(write_at(names[i], bytes, "2024-05-01 10:00:00"));
    steps.push_back(remove_file(names[i]));
  }
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, writer::mtools_fat16, steps, false);
  EXPECT_TRUE(holds(tsk_written(dir, image, "tsk"), bytes)) << "tsk_recover does not write the bytes";

  rebuild_run run(image, UP_FAT16);
  ASSERT_TRUE(run.open);
  fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(), 0);
  u64 first = 0;
  size_t deleted = 0;
  for (const fat_result &r : run.results.items)
    if ((r.status & FILE_STATUS_DELETED) != 0 && r.size == bytes.size()) {
      EXPECT_TRUE(first == 0 || first == r.inode) << "the entries name different clusters";
      first = r.inode;
      deleted++;
    }
  ASSERT_EQ(deleted, names.size());
  std::map<std::string, std::vector<u8>> data;
  std::vector<expected_end> ends;
  for (const std::string &n : names) {
    data[n] = bytes;
    ends.push_back({n, n == c.owner ? row_end::recovered : row_end::overwritten});
  }
  expect_rows(copy_each(&run), data, ends);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, EqualEntriesOneCluster,
    ::testing::Values(equal_entries_case{"pdf_header", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'}, "REPORT.PDF"},
                      equal_entries_case{"gif_header", {'G', 'I', 'F', '8', '9', 'a'}, "ANIM.GIF"},
                      equal_entries_case{"jpeg_stem_only", {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03}, "PHOTO.JPG"}),
    [](const ::testing::TestParamInfo<equal_entries_case> &info) { return std::string(info.param.name); });

// A deleted file alone on its first cluster: the file that took its
// clusters was deleted too and its slot used again, so no entry is left to
// set against it; what the cluster holds tells. KEPT.PDF and REPORT.PDF
// written, REPORT.PDF deleted, NOTES.DAT (random bytes) written into its
// clusters and deleted, EMPTY.TXT written into NOTES.DAT's slot: REPORT.PDF
// no longer begins as a PDF and was written over. A memo saved as RTF and
// a page saved as HTML under Word names, written before and deleted at the
// end, nothing written over them, begin as files of other kinds: their
// bytes may be their own, so they are written but not confirmed, never
// refused.
struct lone_case {
  const char *name;
  writer w;
};

std::ostream &operator<<(std::ostream &out, const lone_case &c) { return out << c.name; }

class LoneDeletedFile : public ::testing::TestWithParam<lone_case> {};

TEST_P(LoneDeletedFile, WhatItsFirstClusterHoldsTellsItWasWrittenOver) {
  const lone_case &c = GetParam();
  for (const char *tool : {"qpdf", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string page = "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\">\n<head><meta charset=\"utf-8\">"
                           "<title>会议纪要</title></head>\n<body><p>Minutes of the meeting.</p></body></html>\n";
  const std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24 Memo: the figures "
                          "were checked twice.\\par}\n";
  std::map<std::string, std::vector<u8>> data = {{"KEPT.PDF", document(dir, 400)},
                                                 {"REPORT.PDF", document(dir, 900)},
                                                 {"NOTES.DAT", random_bytes(11, 300000)},
                                                 {"MEMO.DOC", std::vector<u8>(rtf.begin(), rtf.end())},
                                                 {"PAGE.DOC", std::vector<u8>(page.begin(), page.end())}};
  ASSERT_GT(data["REPORT.PDF"].size(), 8192u);
  ASSERT_GT(data["NOTES.DAT"].size(), data["REPORT.PDF"].size());
  const std::vector<story_step> steps = {make_folder("Docs"),
                                         write_at("KEPT.PDF", data["KEPT.PDF"], "2024-05-01 10:00:00"),
                                         write_at("Docs/MEMO.DOC", data["MEMO.DOC"], "2024-05-01 10:00:30"),
                                         write_at("Docs/PAGE.DOC", data["PAGE.DOC"], "2024-05-01 10:00:40"),
                                         write_at("REPORT.PDF", data["REPORT.PDF"], "2024-05-01 10:01:00"),
                                         remove_file("REPORT.PDF"),
                                         write_at("Docs/NOTES.DAT", data["NOTES.DAT"], "2024-05-01 10:02:00"),
                                         remove_file("Docs/NOTES.DAT"),
                                         write_at("Docs/EMPTY.TXT", {}, "2024-05-01 10:03:00"),
                                         remove_file("Docs/MEMO.DOC"),
                                         remove_file("Docs/PAGE.DOC")};
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, c.w, steps, false);

  const file_map tsk = tsk_written(dir, image, "tsk");
  EXPECT_TRUE(holds(tsk, data.at("KEPT.PDF"))) << "tsk_recover does not write KEPT.PDF whole";
  EXPECT_FALSE(holds(tsk, data.at("REPORT.PDF"))) << "tsk_recover writes REPORT.PDF whole: it was not written over";

  const listed_rows rows = deleted_rows(image, c.w);
  std::string path;
  EXPECT_EQ(row_named(rows, "NOTES.DAT", &path), nullptr) << "NOTES.DAT's entry is still there: " << path;
  expect_rows(rows, data,
              {{"REPORT.PDF", row_end::overwritten}, {"MEMO.DOC", row_end::apart}, {"PAGE.DOC", row_end::apart}});
  // The file in place is recovered as it was.
  const auto kept = std::find_if(rows.begin(), rows.end(), [](const auto &r) { return names(r.first, "KEPT.PDF"); });
  if (kept != rows.end()) {
    EXPECT_EQ(kept->second.bytes, data.at("KEPT.PDF"));
  }

  // REPORT.PDF's first cluster is where NOTES.DAT's data begins. Unreadable,
  // it tells nothing of whose it is: the copy fails on the read, and the
  // file is not called written over.
  const std::vector<u8> card = read_file(image);
  const std::vector<u8> &notes = data.at("NOTES.DAT");
  const auto found = std::search(card.begin(), card.end(), notes.begin(), notes.begin() + 4096);
  ASSERT_NE(found, card.end()) << "NOTES.DAT's first bytes are not on the card";
  const u64 first = static_cast<u64>(found - card.begin());
  const listed_rows unread = deleted_rows(image, c.w, {first, 4096});
  const row_copy *report = row_named(unread, "REPORT.PDF", &path);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->end, row_end::other_failure) << path << " ended " << row_end_name(report->end);
  expect_rows(unread, data, {{"MEMO.DOC", row_end::apart}, {"PAGE.DOC", row_end::apart}});
}

INSTANTIATE_TEST_SUITE_P(Cards, LoneDeletedFile,
                         ::testing::Values(lone_case{"mtools_fat16", writer::mtools_fat16},
                                           lone_case{"exfat_fuse", writer::exfat_fuse}),
                         [](const ::testing::TestParamInfo<lone_case> &info) { return std::string(info.param.name); });

// The sectors istat lists for the file or folder `path`; empty when fls
// does not find it.
std::vector<u64> sectors_of(const std::string &image, const std::string &path) {
  std::string inode;
  const std::string lines = pipe_output("fls -r -p " + shell_quote(image) + " 2>/dev/null");
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != path)
      continue;
    const size_t number = line.find_first_of("0123456789", 4);
    const size_t colon = line.find(':', number);
    if (number != std::string::npos && colon != std::string::npos && colon < tab)
      inode = line.substr(number, colon - number);
  }
  std::vector<u64> out;
  if (inode.empty())
    return out;
  const std::string stat = pipe_output("istat " + shell_quote(image) + " " + inode + " 2>/dev/null");
  const size_t list = stat.find("Sectors:");
  if (list == std::string::npos)
    return out;
  std::istringstream sectors(stat.substr(list + 8));
  for (u64 s; sectors >> s;)
    out.push_back(s);
  return out;
}

// How the card is read: its deleted files, or the files of its tree after
// a quick format that kept its layout.
enum class card_mode { deleted, formatted };

struct folder_case {
  const char *name;
  card_mode mode;
};

std::ostream &operator<<(std::ostream &out, const folder_case &c) { return out << c.name; }

class GuessOverFolder : public ::testing::TestWithParam<folder_case> {};

// FAT16 of 4 KiB clusters: in DOCS, KEEP.BIN and X.BIN written, the folder
// SUB made after them, X.BIN deleted; A.BIN (three clusters) then takes
// X.BIN's cluster and goes on past SUB's, and LAST.BIN follows. A guess of
// A.BIN along consecutive clusters (after the format) or along the free
// clusters (SUB and A.BIN deleted) comes to SUB's first cluster, which
// still holds SUB's entries: A.BIN in place goes around it, as its data
// did; A.BIN deleted ends there (SUB, deleted too, may have been made
// after it).
TEST_P(GuessOverFolder, AGuessEndsWhereAFolderBegins) {
  const folder_case &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "mrd", "fls", "istat", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  std::map<std::string, std::vector<u8>> data = {{"KEEP.BIN", random_bytes(31, 4000)},
                                                 {"X.BIN", random_bytes(32, 4000)},
                                                 {"A.BIN", random_bytes(33, 12000)},
                                                 {"LAST.BIN", random_bytes(34, 6000)}};
  const std::vector<story_step> steps = {make_folder("DOCS"),
                                         write_at("DOCS/KEEP.BIN", data["KEEP.BIN"], "2024-05-01 09:00:00"),
                                         write_at("DOCS/X.BIN", data["X.BIN"], "2024-05-01 09:00:00"),
                                         make_folder("DOCS/SUB"),
                                         remove_file("DOCS/X.BIN"),
                                         write_at("DOCS/A.BIN", data["A.BIN"], "2024-05-01 10:00:00"),
                                         write_at("DOCS/LAST.BIN", data["LAST.BIN"], "2024-05-01 11:00:00")};
  const std::string image = dir.file("card.img");
  TELL_STORY(dir, image, writer::mtools_fat16, steps, false);

  // The Sleuth Kit reads the card as it was written: A.BIN whole, in two
  // pieces around SUB's first cluster.
  const file_map tsk = tsk_written(dir, image, "tsk");
  for (const char *whole : {"KEEP.BIN", "A.BIN", "LAST.BIN"})
    EXPECT_TRUE(holds(tsk, data.at(whole))) << "tsk_recover does not write " << whole << " whole";
  const std::vector<u64> a = sectors_of(image, "DOCS/A.BIN"), sub = sectors_of(image, "DOCS/SUB");
  ASSERT_EQ(a.size(), 24u) << "istat does not list A.BIN's three clusters";
  ASSERT_FALSE(sub.empty()) << "istat does not list SUB's cluster";
  EXPECT_TRUE(sub[0] == a[7] + 1 && a[8] == sub[0] + 8) << "A.BIN does not go around SUB's first cluster";

  if (c.mode == card_mode::formatted) {
    ASSERT_TRUE(run_quiet("mkfs.fat -F 16 -s 8 " + shell_quote(image) + " >/dev/null"));
    rebuild_run formatted(image, UP_FAT16);
    ASSERT_TRUE(formatted.open);
    fat_rebuild_formatted(formatted.disk.get(), &formatted.partition, &formatted.reader, &formatted.results,
                          formatted.temp.path().c_str());
    // After the format A.BIN, in place, is guessed around SUB's cluster,
    // which still holds SUB's entries, as its writer went around it.
    expect_rows(copy_each(&formatted), data,
                {{"A.BIN", row_end::recovered},
                 {"KEEP.BIN", row_end::recovered},
                 {"LAST.BIN", row_end::recovered}});
    return;
  }
  const std::string m = "export MTOOLS_SKIP_CHECK=1; ";
  ASSERT_TRUE(run_quiet(m + "mdel -i " + shell_quote(image) + " ::/DOCS/A.BIN"));
  ASSERT_TRUE(run_quiet(m + "mrd -i " + shell_quote(image) + " ::/DOCS/SUB"));
  rebuild_run deleted(image, UP_FAT16);
  ASSERT_TRUE(deleted.open);
  fat_rebuild_deleted(deleted.disk.get(), &deleted.partition, &deleted.reader, &deleted.results,
                      deleted.temp.path().c_str(), 0);
  // The guess along the free clusters ends at SUB's cluster: A.BIN is not
  // written with SUB's entries inside it.
  expect_rows(copy_each(&deleted), data, {{"A.BIN", row_end::interleaved}});
}

// FAT16 of 512-byte clusters: GROWN, filled by one file of 300 bytes per
// copy, took a later cluster after every few files' data. With its files
// deleted, DOCS/LATE1.BIN and DOCS/LATE2.BIN (40 clusters each) take their
// clusters, going around GROWN's later clusters, which hold entries but no
// "." ones. DOCS is full after LATE1.BIN's entry: its writer takes DOCS's
// next cluster for LATE2.BIN's entry past that file's data. After a quick
// format both files are listed, and their guesses go around GROWN's
// clusters as their data did: both are written whole. No deleted file
// whose clusters they took, nor one whose first cluster DOCS's later
// cluster took, is counted recovered with bytes not its own.
TEST(GuessOverFolder, AGuessInPlaceGoesAroundFoldersLaterClusters) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "fls", "istat"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string q = shell_quote(image);
  const std::string m = "export MTOOLS_SKIP_CHECK=1; ";
  const auto copy = [&](const std::string &name, const std::vector<u8> &bytes, const std::string &folder) {
    return write_file(dir.file(name), bytes) ? " && mcopy -i " + q + " " + shell_quote(dir.file(name)) + " ::/" +
                                                   folder + "/"
                                             : std::string(" && false");
  };
  // GROWN's files: more than LATE1.BIN and LATE2.BIN take, so that DOCS's
  // later cluster takes the first cluster of one of them.
  constexpr int kKept = 13, kFiles = 90;
  std::map<std::string, std::vector<u8>> data;
  std::string cmd = m + "mkfs.fat -C -F 16 -s 1 " + q + " 20480 >/dev/null && mmd -i " + q + " ::/DOCS ::/GROWN";
  // ".", ".." and the kept files leave one slot of DOCS's first cluster.
  for (int i = 0; i < kKept; i++) {
    const std::string name = "KEEP" + std::to_string(i) + ".TXT";
    data[name] = random_bytes(400 + i, 100);
    cmd += copy(name, data[name], "DOCS");
  }
  for (int i = 0; i < kFiles; i++) {
    const std::string name = "G" + std::to_string(i) + ".TXT";
    data[name] = random_bytes(500 + i, 300);
    cmd += copy(name, data[name], "GROWN");
  }
  ASSERT_TRUE(run_quiet("(" + cmd + ")"));
  ASSERT_GE(sectors_of(image, "GROWN").size(), 3u) << "GROWN did not grow";
  cmd = m + "mdel -i " + q;
  for (int i = 0; i < kFiles; i++)
    cmd += " ::/GROWN/G" + std::to_string(i) + ".TXT";
  for (const char *late : {"LATE1.BIN", "LATE2.BIN"}) {
    data[late] = random_bytes(late[4] == '1' ? 600 : 601, 20000);
    cmd += copy(late, data[late], "DOCS");
  }
  ASSERT_TRUE(run_quiet("(" + cmd + ")"));
  // The Sleuth Kit shows both files in pieces around GROWN's clusters, and
  // DOCS's second cluster past LATE2.BIN's data.
  const std::vector<u64> late1 = sectors_of(image, "DOCS/LATE1.BIN"), late2 = sectors_of(image, "DOCS/LATE2.BIN"),
                         docs = sectors_of(image, "DOCS");
  ASSERT_EQ(late1.size(), 40u);
  ASSERT_EQ(late2.size(), 40u);
  ASSERT_GT(late1.back() - late1.front() + 1, late1.size()) << "LATE1.BIN lies in one piece";
  ASSERT_GT(late2.back() - late2.front() + 1, late2.size()) << "LATE2.BIN lies in one piece";
  ASSERT_EQ(docs.size(), 2u) << "LATE2.BIN's entry is not alone in DOCS's second cluster";
  ASSERT_GT(docs[1], late2.back()) << "DOCS's second cluster is not past LATE2.BIN's data";

  // Formatted keeping the layout, and with 1 KiB clusters (the files then
  // read with the old folders' layout).
  for (const char *clusters : {"1", "2"}) {
    SCOPED_TRACE(std::string("formatted with ") + clusters + " sectors per cluster");
    const std::string again = dir.file(std::string("formatted") + clusters + ".img");
    ASSERT_TRUE(run_quiet("cp " + q + " " + shell_quote(again) + " && mkfs.fat -F 16 -s " + clusters + " " +
                          shell_quote(again) + " >/dev/null"));
    rebuild_run formatted(again, UP_FAT16);
    ASSERT_TRUE(formatted.open);
    fat_rebuild_formatted(formatted.disk.get(), &formatted.partition, &formatted.reader, &formatted.results,
                          formatted.temp.path().c_str());
    const listed_rows rows = copy_each(&formatted);
    // Each passes the first clusters of deleted files it took: whether
    // those were still there when it was written no entry tells.
    expect_rows(rows, data,
                {{"LATE1.BIN", row_end::apart}, {"LATE2.BIN", row_end::apart}, {"KEEP0.TXT", row_end::recovered}});
    int listed = 0;
    for (const auto &r : rows)
      listed += base_name(r.first)[0] == '_' ? 1 : 0;
    EXPECT_EQ(listed, kFiles) << "not every deleted file of GROWN is listed";
  }
  // DOCS's second cluster unreadable (a request of 4 KiB from it fails):
  // LATE2.BIN's entry is lost, and nothing is known of its data but that
  // it lies between LATE1.BIN's and that cluster. The deleted files that
  // start there are written but not counted recovered.
  {
    SCOPED_TRACE("DOCS's second cluster unreadable");
    const std::string again = dir.file("unreadable.img");
    ASSERT_TRUE(run_quiet("cp " + q + " " + shell_quote(again) + " && mkfs.fat -F 16 -s 1 " + shell_quote(again) +
                          " >/dev/null"));
    rebuild_run formatted(again, UP_FAT16, 0, docs[1] * 512, 4096);
    ASSERT_TRUE(formatted.open);
    fat_rebuild_formatted(formatted.disk.get(), &formatted.partition, &formatted.reader, &formatted.results,
                          formatted.temp.path().c_str());
    const listed_rows rows = copy_each(&formatted);
    expect_rows(rows, data, {{"LATE1.BIN", row_end::apart}, {"KEEP0.TXT", row_end::recovered}});
    std::string path;
    EXPECT_EQ(row_named(rows, "LATE2.BIN", &path), nullptr) << "LATE2.BIN's entry cannot be read: " << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, GuessOverFolder,
    ::testing::Values(folder_case{"formatted", card_mode::formatted}, folder_case{"deleted", card_mode::deleted}),
    [](const ::testing::TestParamInfo<folder_case> &info) { return std::string(info.param.name); });

}  // namespace
