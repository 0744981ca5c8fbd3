// The DFXML carve report: the head, fileobjects from run lists and from the
// search space, names relative to the first folder, escaping of whatever
// texts it carries, and well-formedness as xmllint sees it.
#include <gtest/gtest.h>

#include <regex>

#include "scratch_dir.h"
#include "engine/disk/disk.h"
#include "pass_helpers.h"
#include "tests/support/disk_doubles.h"

using pass_test::Record;
using pass_test::Space;
using pass_test::TestKinds;

namespace {

// Copies the file's bytes one for one into the string, so malformed UTF-8 and control bytes in the
// report reach the checks unchanged.
std::string read_text(const std::string &path) {
  const std::vector<unsigned char> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// One parsed byte_run element; the defaulted == lets whole vectors of rows be compared in a single
// EXPECT_EQ.
struct byte_run_row {
  u64 offset, img_offset, len;
  bool operator==(const byte_run_row &other) const = default;
};

std::vector<byte_run_row> byte_runs_of(const std::string &xml) {
  std::vector<byte_run_row> out;
  // Matches only this exact attribute order and single quoting, so a byte_run written any other
  // way is not collected and the row count will differ from the expected table.
  const std::regex line("<byte_run offset='(\\d+)' img_offset='(\\d+)' len='(\\d+)'/>");
  // Rows come out in document order, so the volume's run from the head comes before the runs of
  // each fileobject.
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3])});
  return out;
}

class PassReport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    base = scratch.file("VeskDataRecover");
    // The helper is expected to return 1 here, which is why every report is read from base +
    // ".1/report.xml".
    ASSERT_EQ(output_dir_create(base.c_str(), 1), 1u);
    // 1 << 20 is 1048576 and 3 << 20 is 3145728; the head writes these as the volume's img_offset
    // and len.
    part.part_offset = 1 << 20;
    part.part_size = 3 << 20;
  }
  // Tests also close the report themselves; ClosedReportIgnoresEveryCall shows that closing a
  // closed report does nothing, so this second close is harmless.
  void TearDown() override { report_close_file(); }

  std::string report() const { return read_text(base + ".1/report.xml"); }

  // xmllint's verdict on the report, or "" when well-formed.
  std::string lint() const {
    if (!have_tool("xmllint"))
      return "";
    // The "&& echo ok" appends "ok\n" only when xmllint exits with success; otherwise the
    // diagnostics from stderr come back. Callers compare against "" when the tool is absent.
    return pipe_output("xmllint --noout '" + base + ".1/report.xml' 2>&1 && echo ok");
  }

  ScratchDir scratch;
  std::string base;
  // A 4 MiB in-memory disk (4194304 bytes, the image_size the head prints) with 512-byte sectors.
  disk_ptr disk{mem_disk_new(4 << 20, 512)};
  partition_rec part = {};
  TestKinds kinds;
};

TEST_F(PassReport, RunWithoutFilesHasHeadAndEnd) {
  ASSERT_NE(report_open(base.c_str(), 1), nullptr);
  report_write_head(disk.get(), &part);
  report_finish();
  // report_finish closes the report itself and clears report_file.
  EXPECT_EQ(report_file, nullptr);
  report_close_file();

  const std::string xml = report();
  // rfind with position 0 only finds a match at the very start, so == 0 means the report begins
  // with this prolog.
  EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<dfxml xmloutputversion='1.0'>\n", 0), 0u);
  EXPECT_NE(xml.find("  <metadata \n  xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML' \n"
                     "  xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' \n"
                     "  xmlns:dc='http://purl.org/dc/elements/1.1/'>\n    <dc:type>Carve Report</dc:type>\n"
                     "  </metadata>\n"),
            std::string::npos);
  EXPECT_NE(xml.find("<library name='libewf' version='" + std::string(ewf_library_version()) + "'/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<library name='libntfs' version='" + std::string(VESK_NTFS3G_VERSION) + "'/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<library name='libjpeg' version='" + std::string(jpeg_lib_version()) + "'/>"),
            std::string::npos);
  EXPECT_NE(xml.find("\n    <sectorsize>512</sectorsize>\n"), std::string::npos);
  EXPECT_NE(xml.find("<image_size>4194304</image_size>"), std::string::npos);
  EXPECT_NE(xml.find("        <byte_run offset='0' img_offset='1048576' len='3145728'/>\n"), std::string::npos);
  // SetUp leaves part.blocksize at 0 and no block_size element appears; TextsAreEscaped sets 4096
  // and expects the element.
  EXPECT_EQ(xml.find("block_size"), std::string::npos);
  EXPECT_NE(xml.find("  <configuration>\n  </configuration>\n</dfxml>\n"), std::string::npos);
  EXPECT_EQ(xml.find("fileobject"), std::string::npos);
  EXPECT_EQ(lint(), have_tool("xmllint") ? "ok\n" : "");
}

