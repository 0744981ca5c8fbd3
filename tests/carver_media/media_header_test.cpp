// Header checks of the media recognisers: for each, one good header and a
// table of mutations with the answer each must get; a refused header leaves
// the found record untouched, an accepted one fills it as the format says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "carver/formats/m2ts.h"
#include "carver/formats/mov.h"
#include "carver/formats/mp3.h"
#include "carver/formats/mpg.h"
#include "carver/formats/png.h"
#include "carver/formats/psd.h"
#include "carver/formats/riff.h"
#include "carver/formats/tif.h"
#include "header_mutation.h"
#include "local_time.h"
#include "media_samples.h"

using media_samples::put16;
using media_samples::put32;
using media_samples::put_text;
using media_samples::tiff_writer;

namespace {

struct mutation {
  const char *what;
  size_t at;
  std::vector<u8> bytes;  // written at `at` (the buffer grows when needed)
  const char *extension;  // null = refused
  u64 calculated_file_size = 0;
};

// Runs `check` over `good` changed by each mutation, with no file in progress.
void run_table(header_check_fn check, const std::vector<u8> &good, const std::vector<mutation> &table,
               u32 buffer_size = 0) {
  for (const mutation &m : table) {
    SCOPED_TRACE(m.what);
    const std::vector<u8> buffer = patched(good, m.at, m.bytes);
    const u32 size = buffer_size != 0 ? buffer_size : static_cast<u32>(buffer.size());
    const header_answer answer = run_header_check(check, buffer.data(), size);
    const int result = answer.result;
    const file_recovery &found = answer.found;
    if (m.extension == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(answer.untouched) << "a refusal changed the record";
    } else {
      ASSERT_EQ(result, 1);
      ASSERT_NE(found.extension, nullptr);
      EXPECT_STREQ(found.extension, m.extension);
      EXPECT_EQ(found.calculated_file_size, m.calculated_file_size);
    }
  }
}

std::vector<u8> be32(u32 v) { return {static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)}; }
// The bytes of a literal, NULs inside it included.
template <size_t N>
std::vector<u8> text(const char (&t)[N]) {
  return std::vector<u8>(t, t + N - 1);
}
std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MediaHeader, MovieAtomsAndBrands) {
  // "free" of 8 bytes, then "mdat" of 100 bytes.
  std::vector<u8> good = cat(cat(be32(8), text("free")), cat(be32(100), text("mdat")));
  good.resize(512, 0);
  const std::vector<u8> extended15 = cat(cat(be32(1), text("mdat")), {0, 0, 0, 0, 0, 0, 0, 15});
  const std::vector<u8> extended16 = cat(cat(be32(1), text("mdat")), {0, 0, 0, 0, 0, 0, 0, 16});
  const std::vector<u8> ftyp_qt_isom = cat(cat(be32(20), text("ftypqt  ")), text("\0\0\0\0isom"));
  run_table(header_check_mov, good,
            {
                {"free then mdat", 0, {}, "mov", 108},
                {"size 7", 0, be32(7), nullptr},
                {"size 0", 0, be32(0), nullptr},
                {"extended size 15", 0, extended15, nullptr},
                {"extended size 16", 0, extended16, "mov", 16},
                {"moov of 16 MiB + 1", 0, cat(be32(16777217), text("moov")), nullptr},
                {"moov of 16 MiB", 0, cat(be32(16777216), text("moov")), "mov", 16777216},
                {"wide of 257", 0, cat(be32(257), text("wide")), nullptr},
                {"pnot of 256", 0, cat(be32(256), text("pnot")), "mov", 256},
                {"qt brand then isom", 0, ftyp_qt_isom, "mp4", 20},
                {"qt brand only", 0, cat(cat(be32(20), text("ftypqt  ")), text("\0\0\0\0qt  ")), "mov", 20},
                {"M4A brand", 0, cat(cat(be32(20), text("ftypM4A ")), text("\0\0\0\0M4A ")), "acc", 20},
                {"3gp brand", 0, cat(cat(be32(16), text("ftyp3gp5")), text("\0\0\0\0")), "3gp", 16},
                // An unknown brand walks on to the next atom.
                {"unknown brand", 0, cat(cat(cat(be32(16), text("ftypabcd")), text("\0\0\0\0")), cat(be32(100), text("mdat"))),
                 "mov", 116},
                {"next atom past the buffer", 0, cat(be32(600), text("skip")), nullptr},
            });
}

