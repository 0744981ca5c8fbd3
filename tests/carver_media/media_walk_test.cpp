// Data and file checks of the media recognisers: record walks fed block by
// block as the carving pass feeds them (records straddling blocks, ends
// found, tags included), and the file checks that settle the size from the
// output file (TIFF directory walks, RIFF chunk walks, the Photoshop cap).
#include <gtest/gtest.h>

#include <cstring>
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
#include "log_capture.h"
#include "media_samples.h"
#include "scratch_dir.h"

using media_samples::feed_blocks;
using media_samples::put16;
using media_samples::put32;
using media_samples::put_text;
using media_samples::run_file_check;
using media_samples::tiff_writer;

namespace {

void append_text(std::vector<u8> &b, const char *t) { put_text(b, b.size(), t); }
void append32(std::vector<u8> &b, u32 v, bool be) { put32(b, b.size(), v, be); }
void append_fill(std::vector<u8> &b, size_t n, u8 v) { b.insert(b.end(), n, v); }

// The header check's record for `data`, with no file in progress.
file_recovery accept(header_check_fn check, const std::vector<u8> &data) {
  file_recovery current, found;
  file_recovery_reset(&current);
  file_recovery_reset(&found);
  std::vector<u8> buffer = data;
  buffer.resize(65536, 0);
  EXPECT_EQ(check(buffer.data(), static_cast<u32>(buffer.size()), 0, &current, &found), 1);
  return found;
}

void append_atom(std::vector<u8> &b, u32 size, const char *type) {
  append32(b, size, true);
  append_text(b, type);
  append_fill(b, size - 8, 0x33);
}

TEST(MediaWalk, MovieAtomsEndAtTheFirstUnknownAtom) {
  struct row {
    const char *last_type;
    bool notice;
  };
  for (const row &r : {row{"uuid", false}, row{"jP  ", true}, row{"\0\0\0\0", false}}) {
    SCOPED_TRACE(r.last_type);
    std::vector<u8> movie;
    append_atom(movie, 8, "free");
    append_atom(movie, 1000, "mdat");
    append_atom(movie, 300, "moov");
    const bool continues = r.last_type[0] == 'u';
    if (r.last_type[0] != 0) {
      append_atom(movie, 40, r.last_type);
    } else {
      append32(movie, 40, true);
      append_fill(movie, 36, 0);
    }
    file_recovery rec = accept(header_check_mov, movie);
    EXPECT_EQ(rec.calculated_file_size, 1008u);
    LogCapture log;
    ASSERT_TRUE(feed_blocks(&rec, movie, 512, 8192));
    EXPECT_EQ(rec.calculated_file_size, continues ? 1348u : 1308u);
    EXPECT_EQ(log.text().find("file_mov: unknown atom 0x6a502020 at 1308") != std::string::npos, r.notice)
        << log.text();
  }
}

TEST(MediaWalk, MovieExtendedSizes) {
  // The second atom's extended size straddles the end of a window: it is
  // read in the next call.
  std::vector<u8> movie;
  append_atom(movie, 1012, "mdat");
  append32(movie, 1, true);
  append_text(movie, "moov");
  append32(movie, 0, true);
  append32(movie, 40, true);
  append_fill(movie, 24, 0x44);
  append32(movie, 1, true);
  append_text(movie, "free");
  append32(movie, 0, true);
  append32(movie, 15, true);
  file_recovery rec = accept(header_check_mov, movie);
  EXPECT_EQ(rec.calculated_file_size, 1012u);
  ASSERT_TRUE(feed_blocks(&rec, movie, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, 1052u) << "extended size 15 ends the file";
}

TEST(MediaWalk, PngChunksToTheEndChunk) {
  std::vector<u8> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append32(png, 13, true);
  append_text(png, "IHDR");
  append_fill(png, 17, 1);
  append32(png, 700, true);
  append_text(png, "IDAT");
  append_fill(png, 704, 2);
  append32(png, 0, true);
  append_text(png, "IEND");
  append_fill(png, 4, 3);
  file_recovery rec = accept(header_check_png, png);
  ASSERT_TRUE(feed_blocks(&rec, png, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, png.size());
  // A type holding a digit ends the walk with its own length counted.
  std::vector<u8> digit = png;
  digit[8 + 25 + 4 + 2] = '9';
  rec = accept(header_check_png, digit);
  ASSERT_TRUE(feed_blocks(&rec, digit, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, 8u + 25 + 712);
  // An MNG walk takes chunks of any type up to "MEND".
  std::vector<u8> mng = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  append32(mng, 4, true);
  append_text(mng, "x1y2");
  append_fill(mng, 8, 0);
  append32(mng, 0, true);
  append_text(mng, "MEND");
  append_fill(mng, 4, 0);
  rec = accept(header_check_png, mng);
  ASSERT_TRUE(feed_blocks(&rec, mng, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, mng.size());
}

std::vector<u8> frames(size_t n) {
  std::vector<u8> b;
  for (size_t f = 0; f < n; f++) {
    const size_t at = b.size();
    b.resize(at + 417, 0x11);
    b[at] = 0xFF;
    b[at + 1] = 0xFB;
    b[at + 2] = 0x90;
  }
  return b;
}

TEST(MediaWalk, AudioOverPaddingAndTags) {
  // An ID3v2 tag of 100 bytes, zero padding over a block boundary, frames,
  // an APE tag and an ID3v1 tag.
  std::vector<u8> mp3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
  append_fill(mp3, 100 + 600, 0);
  const std::vector<u8> f = frames(6);
  mp3.insert(mp3.end(), f.begin(), f.end());
  const size_t ape_at = mp3.size();
  append_text(mp3, "APETAGEX");
  append32(mp3, 2000, false);
  append32(mp3, 40, false);
  append_fill(mp3, 72 - 16, 0x55);
  append_text(mp3, "TAG");
  append_fill(mp3, 125, 0x20);
  file_recovery rec = accept(header_check_mp3_id3, mp3);
  EXPECT_EQ(rec.calculated_file_size, 110u);
  ASSERT_TRUE(feed_blocks(&rec, mp3, 512, 65536));
  EXPECT_EQ(rec.data_check, data_check_mp3);
  EXPECT_EQ(rec.calculated_file_size, ape_at + 72 + 128);
  EXPECT_EQ(rec.calculated_file_size, mp3.size());
}

TEST(MediaWalk, AudioLyricsTagIsJudgedWhenWhollyInTheWindow) {
  std::vector<u8> mp3 = frames(6);
  const size_t lyrics_at = mp3.size();
  append_text(mp3, "LYRICSBEGIN");
  append_fill(mp3, 300, 'l');
  append_text(mp3, "000311LYRICS200");
  const size_t end = mp3.size();
  append_text(mp3, "TAG");
  append_fill(mp3, 125, 0x20);
  // Blocks of 4096: the tag is judged in the call where 5100 bytes of it fit.
  file_recovery rec = accept(header_check_mp3, mp3);
  ASSERT_TRUE(feed_blocks(&rec, mp3, 4096, 65536));
  EXPECT_EQ(rec.calculated_file_size, end + 128);
  // Without an end mark the file ends before the tag.
  std::vector<u8> broken = mp3;
  memcpy(broken.data() + end - 9, "LYRICSxxx", 9);
  rec = accept(header_check_mp3, broken);
  ASSERT_TRUE(feed_blocks(&rec, broken, 4096, 65536));
  EXPECT_EQ(rec.calculated_file_size, lyrics_at);
}

TEST(MediaWalk, AudioMusicMatchTag) {
  std::vector<u8> mp3 = frames(10);
  const size_t tag_at = mp3.size();
  append_text(mp3, "jpg ");
  append32(mp3, 10, false);
  append_fill(mp3, 10, 0x77);
  append_fill(mp3, 4, 0);
  append_text(mp3, "18273645");
  append_fill(mp3, 2, 0);
  append_fill(mp3, 280 - 14, 0x66);
  append_fill(mp3, 7868, 0x20);
  append_text(mp3, "Brava Software Inc.");
  append_fill(mp3, 48 - 19, 0x21);
  file_recovery rec = accept(header_check_mp3, mp3);
  ASSERT_TRUE(feed_blocks(&rec, mp3, 8192, 65536));
  EXPECT_EQ(rec.calculated_file_size, mp3.size());
  // The tag is judged with 8133 bytes after its version block in the window.
  std::vector<u8> padded = mp3;
  padded.resize(tag_at + 298 + 8133, 0);
  EXPECT_EQ(mp3_find_mmt(padded.data(), tag_at, padded.size()), mp3.size() - tag_at);
  // Windows that end anywhere inside the tag: every read stays inside.
  for (size_t cut = tag_at; cut < padded.size(); cut += 97) {
    const std::vector<u8> window(padded.begin(), padded.begin() + static_cast<long>(cut));
    EXPECT_EQ(mp3_find_mmt(window.data(), tag_at, window.size()), 0u) << cut;
  }
}

TEST(MediaWalk, PhotoshopSections) {
  std::vector<u8> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  put16(psd, 12, 3, true);
  put32(psd, 14, 20, true);
  put32(psd, 18, 10, true);
  put16(psd, 22, 8, true);
  put16(psd, 24, 3, true);
  append32(psd, 0, true);
  append32(psd, 0, true);
  append32(psd, 0, true);
  file_recovery rec = accept(header_check_psd, psd);
  feed_blocks(&rec, psd, 512, 512);
  EXPECT_EQ(rec.calculated_file_size, 38u);
  EXPECT_EQ(rec.data_check, nullptr);

  // A resources section longer than a block; image data of 3 x 20 x 10
  // bytes after the 2-byte compression field.
  std::vector<u8> big = psd;
  big.resize(26);
  append32(big, 0, true);
  append32(big, 1500, true);
  append_fill(big, 1500, 0x42);
  append32(big, 8, true);
  append_fill(big, 8, 0x43);
  const u64 sections_end = big.size();
  append_fill(big, 2 + 600, 0x44);
  rec = accept(header_check_psd, big);
  feed_blocks(&rec, big, 512, 4096);
  EXPECT_EQ(rec.calculated_file_size, sections_end);
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  EXPECT_EQ(run_file_check(&rec, big, 4096, scratch.file("a.psd")), big.size()) << "cut to the image data's end";
  EXPECT_EQ(run_file_check(&rec, big, sections_end - 1, scratch.file("b.psd")), 0u) << "ends inside the sections";

  std::vector<u8> bad = psd;
  put32(bad, 26, 0xFFFFFFFC, true);
  rec = accept(header_check_psd, bad);
  EXPECT_TRUE(feed_blocks(&rec, bad, 512, 4096));
}

std::vector<u8> riff_chunk(const char *form, const std::vector<u8> &content) {
  std::vector<u8> b;
  append_text(b, "RIFF");
  append32(b, static_cast<u32>(4 + content.size()), false);
  append_text(b, form);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

std::vector<u8> sub_chunk(const char *id, const std::vector<u8> &data) {
  std::vector<u8> b;
  append_text(b, id);
  append32(b, static_cast<u32>(data.size()), false);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) b.push_back(0);
  return b;
}

std::vector<u8> list_chunk(const char *type, const std::vector<u8> &content) {
  std::vector<u8> data;
  append_text(data, type);
  data.insert(data.end(), content.begin(), content.end());
  return sub_chunk("LIST", data);
}

TEST(MediaWalk, OpenDmlAviIsFollowedChunkByChunk) {
  std::vector<u8> avi = riff_chunk("AVI ", list_chunk("hdrl", sub_chunk("avih", std::vector<u8>(57, 1))));
  const std::vector<u8> avix = riff_chunk("AVIX", list_chunk("movi", sub_chunk("00dc", std::vector<u8>(900, 2))));
  avi.insert(avi.end(), avix.begin(), avix.end());
  file_recovery rec = accept(header_check_riff, avi);
  ASSERT_EQ(rec.data_check, data_check_riff_avix);
  ASSERT_TRUE(feed_blocks(&rec, avi, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, avi.size());
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string out = scratch.file("a.avi");
  EXPECT_EQ(run_file_check(&rec, avi, 1536, out), avi.size()) << "ends where the next bytes are not RIFF";
  EXPECT_EQ(rec.offset_error, avi.size());
  // The last chunk may end exactly where the carved data ends.
  EXPECT_EQ(run_file_check(&rec, avi, avi.size(), out), avi.size());
  // A sub-chunk header that cannot be read rejects the whole file.
  EXPECT_EQ(run_file_check(&rec, avi, 110, out), 0u);
  EXPECT_EQ(rec.offset_error, 102u);
  EXPECT_EQ(run_file_check(&rec, avi, avi.size() - 400, out), 0u);
}

TEST(MediaWalk, RiffListsAreWalkedFiveLevelsDeep) {
  // The innermost list claims more than the file holds: walking it fails.
  for (int levels : {4, 5}) {
    SCOPED_TRACE(levels);
    std::vector<u8> inner = sub_chunk("JUNK", std::vector<u8>(6, 0));
    std::vector<u8> nested = list_chunk("deep", inner);
    put32(nested, 4, 5000, false);
    for (int i = 1; i < levels; i++) nested = list_chunk("nest", nested);
    const std::vector<u8> avi = riff_chunk("AVI ", nested);
    file_recovery rec = accept(header_check_riff, avi);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    EXPECT_EQ(run_file_check(&rec, avi, 1024, scratch.file("a.avi")), levels == 5 ? avi.size() : 0u);
  }
}

TEST(MediaWalk, AviFrameChunksAfterAnEmptyMovieList) {
  const std::vector<u8> avi = media_samples::avi_db_stream(4, 300);
  file_recovery rec = accept(header_check_riff, avi);
  ASSERT_EQ(rec.data_check, data_check_avi_stream);
  ASSERT_TRUE(feed_blocks(&rec, avi, 512, 8192));
  EXPECT_EQ(rec.calculated_file_size, avi.size());
}

TEST(MediaWalk, ProgramStreamEndCodes) {
  struct row {
    const char *what;
    size_t at;  // where the end code starts
    std::vector<u8> code;
    u64 end;
  };
  const std::vector<row> rows = {
      {"sequence and program end across two blocks", 1020, {0, 0, 1, 0xB7, 0, 0, 1, 0xB9}, 1028},
      {"padding then program end at a block start", 1020, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0xB9}, 1028},
      {"sequence and program end inside a block", 700, {0, 0, 1, 0xB7, 0, 0, 1, 0xB9}, 708},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<u8> mpg = {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01};
    mpg.resize(r.at, 0x12);
    mpg.insert(mpg.end(), r.code.begin(), r.code.end());
    file_recovery rec = accept(header_check_mpg, mpg);
    ASSERT_TRUE(feed_blocks(&rec, mpg, 512, 8192));
    EXPECT_EQ(rec.calculated_file_size, r.end);
  }
}

TEST(MediaWalk, PacketStreamsEndAtTheFirstMissingSync) {
  struct row {
    const char *what;
    header_check_fn check;
    size_t packet, sync_at;
  };
  for (const row &r : {row{"188", header_check_ts, 188, 0}, row{"192", header_check_m2ts, 192, 4}}) {
    SCOPED_TRACE(r.what);
    std::vector<u8> ts(r.packet * 400, 0x10);
    for (size_t p = 0; p < 400; p++) ts[p * r.packet + r.sync_at] = 0x47;
    ts[r.packet * 390 + r.sync_at] = 0x00;
    file_recovery rec = accept(r.check, ts);
    ASSERT_TRUE(feed_blocks(&rec, ts, 512, ts.size() + 4096));
    EXPECT_EQ(rec.calculated_file_size, r.packet * 390);
    rec.file_size = r.packet * 395;
    file_check_cap_size(&rec);
    EXPECT_EQ(rec.file_size, r.packet * 390) << "the carved data after it is cut away";
  }
}

// A TIFF whose IFD0 names one strip, then whatever `extra` builds.
struct tiff_case {
  std::vector<u8> bytes;
  u64 limit;  // end of the image data
};

tiff_case one_strip(bool be, unsigned type) {
  tiff_writer w(be);
  w.set_ifd0(8);
  const u32 data_at = 8 + 2 + 2 * 12 + 4;
  w.add_ifd({{273, type, 1, data_at}, {279, type, 1, 1000}});
  w.append_fill(1000, 0x5a);
  return {w.bytes, data_at + 1000u};
}

u64 tif_check(const std::vector<u8> &bytes, const char *extension, u64 carved) {
  ScratchDir scratch;
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.extension = extension;
  rec.file_check = file_check_tif;
  return run_file_check(&rec, bytes, carved, scratch.file("t.tif"));
}

TEST(MediaWalk, TiffSingleStripLimit) {
  for (bool be : {false, true}) {
    for (unsigned type : {3u, 4u}) {
      SCOPED_TRACE(std::string(be ? "MM" : "II") + (type == 3 ? " short" : " long"));
      const tiff_case t = one_strip(be, type);
      EXPECT_EQ(tif_check(t.bytes, "tif", t.limit - 1), 0u) << "shorter than the image data";
      EXPECT_EQ(tif_check(t.bytes, "tif", t.limit + 3000), t.limit) << "a tif is cut to the image data";
      EXPECT_EQ(tif_check(t.bytes, "nef", t.limit + 3000), t.limit) << "a raw is cut to the image data";
    }
  }
}

// A directory written after the image data (as libtiff writes it) is part
// of the file: the limit reaches its entries and next-directory offset.
TEST(MediaWalk, TiffDirectoryAfterTheDataCounts) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    tiff_writer w(be);
    const u32 data_at = w.append_fill(1000, 0x5a);
    const u32 ifd = w.add_ifd({{273, 4, 1, data_at}, {279, 4, 1, 1000}});
    w.set_ifd0(ifd);
    EXPECT_EQ(tif_check(w.bytes, "tif", w.bytes.size() + 3000), ifd + 2 + 2 * 12 + 4u);
  }
}

TEST(MediaWalk, TiffStripTables) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    tiff_writer w(be);
    w.set_ifd0(8);
    const u32 offsets_at = w.append_offsets({0, 0, 0, 0});
    const u32 counts_at = static_cast<u32>(w.bytes.size());
    for (unsigned c : {100u, 200u, 300u, 50u}) put16(w.bytes, w.bytes.size(), c, be);
    // The directory before the data, so that the strips give the end.
    const u32 ifd = w.add_ifd({{273, 4, 4, offsets_at}, {279, 3, 4, counts_at}});
    w.set_ifd0(ifd);
    const u32 data_at = static_cast<u32>(w.bytes.size());
    w.append_fill(650, 0x61);
    // Strips out of order: the third ends last.
    const std::vector<u32> offsets = {data_at + 300, data_at + 400, data_at + 0 + 350, data_at};
    for (size_t i = 0; i < 4; i++) put32(w.bytes, offsets_at + 4 * i, offsets[i], be);
    EXPECT_EQ(tif_check(w.bytes, "nef", w.bytes.size() + 512), data_at + 650u);
  }
}

// IFD0 with a SubIFDs entry listing `subs` directories, the k-th holding a
// strip that ends at data_end + 100 k.
tiff_case sub_ifds(size_t subs) {
  tiff_writer w(false);
  w.bytes.resize(4096, 0);
  std::vector<u32> offsets;
  u64 limit = 0;
  for (size_t k = 0; k < subs; k++) {
    const u32 end = static_cast<u32>(4096 + 100 * (k + 1));
    offsets.push_back(w.add_ifd({{273, 4, 1, end - 100}, {279, 4, 1, 100}}));
    if (k < 32) limit = end;
  }
  const u32 list = w.append_offsets(offsets);
  const u32 ifd0 = w.add_ifd({{330, 4, static_cast<u32>(subs), list}});
  w.set_ifd0(ifd0);
  w.bytes.resize(4096 + 100 * subs + 100, 0x71);
  return {w.bytes, limit};
}

TEST(MediaWalk, TiffSubDirectories) {
  const tiff_case three = sub_ifds(3);
  EXPECT_EQ(tif_check(three.bytes, "nef", three.bytes.size()), three.limit) << "all three are walked";
  const tiff_case forty = sub_ifds(40);
  EXPECT_EQ(tif_check(forty.bytes, "nef", forty.bytes.size()), forty.limit) << "only the first 32 are walked";
  // A Sony raw's single sub-directory offset counts as the limit itself.
  tiff_writer w(false);
  w.set_ifd0(8);
  w.add_ifd({{330, 4, 1, 3000}, {273, 4, 1, 100}, {279, 4, 1, 100}});
  w.bytes.resize(5000, 0x11);
  EXPECT_EQ(tif_check(w.bytes, "nef", 5000), 0u) << "walked: the bytes at 3000 reach far past the file";
  EXPECT_EQ(tif_check(w.bytes, "arw", 5000), 5000u);
  ScratchDir scratch;
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.extension = "arw";
  rec.handle = nullptr;
  std::vector<u8> copy = w.bytes;
  FILE *f = fopen(scratch.file("a").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(copy.data(), 1, copy.size(), f);
  fclose(f);
  rec.handle = fopen(scratch.file("a").c_str(), "rb");
  ASSERT_NE(rec.handle, nullptr);
  EXPECT_EQ(tif_walk_le(&rec, 8, 0, 0), 3000u);
  fclose(rec.handle);
}

TEST(MediaWalk, TiffChainOfDirectoriesStopsAfterSeventeen) {
  tiff_writer w(false);
  w.bytes.resize(64, 0);
  std::vector<u32> ifds;
  for (u32 k = 0; k < 20; k++) ifds.push_back(w.add_ifd({{273, 4, 1, 10000 + 100 * k}, {279, 4, 1, 100}}));
  for (size_t k = 0; k + 1 < ifds.size(); k++) w.set_next(ifds[k], ifds[k + 1]);
  w.set_ifd0(ifds[0]);
  w.bytes.resize(20000, 0x22);
  EXPECT_EQ(tif_check(w.bytes, "nef", w.bytes.size()), 10000u + 100 * 17);
  // A directory that names itself as the next one.
  w.set_next(ifds[0], ifds[0]);
  EXPECT_EQ(tif_check(w.bytes, "nef", w.bytes.size()), 10100u);
}

TEST(MediaWalk, TiffDirectoriesThatFanOutStillEnd) {
  // Every entry of the directory names 32 copies of the directory itself:
  // without a bound on the directories read this would never end.
  tiff_writer w(false);
  w.set_ifd0(8);
  const u32 entries = 600;
  const u32 list = 8 + 2 + 12 * entries + 4;
  std::vector<media_samples::tif_entry> fan;
  for (u32 i = 0; i < entries; i++) fan.push_back({330, 4, 32, list});
  w.add_ifd(fan);
  w.append_offsets(std::vector<u32>(32, 8));
  EXPECT_EQ(tif_check(w.bytes, "tif", w.bytes.size() + 100), w.bytes.size() + 100);
}

TEST(MediaWalk, TiffLimitOfAnEarlierFileDoesNotLeak) {
  const tiff_case big = one_strip(false, 4);
  EXPECT_EQ(tif_check(big.bytes, "nef", big.limit + 10), big.limit);
  // A file too short for a header: rejected without reading the old limit.
  EXPECT_EQ(tif_check(big.bytes, "nef", 6), 0u);
  // A broken directory gives no limit: a tif keeps its carved size, shorter
  // than the limit of the file before.
  std::vector<u8> broken = big.bytes;
  put32(broken, 4, 900000, false);
  EXPECT_EQ(tif_check(broken, "tif", 500), 500u);
}

TEST(MediaWalk, MovieRenamedAfterItsFirstAtom) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::vector<u8> movie;
  append_atom(movie, 20, "ftyp");
  append_atom(movie, 600, "mdat");
  const std::string path = scratch.file("f0001234.mov");
  ASSERT_TRUE(write_file(path, movie));
  rename_mov(path.c_str());
  EXPECT_FALSE(read_file(scratch.file("f0001234_ftyp.mov")).empty());
  // Files too short for the name's 512 bytes keep their name.
  const std::string short_path = scratch.file("f0000008.mov");
  ASSERT_TRUE(write_file(short_path, std::vector<u8>(movie.begin(), movie.begin() + 100)));
  rename_mov(short_path.c_str());
  EXPECT_FALSE(read_file(short_path).empty());
}

}  // namespace
