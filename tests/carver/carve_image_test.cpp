// The recogniser test helper finds a laid-out tar archive at its offset and
// saves it back (tar has no size rule: the carved file may run on into the
// filler, so only its start is compared).
#include <gtest/gtest.h>

#include <algorithm>

#include "carve_image.h"
#include "scratch_dir.h"

namespace {

TEST(CarveImageHelper, FindsALaidOutTarArchiveAtItsOffset) {
  if (!have_tool("tar"))
    GTEST_SKIP() << "tar is needed";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(run_quiet("cd '" + scratch.path() + "' && head -c 3000 /dev/urandom > a && tar -cf one.tar a"));
  const std::vector<unsigned char> tar = read_file(scratch.file("one.tar"));
  ASSERT_FALSE(tar.empty());
  const std::vector<carve_test::placed_file> files = {{tar, 1024, 0x11}};
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, files);
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, {&file_kind_tar});
  for (u64 offset : offsets) {
    const carve_test::carved_file *file = carve_test::found_at(found, offset);
    ASSERT_NE(file, nullptr) << offset;
    EXPECT_EQ(file->extension, "tar");
    ASSERT_TRUE(file->saved);
    ASSERT_GE(file->bytes.size(), tar.size());
    EXPECT_TRUE(std::equal(tar.begin(), tar.end(), file->bytes.begin()));
  }
}

}  // namespace
