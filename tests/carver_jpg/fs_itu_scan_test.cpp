// A deep scan of one image laid out with a file of every kind from fs to
// itu: each is found at its start with its extension, and the kinds with a
// size rule come back at their exact size.
#include <gtest/gtest.h>

#include <algorithm>

#include "carve_image.h"
#include "fs_itu_files.h"

namespace {

TEST(FsItuScan, FindsEveryKindAtItsStartAndSizesTheSizedOnes) {
  if (!fs_itu_test::have_tools())
    GTEST_SKIP() << "needs giflib-tools, gzip, tar, gpg, icoutils, xorriso and icc-profiles-free";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::vector<fs_itu_test::sample> samples = fs_itu_test::make_samples(scratch);
  ASSERT_FALSE(samples.empty());

  std::vector<carve_test::placed_file> files;
  u64 gap = 512;
  for (const fs_itu_test::sample &s : samples) {
    files.push_back({s.bytes, gap, 0});
    gap = gap == 512 ? 2048 : 512;
  }
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, files, 512);
  std::vector<const file_kind *> kinds;
  for (const file_kind_entry *row = file_kind_list; row->kind != nullptr; row++)
    if (row->kind == &file_kind_fs) {
      for (; row->kind != &file_kind_jpg; row++) kinds.push_back(row->kind);
      break;
    }
  ASSERT_EQ(kinds.size(), 20u);
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, kinds, 512);

  EXPECT_EQ(found.size(), samples.size());
  for (size_t i = 0; i < samples.size(); i++) {
    const fs_itu_test::sample &s = samples[i];
    SCOPED_TRACE(s.name);
    const carve_test::carved_file *file = carve_test::found_at(found, offsets[i]);
    if (file == nullptr) {
      ADD_FAILURE() << "not found";
      continue;
    }
    EXPECT_EQ(file->name.substr(file->name.find('.') + 1), s.extension);
    EXPECT_TRUE(file->saved);
    if (s.exact) {
      EXPECT_EQ(file->bytes.size(), s.bytes.size());
      EXPECT_TRUE(file->bytes == s.bytes);
    } else {
      EXPECT_GE(file->bytes.size(), s.bytes.size());
      EXPECT_TRUE(file->bytes.size() >= s.bytes.size() && std::equal(s.bytes.begin(), s.bytes.end(), file->bytes.begin()));
    }
  }
}

}  // namespace
