// The checks of the kinds fs to itu one by one: header refusals as one good
// header per kind with mutations, the OpenPGP packet lengths, the GIF block
// walk, the gzip end and rename, and the HDF and InDesign file checks.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "carver/formats/recognisers.h"
#include "check_helpers.h"
#include "fs_itu_files.h"
#include "header_mutation.h"

namespace {

using fs_itu_test::bytes_t;
using fs_itu_test::concat;
using fs_itu_test::put_be16;
using fs_itu_test::put_be32;
using fs_itu_test::put_le32;
using fs_itu_test::text_bytes;

// Raw deflate of `text`.
bytes_t deflate_raw(const std::string &text) {
  // Zeroing the stream leaves zalloc, zfree and opaque null, so zlib uses its own allocator.
  z_stream z;
  memset(&z, 0, sizeof(z));
  // A windowBits of -15 gives raw deflate with no zlib header or Adler-32 trailer, the form a gzip
  // member wraps; level 9.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // One deflate call with Z_FINISH writes into this buffer; the resize then keeps only total_out
  // bytes.
  bytes_t out(text.size() + 256);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A gzip member of `text`, stored with `name` when one is given.
bytes_t gzip_member(const std::string &text, const char *name = nullptr, u32 mtime = 1600000000) {
  // Ten header bytes: the gzip magic, method 8 (deflate), flags with FNAME (8) set only when a
  // name follows, a four-byte time filled in next, and the XFL and OS bytes.
  bytes_t out = {0x1F, 0x8B, 0x08, static_cast<unsigned char>(name != nullptr ? 8 : 0), 0, 0, 0, 0, 0, 3};
  put_le32(out, 4, mtime);
  if (name != nullptr)
    out.insert(out.end(), name, name + strlen(name) + 1);
  out = concat(out, deflate_raw(text));
  bytes_t trailer(8);
  // The trailer is the CRC-32 of the uncompressed text followed by its length, both little-endian.
  put_le32(trailer, 0,
           static_cast<u32>(crc32(0, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size()))));
  put_le32(trailer, 4, static_cast<u32>(text.size()));
  return concat(out, trailer);
}

// 600 bytes shaped like a tar header: a NUL-terminated name at 0 and the magic "ustar  " with its
// NUL at 257, so the gz row can expect tar.gz.
std::string tar_text() {
  std::string text(600, 'x');
  memcpy(&text[0], "notes.txt", 10);
  memcpy(&text[257], "ustar  \0", 8);
  return text;
}

// The good headers.
bytes_t good_gif() {
  // Logical screen 64 × 48, little-endian, then flags 0xF7: a global colour table of 2^(7 + 1) =
  // 256 entries, 768 bytes. 13 + 768 = 781 is the size the gif row expects, and zeroing byte 10
  // drops the table, giving 13.
  bytes_t g = text_bytes("GIF89a\x40\x00\x30\x00\xF7\x00\x00", 13);
  return concat(g, bytes_t(768, 7));
}
bytes_t good_icc() {
  // Declared size 3144, big-endian at 0, and the profile signature "acsp" at 36.
  bytes_t b(200, 0);
  put_be32(b, 0, 3144);
  memcpy(&b[36], "acsp", 4);
  return b;
}
bytes_t good_ico() {
  // Reserved 0, type 1 and one image. The entry is 32 × 32 with no palette, reserved byte 0, one
  // plane and 32 bits per pixel. Its size 4264 and offset 22 give 22 + 4264 = 4286, the size the
  // ico row expects.
  bytes_t b = text_bytes("\0\0\x01\0\x01\0\x20\x20\0\0\x01\0\x20\0", 14);
  b.resize(22, 0);
  put_le32(b, 14, 4264);
  put_le32(b, 18, 22);
  return b;
}
bytes_t good_iso() {
  // The primary volume descriptor sits at 32768, sector 16 of 2048 bytes. It holds type 1 and
  // "CD001", the volume space size little- then big-endian at 32848 and 32852, and the block size
  // likewise at 32896 and 32898. 200 × 2048 = 409600; when the halves disagree the rows still
  // accept but expect 0.
  bytes_t b(33280, 0);
  memcpy(&b[32768],
         "\x01"
         "CD001",
         6);
  put_le32(b, 32848, 200);
  put_be32(b, 32852, 200);
  b[32896] = 0x00;
  b[32897] = 0x08;
  put_be16(b, 32898, 2048);
  return b;
}
bytes_t good_secret_key() {
  // Old-format secret key packet (two-byte length), version 4, RSA; then a
  // user id packet.
  bytes_t key = {0x95, 0x00, 0x20, 0x04, 0x60, 0x00, 0x00, 0x00, 0x01};
  // 0x95 is an old-format tag 5 header with a two-byte length of 32. The body, version 4, a
  // four-byte time and algorithm 1 at index 8, is padded with 0x11 to 35 bytes. So the user id
  // packet 0xB4 (tag 13, length 5) starts at 35, the byte the "without user id" row overwrites.
  key.resize(3 + 0x20, 0x11);
  const bytes_t uid = {0xB4, 0x05, 'C', 'a', 'r', 'v', 'e'};
  return concat(key, uid);
}
bytes_t good_session_message() {
  // Public-key session key (version 3, RSA) and integrity-protected data in
  // new format.
  bytes_t pkesk = {0x85, 0x00, 0x14, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 0x01};
  // 0x85 is tag 1 with a two-byte length of 20: version 3, an eight-byte key id and algorithm 1,
  // padded to 23 bytes. The new-format tag 18 packet 0xD2 then starts at 23, where one row puts
  // 0xC9 (tag 9).
  pkesk.resize(3 + 0x14, 0x22);
  bytes_t data = {0xD2, 0x10};
  data.resize(2 + 0x10, 0x33);
  return concat(pkesk, data);
}
bytes_t good_passphrase_message(unsigned char data_tag_byte) {
  // 0x8C is tag 3 with a one-byte length of 13: version 4, cipher byte 9 at index 3, S2K type 3,
  // hash 2, eight salt bytes and the count byte. The data packet's tag byte at 15 comes from the
  // caller: 0xD2 (new-format tag 18), 0xA4 (old-format tag 9) or 0xB4 (tag 13).
  const bytes_t skesk = {0x8C, 0x0D, 0x04, 0x09, 0x03, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  bytes_t data = {data_tag_byte, 0x10};
  data.resize(2 + 0x10, 0x44);
  return concat(skesk, data);
}

// accepted is the check's expected return. For accepted rows, extension and calculated are the
// expected record values; refused rows leave them unused.
struct header_row {
  const char *name;
  header_check_fn check;
  std::function<bytes_t()> good;
  std::vector<byte_patch> patches;
  int accepted;
  const char *extension;
  u64 calculated;
};

TEST(FsItuHeaders, OneGoodHeaderPerKindWithMutations) {
  const auto gz = [] { return gzip_member("plain text of a gzip test\n", "notes.txt"); };
  // In the gz rows, the member named "notes.txt" puts its deflate data at 20, so {0xFF, 0xFF}
  // there breaks it. Flags 0x0C add FEXTRA to FNAME, and bytes 00 02 at 10 read little-endian as
  // an extra length of 512. Flags 0x28 set the reserved bit 0x20.
  const header_row rows[] = {
      {"gif", header_check_gif, good_gif, {}, 1, "gif", 781},
      {"gif without colour table", header_check_gif, good_gif, {{10, {0x00}}}, 1, "gif", 13},
      {"gif of an unknown version", header_check_gif, good_gif, {{4, {'8'}}}, 0, nullptr, 0},
      {"gct", header_check_gct, [] { return bytes_t(text_bytes("JLGEN2XFI", 9)); }, {}, 1, "gct", 2416},
      {"gho",
       header_check_gho,
       [] { return text_bytes("\xFE\xEF\x01\0\0\0\0\0\x01\x01\0\0\0\0\0\0", 16); },
       {},
       1,
       "gho",
       0},
      {"gho with another byte at 8",
       header_check_gho,
       [] { return text_bytes("\xFE\xEF\x01\0\0\0\0\0\x01\x01\0\0\0\0\0\0", 16); },
       {{8, {2}}},
       0,
       nullptr,
       0},
      {"gmd", header_check_gm6, [] { return text_bytes("\x91\xD5\x12\x00\xF4\x01\x00\x00", 8); }, {}, 1, "gmd", 0},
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
      {"ifo",
       header_check_ifo,
       [] {
         // VMG header; the big-endian 9 at 28 to 31 is expected to give 20480 = (9 + 1) × 2048.
         bytes_t b = text_bytes("DVDVIDEO-VMG", 12);
         b.resize(64, 0);
         b[31] = 9;
         return b;
       },
       {},
       1,
       "ifo",
       20480},
      {"indd",
       header_check_indd,
       [] {
         // The little-endian 5 at 280 is expected to give 24576 = (5 + 1) × 4096.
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
      {"iso", header_check_iso, good_iso, {}, 1, "iso", 409600},
      {"iso whose block counts differ", header_check_iso, good_iso, {{32848, {201}}}, 1, "iso", 0},
      {"iso whose block sizes differ", header_check_iso, good_iso, {{32898, {0x04}}}, 1, "iso", 0},
      {"itu",
       header_check_itu,
       [] {
         // Byte 9 set to 0x13 makes the little-endian value at 8 equal 0x1300, which is expected
         // as the calculated size.
         bytes_t b = text_bytes("mhbd\x68\0\0\0", 8);
         b.resize(104, 0);
         b[9] = 0x13;
         return b;
       },
       {},
       1,
       "itu",
       0x1300},
      {"gz", header_check_gz, gz, {}, 1, "gz", 0},
      {"gz with reserved flags", header_check_gz, gz, {{3, {0x28}}}, 0, nullptr, 0},
      {"gz whose data is no deflate stream", header_check_gz, gz, {{20, {0xFF, 0xFF}}}, 0, nullptr, 0},
      {"gz with an extra field beyond 511 bytes",
       header_check_gz,
       gz,
       {{3, {0x0C}}, {10, {0x00, 0x02}}},
       0,
       nullptr,
       0},
      {"gz of XML", header_check_gz, [] { return gzip_member("<?xml version=\"1.0\"?>\n<a/>\n"); }, {}, 1, "xml.gz", 0},
      {"gz of HTML",
       header_check_gz,
       [] { return gzip_member(std::string(100, ' ') + "<HTML><body>page</body></HTML>"); },
       {},
       1,
       "html.gz",
       0},
      {"gz of a tar archive", header_check_gz, [] { return gzip_member(tar_text()); }, {}, 1, "tar.gz", 0},
      {"gz of a PVP file", header_check_gz, [] { return gzip_member("PVP data"); }, {}, 1, "pvp", 0},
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
  // Each row starts from a fresh good header, so one row's patches never reach another.
  for (const header_row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes_t window = r.good();
    for (const byte_patch &p : r.patches)
      write_bytes(window, p.at, p.bytes);
    // Pads with zeros to at least 64 KiB so every check can read as far as it needs within the
    // window; larger inputs keep their size.
    window.resize(std::max<size_t>(window.size(), 65536), 0);
    file_recovery current;
    file_recovery_reset(&current);
    file_recovery found;
    file_recovery_reset(&found);
    // 99 marks found as untouched: an accepting check must reset offset_ok to 0, and a refusing
    // one must not write the record.
    found.offset_ok = 99;
    // ASSERT ends the test at the first wrong verdict, since the record checks after it would then
    // mean nothing.
    ASSERT_EQ(r.check(window.data(), static_cast<u32>(window.size()), 0, &current, &found), r.accepted);
    if (r.accepted) {
      EXPECT_STREQ(found.extension, r.extension);
      EXPECT_EQ(found.calculated_file_size, r.calculated);
      EXPECT_EQ(found.offset_ok, 0u);
    } else {
      EXPECT_EQ(found.offset_ok, 99u) << "a refusal leaves the record untouched";
    }
  }
}

TEST(FsItuHeaders, GzipKeepsItsModificationTimeAndRename) {
  // The window handed to the check is 65536 bytes, though the vector is longer.
  const bytes_t window = concat(gzip_member("hello\n", "a.txt", 1234567890), bytes_t(65536, 0));
  file_recovery none;
  file_recovery_reset(&none);
  file_recovery found;
  ASSERT_EQ(header_check_gz(window.data(), 65536, 0, &none, &found), 1);
  // The member's stored mtime becomes the record's time.
  EXPECT_EQ(found.time, 1234567890);
  EXPECT_EQ(found.min_filesize, 22u);
  EXPECT_EQ(found.rename, rename_gz);
}

TEST(FsItuGpg, PacketHeaders) {
  // One expected parse per packet header: the tag, the body length, the header's own length and
  // whether the length is partial.
  struct row {
    bytes_t header;
    u32 tag;
    u64 length;
    u32 header_length;
    int partial;
  };
  // 0xC5 0x10 is a two-octet new length, ((0xC5 − 192) << 8) + 0x10 + 192 = 1488, in 3 bytes. 0xFF
  // takes a four-byte big-endian length, 65536 in 6. 0xE9 is partial, 1 << (0xE9 & 0x1F) = 512.
  // Old-format 0x99 has two length bytes, 0x8A four, giving 5; 0xA3 is indeterminate, read as 0 in
  // 1. 0x42 lacks the top bit and yields all zeros.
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
    // Start values unlike any expected one, so each row shows that both outputs were written.
    u32 header_length = 99;
    int partial = 9;
    EXPECT_EQ(gpg_packet_tag(r.header[0]), r.tag);
    EXPECT_EQ(gpg_packet_length(r.header.data(), &header_length, &partial), r.length);
    EXPECT_EQ(header_length, r.header_length);
    EXPECT_EQ(partial, r.partial);
  }
}

using check_test::feed_blocks;

TEST(FsItuGpg, PacketWalkFollowsPartialLengthsToTheEnd) {
  // A session key, then encrypted data in partial lengths of 512, 1024 and
  // a last length of 300, then zeros.
  bytes_t data = good_passphrase_message(0xD2);
  // Keeps only the 15-byte passphrase packet, dropping the sample's data packet.
  data.resize(15);
  // 0xE9 starts tag 18 with a partial length of 512, 0xEA continues with 1024, and 0xC0 then 108
  // is a final two-octet length of 0 + 108 + 192 = 300.
  bytes_t body = {0xD2, 0xE9};
  body.resize(2 + 512, 0x55);
  body.push_back(0xEA);
  body.resize(body.size() + 1024, 0x66);
  body.push_back(0xC0);
  body.push_back(300 - 192);
  body.resize(body.size() + 300, 0x77);
  data = concat(data, body);
  // The packets end at 15 + 2 + 512 + 1 + 1024 + 2 + 300 = 1856 bytes.
  const u64 size = data.size();
  // Zeros past the end, so the walk must stop at 1856 rather than at the end of the data.
  data.resize(size + 1500, 0);
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.data_check = data_check_gpg;
  // Feeds the data in 512-byte blocks, so the partial lengths cross block edges.
  feed_blocks(&rec, data, 512);
  EXPECT_EQ(rec.calculated_file_size, size);
}

TEST(FsItuGif, BlockWalkCountsColourTables) {
  // Global table of 256 colours; an image with a local table of 256 colours.
  bytes_t gif = good_gif();
  ASSERT_EQ(gif.size(), 781u);
  // Image descriptor at 0,0, 64 × 48, flags 0x87 for a local table of 256 colours (768 bytes).
  // Then come LZW code size 8, one 3-byte sub-block, the 0 terminator and the ';' trailer: 781 +
  // 10 + 768 + 7 = 1566.
  const bytes_t descriptor = {',', 0, 0, 0, 0, 0x40, 0, 0x30, 0, 0x87};
  gif = concat(gif, descriptor);
  gif = concat(gif, bytes_t(768, 9));
  gif = concat(gif, {8, 3, 1, 2, 3, 0, ';'});
  const u64 size = gif.size();
  gif.resize(size + 600, 0);
  file_recovery rec;
  file_recovery_reset(&rec);
  // The walk starts where the header check leaves off, after the header and the global table.
  rec.calculated_file_size = 781;
  rec.data_check = data_check_gif;
  feed_blocks(&rec, gif, 512);
  EXPECT_EQ(rec.calculated_file_size, size);

  // An unknown block: the walk stays where it is and the file goes on.
  bytes_t odd = good_gif();
  // 'x' is neither an image, extension nor trailer introducer.
  odd.push_back('x');
  odd.resize(4096, 0);
  file_recovery_reset(&rec);
  rec.calculated_file_size = 781;
  rec.data_check = data_check_gif;
  // All 4096 fed bytes are taken while the size stays at 781.
  EXPECT_EQ(feed_blocks(&rec, odd, 512), 4096u);
  EXPECT_EQ(rec.calculated_file_size, 781u);
}

using Output = check_test::CarvedOutput;

TEST(FsItuFileChecks, GzipEndsAfterItsTrailer) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::string text;
  for (int i = 0; i < 20000; i++)
    text += std::to_string(i * 7919 % 10007) + "\n";
  const bytes_t member = gzip_member(text, "numbers.txt");
  // The member is followed by 3000 'Z' bytes that the check must trim off, leaving exactly the
  // member.
  Output whole(scratch.file("f0000001.gz"), concat(member, bytes_t(3000, 0x5A)));
  file_check_gz(whole.rec());
  EXPECT_EQ(whole.rec()->file_size, member.size());

  // A stream whose end is not in the carved data keeps the carved size.
  const bytes_t cut(member.begin(), member.begin() + static_cast<long>(member.size() / 2));
  // Half the member ends mid-stream.
  Output truncated(scratch.file("f0000002.gz"), cut);
  file_check_gz(truncated.rec());
  EXPECT_EQ(truncated.rec()->file_size, cut.size());
}

TEST(FsItuFileChecks, GzipRenameTakesTheStoredName) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string path = scratch.file("f0001234.gz");
  ASSERT_TRUE(write_file(path, gzip_member("some notes\n", "notes.txt")));
  // The stored name is appended after an underscore, giving f0001234_notes.txt.gz, and the old
  // path no longer holds data.
  rename_gz(path.c_str());
  EXPECT_FALSE(read_file(scratch.file("f0001234_notes.txt.gz")).empty());
  EXPECT_TRUE(read_file(path).empty());

  // No stored name: the file keeps its name.
  const std::string plain = scratch.file("f0001235.gz");
  ASSERT_TRUE(write_file(plain, gzip_member("some notes\n")));
  rename_gz(plain.c_str());
  EXPECT_FALSE(read_file(plain).empty());
}

TEST(FsItuFileChecks, HdfDescriptorChains) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  // Each row writes its bytes plus carved_extra zero bytes and expects file_size trimmed to the
  // good file's size, or set to 0.
  const bytes_t good = fs_itu_test::make_hdf();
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
         // As the row name says, 4 written at 6 makes the block at 4 point at itself; the chain
         // walk must see the loop and give 0.
         bytes_t b = good;
         put_be32(b, 6, 4);
         return b;
       },
       500, 0},
      {"two blocks pointing at each other",
       [&] {
         // The first block now points at 200, where a one-descriptor block points back at 4: a
         // cycle of two, which also gives 0.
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
         // A descriptor count of 0 at the block's start gives 0 too.
         put_be16(b, 4, 0);
         return b;
       },
       500, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // With 10 bytes cut and no extra, descriptor data lies past the carved end, which also gives
    // 0.
    Output out(scratch.file("f.hdf"), concat(r.make(), bytes_t(r.carved_extra, 0)));
    file_check_hdf(out.rec());
    EXPECT_EQ(out.rec()->file_size, r.expected);
  }
}

TEST(FsItuFileChecks, InDesignKeepsAtMost40KiBAfterItsPages) {
  file_recovery rec;
  file_recovery_reset(&rec);
  // The declared pages end at 8192.
  rec.calculated_file_size = 8192;
  // Pairs of carved and expected size: 8191 falls short of the pages and becomes 0, 8192 and 20000
  // stay, and 8192 + 40960 + 1 = 49153 is cut to 49152, 40 KiB past the pages.
  const u64 carved[][2] = {{8191, 0}, {8192, 8192}, {20000, 20000}, {8192 + 40960 + 1, 8192 + 40960}};
  for (const auto &c : carved) {
    rec.file_size = c[0];
    file_check_indd(&rec);
    EXPECT_EQ(rec.file_size, c[1]) << c[0];
  }
}

}  // namespace
