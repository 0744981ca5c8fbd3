// Real PDFs (plain, linearized, with an incremental update), OpenDocument
// and Office Open XML packages, jar and ZIP archives (plain, ZIP64,
// streamed with data descriptors) and text files (scripts, web pages, XML,
// SVG, property lists, CSV, prose), made by make_text_files.py, laid out in
// images with filler and carved by the main pass with the PDF, text and ZIP
// kinds: each is found at its start with its extension and saved byte for
// byte as far as its size rule reaches; the renames are run on what was
// saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carve_image.h"
#include "carver/formats/pdf.h"
#include "carver/formats/txt.h"
#include "carver/formats/zip.h"
#include "scratch_dir.h"
#include "text_helpers.h"

namespace {

struct scan_row {
  const char *file;
  const char *extension;  // of the carved file
  size_t cut;             // bytes the size rule leaves off the file's end
  rename_fn rename;       // null: no rename to check
  const char *renamed;    // name of "f0000001.<extension>" after the rename
};

const scan_row scan_rows[] = {
    {"plain.pdf", "pdf", 0, rename_pdf, "f0000001_Report.pdf"},
    {"linearized.pdf", "pdf", 0, rename_pdf, "f0000001_Report.pdf"},
    {"incremental.pdf", "pdf", 0, rename_pdf, "f0000001_Updated.pdf"},
    {"document.odt", "odt", 0, nullptr, nullptr},
    {"document.docx", "docx", 0, rename_zip, "f0000001.docx"},
    {"sheet.xlsx", "xlsx", 0, rename_zip, "f0000001.xlsx"},
    {"slides.pptx", "pptx", 0, rename_zip, "f0000001.pptx"},
    {"app.jar", "zip", 0, rename_zip, "f0000001.jar"},
    {"plain.zip", "zip", 0, rename_zip, "f0000001_readme.zip"},
    {"zip64.zip", "zip", 0, rename_zip, "f0000001_readme.zip"},
    {"streamed.zip", "zip", 0, rename_zip, "f0000001_-.zip"},
    {"descriptors.zip", "zip", 0, rename_zip, "f0000001_readme.zip"},
    {"script.sh", "sh", 0, nullptr, nullptr},
    {"script.bash", "sh", 0, nullptr, nullptr},
    {"script.pl", "pl", 0, nullptr, nullptr},
    // A page ends after its closing tag and the line end after it.
    {"page.html", "html", 0, nullptr, nullptr},
    {"page5.html", "html", 0, nullptr, nullptr},
    {"data.xml", "xml", 0, nullptr, nullptr},
    {"image.svg", "svg", 0, nullptr, nullptr},
    {"settings.plist", "plist", 0, nullptr, nullptr},
    {"table.csv", "csv", 0, nullptr, nullptr},
    {"notes.txt", "txt", 0, nullptr, nullptr},
};

const std::vector<const file_kind *> text_kinds = {&file_kind_pdf, &file_kind_txthdr, &file_kind_txt, &file_kind_zip};

class TextScan : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char *tool : {"python3", "qpdf", "zip", "fastjar", "xmllint", "seq"}) {
      if (!have_tool(tool)) {
        missing_ = std::string(tool) + " is needed to make the test files";
        return;
      }
    }
    files_ = new ScratchDir;
    made_ = run_quiet("python3 '" VESK_SOURCE_DIR "/tests/carver_text/make_text_files.py' '" + files_->path() + "'");
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_TRUE(made_) << "make_text_files.py failed";
  }

  static std::vector<unsigned char> source(const scan_row &row) { return read_file(files_->file(row.file)); }

  // The file carved at `offset` is the source as far as its size rule
  // reaches, and nothing else was found inside it.
  static void expect_carved(const std::vector<carve_test::carved_file> &found, u64 offset, const scan_row &row,
                            const std::vector<unsigned char> &bytes) {
    const carve_test::carved_file *file = carve_test::found_at(found, offset);
    ASSERT_NE(file, nullptr) << row.file << " not found at " << offset;
    EXPECT_EQ(file->extension, row.extension) << row.file;
    ASSERT_TRUE(file->saved) << row.file;
    const std::vector<unsigned char> expected(bytes.begin(), bytes.end() - static_cast<long>(row.cut));
    EXPECT_EQ(file->bytes.size(), expected.size()) << row.file;
    EXPECT_TRUE(file->bytes == expected) << row.file << " differs";
    for (const carve_test::carved_file &other : found)
      EXPECT_FALSE(other.offset > offset && other.offset < offset + bytes.size())
          << row.file << " was cut at " << other.offset << " (." << other.extension << ")";
    if (row.rename != nullptr) {
      EXPECT_EQ(text_test::renamed(row.rename, row.extension, file->bytes), row.renamed);
    }
  }

  static ScratchDir *files_;
  static std::string missing_;
  static bool made_;
};

ScratchDir *TextScan::files_ = nullptr;
std::string TextScan::missing_;
bool TextScan::made_ = false;

class TextScanEach : public TextScan, public ::testing::WithParamInterface<u32> {};

// Each file alone in an image, at 512-byte and 4096-byte blocks.
TEST_P(TextScanEach, CarvedAtItsStartWithItsExtensionAndSize) {
  const u32 block = GetParam();
  for (const scan_row &row : scan_rows) {
    SCOPED_TRACE(row.file);
    const std::vector<unsigned char> bytes = source(row);
    ASSERT_FALSE(bytes.empty());
    ScratchDir scratch;
    const std::string image = scratch.file("disk.img");
    const std::vector<u64> offsets = carve_test::layout_image(image, {{bytes, 2 * block, 0}}, block);
    expect_carved(carve_test::carve_image(image, text_kinds, block), offsets[0], row, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, TextScanEach, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                           return "block_" + std::to_string(info.param);
                         });

// All files in one image, far enough apart that the header checks, which
// look 64 KiB ahead, see only their own file.
TEST_F(TextScan, AllFilesInOneImage) {
  std::vector<carve_test::placed_file> placed;
  std::vector<std::vector<unsigned char>> sources;
  for (const scan_row &row : scan_rows) {
    sources.push_back(source(row));
    placed.push_back({sources.back(), 65536, 0});
  }
  ScratchDir scratch;
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, placed);
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, text_kinds);
  for (size_t i = 0; i < offsets.size(); i++) expect_carved(found, offsets[i], scan_rows[i], sources[i]);
}

}  // namespace
