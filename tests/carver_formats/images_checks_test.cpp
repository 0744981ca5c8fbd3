// Data and file checks of the image kinds: the picture whose size field
// holds only its low 16 bits, and the block walks of layered images.
#include <gtest/gtest.h>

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

TEST(ImagesChecks, PictureEndsWhereItsLow16BitsOfSizeFit) {
  file_recovery rec = fresh();
  rec.min_filesize = 0x1234;
  judge(file_check_pct, &rec, bytes(0x21234 + 100, 0));
  EXPECT_EQ(rec.file_size, 0x21234u);
  rec = fresh();
  rec.min_filesize = 0x1234;
  judge(file_check_pct, &rec, bytes(0x1000, 0));
  EXPECT_EQ(rec.file_size, 0u) << "smaller than its size field";
  rec = fresh();
  judge(file_check_pct, &rec, bytes(527, 0));
  EXPECT_EQ(rec.file_size, 0u) << "no room for a picture";
}

TEST(ImagesChecks, BlockWalksStopAtABrokenOrBackwardRecord) {
  // Paint Shop Pro: a negative block length ends the walk instead of
  // stepping back forever.
  bytes psp(36, 0);
  put_text(psp, 36, std::string("~BK\0", 4));
  put(psp, 42, le32(100));
  psp.resize(146, 0);
  put_text(psp, 146, std::string("~BK\0", 4));
  put(psp, 152, le32(0xFFFFFFF6));  // -10: a block of length 0
  file_recovery rec = fresh();
  rec.calculated_file_size = 36;
  EXPECT_NE(walk(data_check_psp, &rec, psp), 0u);
  EXPECT_EQ(rec.calculated_file_size, 146u);
  // OpenCanvas: a tag that is not "O" and three capitals ends the chain.
  bytes oci;
  put_text(oci, 0, std::string("OPIM0\0\0\0", 8));
  oci.resize(56, 0x11);
  put_text(oci, 56, "OTHM");
  put(oci, 60, le32(700));
  oci.resize(764, 0x22);
  put_text(oci, 764, "Othm");
  rec = fresh();
  EXPECT_NE(walk(data_check_oci, &rec, oci), 0u);
  EXPECT_EQ(rec.calculated_file_size, 764u);
}

}  // namespace
