// The text recognisers' decisions as tables: the conversion to single-byte
// text, the text and hex-dump data checks, the footer and mail checks, the
// openings of row "tx?" with their continuation guards and the calendar
// date, and the content decisions of row "txt" with and without a file in
// progress.
#include <gtest/gtest.h>

#include <ctime>

#include "carver/formats/pdf.h"
#include "carver/formats/txt.h"
#include "carver/formats/zip.h"
#include "text_helpers.h"

using namespace text_test;

namespace {

// Each row gives the bytes handed to txt_utf8_to_latin, the count it must return and the
// single-byte text it must write ahead of a terminating zero. The count is of source bytes read,
// so it can exceed the text's length: "two_byte_latin" reads 6 bytes and writes 3.
struct conversion_row {
  const char *name;
  bytes source;
  u32 consumed;
  bytes text;
};

// A stopping character leaves the count at the bytes before it. "left_quote_stops" returns 1
// because only 'a' was taken. A sequence cut by the end is still counted as read:
// "sequence_cut_by_end" returns 3 but writes only "ab".
const conversion_row conversion_rows[] = {
    {"ascii_lowered_until_nul", {'H', 'i', '!', 0, 'x'}, 3, {'h', 'i', '!'}},
    {"right_quote_is_apostrophe", {'a', 0xE2, 0x80, 0x99, 's'}, 5, {'a', '\'', 's'}},
    {"left_quote_stops", {'a', 0xE2, 0x80, 0x98, 's'}, 1, {'a'}},
    {"euro_sign", {0xE2, 0x82, 0xAC}, 3, {0x80}},
    {"unknown_three_bytes", {'a', 0xE4, 0xB8, 0xAD}, 1, {'a'}},
    {"lone_latin1_byte", {0xE9, 't', 'e'}, 3, {0xE9, 't', 'e'}},
    {"two_byte_latin", {0xC3, 0xA9, 0xC2, 0xA0, 0xC3, 0xB3}, 6, {0xE9, ' ', 0xA2}},
    {"oe_ligature", {0xC5, 0x93}, 2, {0x9C}},
    {"unknown_two_bytes", {'a', 0xD0, 0x90}, 1, {'a'}},
    {"control_byte_stops", {'a', 'b', 0x01, 'c'}, 2, {'a', 'b'}},
    // A sequence cut by the end is left to what follows.
    {"sequence_cut_by_end", {'a', 'b', 0xC3}, 3, {'a', 'b'}},
    {"three_byte_cut_by_end", {'a', 0xE2, 0x80}, 3, {'a'}},
};

TEST(TxtConversion, Utf8ToSingleBytesByTable) {
  for (const conversion_row &row : conversion_rows) {
    // Filling with 0xAA and leaving 16 spare bytes lets the checks below see whether the
    // terminating zero was written, and where.
    bytes dst(row.source.size() + 16, 0xAA);
    const u32 consumed = txt_utf8_to_latin(dst.data(), row.source.data(), static_cast<u32>(row.source.size()));
    EXPECT_EQ(consumed, row.consumed) << row.name;
    EXPECT_EQ(bytes(dst.begin(), dst.begin() + static_cast<long>(row.text.size())), row.text) << row.name;
    // The byte right after the expected text must be the zero the conversion writes. Without it, a
    // longer or unterminated output would go unnoticed.
    EXPECT_EQ(dst[row.text.size()], 0) << row.name;
  }
}

// Printable bytes are converted several at a time: upper case is lowered
// and every other character converted or stopped at wherever it stands,
// a cut sequence at the very end included.
TEST(TxtConversion, CharacterAtEveryPlace) {
  // Stepping by 7 modulo 95 reaches every printable code from 0x20 to 0x7E, since 7 and 95 share
  // no factor. For example, i=14 gives 98 % 95 = 3, which is 0x23. The 100 bytes cover all 95
  // codes plus 5 repeats.
  std::string printable;
  for (u32 i = 0; printable.size() < 100; i++) printable += static_cast<char>(0x20 + (i * 7) % 95);
  // The expected output for the untouched printable bytes, since the conversion lowers A to Z.
  std::string lowered = printable;
  for (char &c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // A sequence to insert, the text the conversion makes of it, and whether the conversion stops in
  // front of it.
  struct character {
    std::string source;
    std::string text;  // what it converts to
    bool stops;
  };
  // The lone bytes 0x81 and 0xFF stop, but the lone byte 0xE9 is kept as a single-byte character.
  // Each three-byte sequence the conversion has no byte for also stops: "\xE4\xB8\xAD" and the
  // left quote.
  const std::vector<character> characters = {
      {std::string(1, '\0'), "", true}, {"\x01", "", true},         {"\x7F", "", true},
      {"\x81", "", true},               {"\xFF", "", true},         {"\xE4\xB8\xAD", "", true},
      {"\xE2\x80\x98", "", true},       {"\n", "\n", false},         {"\t", "\t", false},
      {"\r\n", "\r\n", false},          {"\b", "\b", false},         {"\xC3\xA9", "\xE9", false},
      {"\xC2\xA0", " ", false},         {"\xE2\x82\xAC", "\x80", false}, {"\xE2\x80\x99", "'", false},
      {"\xE9", "\xE9", false},          {"Q", "q", false}};
  // Each character is tried at each of the first 40 offsets, so it falls before, inside and after
  // each run the conversion takes at once.
  for (u32 at = 0; at < 40; at++) {
    for (const character &ch : characters) {
      const std::string name = "byte " + std::to_string(static_cast<u8>(ch.source[0])) + " at " + std::to_string(at);
      std::string source = printable;
      // Replacing as many bytes as are inserted keeps the source at 100 bytes.
      source.replace(at, ch.source.size(), ch.source);
      std::string text = lowered.substr(0, at) + ch.text;
      // After a stopping character nothing more is expected, even though printable bytes follow
      // it.
      if (!ch.stops) text += lowered.substr(at + ch.source.size());
      bytes dst(source.size() + 16, 0xAA);
      const u32 consumed = txt_utf8_to_latin(dst.data(), reinterpret_cast<const u8 *>(source.data()),
                                             static_cast<u32>(source.size()));
      // On a stop, the count is the offset of the character. Otherwise it is the whole source, 100
      // bytes.
      EXPECT_EQ(consumed, ch.stops ? at : source.size()) << name;
      // The output is read as a C string, which works only because the conversion ends it with a
      // zero byte.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(dst.data())), text) << name;
      // Cut by the end of the source, a sequence leaves the text going on.
      for (size_t cut = 1; cut < ch.source.size() && static_cast<u8>(ch.source[0]) >= 0xC0; cut++) {
        // Only sequences with a lead byte of at least 0xC0 are cut. With at=5 and "\xC3\xA9" cut
        // to 1 byte, the head is 6 bytes, all 6 count as read, and the text is the 5 lowered
        // bytes. This holds even for sequences that stop the conversion when whole.
        const std::string head = printable.substr(0, at) + ch.source.substr(0, cut);
        const u32 used = txt_utf8_to_latin(dst.data(), reinterpret_cast<const u8 *>(head.data()),
                                           static_cast<u32>(head.size()));
        EXPECT_EQ(used, head.size()) << name << " cut " << cut;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(dst.data())), lowered.substr(0, at)) << name;
      }
    }
  }
}

