// Compound documents: the header check's naming from stream names and text
// markers, the size from the allocation table (trailing bytes cut, short
// carves and impossible streams rejected), and the rename from the summary
// information's title, creating application and last-saved time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "made_files.h"
#include "ole_builder.h"
#include "scratch_dir.h"

namespace {

using docs_test::append;
using docs_test::bytes;
using docs_test::noise;
using ole_test::stream;

// Builds a compound document through the OLE builder. shift picks the sector size: the default 9
// gives the 512-byte sectors whose offsets the size tests below hard-code, and 12 is used by the
// four-KiB tests. dir_field is written as the header's directory-sector count, which the 4 KiB
// rename test sets to 1 and to 0.
bytes document(const std::vector<stream> &streams, unsigned shift = 9, unsigned dir_field = 0) {
  ole_test::layout l;
  l.shift = shift;
  l.dir_sectors_field = dir_field;
  l.streams = streams;
  return ole_test::build(l);
}

// Header check over a 64 KiB window holding the document; its extension or
// null when refused.
const char *header_extension(const bytes &doc) {
  // resize pads a short document with zeros up to the window and would cut a longer one, so the
  // check always gets the full 65536 bytes its length argument claims.
  bytes window = doc;
  window.resize(65536, 0);
  file_recovery current, found;
  // Zeroing before file_recovery_reset leaves no garbage in any field the reset does not set.
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  // Any answer but 1 counts as a refusal. On acceptance the record must also route the later size
  // check and rename to the compound-document functions, not just carry an extension.
  if (header_check_doc(window.data(), 65536, 0, &current, &found) != 1) return nullptr;
  EXPECT_EQ(found.file_check, file_check_doc);
  EXPECT_EQ(found.rename, rename_doc);
  return found.extension;
}

// file_check_doc over an output holding `carved`.
u64 checked_size(const bytes &carved) {
  // A tmpfile that cannot be made yields ~0, which matches no expected size, so the test fails
  // instead of passing on 0.
  FILE *output = tmpfile();
  if (output == nullptr) return ~0ULL;
  fwrite(carved.data(), 1, carved.size(), output);
  file_recovery rec;
  memset(&rec, 0, sizeof(rec));
  file_recovery_reset(&rec);
  // file_check_doc reads the carve through handle and reports by rewriting file_size. The tests
  // below expect the document's own length when trailing bytes are cut, and 0 when the carve is
  // rejected.
  rec.handle = output;
  rec.file_size = carved.size();
  file_check_doc(&rec);
  fclose(output);
  return rec.file_size;
}

// A 5000-byte WordDocument stream shared by many cases below.
const stream kWord = {"WordDocument", noise(5000, 1)};

// One naming case: the streams the document holds, in directory order, and the extension the
// header check must give.
struct named_case {
  const char *name;
  std::vector<stream> streams;
  const char *extension;
};

// Lets gtest print a failing row by its name instead of dumping its byte vectors.
void PrintTo(const named_case &row, std::ostream *out) { *out << row.name; }

// Order matters in these rows. A later stream can override an earlier one (Workbook then
// PowerPoint Document gives ppt), and numbered streams give db only as 1 then 2. Dgn counts only
// as the first stream after the root, and SfxDocument and CONTENTS are refined by text in a second
// stream. With no known name, a text marker in the data names the file; anything else falls back
// to doc.
const named_case kNamed[] = {
    {"word_by_default", {kWord, {"1Table", noise(300, 2)}}, "doc"},
    {"workbook", {{"Workbook", noise(100, 3)}}, "xls"},
    {"workbook_waits_for_the_sector", {{"Workbook", noise(100, 3)}, {"PowerPoint Document", noise(100, 4)}}, "ppt"},
    {"scene", {{"Scene", noise(100, 5)}}, "max"},
    {"visio", {{"VisioDocument", noise(100, 6)}}, "vsd"},
    {"outlook", {{"__nameid_version1.0", noise(100, 7)}}, "msg"},
    {"numbered_db", {{"1", noise(100, 8)}, {"2", noise(100, 9)}}, "db"},
    {"numbered_wrong_place", {{"2", noise(100, 8)}, {"1", noise(100, 9)}}, "doc"},
    {"dgn_second_entry", {{"Dgn", noise(100, 10)}}, "dgn"},
    {"dgn_third_entry", {{"Other", noise(100, 10)}, {"Dgn", noise(100, 11)}}, "doc"},
    {"star_impress", {{"SfxDocument", noise(100, 12)}, {"Contents", docs_test::text_bytes("StarImpress 5.0")}}, "sdd"},
    {"star_draw", {{"SfxDocument", noise(100, 12)}, {"Contents", docs_test::text_bytes("StarDraw 5.0")}}, "sda"},
    {"star_writer", {{"SfxDocument", noise(100, 12)}}, "sdw"},
    {"publisher", {{"CONTENTS", noise(100, 13)}, {"Quill", docs_test::text_bytes("Microsoft Publisher 9")}}, "pub"},
    {"works", {{"CONTENTS", noise(100, 13)}}, "wps"},
    {"marker_visio", {{"Data", docs_test::text_bytes("Visio (TM) Drawing")}}, "vsd"},
    {"marker_metastock", {{"Data", docs_test::text_bytes("MetaStock")}}, "mws"},
};

class DocNaming : public ::testing::TestWithParam<named_case> {};

TEST_P(DocNaming, HeaderCheckNamesTheDocument) {
  const char *ext = header_extension(document(GetParam().streams));
  ASSERT_NE(ext, nullptr);
  EXPECT_STREQ(ext, GetParam().extension);
}

// The row name becomes the test name, so each case reports on its own, e.g.
// Streams/DocNaming.HeaderCheckNamesTheDocument/visio.
INSTANTIATE_TEST_SUITE_P(Streams, DocNaming, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<named_case> &info) { return std::string(info.param.name); });