TEST_F(PassReport, FileObjectsFromRunsAndFromTheSpace) {
  ASSERT_NE(report_open(base.c_str(), 1), nullptr);
  report_write_head(disk.get(), &part);

  Record first;
  snprintf(first->name, sizeof(first->name), "%s.1/f0001234.jpg", base.c_str());
  first->file_size = 4096 + 1024 + 512;
  // Runs carry a data flag. Only flagged runs are reported, with file offsets that add up across
  // them: 0 (4096 bytes), 4096 (1024 bytes), 5120 (512 bytes), for 5632 in all, which matches
  // file_size.
  first.add_run(1 << 20, (1 << 20) + 4095, 1);
  first.add_run((1 << 20) + 4096, (1 << 20) + 8191, 0);  // skipped
  first.add_run((1 << 20) + 8192, (1 << 20) + 9215, 1);
  first.add_run((2 << 20), (2 << 20) + 511, 1);
  report_file_object(first.get());

  Space space({{3 << 20, (3 << 20) + 4095, 1, 1}, {(3 << 20) + 4096, (3 << 20) + 8191, 0, 1}}, kinds.stats);
  Record second;
  snprintf(second->name, sizeof(second->name), "%s.2/f0002048.aaa", base.c_str());
  second->file_size = 1000;
  second->start_range = space.first();
  // From the search space a single run is reported: it starts at the first range and its length is
  // file_size (1000), not the 4096 bytes of that range. The unflagged second range adds no run.
  report_file_object_from_space(space.head(), second.get());
  report_finish();

  const std::string xml = report();
  EXPECT_NE(xml.find("    <filename>f0001234.jpg</filename>\n    <filesize>5632</filesize>\n"), std::string::npos);
  EXPECT_NE(xml.find("<filename>" + base + ".2/f0002048.aaa</filename>"), std::string::npos);
  const std::vector<byte_run_row> expected = {
      {0, 1 << 20, 3 << 20},  // the volume
      {0, 1 << 20, 4096},
      {4096, (1 << 20) + 8192, 1024},
      {5120, 2 << 20, 512},
      {0, 3 << 20, 1000},
  };
  EXPECT_EQ(byte_runs_of(xml), expected);
  EXPECT_EQ(lint(), have_tool("xmllint") ? "ok\n" : "");
}

TEST_F(PassReport, TextsAreEscaped) {
  // Mixes XML specials, the control byte 0x01, a tab, a lone 0xff byte and a valid two-byte é.
  const std::string path = "/dev/<odd>&'name\"\x01\t\xff\xc3\xa9";
  free(disk->device_path);
  disk->device_path = strdup(path.c_str());
  free(disk->model);
  disk->model = strdup("model & <co>");
  part.blocksize = 4096;
  ASSERT_NE(report_open(base.c_str(), 1), nullptr);
  report_write_head(disk.get(), &part);
  Record rec;
  snprintf(rec->name, sizeof(rec->name), "%s.1/a<b>&c'd\".txt", base.c_str());
  rec->file_size = 1;
  rec.add_run(0, 0, 1);
  report_file_object(rec.get());
  report_finish();

  const std::string xml = report();
  EXPECT_NE(xml.find("<filename>a&lt;b&gt;&amp;c&apos;d&quot;.txt</filename>"), std::string::npos);
  EXPECT_NE(xml.find("<device_model>model &amp; &lt;co&gt;</device_model>"), std::string::npos);
  EXPECT_NE(xml.find("<block_size>4096</block_size>"), std::string::npos);
  if (!have_tool("xmllint"))
    GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  EXPECT_EQ(lint(), "ok\n");
  const std::string back =
      pipe_output("xmllint --xpath 'string(//image_filename)' '" + base + ".1/report.xml' 2>/dev/null");
  // The XPath read returns the text unescaped: the specials come back as they were, while 0x01 and
  // 0xff each come back as the replacement character. The tab and é pass through, and xmllint adds
  // a final newline.
  EXPECT_EQ(back, "/dev/<odd>&'name\"\xef\xbf\xbd\t\xef\xbf\xbd\xc3\xa9\n");
}

// Only what XML allows passes as it is; every byte of any other sequence
// becomes the replacement character.
TEST_F(PassReport, MalformedUtf8BecomesReplacementCharacters) {
  // The replacement character in UTF-8.
  const std::string r = "\xef\xbf\xbd";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // four bytes, kept
      {"\xe4\xb8\xad", "\xe4\xb8\xad"},                      // three bytes, kept
      {"\xef\xbf\xbe", r + r + r},                           // U+FFFE, no XML character
      {"\xef\xbf\xbf", r + r + r},                           // U+FFFF
      {"\xc0\xaf", r + r},                                    // over-long form
      {"\xed\xa0\x80", r + r + r},                           // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},                   // past U+10FFFF
      {"\xe4\xb8", r + r},                                    // cut by the text's end
  };
  std::string path = "/dev/x";
  std::string expected = path;
  // All cases are joined into one device path with "|" between them, so one report checks every
  // case and a shift in output position shows up in the whole comparison.
  for (const auto &c : cases) {
    path += "|" + c.in;
    expected += "|" + c.out;
  }
  free(disk->device_path);
  disk->device_path = strdup(path.c_str());
  ASSERT_NE(report_open(base.c_str(), 1), nullptr);
  report_write_head(disk.get(), &part);
  report_finish();
  // On failure the whole report is printed for inspection.
  EXPECT_NE(report().find("<image_filename>" + expected + "</image_filename>"), std::string::npos) << report();
  if (!have_tool("xmllint"))
    GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  EXPECT_EQ(lint(), "ok\n");
}

TEST_F(PassReport, ClosedReportIgnoresEveryCall) {
  // Every call below runs on a closed report and must neither write nor reopen it.
  report_close_file();
  Record rec;
  rec->file_size = 1;
  report_write_head(disk.get(), &part);
  report_file_object(rec.get());
  report_printf("x\n");
  report_finish();
  report_close_file();
  EXPECT_EQ(report_file, nullptr);
  // A report that cannot be made leaves the run without one.
  EXPECT_EQ(report_open(scratch.file("missing/VeskDataRecover").c_str(), 1), nullptr);
}

}  // namespace
