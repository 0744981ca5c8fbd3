// The custom signature file: its grammar as a table of texts, where the file
// is looked for, and the shared header check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "engine/common/support.h"
#include "log_capture.h"
#include "registry_helpers.h"

using registry_test::RegistryGuard;
using registry_test::SignatureLookupEnv;

namespace {

// One entry as read back from custom_sig_list: its extension, its offset into the block and the
// bytes to match there.
struct Expected {
  const char *extension;
  u32 offset;
  std::vector<u8> bytes;
};

// Entries of custom_sig_list in file order (the list is newest first).
std::vector<Expected> parsed_entries() {
  std::vector<Expected> out;
  for (const custom_sig *s = custom_sig_list; s != nullptr; s = s->next)
    out.insert(out.begin(), Expected{s->extension, s->offset, std::vector<u8>(s->bytes, s->bytes + s->length)});
  return out;
}

struct GrammarCase {
  const char *name;
  std::string text;
  std::vector<Expected> expected;
  // Counted in bytes from the start of text and compared with the pointer the parser returns.
  long stop;  // where parsing stops; -1 = the end of the text
};

// 3000 hex digits, which parse to 1500 bytes of 0xaa.
const std::string kLongHex = "big 0 0x" + std::string(3000, 'a') + "\n";

// Stops traced in the rows: 10 is the first byte of the indented second line, and the last digit
// in 'abc 0 0x123'. 15 is the 'zz' of the bad line, so neither that line nor the later one is
// registered. 6 is the opening quote of 'ab', and 0 means the extension itself is refused. Offsets
// keep their low 32 bits, so 4294967297 gives 1, 0xFFFFFFFF1 gives 0xFFFFFFF1, and 0X1a gives 26.
const GrammarCase kGrammar[] = {
    {"comments_only", "# one\n#two\n# three", {}, -1},
    {"hex_run_and_string", "abc 0 0x8950,\"NG\"\n", {{"abc", 0, {0x89, 0x50, 'N', 'G'}}}, -1},
    {"extension_alone_at_the_end", "abc 0 'a'\nxyz", {{"abc", 0, {'a'}}}, -1},
    {"blank_line_between_signatures", "abc 0 'a'\n\n  \t\ndef 2 'b'\n", {{"abc", 0, {'a'}}, {"def", 2, {'b'}}}, -1},
    {"trailing_blank_line", "abc 0 'a'\n   ", {{"abc", 0, {'a'}}}, -1},
    {"indented_line_fails", "abc 0 'a'\n abc 0 'b'\n", {{"abc", 0, {'a'}}}, 10},
    {"odd_hex_digits_fail_at_the_last", "abc 0 0x123\n", {}, 10},
    {"windows_line_ends", "abc 10 'x'\r\ndef 0X1a \"yz\"\r\n", {{"abc", 10, {'x'}}, {"def", 26, {'y', 'z'}}}, -1},
    {"escapes_in_items",
     "esc 0 '\\n' '\\0' '\\'' \"a\\\"b\\\\\\t\\r\\b\" '\\q'\n",
     {{"esc", 0, {10, 0, '\'', 'a', '"', 'b', '\\', 9, 13, 8, 'q'}}},
     -1},
    {"escaped_backslash_before_a_letter", "esc 0 \"\\\\n\"\n", {{"esc", 0, {'\\', 'n'}}}, -1},
    {"offset_wraps_at_32_bits", "w1 4294967297 'a'\nw2 0xFFFFFFFF1 'b'\n", {{"w1", 1, {'a'}}, {"w2", 0xFFFFFFF1u, {'b'}}}, -1},
    {"missing_offset_digits_give_zero", "abc 'a'\n", {{"abc", 0, {'a'}}}, -1},
    {"empty_byte_list_registers_nothing", "abc 5\ndef 1 0x00\n", {{"def", 1, {0}}}, -1},
    {"separators_mix", "mix 3 'a',,\t0x0102 , \"c\"\n", {{"mix", 3, {'a', 1, 2, 'c'}}}, -1},
    {"unknown_item_stops_and_later_lines_are_ignored", "ok 0 'a'\nbad 0 zz\nlater 0 'b'\n", {{"ok", 0, {'a'}}}, 15},
    {"quoted_character_without_closing_quote", "abc 0 'ab'\n", {}, 6},
    {"unterminated_string_stops_at_the_end", "abc 0 \"xyz", {}, -1},
    {"escape_at_the_very_end", "abc 0 '\\", {}, -1},
    {"extension_leading_out_of_the_folder", "../x 0 'a'\n", {}, 0},
    {"extension_with_a_dot", "a.b 0 'a'\n", {}, 0},
    {"extension_too_long", "abcdefghijklmnopq 0 'a'\n", {}, 0},
    {"extension_of_sixteen_letters", "abcdefghijklmnop 0 'a'\n", {{"abcdefghijklmnop", 0, {'a'}}}, -1},
    {"byte_buffer_grows", kLongHex, {{"big", 0, std::vector<u8>(1500, 0xaa)}}, -1},
};

TEST(RegistryCustomSignature, GrammarTable) {
  for (const GrammarCase &c : kGrammar) {
    SCOPED_TRACE(c.name);
    RegistryGuard guard;
    // Clears any entries left earlier, so the list holds only this text's entries.
    custom_sig_free();
    LogCapture log;
    kind_stats stats = {0, 0, &file_kind_custom};
    // The parser returns a pointer to where it stopped; when parsing succeeds that is the end of
    // the text.
    const char *stop = custom_sig_parse(&stats, c.text.c_str());
    const long expected_stop = c.stop < 0 ? static_cast<long>(c.text.size()) : c.stop;
    EXPECT_EQ(stop - c.text.c_str(), expected_stop);
    const std::vector<Expected> got = parsed_entries();
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_STREQ(got[i].extension, c.expected[i].extension);
      EXPECT_EQ(got[i].offset, c.expected[i].offset);
      EXPECT_EQ(got[i].bytes, c.expected[i].bytes);
    }
    // Each entry is registered once, with the shared check and row 0's counters,
    // over the very bytes of the entry.
    size_t registered = 0;
    // sig_check_list is circular with a plain link as its head, so the walk ends when it is back
    // at the head.
    for (list_link *l = sig_check_list.next; l != &sig_check_list; l = l->next) {
      const sig_check *sig = list_entry(l, sig_check, list);
      EXPECT_EQ(sig->header_check, header_check_custom);
      EXPECT_EQ(sig->stats, &stats);
      bool owned = false;
      for (const custom_sig *s = custom_sig_list; s != nullptr; s = s->next)
        owned = owned || (s->bytes == sig->bytes && s->length == sig->length && s->offset == sig->offset);
      EXPECT_TRUE(owned);
      registered++;
    }
    EXPECT_EQ(registered, c.expected.size());
    size_t announced = 0;
    // at++ moves past each match so it is not found again; one announcement is expected per
    // registered entry.
    for (size_t at = 0; (at = log.text().find("register a signature for ", at)) != std::string::npos; at++)
      announced++;
    EXPECT_EQ(announced, c.expected.size());
  }
}