// A patch for a good header: the bytes written at offset, and a name for the failure message.
struct header_fault {
  const char *name;
  size_t offset;
  std::vector<u8> bytes;
};

TEST(DocHeader, ImplausibleHeadersAreRefused) {
  const header_fault faults[] = {
      {"reserved_22", 0x22, {1}},       {"reserved_24", 0x27, {1}},      {"directory_count_2", 0x28, {2}},
      {"mini_shift_7", 0x20, {7}},      {"sector_shift_10", 0x1E, {10}}, {"no_fat", 0x2C, {0, 0, 0, 0}},
      {"difat_sectors_51", 0x48, {51}}, {"signature", 7, {0xE0}},
  };
  // The unpatched document must pass first, so each refusal below is due to its patch alone.
  const bytes good = document({kWord});
  ASSERT_NE(header_extension(good), nullptr);
  for (const header_fault &f : faults) {
    bytes bad = good;
    // Each fault goes onto a fresh copy, so only one rule is broken at a time.
    std::copy(f.bytes.begin(), f.bytes.end(), bad.begin() + f.offset);
    EXPECT_EQ(header_extension(bad), nullptr) << f.name;
  }
  // A directory count of 4 is accepted where 2 is refused, so the check does not refuse every
  // change to that field.
  bytes four = good;
  four[0x28] = 4;
  EXPECT_NE(header_extension(four), nullptr);
}

TEST(DocSize, TrailingBytesAreCutAtTheAllocationTable) {
  const bytes doc = document({kWord, {"1Table", noise(300, 2)}});
  bytes carved = doc;
  // 3000 noise bytes follow the document, and the size check must cut back to the length the
  // allocation table describes, doc.size().
  append(carved, noise(3000, 3));
  EXPECT_EQ(checked_size(carved), doc.size());
}

TEST(DocSize, ShortCarveIsRejected) {
  const bytes doc = document({kWord});
  // Dropping the last 512 bytes removes one whole sector at the default shift, so sectors the
  // table assigns lie past the carve and the check answers 0.
  const bytes cut(doc.begin(), doc.end() - 512);
  EXPECT_EQ(checked_size(cut), 0u);
}