TEST(TxtConversion, TextCharacters) {
  // Backspace, tab, LF, CR and printable ASCII count as text characters, and so do the listed high
  // bytes. VT (11) and FF (12) are not, even though the data check goes on over them.
  for (u8 c : {8, 9, 10, 13, 32, 126, 128, 141, 146, 156, 169, 192, 233, 252}) EXPECT_EQ(txt_is_text_char(c), 1) << int(c);
  for (u8 c : {0, 1, 7, 11, 12, 27, 127, 129, 145, 157, 184, 253, 255}) EXPECT_EQ(txt_is_text_char(c), 0) << int(c);
}

// One data_check_txt case. The record name gives a .txt or .html extension, and "added" is the
// growth of calculated_file_size from its starting 4096.
struct data_row {
  const char *name;
  std::string second_half;  // the new block's text, NUL behind it
  const char *record_name;
  int result;
  u64 added;  // to calculated_file_size from its value at entry
};

// Eighteen visible bytes and CR LF make exactly 20.
const std::string line_of_20 = "twenty text bytes.\r\n";

// Most rows add the bytes up to the first NUL or stopping byte. For example, "<p>x</p></html>\r\n"
// adds 17, and the 21-byte UTF-8 line adds 21. "abc" adds nothing while "ok.\r\n" adds 5. In
// "malformed_utf8_stops", the cut sequence's lead byte counts, giving 12 + 1 = 13.
const data_row data_rows[] = {
    {"three_bytes_end_at_block_start", "abc", "f1.txt", 2, 0},
    // A last line that crossed into the block by a few bytes ends there.
    {"short_line_end_at_block_start", "ok.\r\n", "f1.txt", 2, 5},
    {"closing_tag_line_end_at_block_start", "\n", "f1.html", 2, 1},
    {"twenty_bytes", line_of_20, "f1.txt", 2, 20},
    {"page_break_and_manual_line_break_go_on", "page one.\f\npage two\vline", "f1.txt", 2, 24},
    {"html_ends_after_closing_tag_and_line_end", "<p>x</p></html>\r\n", "f1.html", 2, 17},
    {"html_ends_after_closing_tag_and_lf", "<p>x</p></HTML>\n", "f1.html", 2, 16},
    {"html_ends_after_closing_tag", "<p>x</p></html>", "f1.html", 2, 15},
    // Characters far outside Latin-1 are text: a 20-byte line of CJK and a
    // left quote (which the single-byte conversion has no byte for).
    {"utf8_beyond_latin1", "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x80\x98q\xE2\x80\x99 \xF0\x9F\x98\x80.\n", "f1.txt", 2, 21},
    {"malformed_utf8_stops", "0123456789ab\xE4\xB8x", "f1.txt", 2, 13},
    {"html_with_more_text_after_tag", "</html>\r\n<!-- a comment -->", "f1.html", 2, 27},
    {"closing_tag_outside_a_page", "<p>x</p></html>\r\n", "f1.txt", 2, 17},
};

