// The media recognisers on real files: movies, audio and images made at test
// time by ffmpeg, lame, ImageMagick and exiftool (plus a few files built from
// the formats' own layouts), laid out in one image with filler and carved by
// the main pass with every media kind enabled. Each file must be found at its
// start with the right extension, and saved bit-exact where its kind has a
// size rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_scan.h"
#include "media_samples.h"
#include "scratch_dir.h"

namespace {

struct scan_row {
  const char *name;
  std::string make;    // shell command writing `file` in an empty folder; empty = built in the test
  const char *file;
  const char *extension;
  bool exact;  // saved bytes equal the file exactly
};

const char *const kVideo = "-f lavfi -i testsrc=duration=1:size=64x48:rate=5";
const char *const kVideo25 = "-f lavfi -i testsrc=duration=1:size=64x48:rate=25";
// The transport stream checks want sync bytes over a whole 64 KiB.
const char *const kBigVideo = "-f lavfi -i testsrc=duration=4:size=160x120:rate=10";
const char *const kAudio = "-f lavfi -i sine=duration=1";

std::string ff(const std::string &input, const std::string &output) {
  return "ffmpeg -nostdin -y -hide_banner -loglevel error " + input + " " + output;
}

const std::vector<scan_row> &scan_rows() {
  static const std::vector<scan_row> rows = {
      {"ffmpeg mp4", ff(kVideo, "a.mp4"), "a.mp4", "mp4", true},
      {"ffmpeg mov", ff(kVideo, "a.mov"), "a.mov", "mov", true},
      // The brand list is searched whole and in a fixed order: these two
      // also carry "isom".
      {"ffmpeg m4a", ff(kAudio, "-c:a aac a.m4a"), "a.m4a", "mp4", true},
      {"ffmpeg 3gp", ff(kVideo, "-s 176x144 a.3gp"), "a.3gp", "mp4", true},
      {"ffmpeg avi", ff(kVideo, "a.avi"), "a.avi", "avi", true},
      {"ffmpeg wav", ff(kAudio, "a.wav"), "a.wav", "wav", true},
      // ffmpeg pads MPEG-1 packs to 2048 bytes and writes no program end
      // code; the one appended here ends the stream on a pack boundary.
      {"ffmpeg mpg with program end", ff(kVideo25, "a.mpg") + " && printf '\\000\\000\\001\\271' >> a.mpg", "a.mpg",
       "mpg", true},
      {"ffmpeg vob", ff(kVideo25, "a.vob"), "a.vob", "mpg", false},
      {"ffmpeg ts", ff(kBigVideo, "a.ts"), "a.ts", "ts", true},
      {"ffmpeg m2ts", ff(kBigVideo, "-mpegts_m2ts_mode 1 a.m2ts"), "a.m2ts", "ts", true},
      {"lame mp3", ff(kAudio, "a.wav") + " && lame --quiet a.wav a.mp3", "a.mp3", "mp3", true},
      {"lame mp3 with ID3v2 and ID3v1",
       ff(kAudio, "a.wav") + " && lame --quiet --add-id3v2 --tt Title --ta Artist a.wav a.mp3", "a.mp3", "mp3",
       true},
      {"ImageMagick png", "convert -size 64x48 -seed 7 plasma:fractal a.png", "a.png", "png", true},
      {"ImageMagick mng",
       "convert -size 64x48 gradient:red-blue a.png && convert -size 64x48 -seed 3 plasma:fractal b.png && "
       "convert a.png b.png a.mng",
       "a.mng", "mng", true},
      {"ImageMagick jng", "convert -size 64x48 -seed 5 plasma:fractal a.jng", "a.jng", "jng", true},
      {"ImageMagick psd uncompressed", "convert -size 64x48 -seed 9 plasma:fractal -compress none a.psd", "a.psd",
       "psd", true},
      {"ImageMagick psd rle", "convert -size 64x48 gradient:green-yellow a.psd", "a.psd", "psd", false},
      {"ImageMagick tif", "convert -size 64x48 -seed 13 plasma:fractal a.tif", "a.tif", "tif", false},
      {"ImageMagick big-endian tif of many strips",
       "convert -size 200x100 -seed 15 plasma:fractal -depth 8 -compress none -define tiff:endian=MSB "
       "-define tiff:rows-per-strip=16 a.tif",
       "a.tif", "tif", false},
      {"exiftool nef",
       "convert -size 200x100 -seed 17 plasma:fractal -depth 8 -compress none -define tiff:rows-per-strip=16 a.tif "
       "&& exiftool -q -overwrite_original -Make='NIKON CORPORATION' -DateTimeOriginal='2021:03:04 05:06:07' a.tif",
       "a.tif", "nef", true},
      {"Canon raw", "", nullptr, "cr2", true},
      {"AVI frame chunks after an empty movie list", "", nullptr, "avi", true},
      {"NUND form", "", nullptr, "cpr", true},
  };
  return rows;
}

std::vector<u8> built_sample(const std::string &name) {
  if (name == "Canon raw") return media_samples::canon_raw(3000);
  if (name == "AVI frame chunks after an empty movie list") return media_samples::avi_db_stream(5, 700);
  return media_samples::nund(1500);
}

const std::vector<const file_kind *> kMediaKinds = {&file_kind_m2ts, &file_kind_mov, &file_kind_mp3,
                                                    &file_kind_mpg,  &file_kind_png, &file_kind_psd,
                                                    &file_kind_riff, &file_kind_tif, &file_kind_ts};

TEST(MediaScan, RealFilesOfEveryKindAreCarvedAtTheirStart) {
  for (const char *tool : {"ffmpeg", "lame", "convert", "exiftool"})
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is needed";
  carve_test::expect_rows_carved_at_start(
      scan_rows(), [](const scan_row &row) { return built_sample(row.name); }, kMediaKinds);
}

// Blu-ray and camcorder marks in the first packets name a 192-byte-packet
// stream, which the Blu-ray row finds even with the plain stream row off.
TEST(MediaScan, MarkedPacketStreamsGetTheirOwnNames) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(run_quiet("cd '" + scratch.path() + "' && " + ff(kBigVideo, "-mpegts_m2ts_mode 1 a.m2ts")));
  std::vector<u8> stream = read_file(scratch.file("a.m2ts"));
  ASSERT_GT(stream.size(), 65536u);
  std::vector<u8> hdmv = stream, sdvs = stream;
  media_samples::put_text(hdmv, 215, "HDMV");
  media_samples::put_text(hdmv, 232, "HDMV");
  media_samples::put_text(sdvs, 215, "SDVS");
  media_samples::put_text(sdvs, 232, "SDVS");
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, {{hdmv, 1024, 0}, {sdvs, 512, 0}});
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {&file_kind_m2ts});
  const std::vector<std::pair<const std::vector<u8> *, const char *>> expected = {{&hdmv, "m2ts"}, {&sdvs, "tod"}};
  for (size_t i = 0; i < expected.size(); i++) {
    const carve_test::carved_file *file = carve_test::found_at(found, offsets[i]);
    ASSERT_NE(file, nullptr) << expected[i].second;
    EXPECT_EQ(file->extension, expected[i].second);
    EXPECT_TRUE(file->bytes == *expected[i].first) << expected[i].second;
  }
}

// MPEG-2 video in a transport stream: its packets carry start codes
// (pictures, sequences, their extensions) that fall on sector boundaries
// here and there. Carved on every sector with both kinds, the stream is one
// file, and no start code inside it becomes a program stream of its own.
TEST(MediaScan, TransportStreamIsNotCutAtTheStartCodesItCarries) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(run_quiet("cd '" + scratch.path() + "' && " +
                        ff("-f lavfi -i testsrc2=size=640x480:rate=25 -t 6", "-c:v mpeg2video -b:v 2M -f mpegts a.ts")));
  const std::vector<u8> stream = read_file(scratch.file("a.ts"));
  ASSERT_GT(stream.size(), 1000000u);
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, {{stream, 4096, 0}});
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {&file_kind_ts, &file_kind_mpg});
  const carve_test::carved_file *file = carve_test::found_at(found, offsets[0]);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->extension, "ts");
  EXPECT_TRUE(file->bytes == stream) << file->bytes.size() << " of " << stream.size() << " bytes";
  std::string others;
  for (const carve_test::carved_file &f : found)
    if (f.offset != offsets[0]) others += " " + f.name;
  EXPECT_TRUE(others.empty()) << "carved inside the stream:" << others;
}

}  // namespace