TEST(DocSize, StreamLargerThanTheFileIsRejected) {
  bytes doc = document({kWord});
  // The WordDocument entry's size field (entry 1 of the first directory
  // sector, which follows the single FAT sector).
  const size_t entry = 2 * 512 + 128;
  ASSERT_EQ(doc[entry], 'W');
  // The stream now claims doc.size() + 1 bytes. That is more than the whole document yet less than
  // the carve with its 1000 trailing bytes, so the refusal cannot come from a short carve.
  ole_test::put32(doc, entry + 0x78, static_cast<uint32_t>(doc.size() + 1));
  bytes carved = doc;
  append(carved, noise(1000, 4));
  EXPECT_EQ(checked_size(carved), 0u);
}

TEST(DocSize, AllocationTableLargerThanTheCarveIsRejectedWithoutLoading) {
  bytes doc = document({kWord});
  ole_test::put32(doc, 0x2C, 100);  // 100 FAT sectors: 51200 bytes of table
  // The carve is only the built document, far shorter than the 51200 bytes of table, so the check
  // answers 0.
  EXPECT_EQ(checked_size(doc), 0u);
}

TEST(DocSize, FourKibSectorsAreSized) {
  // Shift 12 gives 4096-byte sectors, so the 9000-byte stream spans three of them, and the 5000
  // trailing bytes must still be cut.
  const bytes doc = document({{"Scene", noise(9000, 5)}}, 12, 1);
  bytes carved = doc;
  append(carved, noise(5000, 6));
  EXPECT_EQ(checked_size(carved), doc.size());
}

class DocRename : public ::testing::Test {
 protected:
  // Without a scratch directory no file-name expectation means anything, so setup stops the test.
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // Writes `doc` as `name`, renames it, and returns the one name left.
  std::string renamed(const bytes &doc, const std::string &name = "f0012345.doc") {
    // Every call writes into the same scratch directory, so a test making two documents must
    // remove the first result before the second.
    const std::string path = scratch_.file(name);
    EXPECT_TRUE(write_file(path, doc));
    rename_doc(path.c_str());
    return only_file();
  }
  // Lists the directory through ls and returns its single entry. Two or more entries, such as an
  // original left beside a renamed copy, give an empty string and fail the comparison.
  std::string only_file() const {
    std::string found;
    FILE *list = popen(("ls '" + scratch_.path() + "'").c_str(), "r");
    if (list == nullptr) return found;
    char line[512];
    int count = 0;
    while (fgets(line, sizeof(line), list) != nullptr) {
      found = line;
      count++;
    }
    pclose(list);
    // fgets keeps the line end, which would spoil the name comparison.
    if (!found.empty() && found.back() == '\n') found.pop_back();
    return count == 1 ? found : "";
  }
  // Gives 0 when the file is missing, which no expected time matches.
  time_t mtime(const std::string &name) const {
    struct stat st;
    return stat(scratch_.file(name).c_str(), &st) == 0 ? st.st_mtime : 0;
  }
  ScratchDir scratch_;
};

TEST_F(DocRename, WordTitleJoinsTheName) {
  const bytes doc =
      document({{"\x05SummaryInformation", ole_test::summary("Report 2011", "Microsoft Word 9.0", 0)}, kWord});
  // The title's space becomes an underscore and the title joins the base name before the
  // extension: Report 2011 gives f0012345_Report_2011.doc.
  EXPECT_EQ(renamed(doc), "f0012345_Report_2011.doc");
}

TEST_F(DocRename, StreamNameGivesTheExtensionAndAnEmptyTitleAddsNothing) {
  const bytes doc =
      document({{"\x05SummaryInformation", ole_test::summary("", "Microsoft Excel", 0)}, {"Workbook", noise(300, 7)}});
  // Excel as the creator gives xls, and the empty title leaves the base name alone.
  EXPECT_EQ(renamed(doc), "f0012345.xls");
}

