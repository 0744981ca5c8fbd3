// Checks of the kinds of applications' own data files (fuel-injection
// maps, Game Maker projects, InDesign, OpenPGP, HDF4): header refusals as
// one good header per kind with mutations, the OpenPGP packet lengths, and
// the HDF and InDesign file checks.
#include <gtest/gtest.h>

#include <functional>

#include "carver/formats/recognisers.h"
#include "check_helpers.h"
#include "family_samples.h"
#include "header_rows.h"

namespace {

using family_samples::bytes_t;
using family_samples::concat;
using family_samples::put_be16;
using family_samples::put_be32;
using family_samples::text_bytes;

// The key packet has a 3-byte header plus a 0x20-byte body, so it ends at 35, where the user id
// packet starts. The mutation rows change byte 3 (version), byte 8 and byte 35, the tag of the
// following packet.
bytes_t good_secret_key() {
  // Old-format secret key packet (two-byte length), version 4, RSA; then a
  // user id packet.
  bytes_t key = {0x95, 0x00, 0x20, 0x04, 0x60, 0x00, 0x00, 0x00, 0x01};
  key.resize(3 + 0x20, 0x11);
  const bytes_t uid = {0xB4, 0x05, 'C', 'a', 'r', 'v', 'e'};
  return concat(key, uid);
}

// The session key packet is 3 + 0x14 = 23 bytes. The data packet's tag therefore sits at 23, which
// is the byte the "plain encrypted data" row replaces.
bytes_t good_session_message() {
  // Public-key session key (version 3, RSA) and integrity-protected data in
  // new format.
  bytes_t pkesk = {0x85, 0x00, 0x14, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x01};
  pkesk.resize(3 + 0x14, 0x22);
  bytes_t data = {0xD2, 0x10};
  data.resize(2 + 0x10, 0x33);
  return concat(pkesk, data);
}

// The passphrase packet is 2 + 0x0D = 15 bytes. The data packet follows it with the caller's tag
// byte, so one sample serves the accepted and the refused tags.
bytes_t good_passphrase_message(unsigned char data_tag_byte) {
  const bytes_t skesk = {0x8C, 0x0D, 0x04, 0x09, 0x03, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  bytes_t data = {data_tag_byte, 0x10};
  data.resize(2 + 0x10, 0x44);
  return concat(skesk, data);
}

// Each row gives a name, the check, a maker, byte changes written at offsets, the expected result,
// the extension and the expected size.
TEST(AppDataHeaders, OneGoodHeaderPerKindWithMutations) {
  const header_row rows[] = {
      {"gct", header_check_gct, [] { return bytes_t(text_bytes("JLGEN2XFI", 9)); }, {}, 1, "gct", 2416},
      {"gmd", header_check_gm6, [] { return text_bytes("\x91\xD5\x12\x00\xF4\x01\x00\x00", 8); }, {}, 1, "gmd", 0},
      {"indd",
       header_check_indd,
       [] {
         bytes_t b = text_bytes(
             "\x06\x06\xED\xF5\xD8\x1D\x46\xE5\xBD\x31\xEF\xE7\xFE\x74\xB7\x1D"
             "DOCUMENT",
             24);
         b.resize(300, 0);
         b[280] = 5;
         return b;
       },
       {},
       1,
       "indd",
       24576},
      {"secret key", header_check_gpg, good_secret_key, {}, 1, "gpg", 0},
      {"secret key of version 3", header_check_gpg, good_secret_key, {{3, {3}}}, 0, nullptr, 0},
      {"secret key of an unknown algorithm", header_check_gpg, good_secret_key, {{8, {22}}}, 0, nullptr, 0},
      {"secret key without user id", header_check_gpg, good_secret_key, {{35, {0x88}}}, 0, nullptr, 0},
      {"session key message", header_check_gpg, good_session_message, {}, 1, "gpg", 0},
      {"session key then plain encrypted data", header_check_gpg, good_session_message, {{23, {0xC9}}}, 0, nullptr, 0},
      {"passphrase message (current gpg)",
       header_check_gpg,
       [] { return good_passphrase_message(0xD2); },
       {},
       1,
       "gpg",
       0},
      {"passphrase message (older gpg)",
       header_check_gpg,
       [] { return good_passphrase_message(0xA4); },
       {},
       1,
       "gpg",
       0},
      {"passphrase then user id", header_check_gpg, [] { return good_passphrase_message(0xB4); }, {}, 0, nullptr, 0},
      {"passphrase of an unknown cipher",
       header_check_gpg,
       [] { return good_passphrase_message(0xD2); },
       {{3, {5}}},
       0,
       nullptr,
       0},
      {"marker packet",
       header_check_gpg,
       [] { return concat(text_bytes("\xA8\x03PGP", 5), good_passphrase_message(0xD2)); },
       {},
       1,
       "pgp",
       0},
  };
  check_header_rows(rows);
}

// Worked rows: 0xC5 0x10 gives ((0xC5-192)<<8) + 0x10 + 192 = 1488 with a 3-byte header. 0xFF is
// followed by a 4-byte length. 0xE9 gives a partial length of 1<<9 = 512. 0xA3 has no length and a
// 1-byte header. 0x42 lacks the top bit, so every field is 0.
TEST(AppDataGpg, PacketHeaders) {
  struct row {
    bytes_t header;
    u32 tag;
    u64 length;
    u32 header_length;
    int partial;
  };
  const row rows[] = {
      {{0xC2, 100, 0, 0, 0, 0}, 2, 100, 2, 0},
      {{0xD2, 0xC5, 0x10, 0, 0, 0}, 18, (5 << 8) + 0x10 + 192, 3, 0},
      {{0xC6, 0xFF, 0x00, 0x01, 0x00, 0x00}, 6, 65536, 6, 0},
      {{0xD2, 0xE9, 0, 0, 0, 0}, 18, 512, 2, 1},
      {{0x88, 0x20, 0, 0, 0, 0}, 2, 0x20, 2, 0},
      {{0x99, 0x01, 0x0D, 0, 0, 0}, 6, 0x10D, 3, 0},
      {{0x8A, 0x00, 0x01, 0x00, 0x00, 0}, 2, 65536, 5, 0},
      {{0xA3, 0x01, 0, 0, 0, 0}, 8, 0, 1, 0},
      {{0x42, 0x01, 0, 0, 0, 0}, 0, 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.header));
    // Odd starting values make a call that leaves either output unset fail the comparison.
    u32 header_length = 99;
    int partial = 9;
    EXPECT_EQ(gpg_packet_tag(r.header[0]), r.tag);
    EXPECT_EQ(gpg_packet_length(r.header.data(), &header_length, &partial), r.length);
    EXPECT_EQ(header_length, r.header_length);
    EXPECT_EQ(partial, r.partial);
  }
}

using check_test::feed_blocks;

// 0xE9 gives a partial 512 and 0xEA a partial 1024. Then 0xC0 followed by 108 is a two-byte length
// of (0<<8) + 108 + 192 = 300. The walk must stop at the end of that last body, before the
// trailing 1500 zeros.
TEST(AppDataGpg, PacketWalkFollowsPartialLengthsToTheEnd) {
  // A session key, then encrypted data in partial lengths of 512, 1024 and
  // a last length of 300, then zeros.
  bytes_t data = good_passphrase_message(0xD2);
  // Keeps only the 15-byte passphrase packet and drops the data packet, which is rebuilt below
  // with partial lengths.
  data.resize(15);
  bytes_t body = {0xD2, 0xE9};
  body.resize(2 + 512, 0x55);
  body.push_back(0xEA);
  body.resize(body.size() + 1024, 0x66);
  body.push_back(0xC0);
  body.push_back(300 - 192);
  body.resize(body.size() + 300, 0x77);
  data = concat(data, body);
  const u64 size = data.size();
  data.resize(size + 1500, 0);
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.data_check = data_check_gpg;
  feed_blocks(&rec, data, 512);
  EXPECT_EQ(rec.calculated_file_size, size);
}

using Output = check_test::CarvedOutput;

// Each case appends carved_extra zeros after its bytes. The expected file_size is 0 where the
// descriptor chain is refused and the full sample size where it holds.
TEST(AppDataFileChecks, HdfDescriptorChains) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const bytes_t good = family_samples::make_hdf();
  struct row {
    const char *name;
    std::function<bytes_t()> make;
    u64 carved_extra;
    u64 expected;
  };
  const row rows[] = {
      {"one block", [&] { return good; }, 500, good.size()},
      {"data beyond the carved bytes", [&] { return bytes_t(good.begin(), good.end() - 10); }, 0, 0},
      {"block pointing at itself",
       [&] {
         bytes_t b = good;
         // Points the first block's next-descriptor field at offset 4, which is the block itself.
         put_be32(b, 6, 4);
         return b;
       },
       500, 0},
      {"two blocks pointing at each other",
       [&] {
         bytes_t b = good;
         put_be32(b, 6, 200);
         put_be16(b, 200, 1);
         put_be32(b, 202, 4);
         return b;
       },
       500, 0},
      {"empty block",
       [&] {
         bytes_t b = good;
         put_be16(b, 4, 0);
         return b;
       },
       500, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    Output out(scratch.file("f.hdf"), concat(r.make(), bytes_t(r.carved_extra, 0)));
    file_check_hdf(out.rec());
    EXPECT_EQ(out.rec()->file_size, r.expected);
  }
}

TEST(AppDataFileChecks, InDesignKeepsAtMost40KiBAfterItsPages) {
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.calculated_file_size = 8192;
  // The calculated size is 8192. A carve below it becomes 0, one up to 8192 + 40960 is kept as is,
  // and anything larger is cut to 8192 + 40960.
  const u64 carved[][2] = {{8191, 0}, {8192, 8192}, {20000, 20000}, {8192 + 40960 + 1, 8192 + 40960}};
  for (const auto &c : carved) {
    rec.file_size = c[0];
    file_check_indd(&rec);
    EXPECT_EQ(rec.file_size, c[1]) << c[0];
  }
}

}  // namespace
