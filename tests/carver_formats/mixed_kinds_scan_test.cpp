// Recognisers of kinds of every family on whole files: files made at test
// time by real tools (ffmpeg, ImageMagick, openssl, par2) and small files
// built from the formats' layouts where Debian has no tool, laid out in one
// image with filler and carved by the main pass with every kind of the
// list's rows 112 to 182 that has its module here enabled. Each must be
// found at its start with the right extension, and saved bit-exact where its
// kind has a size rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_scan.h"
#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "scratch_dir.h"

namespace {

using namespace byte_fields;

bytes noise(size_t n, u32 seed) {
  bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<u8>(seed >> 16) | 0x01;  // never a zero byte
  }
  return b;
}

// A MIDI file of format 1 with two tracks, each ending with its end event.
bytes midi() {
  bytes b;
  put_text(b, 0, "MThd");
  put(b, 4, be32(6));
  put(b, 8, {0, 1, 0, 2, 0x01, 0xE0});
  for (int track = 0; track < 2; track++) {
    const bytes events = {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const size_t at = b.size();
    put_text(b, at, "MTrk");
    put(b, at + 4, be32(static_cast<u32>(events.size())));
    put(b, at + 8, events);
  }
  return b;
}

// A capture of three packets of 60 bytes (Ethernet link type).
bytes pcap() {
  bytes b;
  put(b, 0, {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0});
  for (u32 p = 0; p < 3; p++) {
    const size_t at = b.size();
    put(b, at, le32(1600000000 + p));
    put(b, at + 4, le32(0));
    put(b, at + 8, le32(60));
    put(b, at + 12, le32(60));
    put(b, at + 16, noise(60, p + 1));
  }
  return b;
}

// A shortcut with an item list, a location block, a Unicode description and
// an empty extra data block.
bytes shortcut() {
  bytes b(76, 0);
  put(b, 0, {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
  put(b, 20, le32(0x01 | 0x02 | 0x04 | 0x80));
  put(b, 76, le16(40));
  put(b, 78, noise(40, 7));
  put(b, 118, le32(60));
  put(b, 122, noise(56, 8));
  put(b, 178, le16(5));
  put(b, 180, {'n', 0, 'o', 0, 't', 0, 'e', 0, 's', 0});
  put(b, 190, le32(0));
  return b;
}

// A PostScript page ending with its end comment (no line end after it).
bytes postscript() {
  std::string t = "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n";
  for (int i = 0; i < 40; i++) t += "newpath " + std::to_string(i) + " 10 moveto 100 100 lineto stroke\n";
  t += "showpage\n%%EOF";
  return bytes(t.begin(), t.end());
}

bytes compiled_python() {
  bytes b;
  put(b, 0, {0x03, 0xF3, 0x0D, 0x0A});
  put(b, 4, le32(1600000000));
  put(b, 8, {'c', 0, 0, 0});
  put(b, 12, noise(300, 3));
  return b;
}

// A RAR archive: marker, archive header, some data and the end block.
bytes rar() {
  bytes b;
  put(b, 0, {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0xCF, 0x90, 0x73, 0x00, 0x00, 0x0D, 0, 0, 0, 0, 0, 0, 0});
  put(b, b.size(), noise(900, 4));
  put(b, b.size(), {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});
  return b;
}

// A Paint Shop Pro 5 image: the header and three blocks.
bytes paint_shop() {
  bytes b;
  put_text(b, 0, std::string("Paint Shop Pro Image File\n\x1A\0\0\0\0\0", 32));
  put(b, 32, le16(5));
  put(b, 34, le16(0));
  for (u32 block = 0; block < 3; block++) {
    const size_t at = b.size();
    const u32 length = 300 + 211 * block;
    put_text(b, at, std::string("~BK\0", 4));
    put(b, at + 4, le16(block));
    put(b, at + 6, le32(length));
    put(b, at + 10, noise(length, block + 9));
  }
  return b;
}

// An OpenCanvas image: four records.
bytes open_canvas() {
  bytes b;
  const char *tags[] = {"OPIM", "OINF", "OLAY", "OTHM"};
  for (u32 r = 0; r < 4; r++) {
    const size_t at = b.size();
    const u32 length = r == 0 ? 0x30 : 400 + 100 * r;
    put_text(b, at, tags[r]);
    put(b, at + 4, le32(length));
    put(b, at + 8, noise(length, r + 20));
  }
  put_text(b, 4, "0");
  return b;
}

// An Outlook nickname cache: two items of typed entries and the trailer.
bytes nickfile() {
  bytes b;
  put(b, 0, {0x0D, 0xF0, 0xAD, 0xBA, 0x0A, 0x00, 0x00, 0x00, 0x01, 0, 0, 0});
  put(b, 12, le32(2));
  for (u32 item = 0; item < 2; item++) {
    put(b, b.size(), le32(3));
    bytes entry(16, 0);
    put(entry, 0, le16(0x0003));
    put(b, b.size(), entry);
    put(entry, 0, le16(0x001F));
    put(b, b.size(), entry);
    put(b, b.size(), le32(24));
    put(b, b.size(), noise(24, item + 30));
    put(entry, 0, le16(0x0102));
    put(b, b.size(), entry);
    put(b, b.size(), le32(100));
    put(b, b.size(), noise(100, item + 40));
  }
  put(b, b.size(), bytes(12, 0));
  return b;
}

// A Minolta raw picture: 100 x 80 pixels of 12 bits after a 500-byte header.
bytes minolta() {
  bytes b;
  put_text(b, 0, std::string("\0MRM", 4));
  put(b, 4, be32(500 - 8));
  put_text(b, 8, std::string("\0PRD", 4));
  put(b, 24, be16(80));
  put(b, 26, be16(100));
  put(b, 32, {12});
  put(b, 33, noise(500 - 33, 11));
  put(b, 500, noise(100 * 80 * 12 / 8, 12));
  return b;
}

// An IFF form of the given type: header and noise.
bytes iff(const std::string &type, u32 length, u32 seed) {
  bytes b;
  put_text(b, 0, "FORM");
  put(b, 4, be32(length));
  put_text(b, 8, type);
  put(b, 12, noise(length - 4, seed));
  return b;
}

bytes maya() {
  bytes b;
  put_text(b, 0, "FOR4");
  put(b, 4, be32(1000));
  put_text(b, 8, "MayaFOR4");
  put(b, 16, noise(992, 13));
  return b;
}

bytes onenote() {
  bytes b;
  put(b, 0, {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3});
  put(b, 16, noise(180, 14));
  put(b, 196, le32(1700));
  put(b, 200, noise(1500, 15));
  return b;
}

bytes quickbooks() {
  bytes b = noise(3 * 1024, 16);
  put(b, 4, {0x56, 0, 0, 0});
  put(b, 52, le32(2));
  put_text(b, 96, "MAUI");
  return b;
}

bytes real_audio() {
  bytes b;
  put(b, 0, {0x2E, 0x72, 0x61, 0xFD, 0x00, 0x04, 0x00, 0x00});
  put_text(b, 8, "ra4");
  put(b, 11, be32(1200));
  put(b, 15, noise(1225, 17));
  return b;
}

struct scan_row {
  const char *name;
  std::string make;  // shell command writing `file` in an empty folder; empty = built in the test
  const char *file;
  const char *extension;
  bool exact;
  bytes (*build)();
};

std::string ff(const std::string &args) { return "ffmpeg -nostdin -y -hide_banner -loglevel error " + args; }
const char *const kVideo = "-f lavfi -i testsrc=duration=1:size=64x48:rate=5 ";
// ImageMagick writes its comment right after "#": the blank the signature
// wants is put in by hand.
const char *const kPnmBlank = " && perl -pi -e 's/^#/# / if $. == 2' a.";

const std::vector<scan_row> &scan_rows() {
  static const std::vector<scan_row> rows = {
      {"ffmpeg vorbis", ff("-f lavfi -i sine=duration=1 -c:a libvorbis a.ogg"), "a.ogg", "ogg", true, nullptr},
      {"ffmpeg theora", ff(std::string(kVideo) + "-c:v libtheora a.ogv"), "a.ogv", "ogm", true, nullptr},
      {"ffmpeg matroska", ff(std::string(kVideo) + "a.mkv"), "a.mkv", "mkv", true, nullptr},
      {"ffmpeg webm", ff(std::string(kVideo) + "-c:v libvpx a.webm"), "a.webm", "webm", true, nullptr},
      {"ImageMagick ppm", std::string("convert -size 32x24 -seed 3 plasma:fractal -set comment x a.ppm") + kPnmBlank + "ppm",
       "a.ppm", "ppm", false, nullptr},
      {"ImageMagick pgm",
       std::string("convert -size 32x24 -seed 4 plasma:fractal -colorspace gray -set comment x a.pgm") + kPnmBlank + "pgm",
       "a.pgm", "pgm", false, nullptr},
      {"ImageMagick pbm",
       std::string("convert -size 32x24 -seed 7 plasma:fractal -monochrome -set comment x a.pbm") + kPnmBlank + "pbm",
       "a.pbm", "pbm", false, nullptr},
      {"ImageMagick pcx", "convert -size 32x24 -seed 5 plasma:fractal a.pcx", "a.pcx", "pcx", false, nullptr},
      // The size field gets the low 16 bits of the whole file's size.
      {"ImageMagick pict",
       "convert -size 32x24 -seed 6 plasma:fractal a.pct && perl -e '$s = -s \"a.pct\"; open(F, \"+<\", \"a.pct\"); "
       "seek(F, 512, 0); print F pack(\"n\", $s & 0xFFFF); close(F)'",
       "a.pct", "pct", true, nullptr},
      {"openssl pkcs12",
       "openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -out c.pem -subj /CN=x -days 1 && "
       "openssl pkcs12 -export -in c.pem -inkey k.pem -out a.pfx -passout pass:x",
       "a.pfx", "pfx", true, nullptr},
      {"par2 index", "echo hello > a.txt && par2 create -q -q a.par2 a.txt", "a.par2", "par2", true, nullptr},
      {"MIDI", "", nullptr, "mid", true, midi},
      {"pcap", "", nullptr, "pcap", false, pcap},
      {"shortcut", "", nullptr, "lnk", true, shortcut},
      {"PostScript", "", nullptr, "ps", true, postscript},
      {"compiled Python", "", nullptr, "pyc", false, compiled_python},
      {"RAR", "", nullptr, "rar", true, rar},
      {"Paint Shop Pro", "", nullptr, "psp", true, paint_shop},
      {"OpenCanvas", "", nullptr, "oci", true, open_canvas},
      {"nickfile", "", nullptr, "nk2", true, nickfile},
      {"Minolta raw", "", nullptr, "mrw", true, minolta},
      {"LightWave object", "", nullptr, "lwo", true, [] { return iff("LWO2", 1200, 18); }},
      {"Maya scene", "", nullptr, "mb", true, maya},
      {"OneNote", "", nullptr, "one", true, onenote},
      {"QuickBooks company", "", nullptr, "qbw", true, quickbooks},
      {"RealAudio 4", "", nullptr, "ra", true, real_audio},
  };
  return rows;
}

std::vector<const file_kind *> share_kinds() {
  std::vector<const file_kind *> kinds;
  for (int row = 112; row <= 182; row++) {
    const file_kind *kind = file_kind_list[row].kind;
    // Only the rows of this share: the others have modules elsewhere.
    if (kind == &file_kind_m2ts || kind == &file_kind_mdb || kind == &file_kind_mov || kind == &file_kind_mp3 ||
        kind == &file_kind_mpg || kind == &file_kind_pdf || kind == &file_kind_png || kind == &file_kind_psd)
      continue;
    kinds.push_back(kind);
  }
  return kinds;
}

TEST(MixedKindsScan, FilesOfEveryKindAreCarvedAtTheirStart) {
  for (const char *tool : {"ffmpeg", "convert", "openssl", "par2", "perl"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is needed";
  carve_test::expect_rows_carved_at_start(
      scan_rows(), [](const scan_row &row) { return row.build(); }, share_kinds());
}

}  // namespace
