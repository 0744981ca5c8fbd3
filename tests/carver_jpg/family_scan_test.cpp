// A deep scan per family of kinds (images, disk images and archives, music
// and video, application data), each of one image laid out with the
// family's files and carved with the family's kinds enabled: each file is
// found at its start with its extension, and the kinds with a size rule
// come back at their exact size; then every family in one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "carve_image.h"
#include "family_samples.h"

namespace {

struct family {
  const char *name;
  std::vector<const file_kind *> kinds;
};

// Lays out the samples of `kinds` with filler between them, carves them
// with those kinds enabled and compares what was found.
void scan_family(const std::vector<family_samples::sample> &all, const std::vector<const file_kind *> &kinds) {
  std::vector<family_samples::sample> samples;
  for (const family_samples::sample &s : all)
    if (std::find(kinds.begin(), kinds.end(), s.kind) != kinds.end())
      samples.push_back(s);
  ASSERT_FALSE(samples.empty());
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::vector<carve_test::placed_file> files;
  u64 gap = 512;
  for (const family_samples::sample &s : samples) {
    files.push_back({s.bytes, gap, 0});
    gap = gap == 512 ? 2048 : 512;
  }
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = carve_test::layout_image(image, files, 512);
  const std::vector<carve_test::carved_file> found = carve_test::carve_image(image, kinds, 512);

  EXPECT_EQ(found.size(), samples.size());
  for (size_t i = 0; i < samples.size(); i++) {
    const family_samples::sample &s = samples[i];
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
      EXPECT_TRUE(file->bytes.size() >= s.bytes.size() &&
                  std::equal(s.bytes.begin(), s.bytes.end(), file->bytes.begin()));
    }
  }
}

TEST(FamilyScan, FindsEveryKindAtItsStartAndSizesTheSizedOnes) {
  if (!family_samples::have_tools())
    GTEST_SKIP() << "needs giflib-tools, gzip, tar, gpg, icoutils, xorriso and icc-profiles-free";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::vector<family_samples::sample> samples = family_samples::make_samples(scratch);
  const family families[] = {
      {"images", {&file_kind_gif, &file_kind_icc, &file_kind_ico}},
      {"disk images and archives", {&file_kind_gho, &file_kind_hds, &file_kind_iso, &file_kind_gz}},
      {"music and video", {&file_kind_gp5, &file_kind_it, &file_kind_itu, &file_kind_ifo}},
      {"application data",
       {&file_kind_fs, &file_kind_gam, &file_kind_gm6, &file_kind_gct, &file_kind_gpg, &file_kind_hdf, &file_kind_hr9,
        &file_kind_imb, &file_kind_indd}},
  };
  std::vector<const file_kind *> all;
  for (const family &f : families)
    all.insert(all.end(), f.kinds.begin(), f.kinds.end());
  // The families together are the kind list's rows from fs up to jpg.
  std::vector<const file_kind *> listed;
  for (const file_kind_entry *row = file_kind_list; row->kind != nullptr; row++)
    if (row->kind == &file_kind_fs) {
      for (; row->kind != nullptr && row->kind != &file_kind_jpg; row++)
        listed.push_back(row->kind);
      break;
    }
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_TRUE(std::is_permutation(all.begin(), all.end(), listed.begin(), listed.end()));
  size_t covered = 0;
  for (const family &f : families) {
    SCOPED_TRACE(f.name);
    scan_family(samples, f.kinds);
    covered += std::count_if(samples.begin(), samples.end(), [&](const family_samples::sample &s) {
      return std::find(f.kinds.begin(), f.kinds.end(), s.kind) != f.kinds.end();
    });
  }
  EXPECT_EQ(covered, samples.size()) << "every sample belongs to a family";
  // And all of them in one pass, where the kinds' checks meet each other's
  // files.
  SCOPED_TRACE("all families at once");
  scan_family(samples, all);
}

}  // namespace
