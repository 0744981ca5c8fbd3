// Test helper for the scans over every kind a folder covers: each sample is
// made by the real tools or built by the test, all are laid out in one image
// and carved, and each must be found at its start with its extension.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carve_image.h"
#include "scratch_dir.h"

namespace carve_test {

// `Row` has `name`, `make` (shell commands writing `file` in an empty folder;
// empty when `build(row)` makes the bytes), `file`, `extension` and `exact`
// (the saved bytes equal the sample; else they start with it).
template <typename Row, typename Build>
void expect_rows_carved_at_start(const std::vector<Row> &rows, Build build,
                                 const std::vector<const file_kind *> &kinds) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::vector<placed_file> placed;
  std::vector<std::vector<unsigned char>> samples;
  for (const Row &row : rows) {
    std::vector<unsigned char> bytes;
    if (!row.make.empty()) {
      const std::string dir = scratch.file(std::to_string(samples.size()));
      ASSERT_TRUE(run_quiet("mkdir -p '" + dir + "' && cd '" + dir + "' && (" + row.make + ")")) << row.name;
      bytes = read_file(dir + "/" + row.file);
    } else {
      bytes = build(row);
    }
    ASSERT_GT(bytes.size(), 0u) << row.name;
    samples.push_back(bytes);
    // Filler of zeros, with a gap of one or two sectors.
    placed.push_back({bytes, 512u * (1 + samples.size() % 2), 0});
  }
  const std::string image = scratch.file("disk.img");
  const std::vector<u64> offsets = layout_image(image, placed);
  const std::vector<carved_file> found = carve_image(image, kinds);
  for (size_t i = 0; i < samples.size(); i++) {
    const Row &row = rows[i];
    SCOPED_TRACE(row.name);
    const carved_file *file = found_at(found, offsets[i]);
    ASSERT_NE(file, nullptr) << "nothing carved at " << offsets[i];
    EXPECT_EQ(file->extension, row.extension);
    ASSERT_TRUE(file->saved);
    if (row.exact) {
      EXPECT_EQ(file->bytes.size(), samples[i].size());
      EXPECT_TRUE(file->bytes == samples[i]);
    } else {
      ASSERT_GE(file->bytes.size(), samples[i].size());
      EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), file->bytes.begin()));
    }
  }
}

}  // namespace carve_test