// Numbers are decimal, or hex after 0x or 0X. Values wrap at 32 bits: 4294967296 and 0x100000000
// both give 0. A bare 0x gives 0 after two bytes, and parsing stops at the first byte that is not
// a digit, as in 12ab.
TEST(RegistryCustomSignature, NumbersTable) {
  struct Case {
    const char *text;
    u32 value;
    size_t used;
  } cases[] = {
      {"0", 0, 1}, {"123 x", 123, 3}, {"0x1F", 31, 4}, {"0XaBc", 0xabc, 5}, {"0x", 0, 2},
      {"4294967296", 0, 10}, {"0x100000000", 0, 11}, {"'a'", 0, 0}, {"12ab", 12, 2},
  };
  for (const Case &c : cases) {
    // The 99 shows that each call writes value, even the quoted character, which consumes nothing
    // and yields 0.
    u32 value = 99;
    const char *end = custom_sig_parse_number(c.text, &value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
  }
}

TEST(RegistryCustomSignature, LaterEntryNamesTheFileAndOffsetsStayInTheWindow) {
  RegistryGuard guard;
  custom_sig_free();
  kind_stats stats = {0, 0, &file_kind_custom};
  // In the 8 bytes ABCDEFGH, first (AB at 0), second (B at 1) and edge (GH at 6) all match, and
  // far lies outside. Edge, parsed last, names the file. With 7 bytes, edge would reach past the
  // window, so second wins. With byte 1 changed, none matches.
  const char *text = "first 0 \"AB\"\nsecond 1 'B'\nfar 4000000000 'A'\nedge 6 \"GH\"\n";
  ASSERT_EQ(*custom_sig_parse(&stats, text), '\0');
  // Eight readable bytes only: the sanitizer catches a read beyond them.
  std::vector<u8> *block = new std::vector<u8>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  file_recovery current, found;
  file_recovery_reset(&current);
  // Filling found with 0x5a shows that the check itself sets stats to null and file_size to 0.
  memset(&found, 0x5a, sizeof(found));
  EXPECT_EQ(header_check_custom(block->data(), 8, 0, &current, &found), 1);
  EXPECT_STREQ(found.extension, "edge");
  EXPECT_EQ(found.stats, nullptr);
  EXPECT_EQ(found.file_size, 0u);
  EXPECT_EQ(header_check_custom(block->data(), 7, 0, &current, &found), 1);
  EXPECT_STREQ(found.extension, "second");
  (*block)[1] = 'x';
  EXPECT_EQ(header_check_custom(block->data(), 7, 0, &current, &found), 0);
  delete block;
}

// Each of userprofile, homepath and home, when set, names the folder put in that variable; winner
// is the extension from the one file read.
struct LookupCase {
  const char *name;
  const char *userprofile, *homepath, *home;  // folder names below the scratch folder, or null
  bool cwd_file;
  const char *winner;  // extension registered from the file that was read
};

// The order traced from the rows: the USERPROFILE folder, then HOMEPATH, then .quarnelo.sig under
// HOME, then the working folder. Once USERPROFILE is set, HOMEPATH is not used even though its
// file exists, so a USERPROFILE folder without the file falls through to HOME. Only the first file
// found is read.
TEST(RegistryCustomSignature, FileIsLookedForInProfileHomeAndWorkingFolder) {
  const LookupCase cases[] = {
      {"profile_first", "profile", "homepath", "home", true, "profile"},
      {"homepath_when_no_profile_variable", nullptr, "homepath", "home", true, "homepath"},
      {"profile_variable_hides_homepath", "nowhere", "homepath", "home", true, "home"},
      {"home_next", nullptr, nullptr, "home", true, "home"},
      {"working_folder_last", nullptr, nullptr, "nowhere", true, "cwd"},
      {"none", nullptr, nullptr, nullptr, false, nullptr},
  };
  for (const LookupCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    ASSERT_TRUE(scratch.ok());
    for (const char *dir : {"profile", "homepath", "home", "cwd"})
      ASSERT_EQ(mkdir(scratch.file(dir).c_str(), 0700), 0);
    ASSERT_TRUE(registry_test::write_text(scratch.file("profile/quarnelo.sig"), "profile 0 'p'\n"));
    ASSERT_TRUE(registry_test::write_text(scratch.file("homepath/quarnelo.sig"), "homepath 0 'q'\n"));
    ASSERT_TRUE(registry_test::write_text(scratch.file("home/.quarnelo.sig"), "home 0 'h'\n"));
    if (c.cwd_file) {
      ASSERT_TRUE(registry_test::write_text(scratch.file("cwd/quarnelo.sig"), "cwd 0 'c'\n"));
    }
    SignatureLookupEnv env(scratch.file("cwd"));
    ASSERT_TRUE(env.ok());
    if (c.userprofile != nullptr) setenv("USERPROFILE", scratch.file(c.userprofile).c_str(), 1);
    if (c.homepath != nullptr) setenv("HOMEPATH", scratch.file(c.homepath).c_str(), 1);
    if (c.home != nullptr) setenv("HOME", scratch.file(c.home).c_str(), 1);
    RegistryGuard guard;
    LogCapture log;
    kind_stats stats = {0, 0, &file_kind_custom};
    register_custom(&stats);
    const std::vector<Expected> got = parsed_entries();
    if (c.winner == nullptr) {
      // When no file is found, nothing is opened and no open is logged.
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(log.text().find("Open signature file"), std::string::npos);
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_STREQ(got[0].extension, c.winner);
      EXPECT_NE(log.text().find("Open signature file "), std::string::npos);
    }
  }
}

TEST(RegistryCustomSignature, ErrorIsLoggedOnceAndTooLargeFileIsIgnored) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  SignatureLookupEnv env(scratch.path());
  ASSERT_TRUE(env.ok());
  RegistryGuard guard;
  kind_stats stats = {0, 0, &file_kind_custom};
  {
    ASSERT_TRUE(registry_test::write_text(scratch.file("quarnelo.sig"), "ok 0 'a'\nbad 0 zz\n"));
    LogCapture log;
    register_custom(&stats);
    // Parsing stops at zz: ok is kept, and the logged error names the item that failed.
    EXPECT_EQ(parsed_entries().size(), 1u);
    EXPECT_NE(log.text().find("Can't parse signature: zz\n"), std::string::npos);
  }
  sig_index_free();
  {
    // One byte over the limit, as a sparse file.
    ASSERT_TRUE(run_quiet("truncate -s 104857601 " + shell_quote(scratch.file("quarnelo.sig"))));
    LogCapture log;
    register_custom(&stats);
    // A file of 104857601 bytes, 100 MiB plus one, is not parsed at all: no entry, no registered
    // check and no parse error.
    EXPECT_TRUE(parsed_entries().empty());
    EXPECT_TRUE(list_is_empty(&sig_check_list));
    EXPECT_EQ(log.text().find("Can't parse"), std::string::npos);
  }
}

