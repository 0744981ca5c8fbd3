// Files that end where their own structure says, carved from images of real
// files made by real tools: tar archives followed member by member (their
// members are not carved apart, a broken archive ends at its broken header),
// PostScript and web pages with their last line end, text and XML in UTF-8
// beyond Latin-1, and TIFF, SQLite, ELF and Photoshop files cut to the
// length their headers give, though filler follows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carve_image.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<unsigned char>;
using carve_test::carved_file;
using carve_test::placed_file;

// Makes a file with a shell command run in the scratch folder; empty when
// the command fails.
bytes make(const ScratchDir &scratch, const std::string &command, const std::string &name) {
  if (!run_quiet("cd '" + scratch.path() + "' && (" + command + ")"))
    return {};
  return read_file(scratch.file(name));
}

// Carves the files laid out with filler between them and expects each at
// its offset, bit-exact, and no other result.
void expectExact(const ScratchDir &scratch, const std::vector<placed_file> &files,
                 const std::vector<const file_kind *> &kinds, u32 block = 512) {
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, files, block);
  const std::vector<carved_file> found = carve_test::carve_image(image, kinds, block);
  for (size_t i = 0; i < files.size(); i++) {
    SCOPED_TRACE(i);
    const carved_file *file = carve_test::found_at(found, offsets[i]);
    ASSERT_NE(file, nullptr) << "nothing found at " << offsets[i];
    ASSERT_TRUE(file->saved);
    EXPECT_EQ(file->bytes.size(), files[i].bytes.size()) << file->name;
    EXPECT_TRUE(file->bytes == files[i].bytes) << file->name;
  }
  EXPECT_EQ(found.size(), files.size());
}

// Filler that no recogniser takes for a header or for text.
const unsigned char kFiller = 0x11;

class FileEnds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  ScratchDir scratch_;
};

// Archives of real files whose picture members start on block boundaries:
// each comes back whole as one file, in GNU and POSIX format and at 512-
// and 4096-byte blocks, with a picture of its own after it.
TEST_F(FileEnds, TarArchiveIsFollowedByItsMemberHeaders) {
  if (!have_tool("tar") || !have_tool("convert"))
    GTEST_SKIP() << "tar and ImageMagick are needed";
  ASSERT_FALSE(make(scratch_, "mkdir m && convert -seed 3 -size 160x120 plasma:fractal -quality 85 m/a.jpg", "m/a.jpg")
                   .empty());
  ASSERT_FALSE(make(scratch_, "convert -seed 4 -size 120x90 plasma:fractal m/b.png", "m/b.png").empty());
  ASSERT_FALSE(make(scratch_, "cp /etc/os-release m/notes.txt && mkdir m/sub && cp m/a.jpg m/sub/c.jpg",
                    "m/notes.txt")
                   .empty());
  const bytes after = make(scratch_, "convert -seed 5 -size 64x48 plasma:fractal after.png", "after.png");
  ASSERT_FALSE(after.empty());
  for (const char *format : {"gnu", "posix"}) {
    for (u32 block : {512u, 4096u}) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(block));
      const std::string name = std::string(format) + ".tar";
      const bytes tar = make(scratch_, std::string("tar --format=") + format + " -cf " + name + " -C m .", name);
      ASSERT_FALSE(tar.empty());
      expectExact(scratch_, {{tar, block, kFiller}, {after, 0, kFiller}},
                  {&file_kind_tar, &file_kind_jpg, &file_kind_png}, block);
    }
  }
}

// An archive whose third member header was overwritten by a picture ends
// where that header was due; the picture is found there.
TEST_F(FileEnds, BrokenTarArchiveEndsAtItsBrokenHeader) {
  if (!have_tool("tar") || !have_tool("convert"))
    GTEST_SKIP() << "tar and ImageMagick are needed";
  const bytes picture = make(scratch_, "convert -seed 6 -size 100x80 plasma:fractal p.png", "p.png");
  ASSERT_FALSE(picture.empty());
  const bytes tar = make(scratch_,
                         "mkdir m && head -c 1500 /etc/services > m/a && head -c 700 /etc/passwd > m/b && "
                         "head -c 3000 /etc/services > m/c && tar --format=gnu -cf t.tar -C m a b c",
                         "t.tar");
  ASSERT_FALSE(tar.empty());
  // Headers at 0 (a, 1500 bytes: 3 blocks), 2048 (b, 700 bytes: 2 blocks)
  // and 3584 (c).
  const size_t broken = 3584;
  ASSERT_EQ(memcmp(tar.data() + broken, "c", 1), 0);
  bytes damaged(tar.begin(), tar.begin() + broken);
  damaged.insert(damaged.end(), picture.begin(), picture.end());
  const std::string image = scratch_.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, {{damaged, 512, kFiller}});
  const std::vector<carved_file> found = carve_test::carve_image(image, {&file_kind_tar, &file_kind_png});
  const carved_file *archive = carve_test::found_at(found, offsets[0]);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->bytes == bytes(tar.begin(), tar.begin() + broken));
  const carved_file *png = carve_test::found_at(found, offsets[0] + broken);
  ASSERT_NE(png, nullptr);
  EXPECT_TRUE(png->bytes == picture);
}