TEST(MediaHeader, MovieGuardAndRename) {
  std::vector<u8> moov = cat(be32(64), text("moov"));
  moov.resize(512, 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  kind_stats stats = {0, 0, &file_kind_mov};
  current.stats = &stats;
  current.file_size = current.calculated_file_size = 4096;
  EXPECT_EQ(header_check_mov(moov.data(), 512, 0, &current, &found), 0) << "the movie's own next atom";
  current.calculated_file_size = 8192;
  ASSERT_EQ(header_check_mov(moov.data(), 512, 0, &current, &found), 1);
  EXPECT_EQ(found.rename, rename_mov);
  current.calculated_file_size = 4096;
  std::vector<u8> ftyp = cat(cat(be32(16), text("ftypisom")), text("\0\0\0\0"));
  ftyp.resize(512, 0);
  EXPECT_EQ(header_check_mov(ftyp.data(), 512, 0, &current, &found), 1) << "a new file type starts a file";
  EXPECT_EQ(mov_find_bytes(ftyp.data(), 3, ftyp.data(), 0), 0);
  EXPECT_EQ(mov_find_bytes(ftyp.data(), 3, ftyp.data(), 4), -1);
}

// Frames of MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes each.
std::vector<u8> mp3_frames(size_t frames, u8 b1 = 0xFB, u8 b2 = 0x90) {
  std::vector<u8> b;
  for (size_t f = 0; f < frames; f++) {
    const size_t at = b.size();
    b.resize(at + 417, 0x11);
    b[at] = 0xFF;
    b[at + 1] = b1;
    b[at + 2] = b2;
  }
  return b;
}

TEST(MediaHeader, AudioFramesAndTags) {
  const std::vector<u8> good = mp3_frames(8);
  run_table(header_check_mp3, good,
            {
                // The walk stops past 2046: at the end of the fifth frame.
                {"five frames", 0, {}, "mp3", 5 * 417},
                {"second frame lost", 417, {0x00}, nullptr},
                {"Layer II", 1, {0xFD}, nullptr},
                {"Layer I", 1, {0xFF}, nullptr},
                {"reserved version", 1, {0xEB}, nullptr},
                {"bitrate index 15", 2, {0xF0}, nullptr},
                {"rate index 3", 2, {0x9C}, nullptr},
            });
  // One frame alone is not enough.
  std::vector<u8> one = mp3_frames(1);
  one.resize(1024, 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  EXPECT_EQ(header_check_mp3(one.data(), 1024, 0, &current, &found), 0);
  // MPEG-2 Layer III: 72000 x 64 / 22050 = 208 bytes.
  std::vector<u8> mpeg2;
  for (int f = 0; f < 12; f++) {
    const size_t at = mpeg2.size();
    mpeg2.resize(at + 208, 0x22);
    mpeg2[at] = 0xFF;
    mpeg2[at + 1] = 0xF3;
    mpeg2[at + 2] = 0x80;
  }
  ASSERT_EQ(header_check_mp3(mpeg2.data(), static_cast<u32>(mpeg2.size()), 0, &current, &found), 1);
  EXPECT_EQ(found.calculated_file_size, 10u * 208);
  EXPECT_EQ(found.min_filesize, 287u);
  // No new stream while audio or a Matroska file is in progress.
  for (const file_kind *kind : {&file_kind_mp3, &file_kind_mkv}) {
    kind_stats stats = {0, 0, kind};
    current.stats = &stats;
    EXPECT_EQ(header_check_mp3(good.data(), static_cast<u32>(good.size()), 0, &current, &found), 0);
  }

  std::vector<u8> id3 = text("ID3");
  id3.insert(id3.end(), {4, 0, 0x10, 0, 0, 2, 1});  // size 257, footer flag
  id3.resize(512, 0);
  run_table(header_check_mp3_id3, id3,
            {
                {"ID3v2.4 with footer", 0, {}, "mp3", 257 + 10 + 10},
                {"no footer flag", 5, {0}, "mp3", 257 + 10},
                {"footer flag on 2.3", 3, {3}, "mp3", 257 + 10},
                {"version 5", 3, {5}, nullptr},
                {"revision 1", 4, {1}, nullptr},
            });
}

TEST(MediaHeader, NetworkGraphics) {
  const std::vector<u8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  run_table(header_check_png, png,
            {
                {"png", 0, {}, "png", 8},
                {"mng", 0, {0x8A, 'M', 'N', 'G'}, "mng", 8},
                {"jng", 0, {0x8B, 'J', 'N', 'G'}, "jng", 8},
                {"bad line end", 4, {0x0A}, nullptr},
            });
  // Solid-modeller drawings hold PNG previews: no new file inside them.
  file_recovery current, found;
  file_recovery_reset(&current);
  kind_stats stats = {0, 0, &file_kind_doc};
  current.stats = &stats;
  current.extension = "sldprt";
  EXPECT_EQ(header_check_png(png.data(), static_cast<u32>(png.size()), 0, &current, &found), 0);
  std::vector<u8> mng = png;
  mng[0] = 0x8A;
  memcpy(mng.data() + 1, "MNG", 3);
  EXPECT_EQ(header_check_png(mng.data(), static_cast<u32>(mng.size()), 0, &current, &found), 1);
  current.extension = "doc";
  EXPECT_EQ(header_check_png(png.data(), static_cast<u32>(png.size()), 0, &current, &found), 1);
}

TEST(MediaHeader, PhotoshopAndRiff) {
  std::vector<u8> psd = text("8BPS");
  psd.insert(psd.end(), {0, 1});
  psd.resize(64, 0);
  run_table(header_check_psd, psd, {{"psd", 0, {}, "psd", 26}, {"version 2", 5, {2}, nullptr}});

  std::vector<u8> riff = text("RIFF");
  put32(riff, 4, 1000, false);
  put_text(riff, 8, "WAVEfmt ");
  riff.resize(512, 0);
  run_table(header_check_riff, riff,
            {
                {"wave", 0, {}, "wav", 1008},
                {"cdr form of 3 bytes", 8, text("CDRx"), "cdr", 1008},
                {"cdr6", 8, text("cdr6"), "cdr", 1008},
                {"midi", 8, text("RMID"), "mid", 1008},
                {"idf", 8, text("IDF LIST"), "idf", 1008},
                {"animated cursor", 8, text("ACON"), "ani", 1008},
                {"cd audio", 8, text("CDDA"), "cda", 1008},
                {"unknown form", 8, text("XYZW"), "avi", 1008},
                {"nund: big-endian size + 12", 4, cat(be32(1000), text("NUND")), "cpr", 1012},
                {"avi", 8, text("AVI "), "avi", 1008},
                {"not riff", 0, text("RIFX"), nullptr},
            });
}

TEST(MediaHeader, AviDataCheckChoice) {
  const std::vector<u8> db = media_samples::avi_db_stream(2, 100);
  file_recovery current, found;
  file_recovery_reset(&current);
  ASSERT_EQ(header_check_riff(db.data(), static_cast<u32>(db.size()), 0, &current, &found), 1);
  EXPECT_EQ(found.data_check, data_check_avi_stream);
  EXPECT_EQ(found.file_check, file_check_calc_size);
  std::vector<u8> other = db;
  other[52 + 3] = 'c';  // "00dc": frames that do not follow the empty list
  ASSERT_EQ(header_check_riff(other.data(), static_cast<u32>(other.size()), 0, &current, &found), 1);
  EXPECT_EQ(found.data_check, data_check_riff_avix);
  EXPECT_EQ(found.file_check, file_check_riff);
  // A declared size below the movie list's length cannot end with it.
  std::vector<u8> tiny = db;
  put32(tiny, 4, 2, false);
  ASSERT_EQ(header_check_riff(tiny.data(), static_cast<u32>(tiny.size()), 0, &current, &found), 1);
  EXPECT_EQ(found.data_check, data_check_riff_avix);
}

TEST(MediaHeader, TiffNamesAndDates) {
  tiff_writer w(false);
  w.set_ifd0(8);
  const u32 make_at = 8 + 2 + 3 * 12 + 4;
  const u32 date_at = make_at + 20;
  w.add_ifd({{271, 2, 20, make_at}, {306, 2, 20, date_at}, {273, 4, 1, 0}});
  put_text(w.bytes, make_at, "NIKON CORPORATION");
  w.bytes.resize(date_at);
  put_text(w.bytes, date_at, "2020:01:02 03:04:05");
  w.bytes.resize(1024, 0);
  const size_t make_field = make_at;
  std::vector<u8> pentax(20, ' ');
  memcpy(pentax.data(), "PENTAX", 6);
  pentax[19] = 0;
  run_table(header_check_tif, w.bytes,
            {
                {"nikon", 0, {}, "nef"},
                {"pentax with blanks", make_field, pentax, "pef"},
                {"pentax corporation", make_field, cat(text("PENTAX Corporation "), {0}), "pef"},
                {"kodak", make_field, cat(text("Kodak"), {0}), "dcr"},
                {"sony alone", make_field, cat(text("SONY"), {0}), "sr2"},
                {"sony and a model", make_field, cat(text("SONY DSC"), {0}), "arw"},
                {"nikon with more after it", make_field, text("NIKON CORPORATIONX"), "tif"},
                {"other make", make_field, cat(text("Canon"), {0}), "tif"},
                {"canon raw whatever the make", 8, {0x43, 0x52, 0x02}, "cr2"},
                {"dng version tag", 8 + 2, {0x12, 0xC6}, "dng"},
                {"big-endian mark on little-endian data", 0, {'M', 'M', 0, 0x2A}, "tif"},
                {"bad magic", 2, {0x2B}, nullptr},
            });
  // The Make text must lie within the first buffer_size - 20 bytes.
  file_recovery current, found;
  file_recovery_reset(&current);
  ASSERT_EQ(header_check_tif(w.bytes.data(), make_at + 20, 0, &current, &found), 1);
  EXPECT_STREQ(found.extension, "tif");
  ASSERT_EQ(header_check_tif(w.bytes.data(), make_at + 21, 0, &current, &found), 1);
  EXPECT_STREQ(found.extension, "nef");
  EXPECT_EQ(found.file_check, file_check_tif);
  EXPECT_EQ(found.data_check, nullptr);
}

// Date tags: DateTimeOriginal, else DateTimeDigitized, else DateTime, each
// only when its 19 characters lie wholly in the buffer.
TEST(MediaHeader, TiffDateFallsBackTagByTag) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "big-endian" : "little-endian");
    tiff_writer w(be);
    w.set_ifd0(8);
    const u32 exif = 8 + 2 + 2 * 12 + 4;
    const u32 texts = exif + 2 + 2 * 12 + 4;
    w.add_ifd({{306, 2, 20, texts + 40}, {34665, 4, 1, exif}});
    w.add_ifd({{36867, 2, 20, texts}, {36868, 2, 20, texts + 20}});
    put_text(w.bytes, texts, "2001:02:03 04:05:06");
    w.bytes.push_back(0);
    put_text(w.bytes, texts + 20, "2002:03:04 05:06:07");
    w.bytes.push_back(0);
    put_text(w.bytes, texts + 40, "2003:04:05 06:07:08");
    w.bytes.push_back(0);
    const u32 size = static_cast<u32>(w.bytes.size());
    EXPECT_EQ(tif_date(w.bytes.data(), size), local_time(2001, 2, 3, 4, 5, 6));
    // Point the original date past the buffer: the digitized one is used.
    put32(w.bytes, exif + 2 + 8, size, be);
    EXPECT_EQ(tif_date(w.bytes.data(), size), local_time(2002, 3, 4, 5, 6, 7));
    put32(w.bytes, exif + 2 + 12 + 8, size - 10, be);
    EXPECT_EQ(tif_date(w.bytes.data(), size), local_time(2003, 4, 5, 6, 7, 8));
    EXPECT_EQ(tif_date(w.bytes.data(), texts + 40 + 18), 0);
  }
}

