// Deep scans of images laid out with real JPEG pictures: every picture is
// found at its start and saved back bit-exact, and the pictures embedded in
// them (Exif thumbnails) start no file of their own.
#include <gtest/gtest.h>

#include <algorithm>

#include "carve_image.h"
#include "carver/formats/jpg.h"
#include "check_helpers.h"
#include "jpg_test_data.h"

namespace {

class JpgScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jpg_test::have_tools())
      GTEST_SKIP() << "needs forensics-samples-files, libjpeg-turbo-progs and libimage-exiftool-perl";
    ASSERT_TRUE(scratch_.ok());
    const ScratchDir *made_in = nullptr;
    pictures_ = jpg_test::shared_pictures(&made_in);
    ASSERT_FALSE(pictures_.empty());
  }

  // Lays the pictures out with filler, carves with 512-byte blocks and checks
  // that exactly the pictures come back, bit-exact.
  void expect_recovered(const std::vector<jpg_test::named_picture> &pictures, u32 block) {
    std::vector<carve_test::placed_file> files;
    unsigned char filler = 0x11;
    for (const jpg_test::named_picture &p : pictures)
      files.push_back({p.bytes, 1536, filler++});
    const std::string image = scratch_.file("disk.img");
    const std::vector<u64> offsets = carve_test::layout_image(image, files, block);
    const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {&file_kind_jpg}, block);
    EXPECT_EQ(found.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); i++) {
      SCOPED_TRACE(pictures[i].name);
      const carve_test::carved_file *file = carve_test::found_at(found, offsets[i]);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->extension, "jpg");
      ASSERT_TRUE(file->saved);
      EXPECT_EQ(file->bytes.size(), pictures[i].bytes.size());
      EXPECT_TRUE(file->bytes == pictures[i].bytes);
    }
  }

  ScratchDir scratch_;
  std::vector<jpg_test::named_picture> pictures_;
};

TEST_F(JpgScan, RecoversCameraAndToolPicturesBitExact) { expect_recovered(pictures_, 512); }

TEST_F(JpgScan, RecoversPicturesWithLargerBlocks) { expect_recovered(pictures_, 4096); }

// A JFIF thumbnail placed on a block start inside the Exif segment: its
// header is met by the header search but refused.
TEST_F(JpgScan, ThumbnailOnABlockStartStartsNoFile) {
  const jpg_test::named_picture *exif = nullptr;
  for (const jpg_test::named_picture &p : pictures_)
    if (p.name == "exif.jpg") exif = &p;
  ASSERT_NE(exif, nullptr);
  const size_t thumb = jpg_test::inner_picture(exif->bytes);
  ASSERT_GT(thumb, 20u);
  ASSERT_LT(thumb, 512u);
  // A comment segment after the JFIF segment moves the thumbnail to 512.
  const std::vector<unsigned char> moved = jpg_test::with_comment(exif->bytes, 20, 512 - thumb);
  ASSERT_EQ(jpg_test::inner_picture(moved), 512u);
  ASSERT_EQ(moved[515], 0xE0);
  expect_recovered({{"moved thumbnail", moved}}, 512);
}

// A block of another file written over the middle of a picture: at check
// level 1 the picture is cut where its data goes bad and rejected (its
// fragments are left to the brute-force pass); the scan goes on from the
// damage and finds the picture laid out after it.
TEST_F(JpgScan, ForeignBlockInsideAPictureCutsItAtTheDamage) {
  const jpg_test::named_picture *crop = nullptr;
  const jpg_test::named_picture *next = nullptr;
  for (const jpg_test::named_picture &p : pictures_) {
    if (p.name == "crop.jpg") crop = &p;
    if (p.name == "progressive.jpg") next = &p;
  }
  ASSERT_NE(crop, nullptr);
  ASSERT_NE(next, nullptr);
  const u64 damage = 65536;
  ASSERT_GT(crop->bytes.size(), damage + 8192);
  std::vector<unsigned char> damaged = crop->bytes;
  u32 seed = 12345;
  for (u64 i = damage; i < damage + 4096; i++) {
    seed = seed * 1103515245 + 12345;
    damaged[i] = static_cast<unsigned char>(seed >> 16);
  }

  // The checks alone: the scan check stops inside the foreign block, and
  // the file check rejects the picture.
  check_test::CarvedOutput carved(scratch_.file("f0000001.jpg"), damaged, 512, &file_kind_jpg);
  file_recovery *rec = carved.rec();
  rec->calculated_file_size = 2;
  rec->data_check = data_check_jpg;
  const u64 stopped = check_test::feed_blocks(rec, damaged, 512);
  EXPECT_GT(stopped, damage);
  EXPECT_LE(stopped, damage + 4096);
  file_check_jpg(rec);
  EXPECT_EQ(rec->file_size, 0u);
  EXPECT_GE(rec->offset_error, damage);
  EXPECT_LT(rec->offset_error, damage + 4096);

  // The deep scan.
  const std::string image = scratch_.file("damaged.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, {{damaged, 1024, 0}, {next->bytes, 1024, 0}}, 512);
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {&file_kind_jpg}, 512, 1);
  EXPECT_EQ(carve_test::found_at(found, offsets[0]), nullptr);
  const carve_test::carved_file *after = carve_test::found_at(found, offsets[1]);
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->bytes == next->bytes);
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
