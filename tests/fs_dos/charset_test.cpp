// Decoding of disk texts to UTF-8: code page 936, UTF-16LE and repaired
// UTF-8, cut only between characters.
#include <gtest/gtest.h>

#include <string>

#include "engine/common/charset.h"

namespace {

// room is the output size in bytes, the terminator included, and replaced is how many input bytes
// or units came out as '?'.
struct decode_case {
  const char *name;
  std::string src;
  size_t room;
  const char *expected;
  unsigned int replaced;
};

TEST(Charset, Cp936) {
  const decode_case cases[] = {
      {"gbk_shuju", "\xca\xfd\xbe\xdd", 80, "数据", 0},
      {"ascii_passes", "NO NAME", 80, "NO NAME", 0},
      {"stops_at_zero", std::string("AB\0CD", 5), 80, "AB", 0},
      {"lone_lead_byte_at_end", "A\xca", 80, "A?", 1},
      {"invalid_byte_ff", "\xff" "A", 80, "?A", 1},
      {"cut_between_characters", "\xca\xfd\xbe\xdd", 6, "数", 0},
      {"no_room_for_one_character", "\xca\xfd", 3, "", 0},
      {"room_for_the_terminator_only", "AB", 1, "", 0},
      {"full_just_before_a_bad_byte", "AB\xff", 3, "AB", 0},
  };
  for (const decode_case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[128];
    // Filling with 'x' makes a missing terminator show up in the compared text.
    memset(out, 'x', sizeof(out));
    // room is passed apart from sizeof(out), so truncation is tested while out stays large. For
    // cut_between_characters with room 6, the first character takes 3 bytes, and a second would
    // need 3 more plus the terminator, so the decoder stops with none replaced. For
    // full_just_before_a_bad_byte with room 3, "AB" and the terminator fill it, so the bad byte is
    // never reached and none is counted.
    EXPECT_EQ(text_from_cp936(out, c.room, c.src.data(), c.src.size()), c.replaced);
    EXPECT_STREQ(out, c.expected);
  }
  // A lead byte with no trail byte makes the text invalid, while an empty text is valid.
  EXPECT_TRUE(cp936_is_valid("\xca\xfd\xbe\xdd", 4));
  EXPECT_FALSE(cp936_is_valid("\xca", 1));
  EXPECT_TRUE(cp936_is_valid("", 0));
}

TEST(Charset, Utf16le) {
  const decode_case cases[] = {
      {"ascii", std::string("D\0a\0t\0a\0", 8), 80, "Data", 0},
      {"chinese", std::string("\x70\x65\x6e\x63", 4), 80, "数据", 0},
      {"surrogate_pair", std::string("\x3d\xd8\x00\xde", 4), 80, "\xf0\x9f\x98\x80", 0},
      {"unpaired_high_surrogate", std::string("A\0\x00\xd8" "B\0", 6), 80, "A?B", 1},
      {"unpaired_low_surrogate_at_end", std::string("A\0\x00\xdc", 4), 80, "A?", 1},
      {"stops_at_zero_unit", std::string("A\0\0\0B\0", 6), 80, "A", 0},
      {"cut_between_characters", std::string("\x70\x65\x6e\x63", 4), 5, "数", 0},
      // Units 0x80 to 0xFF are characters like any other, never raw bytes.
      {"latin1_range", std::string("A\0\xe9\0\x2d\x4e\0\0B\0", 10), 80, "A\xc3\xa9\xe4\xb8\xad", 0},
      {"accented_name", std::string("D\0a\0t\0e\0n\0-\0\xdc\0", 14), 80, "Daten-\xc3\x9c", 0},
  };
  for (const decode_case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[128];
    // The length is given in 16-bit units, not bytes. With room 5, one character of 3 bytes and
    // the terminator fit, but a second would need 7.
    EXPECT_EQ(text_from_utf16le(out, c.room, c.src.data(), c.src.size() / 2), c.replaced);
    EXPECT_STREQ(out, c.expected);
  }
}

// room counts 16-bit units. The zero unit is written only if a unit is left after the text: ABCDE
// in room 2 gives A and B with no zero. A surrogate pair that does not fit whole is dropped, so
// with room 2, A is followed by the zero unit.
TEST(Charset, Utf16leFromText) {
  const struct {
    const char *name;
    const char *src;
    size_t room;  // in units
    std::string expected;  // the units written, the zero unit included
    unsigned int replaced;
  } cases[] = {
      {"ascii_then_zero_unit", "EFI", 36, std::string("E\0F\0I\0\0\0", 8), 0},
      {"accented", "\xc3\xa9Z", 4, std::string("\xe9\0Z\0\0\0", 6), 0},
      {"chinese", "数据", 36, std::string("\x70\x65\x6e\x63\0\0", 6), 0},
      {"surrogate_pair", "\xf0\x9f\x98\x80", 36, std::string("\x3d\xd8\x00\xde\0\0", 6), 0},
      {"full_room_no_zero_unit", "ABCDE", 2, std::string("A\0B\0", 4), 0},
      {"pair_that_does_not_fit", "A\xf0\x9f\x98\x80", 2, std::string("A\0\0\0", 4), 0},
      {"bad_bytes", "\xe9Z\xc0\x80", 8, std::string("?\0Z\0?\0?\0\0\0", 10), 3},
      {"no_room", "A", 0, std::string(), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // 20 bytes of 0xaa hold the longest expected output (10 bytes), and any byte written past the
    // expected units would change them.
    std::string out(20, '\xaa');
    EXPECT_EQ(text_to_utf16le(out.data(), c.room, c.src), c.replaced);
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
    // Nothing is written past what the text needs.
    EXPECT_EQ(out.substr(c.expected.size()), std::string(20 - c.expected.size(), '\xaa'));
  }
}

TEST(Charset, Utf8Repair) {
  const decode_case cases[] = {
      {"valid", "数据 ok", 80, "数据 ok", 0},
      {"gbk_bytes", "\xca\xfd", 80, "??", 2},
      {"overlong_nul", "\xc0\x80", 80, "??", 2},
      {"surrogate_code_point", "\xed\xa0\x80", 80, "???", 3},
      {"truncated_sequence", "A\xe6\x95", 80, "A??", 2},
      {"cut_between_characters", "数据", 5, "数", 0},
  };
  for (const decode_case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[128];
    EXPECT_EQ(text_from_utf8(out, c.room, c.src.data(), c.src.size()), c.replaced);
    EXPECT_STREQ(out, c.expected);
  }
}

}  // namespace