TEST(MediaHeader, TiffTagSearchBoundsAndBadTypes) {
  tiff_writer w(false);
  w.set_ifd0(8);
  const u32 ifd1 = 8 + 2 + 3 * 12 + 4;
  w.add_ifd({{256, 3, 1, 1}, {257, 40, 1, 2}, {258, 19, 1, 3}}, ifd1);
  w.add_ifd({{513, 4, 1, 77}, {514, 99, 1, 5}});
  const u32 size = static_cast<u32>(w.bytes.size());
  const u8 *bad = nullptr;
  const u8 *hit = tif_find_tag(w.bytes.data(), size, 513, &bad);
  ASSERT_NE(hit, nullptr) << "IFD1 is searched";
  EXPECT_EQ(hit - w.bytes.data(), 77);
  EXPECT_EQ(bad, w.bytes.data() + 8 + 2 + 12 + 3) << "the lowest bad entry wins";
  EXPECT_EQ(tif_find_tag(w.bytes.data(), size, 600, nullptr), nullptr);
  EXPECT_EQ(tif_find_tag(w.bytes.data(), 7, 513, nullptr), nullptr);
  EXPECT_EQ(tif_find_tag(w.bytes.data(), 8 + 11, 256, nullptr), nullptr);
  // IFD1 only counts when it lies wholly inside the size given.
  EXPECT_EQ(tif_find_tag(w.bytes.data(), ifd1 + 13, 513, nullptr), nullptr);
  // An entry count far beyond the data scans only whole entries.
  put16(w.bytes, 8, 60000, false);
  EXPECT_EQ(tif_find_tag(w.bytes.data(), size, 513, nullptr), nullptr);
  std::vector<u8> other = w.bytes;
  other[0] = 'X';
  EXPECT_EQ(tif_find_tag(other.data(), size, 256, nullptr), nullptr);
}

