// Deep-scan test of the kinds "dpx" to "frm": one table row per kind, each
// laying real or hand-made files out in an image with filler, carving it
// with that row's kinds only, and checking that every file is found at its
// start with its extension and, where the kind has a size rule, bit-exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "carve_image.h"
#include "carver/formats/recognisers.h"
#include "exec_files.h"

using namespace exec_files;

namespace {

enum class expect {
  exact,    // the saved file is the laid-out file
  prefix,   // the saved file starts with the laid-out file (no end rule)
  size,     // the saved file starts with the laid-out file and has `size` bytes
  nothing,  // never written (recover 0)
};

// filler is the byte used around this file in the image; size is read only for expect::size.
struct placed {
  bytes data;
  std::string extension;
  expect how = expect::exact;
  unsigned long long size = 0;
  unsigned char filler = 0;
};

// A non-empty skip skips the test, and files is then not used.
struct scan_case {
  std::string skip;  // why the files could not be made
  std::vector<placed> files;
};

// block is used both to lay out the image and to carve it.
struct scan_row {
  const char *name;
  std::vector<const file_kind *> kinds;
  std::function<scan_case(const ScratchDir &)> make;
  u32 block = 512;
};

void PrintTo(const scan_row &row, std::ostream *out) {
  *out << row.name;
}

// Runs the command once in dir, then reads each named output into a copy of its template; an
// unreadable output gives no data, which the scan test catches with its non-empty check.
scan_case tool_files(const ScratchDir &dir, const char *tool, const std::string &command,
                     const std::vector<std::pair<std::string, placed>> &outputs) {
  scan_case c;
  if (!have_tool(tool)) {
    c.skip = std::string(tool) + " is not installed";
    return c;
  }
  if (!run_in(dir, command)) {
    c.skip = std::string("could not run ") + tool;
    return c;
  }
  for (const auto &[file, how] : outputs) {
    placed p = how;
    p.data = read_file(dir.file(file));
    c.files.push_back(p);
  }
  return c;
}

// A template without data, for files a tool writes.
placed as(const std::string &extension, expect how = expect::exact, unsigned char filler = 0) {
  placed p;
  p.extension = extension;
  p.how = how;
  p.filler = filler;
  return p;
}

placed file(bytes data, const std::string &extension, expect how = expect::exact, unsigned char filler = 0) {
  placed p = as(extension, how, filler);
  p.data = std::move(data);
  return p;
}

scan_case hand(std::vector<placed> files) {
  return {"", std::move(files)};
}

// Three PE images; if any of them comes out empty, the whole row is skipped.
scan_case pe_files(const ScratchDir &dir) {
  if (!have_mingw())
    return {"the mingw-w64 binutils (x86_64-w64-mingw32-as, -ld, -windres) are not installed", {}};
  scan_case c;
  c.files.push_back(file(make_pe(dir, "symbols", false, false), "exe"));
  c.files.push_back(file(make_pe(dir, "stripped", false, true), "exe"));
  c.files.push_back(file(make_pe(dir, "library", true, true), "dll"));
  for (const placed &p : c.files)
    if (p.data.empty())
      return {"the mingw-w64 binutils could not make a PE image", {}};
  return c;
}

// mkfs.fat -C makes an image of the given number of KiB: 1024 as FAT12, 4096 as FAT16 and 34000 as
// FAT32, the last two with one sector per cluster.
scan_case fat_images(const ScratchDir &dir) {
  scan_case c = tool_files(dir, "mkfs.fat",
                           "mkfs.fat -C f12.img 1024 -F 12 && mkfs.fat -C f16.img 4096 -F 16 -s 1 && "
                           "mkfs.fat -C f32.img 34000 -F 32 -s 1",
                           {{"f12.img", as("fat")}, {"f16.img", as("fat")}, {"f32.img", as("fat")}});
  return c;
}

// An ext2 image with 1 KiB blocks and an ext4 image with 4 KiB blocks, each holding a.txt; the row
// carves with ext and ext2sb, so superblock copies inside them must add no result.
scan_case ext_images(const ScratchDir &dir) {
  return tool_files(dir, "mke2fs",
                    "mkdir -p src && echo carved > src/a.txt && "
                    "mke2fs -q -F -t ext2 -b 1024 -d src e2.img 2M && mke2fs -q -F -t ext4 -b 4096 -d src e4.img 8M",
                    {{"e2.img", as("ext")}, {"e4.img", as("ext")}});
}

// 2300000 random bytes split into uncompressed 1 MiB segments give seg.E01 to seg.E03.
scan_case e01_segments(const ScratchDir &dir) {
  return tool_files(dir, "ewfacquire",
                    "head -c 2300000 /dev/urandom > media.raw && "
                    "ewfacquire -q -u -t seg -c none -S 1MiB -f encase6 media.raw",
                    {{"seg.E01", as("E01")}, {"seg.E02", as("E02")}, {"seg.E03", as("E03")}});
}

std::vector<scan_row> rows() {
  return {
      {"dpx",
       {&file_kind_dpx},
       [](const ScratchDir &dir) {
         // The hand-made little-endian file is added only when convert ran.
         scan_case c =
             tool_files(dir, "convert", "convert -size 40x30 gradient:red-blue -depth 8 a.dpx", {{"a.dpx", as("dpx")}});
         if (c.skip.empty())
           c.files.push_back(file(make_dpx_le(20000), "dpx"));
         return c;
       }},
      {"ds2",
       {&file_kind_ds2},
       [](const ScratchDir &) { return hand({file(make_dss(3, 1024), "ds2", expect::prefix)}); }},
      {"dsc",
       {&file_kind_dsc},
       [](const ScratchDir &) { return hand({file(with_magic(588, text_bytes("MLT"), 2048), "", expect::nothing)}); }},
      {"dss",
       {&file_kind_dss},
       [](const ScratchDir &) { return hand({file(make_dss(2, 1024), "dss", expect::prefix)}); }},
      {"dta",
       {&file_kind_dta},
       [](const ScratchDir &) {
         // Two variants that differ in the first byte, 0x71 and 0x72.
         return hand({file(with_magic(0, {0x71, 0x02, 0x01}, 700), "dta", expect::prefix),
                      file(with_magic(0, {0x72, 0x02, 0x01}, 700), "dta", expect::prefix)});
       }},
      {"dump",
       {&file_kind_dump},
       [](const ScratchDir &) {
         bytes b = with_magic(24, {0x6C, 0xEA, 0x00, 0x00}, 1024, 0);
         b[0] = 1;
         return hand({file(b, "dump", expect::prefix)});
       }},
      {"dv",
       {&file_kind_dv},
       [](const ScratchDir &dir) {
         return tool_files(dir, "ffmpeg",
                           "ffmpeg -v error -f lavfi -i testsrc=duration=0.2:size=720x480:rate=30000/1001 "
                           "-f lavfi -i sine=duration=0.2:sample_rate=48000 -shortest -target ntsc-dv -y ntsc.dv && "
                           "ffmpeg -v error -f lavfi -i testsrc=duration=0.2:size=720x576:rate=25 "
                           "-f lavfi -i sine=duration=0.2:sample_rate=48000 -shortest -target pal-dv -y pal.dv",
                           {{"ntsc.dv", as("dv")}, {"pal.dv", as("dv")}});
       }},
      {"dwg",
       {&file_kind_dwg},
       [](const ScratchDir &) {
         return hand({file(with_magic(0, text_bytes(std::string("AC1023") + std::string(5, '\0')), 900, 0x44), "dwg",
                           expect::prefix)});
       }},
      {"dxf",
       {&file_kind_dxf},
       [](const ScratchDir &) { return hand({file(make_dxf(), "dxf", expect::exact, 0x20)}); }},
      {"e01", {&file_kind_e01}, e01_segments},
      {"ecryptfs",
       {&file_kind_ecryptfs},
       [](const ScratchDir &) {
         // The filler runs on far beyond the plain size: the file is kept up
         // to 1 MiB past it.
         placed p = file(make_ecryptfs(4000, 8192 + 4096), "eCryptfs", expect::size, 0x11);
         // The size is 4000 + 1048576 = 1052576; the data runs to 12288 + 1100000 bytes, so the
         // cut falls inside the 0x11 filler.
         p.size = 4000 + 1048576;
         bytes tail(1100000, 0x11);
         p.data.insert(p.data.end(), tail.begin(), tail.end());
         return hand({p});
       }},
      {"edb",
       {&file_kind_edb},
       [](const ScratchDir &) {
         return hand(
             {file(with_magic(4, {0xEF, 0xCD, 0xAB, 0x89, 0x20, 0x06, 0x00, 0x00}, 4096), "edb", expect::prefix)});
       }},
      {"elf",
       {&file_kind_elf},
       [](const ScratchDir &) {
         scan_case c;
         // When /bin/true is missing the file is still pushed, but the test skips before using it.
         const bytes elf = read_file("/bin/true");
         if (elf.size() < 64)
           c.skip = "no /bin/true";
         c.files.push_back(file(elf, "elf", expect::prefix));
         return c;
       }},
      // Kinds cut at their size limit: a file that runs past it is not
      // reported as a whole file.
      {"dpx_over_limit",
       {&file_kind_dpx},
       [](const ScratchDir &) { return hand({file(make_dpx_le(11 * 1048576), "", expect::nothing)}); },
       4096},
      {"elf_over_limit",
       {&file_kind_elf},
       [](const ScratchDir &) {
         bytes elf = read_file("/bin/true");
         // The 64-bit little-endian layout is needed because the offset is written at 40 and the
         // entries are 64 bytes.
         if (elf.size() < 64 || elf[4] != 2 || elf[5] != 1)
           return scan_case{"no 64-bit little-endian /bin/true", {}};
         // The section header table moved to 11 MiB in.
         const size_t tables = 11 * 1048576;
         // Only the low 32 bits of the section header offset are written; 11534336 fits.
         put_le32(elf, 40, static_cast<unsigned>(tables));
         elf.resize(tables + 64 * 30, 0x90);
         return hand({file(elf, "", expect::nothing)});
       },
       4096},
      {"emf",
       {&file_kind_emf},
       [](const ScratchDir &) { return hand({file(make_emf(), "emf", expect::exact, 0x5A)}); }},
      {"evt", {&file_kind_evt}, [](const ScratchDir &) { return hand({file(make_evt(), "evt")}); }},
      {"exe", {&file_kind_exe}, pe_files},
      {"exs",
       {&file_kind_exs},
       [](const ScratchDir &) {
         bytes b = with_magic(0, {0x01, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00}, 1500, 0);
         put_text(b, 20, "Grand Piano");
         return hand({file(b, "exs", expect::prefix)});
       }},
      {"ext", {&file_kind_ext, &file_kind_ext2sb}, ext_images},
      {"fat", {&file_kind_fat}, fat_images, 4096},
      {"fbk",
       {&file_kind_fbk},
       [](const ScratchDir &) {
         return hand({file(with_magic(0, text_bytes("TableData "), 800), "fbk", expect::prefix)});
       }},
      {"fcp",
       {&file_kind_fcp},
       [](const ScratchDir &) {
         return hand({file(with_magic(0, {0xA2, 'K', 'e', 'y', 'G'}, 800), "fcp", expect::prefix)});
       }},
      {"fcs", {&file_kind_fcs}, [](const ScratchDir &) { return hand({file(make_fcs(120000), "fcs")}); }},
      {"fdb",
       {&file_kind_fdb},
       [](const ScratchDir &) {
         // The magic again inside the database starts no second file.
         bytes b = with_magic(5, {0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02}, 4096);
         // The seven magic bytes are copied to 2053; the final count of results allows only one
         // file.
         memcpy(b.data() + 2048 + 5, b.data() + 5, 7);
         return hand({file(b, "fdb", expect::prefix)});
       }},
      {"fh10",
       {&file_kind_fh10},
       [](const ScratchDir &) {
         const bytes magic = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02,
                              0x00, 0x14, 0x1C, 0x01, 0x16, 0x00, 0x02, 0x00, 0x08, 0x1C, 0x01, 0x1E,
                              0x00, 0x0A, 'F',  'r',  'e',  'e',  'H',  'a',  'n',  'd',  '1',  '0'};
         return hand({file(with_magic(0, magic, 5000), "fh10", expect::prefix)});
       }},
      {"fh5",
       {&file_kind_fh5},
       [](const ScratchDir &) {
         // The document is followed by more than 4 KiB of other data: the
         // file is kept up to 4 KiB past its size.
         placed p = file(make_fh5(6000, 6000 + 8000), "fh5", expect::size, 0x33);
         // The document spans 14000 bytes but is kept only to 10096.
         p.size = 6000 + 4096;
         return hand({p});
       }},
      {"sparseimage",
       {&file_kind_sparseimage},
       [](const ScratchDir &) {
         return hand({file(with_magic(0, text_bytes("encrcdsa"), 2048), "sparseimage", expect::prefix)});
       }},
      {"fits",
       {&file_kind_fits},
       [](const ScratchDir &dir) {
         // 16-bit samples in three planes: the size counts bytes, not samples.
         scan_case c =
             tool_files(dir, "convert", "convert -size 40x30 gradient:red-blue a.fits", {{"a.fits", as("fits")}});
         // The hand-made 8-bit file is added only when convert ran.
         if (c.skip.empty())
           c.files.push_back(file(make_fits_8bit(100, 100), "fits", expect::exact, 0x20));
         return c;
       }},
      {"flac",
       {&file_kind_flac},
       [](const ScratchDir &dir) {
         return tool_files(dir, "ffmpeg", "ffmpeg -v error -f lavfi -i sine=duration=0.3 -y a.flac",
                           {{"a.flac", as("flac", expect::prefix)}});
       }},
      {"flp",
       {&file_kind_flp},
       [](const ScratchDir &) { return hand({file(make_flp(3000), "flp", expect::exact, 0x41)}); }},
      {"flv",
       {&file_kind_flv},
       [](const ScratchDir &dir) {
         // Audio with video, audio only and video only.
         return tool_files(dir, "ffmpeg",
                           "ffmpeg -v error -f lavfi -i testsrc=duration=0.3:size=64x48:rate=5 -f lavfi "
                           "-i sine=duration=0.3 -shortest -y av.flv && "
                           "ffmpeg -v error -f lavfi -i sine=duration=0.3 -c:a mp3 -y audio.flv && "
                           "ffmpeg -v error -f lavfi -i testsrc=duration=0.3:size=64x48:rate=5 -y video.flv",
                           {{"av.flv", as("flv", expect::prefix)},
                            {"audio.flv", as("flv", expect::prefix)},
                            {"video.flv", as("flv", expect::prefix)}});
       }},
      {"fob",
       {&file_kind_fob},
       [](const ScratchDir &) {
         return hand({file(text_bytes("Codeunit 50000 Demo\n{\n  OBJECT-PROPERTIES\n  {\n    Version List=NAVW17.00;\n"
                                      "  }\n}\n"),
                           "fob", expect::prefix)});
       }},
      {"fp5",
       {&file_kind_fp5},
       [](const ScratchDir &) {
         return hand({file(
             with_magic(
                 0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0, 0x00},
                 1024, 0x30),
             "fp5", expect::prefix)});
       }},
      {"fp7",
       {&file_kind_fp7, &file_kind_fp5},
       [](const ScratchDir &) {
         // The fp7 header shares its first 15 bytes with fp5, so with both kinds active it must
         // still come out as fp7, and as one result.
         return hand({file(with_magic(0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                                          0x00, 0x02, 0x00, 0x02, 0xC0, 'H',  'B',  'A',  'M',  '7'},
                                      1024, 0x30),
                           "fp7", expect::prefix)});
       }},
      {"freeway",
       {&file_kind_freeway},
       [](const ScratchDir &) {
         // A byte of 0x13, then the name, placed at offset 16.
         bytes magic = {0x13};
         const bytes name = text_bytes("Freeway 5 Pro 5");
         magic.insert(magic.end(), name.begin(), name.end());
         return hand({file(with_magic(16, magic, 1024), "freeway", expect::prefix)});
       }},
      {"frm",
       {&file_kind_frm},
       [](const ScratchDir &) { return hand({file(make_frm(), "frm", expect::exact, 0x20)}); }},
  };
}

