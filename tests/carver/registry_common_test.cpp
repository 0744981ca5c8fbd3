// Shared recogniser routines: size checks, the backward footer search over a
// real output file (against a naive search), the line-end step, and renaming
// from content.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "registry_helpers.h"

using registry_test::file_exists;

namespace {

// Each row gives the size recovered so far and the size the header announced, then what the three
// checks leave. With 99 of 100 bytes the data check returns 1 and keeps 99, the whole-file check
// sets 0 and the cap keeps 99. With 612 bytes all three cut the size to 100. An announced size of
// 0 gives 2 and 0 everywhere.
TEST(RegistryCommon, SizeChecksTable) {
  struct Case {
    u64 file_size, calculated;
    int data_result;
    u64 data_size, calc_size, cap_size;
  } cases[] = {
      {0, 100, 1, 0, 0, 0},
      {99, 100, 1, 99, 0, 99},
      {100, 100, 2, 100, 100, 100},
      {612, 100, 2, 100, 100, 100},
      {4096, 0, 2, 0, 0, 0},
  };
  for (const Case &c : cases) {
    file_recovery rec;
    file_recovery_reset(&rec);
    rec.calculated_file_size = c.calculated;
    rec.file_size = c.file_size;
    // No buffer is passed, so the answer can come only from the two sizes in rec. file_size is put
    // back before each check because each check may rewrite it.
    EXPECT_EQ(data_check_calc_size(nullptr, 0, &rec), c.data_result);
    EXPECT_EQ(rec.file_size, c.data_size);
    rec.file_size = c.file_size;
    file_check_calc_size(&rec);
    EXPECT_EQ(rec.file_size, c.calc_size);
    rec.file_size = c.file_size;
    file_check_cap_size(&rec);
    EXPECT_EQ(rec.file_size, c.cap_size);
  }
}

// An output file opened for reading, as a file check sees it.
struct Output {
  ScratchDir scratch;
  file_recovery rec;
  // Writes the bytes to a scratch file and opens it for reading. file_size starts at the full
  // length, and tests overwrite it to search from another end.
  explicit Output(const std::vector<u8> &bytes) {
    file_recovery_reset(&rec);
    write_file(scratch.file("out.bin"), bytes);
    rec.handle = fopen(scratch.file("out.bin").c_str(), "rb");
    rec.file_size = bytes.size();
  }
  // The handle is closed only if fopen succeeded.
  ~Output() {
    if (rec.handle != nullptr) fclose(rec.handle);
  }
};

// Tries every start from end-1 down to 0 and returns the first whose needle lies wholly before
// end. No match also gives 0, so a match at position 0 and no match look the same.
u64 naive_rsearch(const std::vector<u8> &data, u64 end, const std::vector<u8> &needle) {
  // pos-- > 0 tests before it decrements, so the body sees end-1 down to 0, and an end of 0 runs
  // no pass.
  for (u64 pos = end; pos-- > 0;)
    if (pos + needle.size() <= end && memcmp(data.data() + pos, needle.data(), needle.size()) == 0) return pos;
  return 0;
}

// The later of the two footers wins: 99000 plus the footer's 5 bytes plus 2 extra bytes gives
// 99007.
TEST(RegistryCommon, FooterOfAPdfLikeFile) {
  std::vector<u8> data(100000, 'x');
  memcpy(data.data() + 50000, "%%EOF", 5);
  memcpy(data.data() + 99000, "%%EOF", 5);
  Output out(data);
  out.rec.file_size = 100000;
  file_search_footer(&out.rec, reinterpret_cast<const u8 *>("%%EOF"), 5, 2);
  EXPECT_EQ(out.rec.file_size, 99007u);
}

// The size becomes footer position + 5 + extra when all of it fits: 8190 gives 8195, and 12285 in
// 12290 bytes gives exactly 12290. A footer at 8990 with 20 extra bytes would reach 9015, past
// 9000, and gives 0. A size of 10 with 10 extra bytes is left at 10.
TEST(RegistryCommon, FooterAcrossPieceBoundariesAndAtTheEdges) {
  struct Case {
    const char *name;
    u64 size, at;  // footer position, or size for none
    u32 extra;
    u64 expected;
  } cases[] = {
      {"straddles_4096_far_back", 20000, 8190, 0, 8195},
      {"straddles_the_first_piece_edge", 12290, 12285, 0, 12290},
      {"ends_exactly_at_the_end", 9000, 8995, 0, 9000},
      {"would_end_past_the_end", 9000, 8997, 0, 0},
      {"inside_the_extra_bytes", 9000, 8990, 20, 0},
      {"at_position_zero_counts_as_none", 9000, 0, 0, 0},
      {"none", 9000, 9000, 0, 0},
      {"size_not_above_extra", 10, 2, 10, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> data(c.size, 'x');
    // A footer that would run past the end is not written, so such a row is a file of 'x' only.
    if (c.at + 5 <= c.size) memcpy(data.data() + c.at, "ENDOF", 5);
    Output out(data);
    file_search_footer(&out.rec, reinterpret_cast<const u8 *>("ENDOF"), 5, c.extra);
    EXPECT_EQ(out.rec.file_size, c.expected);
  }
}

// Bytes and needle come from three values, so near-misses and overlapping occurrences are common.
// The last 5 rounds use needles of up to 3000 bytes. Needles over 8 bytes are planted, because a
// random one would almost never occur.
TEST(RegistryCommon, BackwardSearchAgreesWithNaiveSearch) {
  std::mt19937 rng(99);
  for (int round = 0; round < 30; round++) {
    std::vector<u8> data(1 + rng() % 20000);
    for (u8 &b : data) b = static_cast<u8>(rng() % 3);
    std::vector<u8> needle(1 + rng() % (round < 25 ? 6 : 3000));
    for (u8 &b : needle) b = static_cast<u8>(rng() % 3);
    if (needle.size() > 8 && data.size() > needle.size()) {
      const u64 at = rng() % (data.size() - needle.size());
      memcpy(data.data() + at, needle.data(), needle.size());
    }
    Output out(data);
    for (int e = 0; e < 5; e++) {
      // end runs from 0 to the full size inclusive, so empty and whole-file prefixes are searched
      // too.
      const u64 end = rng() % (data.size() + 1);
      EXPECT_EQ(file_rsearch(out.rec.handle, end, needle.data(), static_cast<u32>(needle.size())),
                naive_rsearch(data, end, needle))
          << "round " << round << " end " << end << " needle " << needle.size();
    }
  }
}

// The search end cuts the last piece two bytes in: the bytes behind it are
// not the file's and must not complete an occurrence.
TEST(RegistryCommon, BackwardSearchIgnoresBytesPastTheEnd) {
  std::vector<u8> data(8200, 'x');
  data[8192] = 'E';
  data[8193] = 'N';
  Output out(data);
  const u8 needle[4] = {'x', 'E', 'N', 0};
  // With end 8194, 'x','E','N' at 8191 to 8193 is the last whole occurrence of the 3-byte needle,
  // so the answer is 8191. The 4-byte needle would need byte 8194, outside the end, so it finds
  // none and gives 0.
  EXPECT_EQ(file_rsearch(out.rec.handle, 8194, needle, 4), 0u);
  EXPECT_EQ(file_rsearch(out.rec.handle, 8194, needle, 3), 8191u);
}

TEST(RegistryCommon, FooterWithoutCaseComparesTheLoweredOutput) {
  std::vector<u8> data(6000, ' ');
  memcpy(data.data() + 4000, "</HTML>", 7);
  Output out(data);
  file_search_footer_nocase(&out.rec, reinterpret_cast<const u8 *>("</html>"), 7, 0);
  EXPECT_EQ(out.rec.file_size, 4007u);
}

// Read from the rows, allowed is a mask: 1 takes a lone \n, 2 takes \r\n and 4 takes a lone \r. So
// \r\n with only 4 adds 1 (the \r alone), and a \r at the very end under 2 adds nothing.
TEST(RegistryCommon, SkipNewlineTable) {
  struct Case {
    const char *tail;
    u32 allowed;
    u64 added;
  } cases[] = {
      {"\r\nX", 7, 2}, {"\r\nX", 1, 0}, {"\r\nX", 4, 1}, {"\r\nX", 2, 2}, {"\nX", 7, 1},
      {"\nX", 6, 0},   {"\rX", 4, 1},   {"\rX", 3, 0},   {"X", 7, 0},     {"\r", 2, 0},
  };
  for (const Case &c : cases) {
    std::vector<u8> data(100 + strlen(c.tail), 'a');
    memcpy(data.data() + 100, c.tail, strlen(c.tail));
    Output out(data);
    // Size 100 points at the first byte of the tail, where the line end is looked for.
    out.rec.file_size = 100;
    footer_skip_newline(&out.rec, c.allowed);
    EXPECT_EQ(out.rec.file_size, 100 + c.added) << "allowed " << c.allowed;
  }
  // A position that cannot be read leaves the size alone.
  Output out({'a'});
  out.rec.file_size = 5000;
  footer_skip_newline(&out.rec, 7);
  EXPECT_EQ(out.rec.file_size, 5000u);
}

// The text slice is [start, text_end). new_ext, when given, replaces the extension. keep_ext 0
// with no new extension leaves none, as the rows show.
struct RenameCase {
  const char *name;
  const char *file;
  const char *text;
  int text_end;  // -2: strlen(text)
  int start;
  const char *new_ext;
  int keep_ext;
  bool utf16;
  const char *expected;
};

TEST(RegistryCommon, RenameFromContentTable) {
  // The rows show the rules. Spaces and other bad characters become underscores, and trailing ones
  // are dropped; slashes do too, so '../../etc/x' stays in the folder. Text is dropped unless good
  // characters outnumber bad ones ('ab/:' has two of each). The base name ends at the file name's
  // first dot and the extension starts at its last, so f5.tar.gz gives f5_x1.gz.
  const RenameCase cases[] = {
      {"text_inserted_after_the_base_name", "f0001234.doc", "Annual report", -2, 0, nullptr, 1, false,
       "f0001234_Annual_report.doc"},
      {"mostly_bad_text_is_dropped", "f0001234.doc", "::::a", -2, 0, nullptr, 1, false, "f0001234.doc"},
      {"equal_good_and_bad_is_dropped", "f0001234.doc", "ab/:", -2, 0, nullptr, 1, false, "f0001234.doc"},
      {"trailing_underscores_removed", "f0001234.jpg", "Cam 1 *", -2, 0, nullptr, 1, false, "f0001234_Cam_1.jpg"},
      {"slashes_never_leave_the_folder", "f0000001.txt", "../../etc/x", -2, 0, nullptr, 1, false,
       "f0000001_.._.._etc_x.txt"},
      {"stops_at_a_zero_byte", "f1.bin", "abc\0def", 7, 0, nullptr, 1, false, "f1_abc.bin"},
      {"start_and_end_choose_the_slice", "f1.bin", "0123456789", 6, 2, nullptr, 1, false, "f1_2345.bin"},
      {"new_extension", "f2.dat", "name", -2, 0, "mp4", 1, false, "f2_name.mp4"},
      {"no_extension_without_keep", "f3.dat", "name", -2, 0, nullptr, 0, false, "f3_name"},
      {"only_new_extension", "f4.dat", nullptr, 0, 0, "zip", 0, false, "f4.zip"},
      {"base_name_ends_at_its_first_dot", "f5.tar.gz", "x1", -2, 0, nullptr, 1, false, "f5_x1.gz"},
      {"utf16_low_bytes", "f6.lnk", "T\0i\0t\0l\0e\0", 10, 0, nullptr, 1, true, "f6_Title.lnk"},
      {"negative_end_does_nothing", "f7.doc", "abc", -1, 0, "xls", 1, false, "f7.doc"},
      {"high_bytes_are_bad", "f8.doc", "\xe4\xb8\xad" "ab", -2, 0, nullptr, 1, false, "f8.doc"},
  };
  for (const RenameCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The folder has a dot of its own, as carving folders do.
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    // A dot in the folder name checks that the base name is taken from the file name and not from
    // the path.
    const std::string folder = scratch.file("recup.1");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/" + c.file;
    ASSERT_TRUE(registry_test::write_text(path, "content"));
    // The null-text row has text_end 0, so strlen never sees a null pointer.
    const int text_end = c.text_end == -2 ? static_cast<int>(strlen(c.text)) : c.text_end;
    const u8 *text = reinterpret_cast<const u8 *>(c.text);
    if (c.utf16)
      rename_from_content_utf16(path.c_str(), text, text_end, c.start, c.new_ext, c.keep_ext);
    else
      rename_from_content(path.c_str(), text, text_end, c.start, c.new_ext, c.keep_ext);
    EXPECT_TRUE(file_exists(folder + "/" + c.expected));
    // Where the expected name is the file's own, the file stays, so its absence is checked only
    // when the name changes.
    if (strcmp(c.file, c.expected) != 0) {
      EXPECT_FALSE(file_exists(path));
    }
  }
}

TEST(RegistryCommon, RenameNeverReplacesAnotherFile) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string path = scratch.file("f0000010.doc");
  ASSERT_TRUE(registry_test::write_text(path, "mine"));
  ASSERT_TRUE(registry_test::write_text(scratch.file("f0000010_Title.doc"), "other"));
  // The name with text is taken, and without text it is the file's own name.
  rename_from_content(path.c_str(), reinterpret_cast<const u8 *>("Title"), 5, 0, nullptr, 1);
  EXPECT_EQ(read_file(path), std::vector<u8>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(read_file(scratch.file("f0000010_Title.doc")), std::vector<u8>({'o', 't', 'h', 'e', 'r'}));
  // Without text the file gets the free name.
  ASSERT_TRUE(registry_test::write_text(scratch.file("f0000010_Title.xls"), "third"));
  // Now new_ext is xls and keep_ext is 0. The name with text, f0000010_Title.xls, is taken, so the
  // file goes to f0000010.xls.
  rename_from_content(path.c_str(), reinterpret_cast<const u8 *>("Title"), 5, 0, "xls", 0);
  EXPECT_EQ(read_file(scratch.file("f0000010.xls")), std::vector<u8>({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(read_file(scratch.file("f0000010_Title.xls")), std::vector<u8>({'t', 'h', 'i', 'r', 'd'}));
}

}  // namespace