TEST(MediaHeader, ProgramStreams) {
  const std::vector<u8> mpeg1_start = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80};
  run_table(header_check_mpg, mpeg1_start,
            {
                {"mpeg-1 pack, zero clock", 0, {}, "mpg"},
                {"mpeg-2 pack, zero clock", 4, {0x44, 0x00, 0x04, 0x00, 0x05}, "mpg"},
                {"mpeg-1 pack with marker bits", 4, {0x21, 0x00, 0x03, 0x00, 0x03}, "mpg"},
                {"mpeg-1 pack without a marker", 4, {0x21, 0x00, 0x02, 0x00, 0x03}, nullptr},
                {"mpeg-2 pack with marker bits", 4, {0x44, 0x00, 0x0C, 0x00, 0x04}, "mpg"},
                {"system header", 3, {0xBB, 0x00, 0x00, 0x80, 0x00, 0x01}, "mpg"},
                {"sequence header", 3, {0xB3, 0x04, 0x00, 0x30, 0x23}, "mpg"},
                {"sequence header of width 0", 3, {0xB3, 0x00, 0x00, 0x30, 0x23}, nullptr},
                {"sequence header of aspect 15", 3, {0xB3, 0x04, 0x00, 0x30, 0xF3}, nullptr},
                {"sequence header of aspect 0", 3, {0xB3, 0x04, 0x00, 0x30, 0x03}, nullptr},
                {"extension", 3, {0xB5, 0x84}, "mpg"},
                {"extension of another id", 3, {0xB5, 0x14}, nullptr},
                {"video packet", 3, {0xE0}, nullptr},
            });
  // Inside a program stream only a zero-clock pack starts a new one.
  file_recovery current, found;
  file_recovery_reset(&current);
  kind_stats stats = {0, 0, &file_kind_mpg};
  current.stats = &stats;
  EXPECT_EQ(header_check_mpg(mpeg1_start.data(), 10, 0, &current, &found), 1);
  const std::vector<u8> later = {0, 0, 1, 0xBA, 0x21, 0x00, 0x03, 0x00, 0x03, 0x80};
  EXPECT_EQ(header_check_mpg(later.data(), 10, 0, &current, &found), 0);
}