class ExecScan : public ::testing::TestWithParam<scan_row> {};

TEST_P(ExecScan, CarvesEachFileAtItsStart) {
  const scan_row &row = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The files are made before the skip check, since only making them tells whether the tools are
  // there.
  const scan_case c = row.make(dir);
  if (!c.skip.empty())
    GTEST_SKIP() << c.skip;
  std::vector<carve_test::placed_file> layout;
  for (const placed &p : c.files) {
    ASSERT_FALSE(p.data.empty()) << row.name;
    // Every file is laid out with 3 * block and its own filler byte.
    layout.push_back({p.data, 3 * row.block, p.filler});
  }
  const std::string image = dir.file("disk.img");
  // offsets[i] is where file i starts in the image.
  const std::vector<u64> offsets = carve_test::layout_image(image, layout, row.block);
  // Only this row's kinds take part in the carve.
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, row.kinds, row.block);
  size_t expected_results = 0;
  for (size_t i = 0; i < c.files.size(); i++) {
    const placed &p = c.files[i];
    SCOPED_TRACE(std::string(row.name) + " file " + std::to_string(i));
    const carve_test::carved_file *got = carve_test::found_at(found, offsets[i]);
    // A file marked nothing must leave no carved file at its start.
    if (p.how == expect::nothing) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    expected_results++;
    ASSERT_NE(got, nullptr) << "nothing carved at " << offsets[i];
    EXPECT_EQ(got->extension, p.extension);
    ASSERT_TRUE(got->saved);
    switch (p.how) {
      case expect::exact:
        EXPECT_EQ(got->bytes.size(), p.data.size());
        EXPECT_TRUE(got->bytes == p.data);
        break;
      case expect::size:
        EXPECT_EQ(got->bytes.size(), p.size);
        [[fallthrough]];
      case expect::prefix:
        // For expect::size, at least the shorter of the data and the expected size must be there.
        ASSERT_GE(got->bytes.size(), std::min<size_t>(p.data.size(), p.how == expect::size ? p.size : p.data.size()));
        // Only the part both have is compared, so a file cut short of its data, as with ecryptfs,
        // is checked up to the cut.
        EXPECT_TRUE(std::equal(got->bytes.begin(),
                               got->bytes.begin() + std::min<size_t>(got->bytes.size(), p.data.size()),
                               p.data.begin()));
        break;
      case expect::nothing:
        break;
    }
  }
  // Any extra file, such as one started by magic repeated inside the data, makes the count differ.
  EXPECT_EQ(found.size(), expected_results);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExecScan, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<scan_row> &info) { return std::string(info.param.name); });

}  // namespace
