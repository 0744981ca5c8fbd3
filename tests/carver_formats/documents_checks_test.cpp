// Data checks of the document kinds: the PostScript end search.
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

TEST(DocumentsChecks, PostScriptEndsAfterTheEndCommentEvenAcrossBlocks) {
  bytes ps(900, 'x');
  put_text(ps, 0, "%!PS-Adobe-3.0\n");
  put_text(ps, 510, "%%EOF");  // straddles the first and second block
  file_recovery rec = fresh(), found;
  ASSERT_EQ(header_check_ps(ps.data(), static_cast<u32>(ps.size()), 0, &rec, &found), 1);
  EXPECT_EQ(found.data_check, data_check_ps);
  walk(data_check_ps, &found, ps);
  EXPECT_EQ(found.calculated_file_size, 515u);
  // An encapsulated page has no end search.
  bytes eps(600, 'x');
  put_text(eps, 0, "%!PS-Adobe-3.0 EPSF-3.0\n");
  ASSERT_EQ(header_check_ps(eps.data(), static_cast<u32>(eps.size()), 0, &rec, &found), 1);
  EXPECT_STREQ(found.extension, "eps");
  EXPECT_EQ(found.data_check, nullptr);
  EXPECT_EQ(found.file_check, nullptr);
}

}  // namespace
