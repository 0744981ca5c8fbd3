// Real archives whose members keep their sizes in data descriptors (made by
// tests/support/make_streamed_archives.py: Python's zipfile over a stream,
// office documents, zip, jar and 7-Zip writing to pipes, the jars and
// documents Debian ships), most with a member's local header on a 4 KiB
// boundary. The ZIP data check follows each member to its descriptor and
// holds the header search up to the archive's directory end, at 512- and
// 4096-byte blocks; the file check gives the archive's size; an archive cut
// short is rejected. Carved with every kind, each archive comes back whole
// and nothing is found inside it; after an archive cut inside a member, the
// files that follow are found whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "carve_image.h"
#include "carver/formats/zip.h"
#include "scratch_dir.h"
#include "streamed_archives.h"
#include "text_helpers.h"

using namespace text_test;

namespace {

class ZipDescriptors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char *tool : {"python3", "zip"}) {
      if (!have_tool(tool)) {
        missing_ = std::string(tool) + " is needed to make the archives";
        return;
      }
    }
    files_ = new ScratchDir;
    const std::vector<volume_file> made = make_streamed_archives(files_->file("archives"));
    if (!made.empty()) archives_ = new std::vector<volume_file>(made);
  }
  static void TearDownTestSuite() {
    delete archives_;
    archives_ = nullptr;
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    ASSERT_NE(archives_, nullptr) << "make_streamed_archives.py failed";
    ASSERT_GE(archives_->size(), 20u);
  }

  static ScratchDir *files_;
  static std::vector<volume_file> *archives_;
  static std::string missing_;
};

ScratchDir *ZipDescriptors::files_ = nullptr;
std::vector<volume_file> *ZipDescriptors::archives_ = nullptr;
std::string ZipDescriptors::missing_;

// Where the archive's end of central directory starts.
size_t directory_end(const bytes &data) {
  const std::string signature = "PK\x05\x06";
  const auto at = std::find_end(data.begin(), data.end(), signature.begin(), signature.end());
  return static_cast<size_t>(at - data.begin());
}

// Runs the ZIP header check at `start` of `image` and its data check over
// every block after it as the main pass does (the block before and the new
// one), and gives the block starts after `start` and up to `until` where
// the header search was not held.
std::vector<u64> unheld_block_starts(const bytes &image, u64 start, u64 until, u32 block) {
  current_file none;
  file_recovery rec;
  file_recovery_reset(&rec);
  const u32 look = static_cast<u32>(std::min<u64>(65536, image.size() - start));
  EXPECT_EQ(header_check_zip(image.data() + start, look, 0, &none.rec, &rec), 1);
  rec.location.start = start;
  rec.blocksize = block;
  std::vector<u64> unheld;
  for (u64 b = start; b + block <= image.size(); b += block) {
    if (b > start && b <= until && rec.file_size >= rec.header_search_from) unheld.push_back(b - start);
    if (rec.data_check != nullptr) {
      EXPECT_NE(rec.data_check(image.data() + b - block, 2 * block, &rec), 2);
    }
    rec.file_size += block;
  }
  return unheld;
}

// `data` after a block of zeros, with filler after it up to a block.
bytes laid_out(const bytes &data, u32 block, const bytes &after) {
  bytes image(block, 0);
  image.insert(image.end(), data.begin(), data.end());
  image.insert(image.end(), after.begin(), after.end());
  image.resize((image.size() + 2 * block - 1) / block * block, 0);
  return image;
}

bytes random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  bytes out(size);
  for (unsigned char &b : out) b = static_cast<unsigned char>(generator());
  return out;
}

TEST_F(ZipDescriptors, DataCheckHoldsTheSearchThroughEveryMember) {
  for (const volume_file &a : *archives_) {
    for (const u32 block : {512u, 4096u}) {
      SCOPED_TRACE(a.path + " at " + std::to_string(block) + "-byte blocks");
      const bytes image = laid_out(a.data, block, {});
      EXPECT_EQ(unheld_block_starts(image, block, block + directory_end(a.data), block), std::vector<u64>{});
    }
    // The file check, on the archive and the bytes carved after it.
    bytes whole = a.data;
    const bytes after = random_bytes(4096, 1);
    whole.insert(whole.end(), after.begin(), after.end());
    carved_output carved(whole);
    file_check_zip(&carved.rec);
    EXPECT_EQ(carved.rec.file_size, a.data.size()) << a.path;
  }
}