TEST(TxtDataCheck, TextEndsWhereItStopsByTable) {
  // The first 512 bytes stand for the previous block of text and the second 512 for the new block.
  const u32 half = 512;
  for (const data_row &row : data_rows) {
    bytes window(2 * half, 'x');
    memset(window.data() + half, 0, half);
    memcpy(window.data() + half, row.second_half.data(), row.second_half.size());
    file_recovery rec;
    file_recovery_reset(&rec);
    snprintf(rec.name, sizeof(rec.name), "/out/%s", row.record_name);
    // With file_size and calculated_file_size both at 4096, any change to calculated_file_size is
    // exactly what the check added.
    rec.file_size = 4096;
    rec.calculated_file_size = 4096;
    // A result of 2 means the text ended in the new block. Result 1, in the tests further down,
    // means the whole block was text.
    EXPECT_EQ(data_check_txt(window.data(), 2 * half, &rec), row.result) << row.name;
    EXPECT_EQ(rec.calculated_file_size, 4096 + row.added) << row.name;
  }
}

// A character whose first byte ends the previous block is read whole: the
// text goes on into the new block.
TEST(TxtDataCheck, CharacterAcrossTheBlockBoundary) {
  // Layout: 511 'a', then E4 B8 AD at offsets 511 to 513, then 30 'b' ending at 544, then zeros.
  bytes window(1024, 0);
  memset(window.data(), 'a', 511);
  window[511] = 0xE4;
  window[512] = 0xB8;
  window[513] = 0xAD;
  memset(window.data() + 514, 'b', 30);
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.file_size = rec.calculated_file_size = 512;
  EXPECT_EQ(data_check_txt(window.data(), 1024, &rec), 2);
  // The 2 continuation bytes and the 30 'b' give 32 bytes past the block start at 512, so the text
  // ends at 544.
  EXPECT_EQ(rec.calculated_file_size, 512u + 32);
}

TEST(TxtDataCheck, FullTextBlockGoesOn) {
  bytes window(1024, 'a');
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.file_size = rec.calculated_file_size = 512;
  // A new block of nothing but text is taken whole: 512 + 512 = 1024.
  EXPECT_EQ(data_check_txt(window.data(), 1024, &rec), 1);
  EXPECT_EQ(rec.calculated_file_size, 1024u);
}

// The text check takes runs of printable bytes several at a time: the
// first other byte is found wherever it stands, and line ends, tabs, page
// breaks and longer characters at any place do not stop the text.
TEST(TxtDataCheck, FirstOtherByteAtEveryPlace) {
  const u32 half = 512;
  std::string printable;
  // Cycles through the printable codes 0x20 to 0x7E until the block's 512 bytes are full.
  for (u32 i = 0; printable.size() < half; i++) printable += static_cast<char>(0x20 + i % 95);
  // Each with the bytes of it the text keeps: a cut sequence's first byte
  // is a single-byte character of its own.
  const std::vector<std::pair<std::string, u32>> stops = {
      {std::string(1, '\0'), 0}, {"\x01", 0}, {"\x07", 0}, {"\x0E", 0},     {"\x1F", 0},
      {"\x7F", 0},               {"\x81", 0}, {"\xFF", 0}, {"\xE4\xB8x", 1}};
  // Characters the text check goes on over, wherever they stand: line ends, tab, backspace, VT,
  // FF, and two-, three- and four-byte UTF-8 sequences.
  const std::vector<std::string> goes_on = {"\n", "\t", "\r\n", "\b", "\v", "\f", "\xC3\xA9", "\xE2\x82\xAC",
                                            "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE9"};
  // Copies exactly 512 bytes, so each string passed in must be at least one block long. The
  // same-length replacements below keep it that way.
  auto check = [&](const std::string &second_half, int result, u64 added, const std::string &name) {
    bytes window(2 * half, 'x');
    memcpy(window.data() + half, second_half.data(), half);
    file_recovery rec;
    file_recovery_reset(&rec);
    snprintf(rec.name, sizeof(rec.name), "/out/f1.txt");
    rec.file_size = rec.calculated_file_size = 4096;
    EXPECT_EQ(data_check_txt(window.data(), 2 * half, &rec), result) << name;
    EXPECT_EQ(rec.calculated_file_size, 4096 + added) << name;
  };
  for (u32 at = 0; at < 40; at++) {
    for (size_t k = 0; k < stops.size(); k++) {
      std::string text = printable;
      text.replace(at, stops[k].first.size(), stops[k].first);
      const u32 consumed = at + stops[k].second;
      // Here no line end comes before the stop, and a stop in the first 10 bytes adds nothing. A
      // NUL at offset 9 adds 0, one at offset 10 adds 10. The cut sequence at offset 9 keeps 10
      // bytes and so adds 10.
      check(text, 2, consumed > 9 ? consumed : 0, "stop " + std::to_string(k) + " at " + std::to_string(at));
    }
    for (size_t k = 0; k < goes_on.size(); k++) {
      std::string text = printable;
      text.replace(at, goes_on[k].size(), goes_on[k]);
      // A character that goes on leaves the whole block as text: result 1, 512 added.
      check(text, 1, half, "text " + std::to_string(k) + " at " + std::to_string(at));
      // At the very end, cut or whole, the character leaves the text going on.
      std::string tail = printable;
      // Writes the first at % 3 + 1 bytes of the character so that they end at or near the block's
      // last byte. At at % 3 == 2 they cover offsets 509 to 511, and at 0 only offset 511.
      // Sequences longer than what is written end the block cut.
      tail.replace(half - 1 - at % 3, std::string::npos, goes_on[k].substr(0, at % 3 + 1));
      // One-byte characters, and substr calls shorter than asked, leave the string short. Padding
      // with spaces restores the 512 bytes that check copies.
      tail.resize(half, ' ');
      check(tail, 1, half, "tail " + std::to_string(k) + " at " + std::to_string(at));
    }
  }
}

