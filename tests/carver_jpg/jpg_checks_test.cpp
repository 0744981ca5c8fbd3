// The JPEG recogniser's checks one by one: header refusals (embedded
// pictures, broken segments), the marker and scan data checks fed block by
// block, the structure check with its thumbnail, and the decode checks on
// complete, truncated and spliced pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>

#include "carve_image.h"
#include "carver/formats/jpg.h"
#include "carver/formats/riff.h"
#include "check_helpers.h"
#include "jpg_test_data.h"
#include "local_time.h"

namespace {

using check_test::bytes_t;

// A carved JPEG output with the state the header check leaves.
class CarvedFile : public check_test::CarvedOutput {
 public:
  CarvedFile(const std::string &path, const bytes_t &bytes, u32 block)
      : CarvedOutput(path, bytes, block, &file_kind_jpg) {
    rec()->calculated_file_size = 2;
  }
};

// The data checks from the header check's state.
u64 follow(file_recovery *rec, const bytes_t &bytes, u32 block) {
  rec->calculated_file_size = 2;
  rec->data_check = data_check_jpg;
  return check_test::feed_blocks(rec, bytes, block);
}

class JpgChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jpg_test::have_tools())
      GTEST_SKIP() << "needs forensics-samples-files, libjpeg-turbo-progs and libimage-exiftool-perl";
    ASSERT_TRUE(scratch_.ok());
    for (const jpg_test::named_picture &p : jpg_test::shared_pictures(&made_in_)) pictures_[p.name] = p.bytes;
    ASSERT_EQ(pictures_.size(), 9u);
  }

  const bytes_t &picture(const std::string &name) { return pictures_[name]; }

  // The header check's buffer: the first 64 KiB of `bytes`, zero-padded.
  static bytes_t header_window(const bytes_t &bytes) {
    bytes_t window(65536, 0);
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), window.size())),
              window.begin());
    return window;
  }

  ScratchDir scratch_;
  const ScratchDir *made_in_ = nullptr;  // where the pictures were made
  std::map<std::string, bytes_t> pictures_;
};

struct current_file {
  const file_kind *kind;
  u64 file_size;
  data_check_fn data_check;
};

TEST_F(JpgChecks, HeaderCheckRefusesEmbeddedPicturesOfTheFileInProgress) {
  const bytes_t thumb = read_file(made_in_->file("thumb.jpg"));
  ASSERT_FALSE(thumb.empty());
  bytes_t ducky = thumb;
  ducky[3] = 0xEC;
  // An XMP segment before the JFIF segment of a picture.
  const bytes_t &baseline = picture("baseline.jpg");
  const std::string ns = "http://ns.adobe.com/xap/1.0/";
  bytes_t xmp = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<unsigned char>(2 + ns.size() + 1)};
  std::copy(ns.begin(), ns.end(), std::back_inserter(xmp));
  xmp.push_back(0);
  xmp.insert(xmp.end(), baseline.begin() + 2, baseline.end());
  bytes_t avi_frame = thumb;
  memcpy(&avi_frame[6], "AVI1\0\0\0\0\0\0\0\0\0\0", 14);
  const bytes_t large = picture("baseline.jpg");

  struct row {
    const char *name;
    const bytes_t &header;
    current_file current;
    int accepted;
  };
  const row rows[] = {
      {"nothing in progress", thumb, {nullptr, 0, nullptr}, 1},
      {"thumbnail near a picture's start", thumb, {&file_kind_jpg, 4096, nullptr}, 0},
      {"small picture further on", thumb, {&file_kind_jpg, 4097, nullptr}, 1},
      {"large picture near a picture's start", large, {&file_kind_jpg, 512, nullptr}, 1},
      {"ducky preview within 1 KiB", ducky, {&file_kind_jpg, 1024, nullptr}, 0},
      {"ducky preview further on", ducky, {&file_kind_jpg, 1025, nullptr}, 1},
      {"XMP preview", xmp, {&file_kind_jpg, 1 << 20, nullptr}, 0},
      {"XMP header with nothing in progress", xmp, {nullptr, 0, nullptr}, 1},
      {"preview inside an InDesign file", large, {&file_kind_indd, 1 << 20, nullptr}, 0},
      {"motion-JPEG frame in a video", avi_frame, {&file_kind_riff, 1 << 20, nullptr}, 0},
      {"frame of a video's frame walk", large, {&file_kind_riff, 1 << 20, data_check_avi_stream}, 0},
      {"picture after a RIFF audio file", large, {&file_kind_riff, 1 << 20, nullptr}, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const bytes_t window = header_window(r.header);
    kind_stats stats = {0, 0, r.current.kind};
    file_recovery current;
    file_recovery_reset(&current);
    current.stats = r.current.kind != nullptr ? &stats : nullptr;
    current.file_size = r.current.file_size;
    current.data_check = r.current.data_check;
    file_recovery found;
    file_recovery_reset(&found);
    found.offset_ok = 77;
    EXPECT_EQ(header_check_jpg(window.data(), static_cast<u32>(window.size()), 0, &current, &found), r.accepted);
    if (r.accepted) {
      EXPECT_STREQ(found.extension, "jpg");
      EXPECT_EQ(found.calculated_file_size, 2u);
      EXPECT_EQ(found.data_check, data_check_jpg);
      EXPECT_EQ(found.file_check, file_check_jpg);
      EXPECT_EQ(found.offset_ok, 0u);
    } else {
      EXPECT_EQ(found.offset_ok, 77u) << "a refusal leaves the record untouched";
    }
  }
}