TEST_F(ZipDescriptors, ArchiveCutShortIsRejected) {
  for (const volume_file &a : *archives_) {
    for (const size_t cut : {a.data.size() / 3, a.data.size() / 2, directory_end(a.data) - 1}) {
      bytes content(a.data.begin(), a.data.begin() + static_cast<long>(cut));
      const bytes after = random_bytes(65536, static_cast<unsigned>(cut));
      content.insert(content.end(), after.begin(), after.end());
      carved_output carved(content);
      file_check_zip(&carved.rec);
      EXPECT_EQ(carved.rec.file_size, 0u) << a.path << " cut at " << cut;
    }
  }
}

std::vector<const file_kind *> every_kind() {
  std::vector<const file_kind *> kinds;
  for (const file_kind_entry *row = file_kind_list; row->kind != nullptr; row++) kinds.push_back(row->kind);
  return kinds;
}

class ZipDescriptorsScan : public ZipDescriptors, public ::testing::WithParamInterface<u32> {};

// Each archive alone in an image, with every kind: saved whole from its
// start, and nothing found inside it.
TEST_P(ZipDescriptorsScan, EachArchiveIsSavedWhole) {
  const u32 block = GetParam();
  const std::vector<const file_kind *> kinds = every_kind();
  for (const volume_file &a : *archives_) {
    SCOPED_TRACE(a.path);
    ScratchDir scratch;
    const std::string image = scratch.file("disk.img");
    const std::vector<u64> offsets = carve_test::layout_image(image, {{a.data, block, 0}}, block);
    const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, kinds, block);
    const carve_test::carved_file *file = carve_test::found_at(found, offsets[0]);
    ASSERT_NE(file, nullptr) << "nothing found at the archive's start";
    EXPECT_EQ(file->bytes.size(), a.data.size());
    EXPECT_TRUE(file->bytes == a.data) << "not saved whole";
    for (const carve_test::carved_file &other : found)
      EXPECT_FALSE(other.offset > offsets[0] && other.offset < offsets[0] + a.data.size())
          << other.name << " found " << other.offset - offsets[0] << " bytes into the archive";
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ZipDescriptorsScan, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                           return "block_" + std::to_string(info.param);
                         });

// Archives cut inside a member (deflated or stored; the first member, or
// the one whose header lies on a 4 KiB boundary), then a photo and a whole
// archive: both are found whole, and the cut archive is not counted as a
// file, whatever the header search was held over while it was followed.
struct cut_row {
  const char *archive;
  bool in_first_member;  // else 100 bytes past the first member header from 4 KiB on
};

TEST_F(ZipDescriptors, FilesAfterAnArchiveCutInsideAMemberAreFound) {
  if (!have_tool("convert")) GTEST_SKIP() << "convert is needed to make the photo";
  ScratchDir scratch;
  ASSERT_TRUE(run_quiet("cd " + shell_quote(scratch.path()) +
                        " && convert -seed 5 -size 320x240 plasma:fractal -quality 85 photo.jpg"
                        " && seq 1 4000 > numbers.txt && zip -q -X plain.zip numbers.txt"));
  const bytes photo = read_file(scratch.file("photo.jpg"));
  const bytes plain = read_file(scratch.file("plain.zip"));
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(plain.empty());
  const cut_row rows[] = {{"streamed_deflated.zip", false}, {"streamed_deflated.zip", true},
                          {"streamed_stored.zip", false},   {"streamed_stored.zip", true},
                          {"slides.pptx", false},           {"unsigned_descriptors.zip", true}};
  for (const cut_row &row : rows) {
    SCOPED_TRACE(std::string(row.archive) + (row.in_first_member ? " cut in its first member" : " cut after 4 KiB"));
    const auto a =
        std::find_if(archives_->begin(), archives_->end(), [&](const volume_file &x) { return x.path == row.archive; });
    ASSERT_NE(a, archives_->end());
    const std::string local = "PK\x03\x04";
    const auto member = std::search(a->data.begin() + 4096, a->data.end(), local.begin(), local.end());
    ASSERT_NE(member, a->data.end());
    const bytes cut(a->data.begin(), row.in_first_member ? a->data.begin() + 1000 : member + 100);
    for (const u32 block : {512u, 4096u}) {
      const std::string image = scratch.file("disk.img");
      const std::vector<u64> offsets =
          carve_test::layout_image(image, {{cut, block, 0}, {photo, 0, 0}, {plain, 0, 0}}, block);
      const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, every_kind(), block);
      EXPECT_EQ(carve_test::found_at(found, offsets[0]), nullptr)
          << "the cut archive was counted as a file at " << block << "-byte blocks";
      for (size_t i = 1; i < 3; i++) {
        const carve_test::carved_file *file = carve_test::found_at(found, offsets[i]);
        EXPECT_TRUE(file != nullptr && file->bytes == (i == 1 ? photo : plain))
            << (i == 1 ? "the photo" : "the whole archive") << " not saved whole at " << block << "-byte blocks";
      }
    }
  }
}

}  // namespace
