// Checks of the disk image and archive kinds (Ghost, Parallels, ISO 9660,
// gzip): header refusals as one good header per kind with mutations, and the
// gzip date, end and rename.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "carver/formats/recognisers.h"
#include "check_helpers.h"
#include "family_samples.h"
#include "header_rows.h"

namespace {

using family_samples::bytes_t;
using family_samples::concat;
using family_samples::put_be16;
using family_samples::put_be32;
using family_samples::put_le32;
using family_samples::text_bytes;

// Raw deflate of `text`.
bytes_t deflate_raw(const std::string &text) {
  z_stream z;
  memset(&z, 0, sizeof(z));
  // A windowBits of -15 gives a raw deflate stream with no zlib header, as the gzip member needs.
  // The return codes are not checked.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Allows 256 bytes above the input so a single Z_FINISH call can complete for the small test
  // texts.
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
  // The flag byte is 8 when a name is stored, bytes 4..7 hold the modification time, and the last
  // byte is 3. The name follows with its terminating zero.
  bytes_t out = {0x1F, 0x8B, 0x08, static_cast<unsigned char>(name != nullptr ? 8 : 0), 0, 0, 0, 0, 0, 3};
  put_le32(out, 4, mtime);
  if (name != nullptr)
    out.insert(out.end(), name, name + strlen(name) + 1);
  out = concat(out, deflate_raw(text));
  bytes_t trailer(8);
  // The trailer is the CRC-32 of the uncompressed text, then its length, both little-endian.
  put_le32(trailer, 0,
           static_cast<u32>(crc32(0, reinterpret_cast<const Bytef *>(text.data()), static_cast<uInt>(text.size()))));
  put_le32(trailer, 4, static_cast<u32>(text.size()));
  return concat(out, trailer);
}

std::string tar_text() {
  std::string text(600, 'x');
  memcpy(&text[0], "notes.txt", 10);
  // The tar magic at offset 257 is what lets the gz check answer "tar.gz".
  memcpy(&text[257], "ustar  \0", 8);
  return text;
}

// The volume descriptor sits at 32768 = 16*2048. Its block count of 200 is stored both little- and
// big-endian, and so is its block size of 0x0800 = 2048. The good row expects 200*2048 = 409600,
// and a mismatch in either pair is still accepted, but with no size.
bytes_t good_iso() {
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

TEST(DiskImageArchiveHeaders, OneGoodHeaderPerKindWithMutations) {
  const auto gz = [] { return gzip_member("plain text of a gzip test\n", "notes.txt"); };
  // Offset 20 is just past the 10-byte header and "notes.txt" with its zero, so it is the first
  // deflate byte. Flags 0x0C with 0x00 0x02 at 10 declare a 512-byte extra field.
  const header_row rows[] = {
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
      {"iso", header_check_iso, good_iso, {}, 1, "iso", 409600},
      {"iso whose block counts differ", header_check_iso, good_iso, {{32848, {201}}}, 1, "iso", 0},
      {"iso whose block sizes differ", header_check_iso, good_iso, {{32898, {0x04}}}, 1, "iso", 0},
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
  };
  check_header_rows(rows);
}

TEST(DiskImageArchiveHeaders, GzipKeepsItsModificationTimeAndRename) {
  // Trailing zeros make the window 65536 bytes past the member, matching the buffer size passed to
  // the check.
  const bytes_t window = concat(gzip_member("hello\n", "a.txt", 1234567890), bytes_t(65536, 0));
  file_recovery none;
  file_recovery_reset(&none);
  file_recovery found;
  ASSERT_EQ(header_check_gz(window.data(), 65536, 0, &none, &found), 1);
  EXPECT_EQ(found.time, 1234567890);
  EXPECT_EQ(found.min_filesize, 22u);
  EXPECT_EQ(found.rename, rename_gz);
}

using Output = check_test::CarvedOutput;

TEST(DiskImageArchiveFileChecks, GzipEndsAfterItsTrailer) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  std::string text;
  for (int i = 0; i < 20000; i++)
    text += std::to_string(i * 7919 % 10007) + "\n";
  const bytes_t member = gzip_member(text, "numbers.txt");
  // 3000 bytes of 0x5A after the member must be cut off, leaving exactly the member's size.
  Output whole(scratch.file("f0000001.gz"), concat(member, bytes_t(3000, 0x5A)));
  file_check_gz(whole.rec());
  EXPECT_EQ(whole.rec()->file_size, member.size());

  // A stream whose end is not in the carved data keeps the carved size.
  const bytes_t cut(member.begin(), member.begin() + static_cast<long>(member.size() / 2));
  Output truncated(scratch.file("f0000002.gz"), cut);
  file_check_gz(truncated.rec());
  EXPECT_EQ(truncated.rec()->file_size, cut.size());
}

TEST(DiskImageArchiveFileChecks, GzipRenameTakesTheStoredName) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string path = scratch.file("f0001234.gz");
  ASSERT_TRUE(write_file(path, gzip_member("some notes\n", "notes.txt")));
  // The stored name is appended to the carved name before ".gz", and the old path is expected to
  // be gone.
  rename_gz(path.c_str());
  EXPECT_FALSE(read_file(scratch.file("f0001234_notes.txt.gz")).empty());
  EXPECT_TRUE(read_file(path).empty());

  // No stored name: the file keeps its name.
  const std::string plain = scratch.file("f0001235.gz");
  ASSERT_TRUE(write_file(plain, gzip_member("some notes\n")));
  rename_gz(plain.c_str());
  EXPECT_FALSE(read_file(plain).empty());
}

}  // namespace