std::vector<u8> packets(size_t packet, size_t sync_at, size_t total) {
  std::vector<u8> b(total, 0x10);
  for (size_t p = sync_at; p < total; p += packet) b[p] = 0x47;
  return b;
}

TEST(MediaHeader, TransportStreams) {
  std::vector<u8> ts = packets(188, 0, 65536);
  run_table(header_check_ts, ts,
            {
                {"ts", 0, {}, "ts"},
                {"camcorder mark", 395, text("TSHV"), "m2t"},
                {"one packet without sync", 188 * 300, {0x46}, nullptr},
            });
  std::vector<u8> m2ts = packets(192, 4, 65536);
  run_table(header_check_m2ts, m2ts,
            {
                {"192-byte packets", 0, {}, "ts"},
                {"blu-ray", 215, cat(text("HDMV"), cat(std::vector<u8>(13, 0), text("HDMV"))), "m2ts"},
                {"camcorder", 215, cat(text("SDVS"), cat(std::vector<u8>(13, 0), text("SDVS"))), "tod"},
                {"blu-ray mark once", 215, text("HDMV"), "ts"},
                {"last packet without sync", 4 + 192 * 341, {0}, nullptr},
            });
  // Guards: any 192-byte stream in progress blocks the 192-byte check; a
  // 188-byte stream blocks only a block at its own next packet.
  file_recovery current, found;
  file_recovery_reset(&current);
  kind_stats stats = {0, 0, &file_kind_ts};
  current.stats = &stats;
  current.data_check = data_check_m2ts;
  current.file_size = 4096;
  current.calculated_file_size = 99999;
  EXPECT_EQ(header_check_m2ts(m2ts.data(), 65536, 0, &current, &found), 0);
  current.data_check = data_check_ts;
  EXPECT_EQ(header_check_m2ts(m2ts.data(), 65536, 0, &current, &found), 1);
  EXPECT_EQ(header_check_ts(ts.data(), 65536, 0, &current, &found), 1);
  current.calculated_file_size = 4096;
  EXPECT_EQ(header_check_ts(ts.data(), 65536, 0, &current, &found), 0);
  file_recovery_reset(&current);
  EXPECT_EQ(header_check_ts(ts.data(), 0, 0, &current, &found), 0);
  EXPECT_EQ(header_check_m2ts(m2ts.data(), 4, 0, &current, &found), 0);
}