TEST(TxtDataCheck, HexDumpEndsAtFirstOtherByte) {
  bytes window(1024, 'A');
  // Seventeen bytes of hex pairs separated by spaces and a line end. The 'x' written right after
  // them is the first byte outside a dump.
  const std::string dump = "FF 09 00 1A\nFF 0B";
  memcpy(window.data() + 512, dump.data(), dump.size());
  window[512 + dump.size()] = 'x';
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.file_size = 512;
  EXPECT_EQ(data_check_ttd(window.data(), 1024, &rec), 2);
  // The dump ends at the 'x': 512 + 17 = 529.
  EXPECT_EQ(rec.calculated_file_size, 512 + dump.size());
  memset(window.data() + 512, '0', 512);
  // A block of '0' digits is all dump, so the size reaches the end of the window, 1024.
  EXPECT_EQ(data_check_ttd(window.data(), 1024, &rec), 1);
  EXPECT_EQ(rec.calculated_file_size, 1024u);
}

// A file check run over carved content. "calculated" is set into calculated_file_size beforehand,
// and "expected" is the file_size the check leaves, 0 in the rows where it gives the file no size.
struct footer_row {
  const char *name;
  file_check_fn check;
  std::string content;
  u64 calculated;
  u64 expected;
};

// Worked sizes: the XML row ends after the LF following the last '>' (21 + 1 + 8 + 1 = 31). The
// SVG row ends after "</svg>\r\n" (14) even though another "<svg>" follows. The ERS row ends after
// the "DatasetHeader End" line (40). The emlx row ends after "</plist>\n" (5 + 9 = 14), but gets 0
// when "</plist>" lies 2100 bytes further on, or when the content is shorter than the 100
// expected.
const footer_row footer_rows[] = {
    {"xml_last_bracket_and_lf", file_check_xml, "<?xml version=\"1.0\"?>\n<a>b</a>\nzz", 0, 31},
    {"svg_closing_tag_cr_lf", file_check_svg, "<svg>\n</svg>\r\n<svg>", 0, 14},
    {"smil_without_footer", file_check_smil, "<smil><body/>", 0, 0},
    {"ers_footer", file_check_ers, "DatasetHeader Begin\nx\nDatasetHeader End\nzz", 0, 40},
    {"emlx_short_of_length", file_check_emlx, "12\nReturn-Path: a", 100, 0},
    {"emlx_to_plist_end", file_check_emlx, "5\nab\n</plist>\nxyz", 4, 14},
    {"emlx_plist_too_far", file_check_emlx, "5\nab\n" + std::string(2100, 'x') + "</plist>\n", 4, 0},
};

TEST(TxtFileCheck, FootersByTable) {
  for (const footer_row &row : footer_rows) {
    // carved_output sets file_size to the content length, so only the check's own decision changes
    // it.
    carved_output out(to_bytes(row.content));
    out.rec.calculated_file_size = row.calculated;
    row.check(&out.rec);
    EXPECT_EQ(out.rec.file_size, row.expected) << row.name;
  }
}

// Indexes the expected table in expect_checks, so the order of these names must match that table's
// rows.
enum checks { NONE, TEXT, DATA_ONLY, XML, SVG, SMIL, ERS, TTD };

struct opening_row {
  const char *name;
  std::string start;
  const char *extension;  // null: refused
  checks kind;
};

// 59 bytes, 58 'x' and a line end. It puts the "facet" line past the first line in the STL row.
const std::string blanks64 = std::string(58, 'x') + "\n";

