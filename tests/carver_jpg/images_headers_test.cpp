// Checks of the image kinds (GIF, colour profiles, Windows icons): header
// refusals as one good header per kind with mutations, and the GIF block
// walk.
#include <gtest/gtest.h>

#include <cstring>

#include "carver/formats/recognisers.h"
#include "check_helpers.h"
#include "family_samples.h"
#include "header_rows.h"

namespace {

using family_samples::bytes_t;
using family_samples::concat;
using family_samples::put_be32;
using family_samples::put_le32;
using family_samples::text_bytes;

// Header of "GIF89a" with 64×48 pixels and flags 0xF7, which ask for a global table of 2^(7+1) =
// 256 colours of 3 bytes, so 13 + 768 = 781, the size the gif row expects.
bytes_t good_gif() {
  bytes_t g = text_bytes("GIF89a\x40\x00\x30\x00\xF7\x00\x00", 13);
  return concat(g, bytes_t(768, 7));
}

// Big-endian size 3144 at offset 0 and the "acsp" signature at 36; the rows refuse it when the
// size is cut to 128 or byte 10 is set.
bytes_t good_icc() {
  bytes_t b(200, 0);
  put_be32(b, 0, 3144);
  memcpy(&b[36], "acsp", 4);
  return b;
}

// One 32×32 icon of 32 bits with one plane; its image of 4264 bytes at offset 22 gives the row's
// size 22 + 4264 = 4286.
bytes_t good_ico() {
  bytes_t b = text_bytes("\0\0\x01\0\x01\0\x20\x20\0\0\x01\0\x20\0", 14);
  b.resize(22, 0);
  put_le32(b, 14, 4264);
  put_le32(b, 18, 22);
  return b;
}

TEST(ImageHeaders, OneGoodHeaderPerKindWithMutations) {
  const header_row rows[] = {
      {"gif", header_check_gif, good_gif, {}, 1, "gif", 781},
      {"gif without colour table", header_check_gif, good_gif, {{10, {0x00}}}, 1, "gif", 13},
      {"gif of an unknown version", header_check_gif, good_gif, {{4, {'8'}}}, 0, nullptr, 0},
      {"icc", header_check_icc, good_icc, {}, 1, "icc", 3144},
      {"icc of header size only", header_check_icc, good_icc, {{0, {0, 0, 0, 128}}}, 0, nullptr, 0},
      {"icc with byte 10 set", header_check_icc, good_icc, {{10, {1}}}, 0, nullptr, 0},
      {"ico", header_check_ico, good_ico, {}, 1, "ico", 4286},
      {"ico with reserved byte FF", header_check_ico, good_ico, {{9, {0xFF}}}, 1, "ico", 4286},
      {"ico with reserved field", header_check_ico, good_ico, {{0, {1}}}, 0, nullptr, 0},
      {"cursor", header_check_ico, good_ico, {{2, {2}}}, 0, nullptr, 0},
      {"ico of two images", header_check_ico, good_ico, {{4, {2}}}, 0, nullptr, 0},
      {"ico with bad reserved byte", header_check_ico, good_ico, {{9, {5}}}, 0, nullptr, 0},
      {"ico with two planes", header_check_ico, good_ico, {{10, {2}}}, 0, nullptr, 0},
      {"ico of 256 pixels (width 0)", header_check_ico, good_ico, {{6, {0, 0}}}, 0, nullptr, 0},
      {"ico not square", header_check_ico, good_ico, {{7, {0x10}}}, 0, nullptr, 0},
      {"ico below 16 pixels", header_check_ico, good_ico, {{6, {8, 8}}}, 0, nullptr, 0},
      {"ico of 24 bits", header_check_ico, good_ico, {{12, {24}}}, 0, nullptr, 0},
      {"ico image inside the header", header_check_ico, good_ico, {{18, {21}}}, 0, nullptr, 0},
  };
  // Each row is patched, padded to 64 KiB and checked; a refusal must leave the found record as it
  // was.
  check_header_rows(rows);
}

using check_test::feed_blocks;

TEST(ImageChecks, BlockWalkCountsColourTables) {
  // Global table of 256 colours; an image with a local table of 256 colours.
  bytes_t gif = good_gif();
  ASSERT_EQ(gif.size(), 781u);
  // Image descriptor at 64×48 whose flags 0x87 ask for a local table of 256 colours, that is 768
  // more bytes.
  const bytes_t descriptor = {',', 0, 0, 0, 0, 0x40, 0, 0x30, 0, 0x87};
  gif = concat(gif, descriptor);
  gif = concat(gif, bytes_t(768, 9));
  // Code size 8, one sub-block of 3 bytes, the zero terminator, then the ';' trailer where the
  // size must end.
  gif = concat(gif, {8, 3, 1, 2, 3, 0, ';'});
  const u64 size = gif.size();
  // Zeros after the trailer check that the walk stops at the trailer and not at the end of the
  // data.
  gif.resize(size + 600, 0);
  file_recovery rec;
  file_recovery_reset(&rec);
  // The walk starts where the header check leaves it, after the global table.
  rec.calculated_file_size = 781;
  rec.data_check = data_check_gif;
  feed_blocks(&rec, gif, 512);
  EXPECT_EQ(rec.calculated_file_size, size);

  // An unknown block: the walk stays where it is and the file goes on.
  bytes_t odd = good_gif();
  odd.push_back('x');
  odd.resize(4096, 0);
  file_recovery_reset(&rec);
  rec.calculated_file_size = 781;
  rec.data_check = data_check_gif;
  // An unknown block keeps the size at 781, and all 4096 bytes are still fed.
  EXPECT_EQ(feed_blocks(&rec, odd, 512), 4096u);
  EXPECT_EQ(rec.calculated_file_size, 781u);
}

}  // namespace