TEST_F(JpgChecks, HeaderCheckWalksTheHeaderSegments) {
  file_recovery none;
  file_recovery_reset(&none);
  file_recovery found;

  // The Exif date; the frame header decides the minimum size.
  const bytes_t exif = header_window(picture("exif.jpg"));
  ASSERT_EQ(header_check_jpg(exif.data(), 65536, 0, &none, &found), 1);
  EXPECT_EQ(found.time, local_time(2021, 3, 4, 5, 6, 7));
  EXPECT_GT(found.min_filesize, 288u);

  // Segments that are not all markers refuse; 0xFF D8 alone refuses.
  bytes_t broken = exif;
  broken[20] = 0x00;
  EXPECT_EQ(header_check_jpg(broken.data(), 65536, 0, &none, &found), 0);
  bytes_t not_soi = exif;
  not_soi[1] = 0xD9;
  EXPECT_EQ(header_check_jpg(not_soi.data(), 65536, 0, &none, &found), 0);

  // Comment segments that run past 3071 bytes: accepted with the position
  // reached as the minimum size.
  bytes_t comments(65536, 'x');
  comments[0] = 0xFF;
  comments[1] = 0xD8;
  for (u32 at = 2; at < 4000; at += 1002) {
    comments[at] = 0xFF;
    comments[at + 1] = 0xFE;
    comments[at + 2] = 0x03;
    comments[at + 3] = 0xE8;
  }
  ASSERT_EQ(header_check_jpg(comments.data(), 65536, 0, &none, &found), 1);
  EXPECT_EQ(found.min_filesize, 4010u);
}

TEST_F(JpgChecks, DataChecksEndEveryPictureAfterItsEndMarker) {
  for (const auto &[name, bytes] : pictures_) {
    for (const u32 block : {512u, 4096u}) {
      SCOPED_TRACE(name + " block " + std::to_string(block));
      bytes_t carved = bytes;
      carved.resize((bytes.size() / block + 2) * block, 0x5A);
      CarvedFile file(scratch_.file("carved.jpg"), carved, block);
      follow(file.rec(), carved, block);
      EXPECT_EQ(file.rec()->calculated_file_size, bytes.size());
      EXPECT_EQ(file.rec()->offset_error, 0u);
    }
  }
}

// A small hand-made picture head: SOI, then a Huffman table segment whose
// code counts are given, then a scan.
bytes_t picture_with_table(u32 count_sum, u32 segment_length) {
  bytes_t out = {0xFF, 0xD8, 0xFF, 0xC4, static_cast<unsigned char>(segment_length >> 8),
                 static_cast<unsigned char>(segment_length), 0x00};
  bytes_t counts(16, 0);
  for (u32 i = 0; i < 16 && count_sum > 0; i++) {
    counts[i] = static_cast<unsigned char>(std::min<u32>(count_sum, 255));
    count_sum -= counts[i];
  }
  out.insert(out.end(), counts.begin(), counts.end());
  out.resize(4 + segment_length, 0x01);
  const bytes_t scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0};
  out.insert(out.end(), scan.begin(), scan.end());
  out.resize(out.size() + 600, 0x42);
  return out;
}