// Refusals shown: a From line without an '@', or with the '@' more than 200 bytes on; "packages";
// a solid name made of blanks; and text matching no opening. Mail openings get no data or file
// check.
const opening_row opening_rows[] = {
    {"class_module", "VERSION 1.0 CLASS\r\nBEGIN\r\n", "cls", TEXT},
    {"html_doctype", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", "html", TEXT},
    {"bookmarks_json", "{\"title\":\"\",\"id\":1,\"dateAdded\":1234}", "json", TEXT},
    {"mime_mail", "MIME-Version: 1.0\r\n", "mbox", NONE},
    {"return_path_mail", "Return-Path: <a@b.c>\n", "mbox", NONE},
    {"mailbox_from_line", "From someone@example.com Mon Jan  1 00:00:00 2001\n", "mbox", NONE},
    {"from_without_address", "From someone Mon Jan  1\n", nullptr, NONE},
    {"from_address_too_far", "From " + std::string(200, 'x') + "@y", nullptr, NONE},
    {"simulink_model", "Model {\n  Name \"x\"\n}", "mdl", DATA_ONLY},
    {"java_package", "package org.example;\npublic class Main {}\n", "java", TEXT},
    {"perl_package", "package Foo::Bar;\nsub new { }\n1;\n", "pm", TEXT},
    {"package_word_only", "packages\n", nullptr, NONE},
    {"rtf", "{\\rtf1\\ansi hello}", "rtf", TEXT},
    {"registry", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]", "reg", TEXT},
    {"sh", "#!/bin/sh\necho hi\n", "sh", TEXT},
    {"bash", "#!/bin/bash\necho hi\n", "sh", TEXT},
    {"ksh", "#!/bin/ksh\necho hi\n", "sh", TEXT},
    {"sylk", "ID;PSCALC3\r\n", "slk", TEXT},
    {"mysql_dump", "-- MySQL dump 10.13\n", "sql", TEXT},
    {"postgres_dump_crlf", "--\r\n-- PostgreSQL database cluster dump\r\n", "sql", TEXT},
    {"ascii_stl", "solid cube\n" + blanks64 + "facet normal 0 0 1\n", "stl", TEXT},
    {"stl_named_by_blanks", "solid " + std::string(58, ' ') + std::string(16, ' ') + "x", nullptr, NONE},
    {"ermapper", "DatasetHeader Begin\n", "ers", ERS},
    {"envi_header", "ENVI\r\ndescription = {x}", "hdr", TEXT},
    {"qgis_project", "<?xml version=\"1.0\"?>\n<!DOCTYPE qgis PUBLIC 'x'>", "qgs", TEXT},
    {"step", "ISO-10303-21;\nHEADER;", "stp", TEXT},
    {"hex_dump", "FF 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FFFF 00\n", "ttd", TTD},
    {"internet_shortcut", "[InternetShortcut]\r\nURL=http://x/\r\n", "url", TEXT},
    {"real_audio_link", "rtsp://example.com/a.rm\n", "ram", TEXT},
    {"xml", "<?xml version=\"1.0\"?>\n<catalog/>\n", "xml", XML},
    {"xml_with_bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<a/>", "xml", XML},
    {"svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg", SVG},
    {"plist", "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"x\">", "plist", XML},
    {"xhtml", "<?xml version=\"1.0\"?>\n<html xmlns=\"x\">", "html", XML},
    {"grisbi", "<?xml version=\"1.0\"?>\n<Grisbi><General Version_grisbi=\"0.6\"/>", "gsb", XML},
    {"dc", "00\r\nSC V10 data", "dc", TEXT},
    {"dif", "TABLE\r\n0,1\r\n\"x\"", "dif", TEXT},
    {"jad", "MIDlet-1: Game, , Main\n", "jad", TEXT},
    {"lilypond", "\n\\version \"2.18\"\n", "ly", TEXT},
    {"playlist", "#EXTM3U\n#EXTINF:1,x\n", "m3u", TEXT},
    {"opera_hotlist", "Opera Hotlist version 2.0\n", "adr", TEXT},
    {"cue_sheet", "FILE \"a.wav\" WAVE\n", "cue", TEXT},
    {"smil", "<smil><body/></smil>", "smil", SMIL},
    {"xmp_packet", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"t\">", "xmp", TEXT},
    {"bookmark_card", "BEGIN:VBKM\r\n", "url", TEXT},
    {"none_of_them", "Random text\n", nullptr, NONE},
};

// Maps each checks value to the data check and file check a header check must install. NONE means
// both are null.
void expect_checks(const file_recovery &found, checks kind, const char *name) {
  static const struct {
    data_check_fn data;
    file_check_fn file;
  } expected[] = {
      {nullptr, nullptr},
      {data_check_txt, file_check_calc_size},
      {data_check_txt, nullptr},
      {data_check_txt, file_check_xml},
      {data_check_txt, file_check_svg},
      {data_check_txt, file_check_smil},
      {data_check_txt, file_check_ers},
      {data_check_ttd, file_check_calc_size},
  };
  EXPECT_EQ(found.data_check, expected[kind].data) << name;
  EXPECT_EQ(found.file_check, expected[kind].file) << name;
}

TEST(TxtHeaderOpenings, ExtensionsAndChecksByTable) {
  for (const opening_row &row : opening_rows) {
    current_file none;
    file_recovery found;
    // The buffer is the row's start followed by zeros up to 64 KiB. safe_only is 0 and no file is
    // in progress.
    const bool accepted = header_accepts(header_check_txthdr, block_of(row.start), 0, none.rec, &found, row.name);
    EXPECT_EQ(accepted, row.extension != nullptr) << row.name;
    if (!accepted || row.extension == nullptr) continue;
    EXPECT_STREQ(found.extension, row.extension) << row.name;
    expect_checks(found, row.kind, row.name);
  }
}

// An opening seen while a file of "kind" with "extension" is in progress, and whether
// header_check_txthdr still starts a new file there.
struct guard_row {
  const char *name;
  std::string start;
  const file_kind *kind;
  const char *extension;
  bool accepted;
};

// A message opening does not split an mbox in progress, but starts a file after a "sh" file of the
// same kind. XMP starts nothing inside a PDF or TIFF, but does inside a ZIP.
const guard_row guard_rows[] = {
    {"second_message_in_mailbox", "Return-Path: <a@b.c>\n", &file_kind_txthdr, "mbox", false},
    {"from_line_in_mailbox", "From a@b.c Mon\n", &file_kind_txthdr, "mbox", false},
    {"message_after_other_text", "Return-Path: <a@b.c>\n", &file_kind_txthdr, "sh", true},
    {"xmp_in_pdf", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", &file_kind_pdf, "pdf", false},
    {"xmp_in_tiff", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", &file_kind_tif, "tif", false},
    {"xmp_in_zip", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">", &file_kind_zip, "zip", true},
};

TEST(TxtHeaderOpenings, ContinuationGuardsByTable) {
  for (const guard_row &row : guard_rows) {
    current_file current(row.kind, row.extension, "f1");
    file_recovery found;
    EXPECT_EQ(header_accepts(header_check_txthdr, block_of(row.start), 0, current.rec, &found, row.name),
              row.accepted)
        << row.name;
  }
}

TEST(TxtHeaderOpenings, CalendarDatedFromItsStart) {
  const std::string calendar = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Europe/Paris:20100504T030201\r\n";
  const bytes buffer = block_of(calendar);
  current_file none;
  file_recovery found;
  // The DTSTART value with a TZID is read as local time, hence the expectation through local_time.
  ASSERT_EQ(header_check_txthdr(buffer.data(), static_cast<u32>(buffer.size()), 0, &none.rec, &found), 1);
  EXPECT_STREQ(found.extension, "ics");
  EXPECT_EQ(found.time, local_time(2010, 5, 4, 3, 2, 1));

  // A value that the buffer's end cuts gives no date.
  const std::string cut = "BEGIN:VCALENDAR\r\nDTSTART:20100504T03";
  // No padding: the buffer ends at "T03", in the middle of the value. The file is still accepted
  // as a calendar, only without a time.
  const bytes short_buffer = to_bytes(cut);
  ASSERT_EQ(header_check_txthdr(short_buffer.data(), static_cast<u32>(short_buffer.size()), 0, &none.rec, &found), 1);
  EXPECT_EQ(found.time, 0);
  // No date after a NUL.
  const bytes hidden = block_of(std::string("BEGIN:VCALENDAR\r\n\0DTSTART:20100504T030201", 41));
  ASSERT_EQ(header_check_txthdr(hidden.data(), static_cast<u32>(hidden.size()), 0, &none.rec, &found), 1);
  EXPECT_EQ(found.time, 0);
}

// Text of n bytes: English words, no keyword of the content check.
std::string prose(size_t n) {
  // Repeating this sentence gives varied lower-case words. The result is cut to exactly n bytes.
  const std::string words = "the quick brown fox jumps over the lazy dog and then rests in the warm sun. ";
  std::string text;
  while (text.size() < n) text += words;
  return text.substr(0, n);
}

// count copies of line, placed one after another.
std::string lines(int count, const std::string &line) {
  std::string text;
  for (int i = 0; i < count; i++) text += line;
  return text;
}

// A header_check_txt case with no file in progress. safe_only is 0, 1 or SAFE_STARTS_TEXT_BEGINS.
struct content_row {
  const char *name;
  std::string start;
  u32 safe_only;
  const char *extension;  // null: refused
};

// "@echo off" with a NUL has 9 text bytes and is refused, while with a line end it has 10 and is
// taken. Ten CSV lines with the same separators are needed, and one line with a ';' less spoils
// them. Prose needs 150 bytes, not 80, and 150 'a' is refused. A section name of 2 letters is too
// short.
const content_row content_rows[] = {
    {"nine_bytes", std::string("@echo off\0", 10), 0, nullptr},
    {"ten_bytes", "@echo off\n", 0, "bat"},
    {"rem_script", "REM build script\r\n", 0, "bat"},
    {"vbscript_page", "<%@ Language=\"VBScript\" %>\r\n", 0, "asp"},
    {"visual_basic_form", "VERSION 4.00\r\nBegin VB.Form Form1\r\n", 0, "vb"},
    {"vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\n", 0, "vcf"},
    {"perl", "#!/usr/bin/perl -w\nprint 1;\n", 0, "pl"},
    {"python", "#!/usr/bin/env python3\nprint(1)\n", 0, "py"},
    {"ruby", "#!/usr/bin/ruby\nputs 1\n", 0, "rb"},
    // The interpreter is looked for on the first line only.
    {"perl_word_on_second_line", "#!/bin/env tool\n# perl\n", 0, nullptr},
    {"ini", "[Settings]\nname=value\nother=second value\nthird=xyz\n", 0, "ini"},
    {"short_ini_section", "[ab]\nname=value\nother=second value\nthird=x\n", 0, nullptr},
    {"php", "<?php echo 1; ?>\n", 0, "php"},
    {"java", "public class Main { }\n", 0, "java"},
    {"fortran", lines(11, "\n      integer i") + "\n", 0, "f"},
    {"csv_ten_lines", lines(10, "a;b;c\n"), 0, "csv"},
    {"csv_nine_lines", lines(9, "a;b;c\n"), 0, nullptr},
    {"csv_one_line_differs", lines(5, "a;b;c\n") + "a;bc\n" + lines(5, "a;b;c\n"), 0, nullptr},
    {"latex", "\\documentclass{x}\n\\begin{document}\n", 0, "java"},
    {"latex_without_class", "\\begin{document}\nhello\n", 0, "tex"},
    {"c", "#include <stdio.h>\nint main(void) { return 0; }\n", 0, "c"},
    {"autorun", "[autorun]\r\nopen=setup.exe\r\n", 0, "inf"},
    {"jsp", "<%@ page language=\"java\" %>\n", 0, "jsp"},
    {"asp", "<% Response.Write(1) %>\n", 0, "asp"},
    {"html", "<html><body>hi</body></html>\n", 0, "html"},
    {"lilypond_score", "\\score { c d e }\n", 0, "ly"},
    {"c_header", "/* " + prose(60) + " */\n", 0, "h"},
    {"short_comment", "/* short */\n", 0, nullptr},
    {"prose_150", prose(150), 0, "txt"},
    {"json", "{\"" + prose(148), 0, "json"},
    {"prose_80", prose(80), 0, nullptr},
    {"repetitive", std::string(150, 'a'), 0, nullptr},
    {"prose_with_break", prose(100) + "<br>" + prose(50), 0, "html"},
    {"mail_with_length", "1234\nReturn-Path: <a@b.c>\n", 0, "emlx"},
    // The find-offset pass takes only what is named.
    {"safe_only_prose", prose(150), 1, nullptr},
    {"safe_only_script", "#!/usr/bin/perl\nprint 1;\n", 1, "pl"},
    {"safe_only_mail", "99\nReceived: from x\n", 1, "emlx"},
    // The grid checks take prose where a text begins, as a sector carver.
    {"text_begins_prose", prose(150), SAFE_STARTS_TEXT_BEGINS, "txt"},
    {"text_begins_too_short", prose(80), SAFE_STARTS_TEXT_BEGINS, nullptr},
    {"binary_first_byte", "\x01" + prose(150), 0, nullptr},
    // A page break goes on with a text (TxtDataCheck) but starts none: in
    // other data it is a byte like any other.
    {"page_break_first", "\f" + prose(150), 0, nullptr},
    {"table_of_page_breaks", lines(100, "\xA8\f"), 0, nullptr},
    {"prose_then_page_break", prose(150) + "\f" + prose(50), 0, "txt"},
    {"manual_line_break_ends_the_first_line", "A heading\v" + prose(150), 0, "txt"},
};

// Where a text begins: after a character no text goes on over, read from
// its first byte.
TEST(TxtContent, TextStopsBeforeByTable) {
  // Each row holds the bytes just before a sector. "stops" is true when the last character is one
  // that no text goes on over, so a text can begin after it.
  const struct {
    const char *name;
    std::string before;
    bool stops;
  } rows[] = {
      {"nul", std::string("abc\0", 4), true},
      {"binary", "abc\x01", true},
      {"letter", "abcd", false},
      {"line_end", "abc\n", false},
      {"page_break", "abc\f", false},
      {"two_byte_character", "ab\xC3\xA9", false},
      {"three_byte_character", "a\xE4\xB8\xAD", false},
      {"character_cut_before_the_sector", "ab\xE4\xB8", false},
      {"lone_continuation_after_binary", "\x01\x01\x01\x9F", true},
  };
  // The bytes are read from the first byte, so a lone 0x9F after binary bytes is judged as part of
  // them. A lead byte cut by the sector boundary does not stop.
  for (const auto &row : rows)
    EXPECT_EQ(txt_stops_before(reinterpret_cast<const u8 *>(row.before.data()), static_cast<u32>(row.before.size())),
              row.stops)
        << row.name;
}

// A text in progress ends before a sector where a text begins: the prose
// there starts a text of its own.
TEST(TxtContent, TextBeginningEndsTheTextInProgress) {
  // A .txt file of 4096 bytes is in progress, with the text data check installed.
  current_file text(&file_kind_txt, "txt", "/out/f1.txt", 4096);
  text.rec.data_check = data_check_txt;
  file_recovery found;
  // With only SAFE_STARTS, the prose belongs to the text in progress. Only SAFE_STARTS_TEXT_BEGINS
  // lets it start a file.
  EXPECT_FALSE(header_accepts(header_check_txt, block_of(prose(150)), SAFE_STARTS, text.rec, &found, "safe"));
  EXPECT_TRUE(
      header_accepts(header_check_txt, block_of(prose(150)), SAFE_STARTS_TEXT_BEGINS, text.rec, &found, "begins"));
}

TEST(TxtContent, ExtensionsByTable) {
  for (const content_row &row : content_rows) {
    current_file none;
    file_recovery found;
    const bool accepted =
        header_accepts(header_check_txt, block_of(row.start), row.safe_only, none.rec, &found, row.name);
    EXPECT_EQ(accepted, row.extension != nullptr) << row.name;
    if (!accepted || row.extension == nullptr) continue;
    EXPECT_STREQ(found.extension, row.extension) << row.name;
    // A mail with a leading length gets no data check, only the emlx file check. Every other
    // accepted row gets data_check_txt and file_check_calc_size.
    if (strcmp(row.extension, "emlx") == 0) {
      EXPECT_EQ(found.data_check, nullptr) << row.name;
      EXPECT_EQ(found.file_check, file_check_emlx) << row.name;
    } else {
      expect_checks(found, TEXT, row.name);
    }
  }
}

TEST(TxtContent, MailWithLengthExpectsItsSize) {
  const bytes buffer = block_of("1234\nReturn-Path: <a@b.c>\n");
  current_file none;
  file_recovery found;
  ASSERT_EQ(header_check_txt(buffer.data(), static_cast<u32>(buffer.size()), 0, &none.rec, &found), 1);
  // The 1234 bytes counted after the first line "1234\n", which is 4 digits and a line end: 1234 +
  // 5 = 1239.
  EXPECT_EQ(found.calculated_file_size, 1234u + 4 + 1);
  EXPECT_EQ(found.data_check, nullptr);
  EXPECT_EQ(found.file_check, file_check_emlx);
}

// A file already in progress, with its kind, extension, name, file_size and min_filesize, and
// whether text after it is accepted as a new file.
struct progress_row {
  const char *name;
  std::string start;
  const file_kind *kind;
  const char *extension;
  const char *current_name;
  u64 file_size;
  u64 min_filesize;
  bool accepted;
};

// An HTML page of prose with a closing tag and a line end.
const std::string page = "<html><body>" + prose(120) + "</body></html>\n";

// A JPEG's file_size must pass its min_filesize (300 against 200 is taken, 100 is not), and
// "exif:Make" in the text refuses anyway. A ZIP refuses text holding "PK\x03\x04". A DOC takes
// text only with CR LF, and refuses a lone CR, no line end, or a run of one letter.
const progress_row progress_rows[] = {
    {"jpeg_below_minimum", prose(150), &file_kind_jpg, "jpg", "f1.jpg", 100, 200, false},
    {"jpeg_past_minimum", prose(150), &file_kind_jpg, "jpg", "f1.jpg", 300, 200, true},
    {"jpeg_metadata", prose(150) + " exif:Make", &file_kind_jpg, "jpg", "f1.jpg", 300, 200, false},
    {"inside_pdf", prose(150), &file_kind_pdf, "pdf", "f1.pdf", 5000, 0, false},
    {"html_inside_text", page, &file_kind_txt, "txt", "f1.txt", 512, 0, false},
    {"text_inside_text", prose(150), &file_kind_txt, "txt", "f1.txt", 512, 0, false},
    {"page_after_page", page, &file_kind_txthdr, "html", "f1.html", 512, 0, true},
    {"text_after_zip", prose(150), &file_kind_zip, "zip", "f1.zip", 512, 21, true},
    {"zip_member_text", prose(150) + "PK\x03\x04", &file_kind_zip, "zip", "f1.zip", 512, 21, false},
    {"inside_home_plan", prose(150), &file_kind_zip, "sh3d", "f1.sh3d", 512, 21, false},
    {"doc_text_with_lines", prose(80) + "\r\n" + prose(80), &file_kind_doc, "doc", "f1.doc", 512, 0, true},
    {"doc_lone_cr", prose(80) + "\r" + prose(80), &file_kind_doc, "doc", "f1.doc", 512, 0, false},
    {"doc_no_line_end", prose(600), &file_kind_doc, "doc", "f1.doc", 512, 0, false},
    {"doc_repetitive", std::string(100, 'a') + "\n" + prose(60), &file_kind_doc, "doc", "f1.doc", 512, 0, false},
    {"other_kind", prose(150), &file_kind_tar, "tar", "f1.tar", 512, 0, false},
    {"mail_length_in_mailbox", "1234\nReturn-Path: <a@b.c>\n" + prose(150), &file_kind_txthdr, "mbox", "f1.mbox",
     512, 0, false},
    // Named scripts and mail start a file inside any other file.
    {"batch_inside_text", "@ECHO OFF\r\n" + prose(150), &file_kind_txt, "txt", "f1.txt", 512, 0, true},
    {"rem_inside_text", "Rem build script\r\n", &file_kind_txt, "txt", "f1.txt", 512, 0, true},
    {"vbscript_inside_text", "<%@ Language=\"VBScript\" %>\r\n", &file_kind_txt, "txt", "f1.txt", 512, 0, true},
    {"form_inside_archive", "VERSION 4.00\r\nBegin VB.Form Form1\r\n", &file_kind_tar, "tar", "f1.tar", 512, 0, true},
    {"vcard_inside_archive", "BEGIN:VCARD\r\nVERSION:3.0\r\n", &file_kind_tar, "tar", "f1.tar", 512, 0, true},
    {"python_inside_text", "#!/usr/bin/python3\n" + prose(150), &file_kind_txt, "txt", "f1.txt", 512, 0, true},
    {"mail_length_inside_text", "1234\nReturn-Path: <a@b.c>\n", &file_kind_txt, "txt", "f1.txt", 512, 0, true},
    {"no_script_after_blank", " rem build script\r\n" + prose(150), &file_kind_txt, "txt", "f1.txt", 512, 0, false},
};

TEST(TxtContent, FileInProgressByTable) {
  for (const progress_row &row : progress_rows) {
    // The file in progress has the row's kind, extension, name, size and minimum size. No other
    // field is set.
    current_file current(row.kind, row.extension, row.current_name, row.file_size, row.min_filesize);
    file_recovery found;
    EXPECT_EQ(header_accepts(header_check_txt, block_of(row.start), 0, current.rec, &found, row.name), row.accepted)
        << row.name;
  }
}

TEST(TxtContent, IniSections) {
  // A closed bracket with a name of 3 or more bytes is accepted, spaces included. "[ab]",
  // "[a.b.c]", an unclosed bracket and a missing '[' are refused.
  EXPECT_EQ(txt_is_ini_section("[Settings]\n"), 1);
  EXPECT_EQ(txt_is_ini_section("[two words]"), 1);
  EXPECT_EQ(txt_is_ini_section("[abc]"), 1);
  EXPECT_EQ(txt_is_ini_section("[ab]"), 0);
  EXPECT_EQ(txt_is_ini_section("[a.b.c]"), 0);
  EXPECT_EQ(txt_is_ini_section("[unclosed"), 0);
  EXPECT_EQ(txt_is_ini_section("Settings]"), 0);
}

}  // namespace
