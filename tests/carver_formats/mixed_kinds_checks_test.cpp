// Renames of kinds of different families that take a name stored in the
// file: the camera clip and the page title.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "check_runs.h"
#include "layout_samples.h"
#include "scratch_dir.h"

using namespace byte_fields;
using namespace check_runs;
using namespace layout_samples;

namespace {

TEST(MixedKindsChecks, ClipAndTitleRenames) {
  ScratchDir scratch;
  struct stat st;
  // The r3d rename reads the clip name from offset 67.
  bytes clip(512, 0);
  put_text(clip, 67, "A001_C002.R3D");
  ASSERT_TRUE(write_file(scratch.file("f0000001.r3d"), clip));
  rename_r3d(scratch.file("f0000001.r3d").c_str());
  EXPECT_EQ(stat(scratch.file("f0000001_A001_C002.r3d").c_str(), &st), 0);
  // The second file reuses the same buffer with a name holding a blank written from 67, and it
  // must keep its original name.
  put_text(clip, 67, "A001 C002");
  ASSERT_TRUE(write_file(scratch.file("f0000002.r3d"), clip));
  rename_r3d(scratch.file("f0000002.r3d").c_str());
  EXPECT_EQ(stat(scratch.file("f0000002.r3d").c_str(), &st), 0) << "a blank in the clip name keeps the name";

  bytes presto(3000, 0);
  // The pzh rename takes its title from offset 2510 and appends it after an underscore, as in
  // f0000003_Budget.pzh.
  put_text(presto, 2510, "Budget");
  ASSERT_TRUE(write_file(scratch.file("f0000003.pzh"), presto));
  rename_pzh(scratch.file("f0000003.pzh").c_str());
  EXPECT_EQ(stat(scratch.file("f0000003_Budget.pzh").c_str(), &st), 0);
}

}  // namespace