TEST_F(JpgChecks, ScanAndTableDataChecks) {
  struct row {
    const char *name;
    bytes_t bytes;
    u64 calculated;  // where the walk ends
    u64 error;
  };
  const bytes_t good = picture_with_table(12, 3 + 16 + 12);
  const u64 scan = 4 + (3 + 16 + 12) + 10;
  auto with = [&](std::initializer_list<std::pair<size_t, unsigned char>> patch) {
    bytes_t b = good;
    for (auto [at, value] : patch) b[at] = value;
    return b;
  };
  const row rows[] = {
      {"more than 255 codes", picture_with_table(300, 3 + 16 + 300), 4 + 3 + 16 + 300, 0},
      {"segment shorter than its table", picture_with_table(40, 3 + 16 + 12), 4 + 3 + 16 + 12, 0},
      {"end marker after stuffed zero and restart",
       with({{scan + 3, 0xFF}, {scan + 4, 0x00}, {scan + 10, 0xFF}, {scan + 11, 0xD3}, {scan + 20, 0xFF},
             {scan + 21, 0xD9}}),
       scan + 22, 0},
      {"impossible marker in the scan", with({{scan + 30, 0xFF}, {scan + 31, 0x01}}), scan + 31, scan + 31},
      {"new table and scan between scans",
       [&] {
         bytes_t b = good;
         const bytes_t tail(good.begin() + 2, good.begin() + static_cast<long>(scan));
         std::copy(tail.begin(), tail.end(), b.begin() + static_cast<long>(scan) + 40);
         b[scan + 40 + tail.size() + 5] = 0xFF;
         b[scan + 40 + tail.size() + 6] = 0xD9;
         return b;
       }(),
       scan + 40 + (scan - 2) + 7, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    CarvedFile file(scratch_.file("table.jpg"), r.bytes, 512);
    follow(file.rec(), r.bytes, 512);
    EXPECT_EQ(file.rec()->calculated_file_size, r.calculated);
    EXPECT_EQ(file.rec()->offset_error, r.error);
  }
}

TEST_F(JpgChecks, ABlockStartingAnotherPictureEndsTheFile) {
  // A picture cut inside its Exif segment, followed by another picture's
  // header on the next block.
  bytes_t carved = picture("exif.jpg");
  carved.resize(512);
  const bytes_t next = picture("IMG_20200124_231153.jpg");
  carved.insert(carved.end(), next.begin(), next.begin() + 4096);
  CarvedFile file(scratch_.file("cut.jpg"), carved, 512);
  EXPECT_EQ(follow(file.rec(), carved, 512), 1024u);
}

TEST_F(JpgChecks, FileCheckSizesThePictureAndSavesItsThumbnail) {
  const bytes_t exif = picture("exif.jpg");
  bytes_t carved = exif;
  carved.resize(exif.size() + 3000, 0x33);
  CarvedFile file(scratch_.file("f0000123.jpg"), carved, 512);
  follow(file.rec(), carved, 512);
  file_check_jpg(file.rec());
  EXPECT_EQ(file.rec()->file_size, exif.size());
  EXPECT_EQ(file.rec()->offset_error, 0u);
  EXPECT_EQ(read_file(scratch_.file("t0000123.jpg")), read_file(made_in_->file("thumb.jpg")));

  // Without the end marker seen, the decoder's end and the last end marker
  // before it give the size.
  CarvedFile again(scratch_.file("f0000124.jpg"), carved, 512);
  again.rec()->calculated_file_size = 0;
  again.rec()->flags = 1;
  jpg_check_decode(again.rec());
  EXPECT_EQ(again.rec()->file_size, exif.size());
}

TEST_F(JpgChecks, StructureCheckRejectsAnotherPictureOnABlockStart) {
  bytes_t carved = picture("baseline.jpg");
  const bytes_t other = picture("IMG_20200124_231153.jpg");
  std::copy(other.begin(), other.begin() + 512, carved.begin() + 8192);
  CarvedFile file(scratch_.file("f0000200.jpg"), carved, 512);
  jpg_check_structure(file.rec(), 0);
  EXPECT_EQ(file.rec()->offset_error, 8192u);
  file_check_jpg(file.rec());
  EXPECT_EQ(file.rec()->file_size, 0u);
}

// Pictures of camera content, baseline, progressive and with restart
// markers. (The content analysis looks for a band whose content jumps: a
// drawing on a plain background can show one where it begins.)
TEST_F(JpgChecks, TruncatedPictureFailsWhereItsDataEnds) {
  for (const char *name : {"crop.jpg", "crop_restart.jpg", "progressive.jpg", "IMG_1054.JPG"}) {
    const bytes_t &whole = picture(name);
    for (const double part : {0.3, 0.75}) {
      SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(part));
      const u64 cut = static_cast<u64>(whole.size() * part) / 512 * 512;
      const bytes_t carved(whole.begin(), whole.begin() + static_cast<long>(cut));
      CarvedFile file(scratch_.file("f0000300.jpg"), carved, 512);
      file_check_jpg(file.rec());
      EXPECT_EQ(file.rec()->file_size, 0u);
      EXPECT_LE(file.rec()->offset_error, cut);
      EXPECT_GE(file.rec()->offset_error + 2048, cut);
    }
  }
}