TEST(RegistryCustomSignature, EnabledRowZeroClaimsMatchingBlocks) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  SignatureLookupEnv env(scratch.path());
  ASSERT_TRUE(env.ok());
  // "VESKSIG" followed by 0x0001 makes 9 bytes, to be found at offset 512.
  ASSERT_TRUE(registry_test::write_text(scratch.file("quarnelo.sig"), "# mine\nvsk 512 \"VESKSIG\" 0x0001\n"));
  RegistryGuard guard;
  // Row 0 is enabled before the rows' stats are built, and the lookup returns stats[0] for the
  // match.
  file_kind_list[0].enable = 1;
  kind_stats *stats = kind_stats_build(file_kind_list);
  std::vector<u8> block(65536, 0);
  memcpy(block.data() + 512, "VESKSIG\x00\x01", 9);
  file_recovery current, found;
  file_recovery_reset(&current);
  EXPECT_EQ(sig_index_lookup(block.data(), 65536, 0, &current, &found), &stats[0]);
  EXPECT_STREQ(found.extension, "vsk");
  // Changing the 'E' at 513, inside the signature, makes the lookup find nothing.
  block[513] = 'X';
  EXPECT_EQ(sig_index_lookup(block.data(), 65536, 0, &current, &found), nullptr);
  free(stats);
}

}  // namespace