// A start code at a block that lies inside a transport stream in progress
// is the stream's payload while the stream's packets go on over the block
// (their sync bytes where the stream puts them); where they stop (the
// stream was cut there) or no stream is in progress, it starts a stream of
// its own.
TEST(MediaHeader, StartCodesInsideATransportStream) {
  struct row {
    const char *name;
    data_check_fn stream;  // the file in progress's data check; null: none
    size_t packet;
    size_t next;          // where its next packet starts, from the block
    size_t cut;           // the sync byte of the packet starting there is gone; 0: none
    int taken;
  };
  const row rows[] = {
      {"188-byte packets go on", data_check_ts, 188, 100, 0, 0},
      {"next packet one byte before the block", data_check_ts, 188, 187, 0, 0},
      {"192-byte packets go on", data_check_m2ts, 192, 40, 0, 0},
      {"stream cut at its next packet", data_check_ts, 188, 100, 100, 1},
      {"stream cut within the block", data_check_ts, 188, 100, 100 + 188, 1},
      {"no stream in progress", nullptr, 188, 100, 0, 1},
  };
  const u32 block = 512;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // The previous block, then this one: packets from `next` before the
    // block (one byte before it when `next` is the packet's length less
    // one), a sequence header at the block's first byte.
    const size_t first = r.next == r.packet - 1 ? block - 1 : block + r.next;
    const size_t sync = r.stream == data_check_m2ts ? 4 : 0;
    std::vector<u8> area(block + 65536, 0x10);
    for (size_t p = first; p + sync < area.size(); p += r.packet) area[p + sync] = 0x47;
    if (r.cut != 0) area[block + r.cut + sync] = 0x00;
    const u8 sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x28, 0x01, 0xE0, 0x33};
    std::copy(std::begin(sequence), std::end(sequence), area.begin() + block);
    file_recovery current, found;
    file_recovery_reset(&current);
    kind_stats stats = {0, 0, &file_kind_ts};
    if (r.stream != nullptr) {
      current.stats = &stats;
      current.data_check = r.stream;
      current.blocksize = block;
      current.file_size = 8 * block;
      current.calculated_file_size = current.file_size + first - block;
    }
    EXPECT_EQ(header_check_mpg(area.data() + block, 65536, 0, &current, &found), r.taken);
  }
}

}  // namespace