// PostScript typeset by groff ends with "%%EOF" and its line end; the
// carve keeps the line end, also when the comment ends a block.
TEST_F(FileEnds, PostScriptKeepsItsLastLineEnd) {
  if (!have_tool("groff"))
    GTEST_SKIP() << "groff is needed";
  std::string source = ".TH T 1\n.SH NAME\nt \\- a test page\n.SH TEXT\n";
  for (int i = 0; i < 400; i++) source += std::to_string(i) + " carving test line\n";
  ASSERT_TRUE(write_file(scratch_.file("t.man"), bytes(source.begin(), source.end())));
  const bytes page = make(scratch_, "groff -man -Tps t.man > t.ps", "t.ps");
  ASSERT_GT(page.size(), 1024u);
  ASSERT_EQ(std::string(page.end() - 6, page.end()), "%%EOF\n");
  // The same document cut so that "%%EOF" ends exactly at a block end, its
  // line end in the next block.
  bytes at_block_end = page;
  const size_t comment = page.size() - 6;
  const size_t pad = (512 - (comment + 5) % 512) % 512;
  at_block_end.insert(at_block_end.begin() + static_cast<long>(comment), pad, '\n');
  ASSERT_EQ((comment + pad + 5) % 512, 0u);
  expectExact(scratch_, {{page, 512, kFiller}, {at_block_end, 512, kFiller}}, {&file_kind_ps});
}

// Text in UTF-8 with characters far outside Latin-1 is text to its end; a
// web page keeps the line end after "</html>".
TEST_F(FileEnds, Utf8TextAndWebPagesEndWhereTheirTextEnds) {
  if (!have_tool("python3") || !have_tool("xmllint"))
    GTEST_SKIP() << "python3 and xmllint are needed";
  const std::string script = R"(
rows = "".join('<row id="%d"><name>名称 %d</name><city>Zürich — 東京 “%d”</city></row>' % (i, i, i) for i in range(900))
open("raw.xml", "w", encoding="utf-8").write('<?xml version="1.0" encoding="UTF-8"?><rows>' + rows + "</rows>")
lines = "".join("Line %d of plain English text for the carver to read.\n" % i for i in range(40))
lines += "".join("第%d行：数据恢复的测试文本，包含中文字符。 “quoted” ✓ 😀\n" % i for i in range(300))
open("notes.txt", "w", encoding="utf-8").write(lines)
page = '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n<html><body>\n'
page += "".join("<p>Paragraph %d — 段落 %d</p>\n" % (i, i) for i in range(200))
open("page.html", "w", encoding="utf-8").write(page + "</body></html>\n")
)";
  ASSERT_TRUE(write_file(scratch_.file("make.py"), bytes(script.begin(), script.end())));
  ASSERT_TRUE(run_quiet("cd '" + scratch_.path() + "' && (python3 make.py && xmllint --format raw.xml > data.xml)"));
  const bytes xml = read_file(scratch_.file("data.xml"));
  const bytes text = read_file(scratch_.file("notes.txt"));
  const bytes page = read_file(scratch_.file("page.html"));
  ASSERT_GT(xml.size(), 40000u);
  ASSERT_GT(text.size(), 10000u);
  ASSERT_FALSE(page.empty());
  expectExact(scratch_, {{xml, 512, 0}, {text, 512, 0}, {page, 512, 0}}, {&file_kind_txthdr, &file_kind_txt});
}

// Files whose headers give their length end there, though filler follows.
TEST_F(FileEnds, LengthFromTheHeaderCutsTheFiller) {
  struct Case {
    const char *name;
    const char *tool;
    const char *command;
    const char *file;
    const file_kind *kind;
  } cases[] = {
      {"tiff", "convert", "convert -seed 7 -size 200x150 plasma:fractal a.tif", "a.tif", &file_kind_tif},
      {"tiff_lzw", "convert", "convert -seed 8 -size 200x150 plasma:fractal -compress lzw b.tif", "b.tif",
       &file_kind_tif},
      {"sqlite_1k", "sqlite3",
       "sqlite3 a.db 'PRAGMA page_size=1024; CREATE TABLE t(a, b); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
       "SELECT x + 1 FROM c WHERE x < 2000) INSERT INTO t SELECT x, printf(\"row %d\", x) FROM c;'",
       "a.db", &file_kind_sqlite},
      {"sqlite_4k", "sqlite3",
       "sqlite3 b.db 'CREATE TABLE t(a); INSERT INTO t VALUES (1); CREATE INDEX i ON t(a);'", "b.db",
       &file_kind_sqlite},
      {"elf_program", "gcc", "printf 'int main(void) { return 0; }\\n' > m.c && gcc -O2 -o prog m.c", "prog",
       &file_kind_elf},
      {"elf_object", "gcc", "printf 'int f(int x) { return x + 1; }\\n' > o.c && gcc -g -c -o o.o o.c", "o.o",
       &file_kind_elf},
      {"psd_rle", "convert", "convert -seed 9 -size 120x90 plasma:fractal a.psd", "a.psd", &file_kind_psd},
      {"psd_raw", "convert", "convert -seed 10 -size 120x90 plasma:fractal -compress none b.psd", "b.psd",
       &file_kind_psd},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is missing";
      continue;
    }
    const bytes file = make(scratch_, c.command, c.file);
    ASSERT_FALSE(file.empty());
    // Filler after the file, then the image ends.
    const std::vector<placed_file> files = {{file, 512, kFiller}, {bytes(8192, kFiller), 0, kFiller}};
    const std::string image = scratch_.file("disk.img");
    const std::vector<u64> offsets = carve_test::layout_image(image, files);
    const std::vector<carved_file> found = carve_test::carve_image(image, {c.kind});
    const carved_file *carved = carve_test::found_at(found, offsets[0]);
    ASSERT_NE(carved, nullptr);
    ASSERT_TRUE(carved->saved);
    EXPECT_EQ(carved->bytes.size(), file.size());
    EXPECT_TRUE(carved->bytes == file);
  }
}

}  // namespace