TEST_F(DocRename, UnknownApplicationClearsAnEarlierExtension) {
  const bytes doc = document(
      {{"Workbook", noise(300, 7)}, {"\x05SummaryInformation", ole_test::summary("Plan", "Some Other Program", 0)}});
  // Workbook alone would give xls, but the later summary's unrecognised creator resets the
  // extension to doc while its title is still used.
  EXPECT_EQ(renamed(doc), "f0012345_Plan.doc");
}

TEST_F(DocRename, SummaryInRegularSectorsIsRead) {
  bytes summary = ole_test::summary("Big Summary", "Microsoft PowerPoint", 0);
  // Padded to 5000 bytes, the summary sits in regular sectors rather than small ones. PowerPoint
  // as the creator gives ppt even though no PowerPoint Document stream exists.
  summary.resize(5000, 0);
  const bytes doc = document({{"\x05SummaryInformation", summary}, {"Pictures", noise(100, 8)}});
  EXPECT_EQ(renamed(doc), "f0012345_Big_Summary.ppt");
}

TEST_F(DocRename, LastSavedTimeDatesTheFile) {
  // filetime_of turns the Unix time into the summary's FILETIME; the rename must convert it back
  // and set the file's modification time to exactly 1300000000.
  const time_t when = 1300000000;
  const bytes doc = document(
      {{"\x05SummaryInformation", ole_test::summary("Dated", "Microsoft Word", ole_test::filetime_of(when))}, kWord});
  EXPECT_EQ(renamed(doc), "f0012345_Dated.doc");
  EXPECT_EQ(mtime("f0012345_Dated.doc"), when);
}

TEST_F(DocRename, TimeBefore1970SetsNoDate) {
  // -86400 is one day before 1970. Such a time sets no date, so the file keeps its write time,
  // which is checked only to be later than 1600000000.
  const bytes doc = document(
      {{"\x05SummaryInformation", ole_test::summary("Old", "Microsoft Word", ole_test::filetime_of(-86400))}, kWord});
  EXPECT_EQ(renamed(doc), "f0012345_Old.doc");
  EXPECT_GT(mtime("f0012345_Old.doc"), 1600000000);
}

TEST_F(DocRename, FourKibSectorsNameMaxOrQbbWithoutTheDirectory) {
  // With 4096-byte sectors and a stream name that names nothing, dir_field 1 yields max and 0
  // yields qbb.
  EXPECT_EQ(renamed(document({{"Anything", noise(100, 9)}}, 12, 1)), "f0012345.max");
  // The first result is removed so only_file again finds a single entry.
  ASSERT_EQ(unlink(scratch_.file("f0012345.max").c_str()), 0);
  EXPECT_EQ(renamed(document({{"Anything", noise(100, 9)}}, 12, 0)), "f0012345.qbb");
}

TEST_F(DocRename, DamagedTableLeavesTheName) {
  bytes doc = document({{"\x05SummaryInformation", ole_test::summary("Lost", "Microsoft Word", 0)}, kWord});
  ole_test::put32(doc, 0x4C, 0x00FFFFFF);  // the FAT sector lies far outside the file
  // With the table unreachable the summary cannot be read, so the title Lost never reaches the
  // name.
  EXPECT_EQ(renamed(doc), "f0012345.doc");
}

TEST(DocSummary, ParserStaysInsideTheStream) {
  bytes summary = ole_test::summary("Title text", "Microsoft Word", ole_test::filetime_of(1000000000));
  // Every prefix from empty to whole goes to the parser, so a read past the given length shows
  // under a sanitizer. Only the whole stream must yield the title, extension and time.
  for (size_t cut = 0; cut <= summary.size(); cut++) {
    bytes part(summary.begin(), summary.begin() + cut);
    const char *ext = nullptr;
    char *title = nullptr;
    time_t when = 0;
    doc_parse_summary(part.data(), static_cast<u32>(part.size()), &ext, &title, &when);
    if (cut == summary.size()) {
      ASSERT_NE(title, nullptr);
      EXPECT_STREQ(title, "Title text");
      EXPECT_STREQ(ext, "doc");
      EXPECT_EQ(when, 1000000000);
    }
    // free accepts the null left when no title was found, so every prefix is released the same
    // way.
    free(title);
  }
}

}  // namespace