// The lower part of a picture replaced by the data of another picture made
// with the same dimensions and tables (two crops of one camera picture): the
// data decodes, but the content jumps where the splice is.
TEST_F(JpgChecks, SplicedPictureIsFoundDamagedAtTheSplice) {
  const std::string camera = std::string(jpg_test::kSamples) + "/pic2/IMG_20200124_231153.jpg";
  ASSERT_TRUE(jpg_test::run_grouped("jpegtran -crop 1024x768+0+0 " + shell_quote(camera) + " > " +
                                    shell_quote(scratch_.file("a.jpg"))));
  ASSERT_TRUE(jpg_test::run_grouped("jpegtran -crop 1024x768+2048+1536 " + shell_quote(camera) + " > " +
                                    shell_quote(scratch_.file("b.jpg"))));
  const bytes_t a = read_file(scratch_.file("a.jpg"));
  const bytes_t b = read_file(scratch_.file("b.jpg"));
  ASSERT_GT(a.size(), 65536u);
  ASSERT_GT(b.size(), a.size() / 2);
  for (const double part : {0.4, 0.6}) {
    const u64 splice = static_cast<u64>(a.size() * part) / 512 * 512;
    SCOPED_TRACE("splice at " + std::to_string(splice));
    bytes_t carved(a.begin(), a.begin() + static_cast<long>(splice));
    carved.insert(carved.end(), b.begin() + static_cast<long>(splice), b.end());
    CarvedFile file(scratch_.file("f0000400.jpg"), carved, 512);
    file_check_jpg(file.rec());
    EXPECT_EQ(file.rec()->file_size, 0u);
    const u64 error = file.rec()->offset_error;
    EXPECT_GE(error + 1024, splice);
    EXPECT_LE(error, splice + 1024);
  }
}

// The content analysis on synthetic rows (grey pixels, one component).
TEST(JpgDamageAnalysis, SeamAndShiftOfSyntheticRows) {
  const u32 w = 64;
  const u32 h = 48;
  bytes_t rows((h + 1) * w, 128);
  // A bright column at x = 23: the band's content jumps at that block edge.
  for (u32 y = 0; y < h; y++) rows[y * w + 23] = 250;
  EXPECT_EQ(jpg_seam_column(h, w, 1, rows.data(), 8), w - 1 - 23);
  // Flat rows: every edge ties and the last one (the right edge) wins.
  const bytes_t flat((h + 1) * w, 128);
  EXPECT_EQ(jpg_seam_column(h, w, 1, flat.data(), 8), 0u);
  EXPECT_EQ(jpg_shift_change_row(h, w, 1, flat.data()), h);
  // The same seam in every band up to the top: no change.
  EXPECT_EQ(jpg_shift_change_row(h, w, 1, rows.data()), h);
  // A width that is not a multiple of 8: the full height.
  EXPECT_EQ(jpg_shift_change_row(h, w - 3, 1, rows.data()), h);
  // The lower bands' seam moves to x = 39.
  bytes_t moved = rows;
  for (u32 y = 24; y < h; y++) {
    moved[y * w + 23] = 128;
    moved[y * w + 39] = 250;
  }
  EXPECT_EQ(jpg_shift_change_row(h, w, 1, moved.data()), 16u);

  // Too few or too many rows for an analysis.
  const u32 offsets[JPG_TABLE_BANDS] = {};
  EXPECT_EQ(jpg_find_damage(nullptr, 16, w, 1, rows.data(), offsets, 0), 0u);
  EXPECT_EQ(jpg_find_damage(nullptr, 81920, w, 1, rows.data(), offsets, 0), 0u);
  // Flat rows hold no damage.
  EXPECT_EQ(jpg_find_damage(nullptr, h, w, 1, flat.data(), offsets, 0), 0u);
}

}  // namespace
