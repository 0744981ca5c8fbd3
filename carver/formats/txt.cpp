// Text files. Row "tx?" knows about fifty kinds of text by their opening
// bytes; row "txt" takes any block that starts with text, converts its start
// to single-byte text and decides from keywords, line structure and letter
// statistics whether it is text at all and which extension it gets. Both
// follow the text block by block until it stops.
#include "carver/formats/txt.h"

#include <emmintrin.h>
#include <string.h>

#include <array>
#include <bit>
#include <cstdlib>

#include "carver/formats/jpg.h"

constexpr u32 TXT_EXAMINED = 2048;          // bytes converted by the content check
constexpr u32 TXT_PACKAGE_EXAMINED = 2032;  // bytes converted for a "package" opening
constexpr u32 TXT_CONV_SLACK = 16;
constexpr u32 TXT_FEWEST = 9;               // fewer text bytes are no text
constexpr u32 TXT_HTML_TAIL = 17;           // "</html>" this close to the text's end ends the page
constexpr u32 TXT_FROM_ADDRESS_END = 200;
constexpr u32 TXT_EMLX_DIGITS = 10;
constexpr u32 TXT_EMLX_FOOTER_ROOM = 2048;
constexpr u32 TXT_UNDER_FILE_EXAMINED = 511;
constexpr u32 TXT_DOC_LINE_AREA = 512;

static const u8 *text_bytes(const char *text) { return reinterpret_cast<const u8 *>(text); }

// --- Shared text machinery ---------------------------------------------------

static constexpr bool text_char_rule(unsigned c) {
  return c == 8 || c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126) || c == 128 || (c >= 130 && c <= 141) ||
         (c >= 146 && c <= 153) || c == 156 || (c >= 160 && c <= 163) || (c >= 167 && c <= 169) || c == 171 ||
         c == 174 || c == 176 || c == 180 || c == 183 || c == 187 || c == 192 || c == 199 || c == 201 ||
         c == 214 || c == 215 || c == 217 || (c >= 223 && c <= 228) || (c >= 230 && c <= 235) ||
         (c >= 237 && c <= 239) || c == 244 || c == 246 || (c >= 248 && c <= 252);
}

// The rule above as a table: the text checks ask it for every byte of their
// 64 KiB window.
static constexpr std::array<u8, 256> TEXT_CHAR = [] {
  std::array<u8, 256> table{};
  for (unsigned c = 0; c < 256; c++)
    table[c] = text_char_rule(c) ? 1 : 0;
  return table;
}();

int txt_is_text_char(u8 c) { return TEXT_CHAR[c]; }

// A text in progress also goes on over a vertical tab (a manual line break)
// and a form feed (a page break), as word processors and licence texts
// write them. Neither starts a text: in other data they are as common as
// any byte, and runs of them beside bytes that read as letters are tables,
// not text.
static constexpr std::array<u8, 256> TEXT_GOES_ON = [] {
  std::array<u8, 256> table = TEXT_CHAR;
  table['\v'] = 1;
  table['\f'] = 1;
  return table;
}();

static bool is_continuation(u8 c) { return c >= 0x80 && c <= 0xBF; }

// Whether the page break or manual line break at src[at] goes on with the
// text the conversion reads: after a single-byte character of it, as texts
// write them (at a line's end or start, between words), not first, nor
// after a byte of another script, as in a table.
static bool txt_break_goes_on(const u8 *src, u32 at) {
  return (src[at] == '\v' || src[at] == '\f') && at > 0 && src[at - 1] < 0x80 && TEXT_GOES_ON[src[at - 1]] != 0;
}

// The single byte of a 3-byte sequence, or -1.
static int txt_decode3(u8 lead, u8 second, u8 third) {
  if (lead != 0xE2) return -1;
  if (second == 0x82) return third == 0xAC ? 0x80 : -1;
  if (second == 0x84) return third == 0xA2 ? 0x99 : -1;
  if (second != 0x80) return -1;
  switch (third) {
    case 0x93: return 0x96;
    case 0x94: return 0x97;
    case 0x98: return 0x91;
    case 0x99: return 0x27;
    case 0x9A: return 0x82;
    case 0x9C: return 0x93;
    case 0x9D: return 0x94;
    case 0x9E: return 0x84;
    case 0xA0: return 0x86;
    case 0xA1: return 0x87;
    case 0xA2: return 0x95;
    case 0xA6: return 0x85;
    case 0xB0: return 0x89;
    case 0xB9: return 0x8B;
    case 0xBA: return 0x9B;
    default: return -1;
  }
}

// The single byte of a 2-byte sequence, or -1.
static int txt_decode2(u8 lead, u8 second) {
  switch (lead) {
    case 0xC2: return second == 0xA0 ? 0x20 : second;
    case 0xC3: return second == 0xB3 ? 0xA2 : second + 0x40;
    case 0xC5:
      switch (second) {
        case 0x92: return 0x8C;
        case 0x93: return 0x9C;
        case 0xA0: return 0x8A;
        case 0xA1: return 0x9A;
        case 0xB8: return 0x8F;
        case 0xBD: return 0x8E;
        case 0xBE: return 0x9E;
        default: return -1;
      }
    case 0xC6: return second == 0x92 ? 0x83 : -1;
    case 0xCB:
      if (second == 0x86) return 0x88;
      return second == 0x9C ? 0x98 : -1;
    default: return -1;
  }
}

// One character of the single-byte conversion at src: its byte, or -1 when
// it has none; *used receives the source bytes it takes, 0 when a sequence
// is cut by `left` (the bytes after it would decide).
static int txt_latin_char(const u8 *src, u32 left, u32 *used) {
  const u8 c = src[0];
  if (c >= 0xE0 && c <= 0xEF && left >= 3 && is_continuation(src[1]) && is_continuation(src[2])) {
    *used = 3;
    return txt_decode3(c, src[1], src[2]);
  }
  if (c >= 0xC0 && c <= 0xDF && left >= 2 && is_continuation(src[1])) {
    *used = 2;
    return txt_decode2(c, src[1]);
  }
  if ((c >= 0xC0 && c <= 0xDF && left == 1) ||
      (c >= 0xE0 && c <= 0xEF && (left == 1 || (left == 2 && is_continuation(src[1]))))) {
    *used = 0;
    return -1;
  }
  *used = 1;
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Bytes of printable ASCII (' ' to '~') at the start of src[0 .. 8): all of
// them text, read and taken by the text checks as single bytes.
static u32 txt_printable_prefix(const u8 *src) {
  if constexpr (std::endian::native != std::endian::little) {
    u32 n = 0;
    while (n < 8 && src[n] >= 0x20 && src[n] <= 0x7E) n++;
    return n;
  } else {
    constexpr u64 ones = 0x0101010101010101ULL;
    constexpr u64 highs = 0x8080808080808080ULL;
    u64 word;
    memcpy(&word, src, 8);
    // High bit of a byte set for bytes from 0x80, below 0x20 and 0x7F. The
    // first flagged byte is exact: a false flag can only follow a true one.
    const u64 flags = (word | ((word - 0x20 * ones) & ~word) | ((word ^ 0x7F * ones) - ones)) & highs;
    return flags == 0 ? 8 : static_cast<u32>(std::countr_zero(flags)) / 8;
  }
}

// Bytes of single-byte text (the controls 8, 9, 10 and 13, and ' ' to '~';
// with `going_on`, the controls 8 to 13) at the start of src[0 .. 16): lines
// of text, line ends included, are taken sixteen bytes at a time.
template <bool going_on>
static u32 txt_ascii_text_prefix(const u8 *src) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
  // Signed compares: the bytes from 0x80 are negative and fail the first.
  const __m128i printable =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
  const __m128i controls =
      going_on ? _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(7)), _mm_cmplt_epi8(v, _mm_set1_epi8(14)))
               : _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(8)), _mm_cmpeq_epi8(v, _mm_set1_epi8(9))),
                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(13))));
  const u32 text = static_cast<u32>(_mm_movemask_epi8(_mm_or_si128(printable, controls)));
  return text == 0xFFFF ? 16 : static_cast<u32>(std::countr_zero(~text));
}

// The sixteen single-byte text characters at src lower-cased into dst.
static void txt_lower_text16(u8 *dst, const u8 *src) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
  const __m128i upper =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
}

// The eight printable ASCII bytes of `word` lower-cased.
static u64 txt_lower_printable(u64 word) {
  constexpr u64 ones = 0x0101010101010101ULL;
  constexpr u64 highs = 0x8080808080808080ULL;
  // No byte carries into the next: each is below 0x7F.
  const u64 from_a = (word + (0x80 - 'A') * ones) & highs;
  const u64 past_z = (word + (0x80 - 'Z' - 1) * ones) & highs;
  return word | (from_a & ~past_z) >> 2;
}

u32 txt_utf8_to_latin(u8 *dst, const u8 *src, u32 length) {
  u32 read = 0;
  u32 written = 0;
  while (read < length && written < length) {
    // Sixteen bytes of single-byte text at once (written never passes
    // read, so they fit); a shorter run goes on eight bytes at a time.
    if (length - read >= 16 && txt_ascii_text_prefix<false>(src + read) == 16) {
      txt_lower_text16(dst + written, src + read);
      read += 16;
      written += 16;
      continue;
    }
    if (length - read >= 8) {
      // Printable ASCII, the common case, several bytes at once; written
      // never passes read.
      const u32 printable = txt_printable_prefix(src + read);
      if (printable == 8) {
        u64 word;
        memcpy(&word, src + read, 8);
        word = txt_lower_printable(word);
        memcpy(dst + written, &word, 8);
        read += 8;
        written += 8;
        continue;
      }
      for (u32 i = 0; i < printable; i++) {
        const u8 c = src[read++];
        dst[written++] = c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c;
      }
    }
    const u8 c = src[read];
    if (c == 0) break;
    if (c < 0x80) {
      // A single-byte character, the common case: lower-cased as
      // txt_latin_char would.
      const u8 out = c >= 'A' && c <= 'Z' ? static_cast<u8>(c - 'A' + 'a') : c;
      if (TEXT_CHAR[out] == 0 && !txt_break_goes_on(src, read)) break;
      dst[written++] = out;
      read++;
      continue;
    }
    u32 used;
    const int out = txt_latin_char(src + read, length - read, &used);
    if (used == 0) {
      // A sequence cut by the end of what may be read: the text is taken
      // to go on.
      read = length;
      break;
    }
    if (out < 0 || txt_is_text_char(static_cast<u8>(out)) == 0) break;
    dst[written++] = static_cast<u8>(out);
    read += used;
  }
  dst[written] = 0;
  return read;
}

// Length of a well-formed UTF-8 character of U+00A0 or above at src (2 to
// 4 bytes); 0 when there is none, -1 when `left` ends inside one.
static int txt_utf8_char(const u8 *src, u32 left) {
  const u8 c = src[0];
  u32 length;
  u32 code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  for (u32 i = 1; i < length; i++) {
    if (i >= left) return -1;
    if (!is_continuation(src[i])) return 0;
    code = code << 6 | (src[i] & 0x3F);
  }
  // Over-long forms, surrogates, code points past the last one and the C1
  // controls are no text.
  static const u32 least[5] = {0, 0, 0xA0, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return static_cast<int>(length);
}

// Bytes of text at the start of src[0 .. length): every character the
// single-byte conversion takes, page breaks and manual line breaks, and
// besides every well-formed UTF-8 character from U+00A0 on, so that text in
// any script goes on. A character cut by `length` counts as text.
static u32 txt_text_length(const u8 *src, u32 length) {
  u32 at = 0;
  while (at < length && src[at] != 0) {
    if (length - at >= 16) {
      const u32 run = txt_ascii_text_prefix<true>(src + at);
      at += run;
      if (run == 16) continue;
    } else if (length - at >= 8) {
      // Eight printable ASCII bytes at once: all text.
      const u32 printable = txt_printable_prefix(src + at);
      at += printable;
      if (printable == 8) continue;
    }
    const u8 c = src[at];
    if (c < 0x80) {
      // A single-byte character: no UTF-8 sequence starts here, and the
      // conversion takes it lower-cased.
      if (TEXT_GOES_ON[c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c] == 0) break;
      at++;
      continue;
    }
    const int utf8 = txt_utf8_char(src + at, length - at);
    if (utf8 < 0) return length;
    if (utf8 > 0) {
      at += static_cast<u32>(utf8);
      continue;
    }
    u32 used;
    const int out = txt_latin_char(src + at, length - at, &used);
    if (used == 0) return length;
    if (out < 0 || txt_is_text_char(static_cast<u8>(out)) == 0) break;
    at += used;
  }
  return at;
}

// A single-byte character, the common case: whether the text goes on after
// it.
static bool txt_goes_on_after(u8 c) { return c != 0 && TEXT_GOES_ON[c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c] != 0; }

bool txt_stops_before(const u8 *area, u32 length) {
  if (length == 0) return true;
  const u8 last = area[length - 1];
  if (last < 0x80) return !txt_goes_on_after(last);
  u32 back = 1;
  while (back < 4 && back < length && is_continuation(area[length - back])) back++;
  return txt_text_length(area + length - back, back) < back;
}

s64 txt_find_bytes(const u8 *area, u32 length, const u8 *pattern, u32 pattern_length) {
  const void *at = memmem(area, length, pattern, pattern_length);
  return at == nullptr ? -1 : static_cast<const u8 *>(at) - area;
}

static bool has(const char *text, const char *word) { return strstr(text, word) != nullptr; }

static bool starts(const u8 *buffer, u32 buffer_size, const char *text) {
  const size_t length = strlen(text);
  return buffer_size >= length && memcmp(buffer, text, length) == 0;
}

static bool raw_has(const u8 *buffer, u32 length, const char *text) {
  return txt_find_bytes(buffer, length, text_bytes(text), static_cast<u32>(strlen(text))) >= 0;
}

// First position of an ASCII pattern (lower case) in the area, compared
// without case, or -1.
static s64 txt_find_nocase(const u8 *area, u32 length, const char *pattern) {
  const u32 n = static_cast<u32>(strlen(pattern));
  for (u32 i = 0; n <= length && i <= length - n; i++) {
    u32 k = 0;
    while (k < n && (area[i + k] >= 'A' && area[i + k] <= 'Z' ? area[i + k] - 'A' + 'a' : area[i + k]) == pattern[k]) k++;
    if (k == n) return i;
  }
  return -1;
}

// Bytes of the line end (LF, CR LF or CR) at the start of the area.
static u32 txt_line_end(const u8 *area, u32 length) {
  if (length >= 2 && area[0] == '\r' && area[1] == '\n') return 2;
  return length >= 1 && (area[0] == '\n' || area[0] == '\r') ? 1 : 0;
}

int data_check_txt(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  // A character that began in the previous block is read whole from its
  // first byte.
  u32 from = half;
  if (rec->file_size > 0 && half < buffer_size && is_continuation(buffer[half])) {
    for (u32 back = 1; back <= 3 && back <= half; back++) {
      if (is_continuation(buffer[half - back])) continue;
      if (txt_utf8_char(buffer + half - back, buffer_size - (half - back)) > static_cast<int>(back)) from = half - back;
      break;
    }
  }
  const u32 end = from + txt_text_length(buffer + from, buffer_size - from);
  const u32 consumed = end > half ? end - half : 0;
  if (consumed >= half) {
    rec->calculated_file_size = rec->file_size + half;
    return 1;
  }
  const u8 *text = buffer + half;
  const s64 tag = has(rec->name, ".html") ? txt_find_nocase(text, consumed, "</html>") : -1;
  // A web page ends with its closing tag and the line end after it when
  // little follows it.
  if (tag >= 0 && consumed < static_cast<u64>(tag) + TXT_HTML_TAIL) {
    const u32 after = static_cast<u32>(tag) + 7;
    rec->calculated_file_size += after + txt_line_end(text + after, consumed - after);
  } else if (consumed > TXT_FEWEST || (consumed > 0 && text[consumed - 1] == '\n')) {
    // A few text bytes may be chance; a few that end a line are the end of
    // a text whose last line crossed into the block (at sector steps, one
    // text in fifty).
    rec->calculated_file_size = rec->file_size + consumed;
  }
  return 2;
}

int data_check_ttd(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  for (u32 i = half; i < buffer_size; i++) {
    const u8 c = buffer[i];
    if (!((c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ' ' || c == '\n')) {
      rec->calculated_file_size = rec->file_size + i - half;
      return 2;
    }
  }
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

// The text ends after its last footer and the line end after it.
static void txt_footer(file_recovery *rec, const char *footer) {
  file_search_footer(rec, text_bytes(footer), static_cast<u32>(strlen(footer)), 0);
  if (rec->file_size != 0) footer_skip_newline(rec, 7);
}

void file_check_smil(file_recovery *rec) { txt_footer(rec, "</smil>"); }
void file_check_xml(file_recovery *rec) { txt_footer(rec, ">"); }
void file_check_ers(file_recovery *rec) { txt_footer(rec, "DatasetHeader End"); }
void file_check_svg(file_recovery *rec) { txt_footer(rec, "</svg>"); }

void file_check_emlx(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  // The message is followed by a property list of modest size.
  if (rec->file_size - rec->calculated_file_size > TXT_EMLX_FOOTER_ROOM)
    rec->file_size = rec->calculated_file_size + TXT_EMLX_FOOTER_ROOM;
  file_search_footer(rec, text_bytes("</plist>\n"), 9, 0);
}

// The conversion buffer: the checks convert at most TXT_EXAMINED bytes. One
// per thread, so that passes in different threads do not share it.
static_assert(TXT_PACKAGE_EXAMINED <= TXT_EXAMINED);
static thread_local u8 txt_conv_buffer[TXT_EXAMINED + TXT_CONV_SLACK];

static char *txt_convert(const u8 *buffer, u32 length, u32 *consumed) {
  *consumed = txt_utf8_to_latin(txt_conv_buffer, buffer, length < TXT_EXAMINED ? length : TXT_EXAMINED);
  return reinterpret_cast<char *>(txt_conv_buffer);
}

static int txt_accept(file_recovery *found, const char *extension, data_check_fn data_check,
                      file_check_fn file_check) {
  file_recovery_reset(found);
  found->extension = extension;
  found->data_check = data_check;
  found->file_check = file_check;
  return 1;
}

// Text that runs until the text stops.
static int txt_accept_text(file_recovery *found, const char *extension) {
  return txt_accept(found, extension, data_check_txt, file_check_calc_size);
}

static bool in_progress(const file_recovery *current, const file_kind *kind) {
  return current->stats != nullptr && current->stats->kind == kind;
}

static bool mbox_in_progress(const file_recovery *current) {
  return in_progress(current, &file_kind_txthdr) && current->extension != nullptr &&
         strcmp(current->extension, "mbox") == 0;
}

// --- Row "tx?": text files with a header -------------------------------------

struct txt_signature {
  u32 offset;
  const char *text;
  u32 length;
};

#define TXT_SIG(text) {0, text, sizeof(text) - 1}

static const char txt_ttd_opening[] = "FF 09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FFFF 00";
static_assert(sizeof(txt_ttd_opening) - 1 == 55);

static const txt_signature txthdr_signatures[] = {
    TXT_SIG("Opera Hotlist version 2.0"),
    TXT_SIG("#!/bin/bash"),
    TXT_SIG("VERSION 1.0 CLASS\r\nBEGIN"),
    TXT_SIG("REM GENRE "),
    TXT_SIG("FILE \""),
    {4, "SC V10", 6},
    TXT_SIG("TABLE\r\n0,1\r\n"),
    TXT_SIG("1\t\t\t\t\tthis file\t"),
    TXT_SIG("DatasetHeader Begin"),
    TXT_SIG("ENVI\r\ndescription"),
    TXT_SIG("<!DOCTYPE HTML"),
    TXT_SIG("BEGIN:VCALENDAR"),
    TXT_SIG("MIME-Version:"),
    TXT_SIG("MIDlet-1:"),
    TXT_SIG("{\"title\":\"\",\"id\":1,\"dateAdded\":"),
    TXT_SIG("#!/bin/ksh"),
    TXT_SIG("\n\\version \""),
    TXT_SIG("#LyX 1."),
    TXT_SIG("#EXTM3U"),
    TXT_SIG("From MAILER-DAEMON "),
    TXT_SIG("From "),
    TXT_SIG("Model {"),
    TXT_SIG("--- Mnemosyne Data Base --- Format Version 2 ---"),
    TXT_SIG("// <!-- <mdb:mork:z"),
    TXT_SIG("-- MySQL dump "),
    TXT_SIG("package"),
    TXT_SIG("-- phpMyAdmin SQL Dump"),
    TXT_SIG("--\n-- PostgreSQL database cluster dump"),
    TXT_SIG("--\r\n-- PostgreSQL database cluster dump"),
    TXT_SIG("<!DOCTYPE qgis "),
    TXT_SIG("rtsp://"),
    TXT_SIG("REGEDIT4"),
    TXT_SIG("Return-Path: "),
    TXT_SIG("<REAPER_PROJECT "),
    TXT_SIG("{\\rtf"),
    TXT_SIG("#SeeNez "),
    TXT_SIG("({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\""),
    TXT_SIG("#!/bin/sh"),
    TXT_SIG("ID;PSCALC3"),
    TXT_SIG("<smil>"),
    TXT_SIG("DEFAULT\n"),
    TXT_SIG("DEFAULT\r\n"),
    TXT_SIG("solid "),
    TXT_SIG("ISO-10303-21;"),
    {0, txt_ttd_opening, sizeof(txt_ttd_opening) - 1},
    TXT_SIG("[InternetShortcut]"),
    TXT_SIG("<?wpl version=\"1.0\"?>"),
    TXT_SIG("<?xml version="),
    TXT_SIG("\xEF\xBB\xBF<?xml version="),
    TXT_SIG("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\""),
    TXT_SIG("BEGIN:VBKM"),
};
static_assert(sizeof(txthdr_signatures) / sizeof(txthdr_signatures[0]) == 51);

void register_txthdr(kind_stats *stats) {
  for (const txt_signature &sig : txthdr_signatures)
    sig_check_register(sig.offset, text_bytes(sig.text), sig.length, header_check_txthdr, stats);
}

static int txt_digits(const u8 *text, int count) {
  int value = 0;
  for (int i = 0; i < count; i++) value = value * 10 + (text[i] - '0');
  return value;
}

// The start date of a calendar: the value after the colon that follows
// "DTSTART", as year, month, day, a separator, hour, minute and second.
static time_t txt_calendar_date(const u8 *buffer, u32 buffer_size) {
  const u32 text_length = static_cast<u32>(strnlen(reinterpret_cast<const char *>(buffer), buffer_size));
  const s64 key = txt_find_bytes(buffer, text_length, text_bytes("DTSTART"), 7);
  if (key < 0) return 0;
  const u32 from = static_cast<u32>(key) + 7;
  const u8 *colon = static_cast<const u8 *>(memchr(buffer + from, ':', text_length - from));
  if (colon == nullptr) return 0;
  const u32 at = static_cast<u32>(colon - buffer);
  if (at >= buffer_size || buffer_size - at <= 15) return 0;
  const u8 *value = colon + 1;
  struct tm tm = {};
  tm.tm_year = txt_digits(value, 4) - 1900;
  tm.tm_mon = txt_digits(value + 4, 2) - 1;
  tm.tm_mday = txt_digits(value + 6, 2);
  tm.tm_hour = txt_digits(value + 9, 2);
  tm.tm_min = txt_digits(value + 11, 2);
  tm.tm_sec = txt_digits(value + 13, 2);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

static bool is_java(const char *text) {
  return has(text, "class") || has(text, "private static") || has(text, "public interface");
}

int header_check_txthdr(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current,
                        file_recovery *found) {
  const u8 *b = buffer;
  const u32 n = buffer_size;
  if (starts(b, n, "VERSION 1.0 CLASS\r\nBEGIN")) return txt_accept_text(found, "cls");
  if (starts(b, n, "<!DOCTYPE HTML")) return txt_accept_text(found, "html");
  if (starts(b, n, "{\"title\":\"\",\"id\":1,\"dateAdded\":")) return txt_accept_text(found, "json");
  // A mailbox holds many messages: the next one does not start a new file.
  if (starts(b, n, "MIME-Version:") || starts(b, n, "From MAILER-DAEMON ") || starts(b, n, "Return-Path: ")) {
    if (mbox_in_progress(current)) return 0;
    return txt_accept(found, "mbox", nullptr, nullptr);
  }
  if (starts(b, n, "From ")) {
    // The line names a sender address.
    u32 i = 5;
    while (i <= TXT_FROM_ADDRESS_END && i < n && b[i] != ' ' && b[i] != '@') i++;
    if (i > TXT_FROM_ADDRESS_END || i >= n || b[i] != '@' || mbox_in_progress(current)) return 0;
    return txt_accept(found, "mbox", nullptr, nullptr);
  }
  if (starts(b, n, "Model {")) return txt_accept(found, "mdl", data_check_txt, nullptr);
  if (starts(b, n, "package") && n > 7 && (b[7] == ' ' || b[7] == '\t')) {
    u32 consumed;
    const char *text = txt_convert(b, n < TXT_PACKAGE_EXAMINED ? n : TXT_PACKAGE_EXAMINED, &consumed);
    return txt_accept_text(found, is_java(text) ? "java" : "pm");
  }
  if (starts(b, n, "<REAPER_PROJECT ")) return txt_accept_text(found, "rpp");
  if (starts(b, n, "{\\rtf")) return txt_accept_text(found, "rtf");
  if (starts(b, n, "REGEDIT4")) return txt_accept_text(found, "reg");
  if (starts(b, n, "({\"windows\":[{\"tabs\":[{\"entries\":[{\"url\":\""))
    return txt_accept_text(found, "sessionstore.js");
  if (starts(b, n, "#!/bin/sh") || starts(b, n, "#!/bin/bash") || starts(b, n, "#!/bin/ksh"))
    return txt_accept_text(found, "sh");
  if (starts(b, n, "ID;PSCALC3")) return txt_accept_text(found, "slk");
  if (starts(b, n, "#SeeNez ")) return txt_accept_text(found, "SeeNezSST");
  if (starts(b, n, "DEFAULT\n") || starts(b, n, "DEFAULT\r\n")) return txt_accept_text(found, "snz");
  if (starts(b, n, "-- MySQL dump ") || starts(b, n, "-- phpMyAdmin SQL Dump") ||
      starts(b, n, "--\n-- PostgreSQL database cluster dump") ||
      starts(b, n, "--\r\n-- PostgreSQL database cluster dump"))
    return txt_accept_text(found, "sql");
  // An ASCII STL solid, unless its name is a run of blanks.
  if (starts(b, n, "solid ") && n >= 80 && memcmp(b + 64, "                ", 16) != 0)
    return txt_accept_text(found, "stl");
  if (starts(b, n, "DatasetHeader Begin")) return txt_accept(found, "ers", data_check_txt, file_check_ers);
  if (starts(b, n, "ENVI\r\ndescription")) return txt_accept_text(found, "hdr");
  if (starts(b, n, "1\t\t\t\t\tthis file\t")) return txt_accept_text(found, "emka");
  if (raw_has(b, n, "<!DOCTYPE qgis ")) return txt_accept_text(found, "qgs");
  if (starts(b, n, "ISO-10303-21;")) return txt_accept_text(found, "stp");
  if (starts(b, n, txt_ttd_opening)) return txt_accept(found, "ttd", data_check_ttd, file_check_calc_size);
  if (starts(b, n, "[InternetShortcut]")) return txt_accept_text(found, "url");
  if (starts(b, n, "<?wpl version=\"1.0\"?>")) return txt_accept_text(found, "wpl");
  if (starts(b, n, "rtsp://")) return txt_accept_text(found, "ram");
  if (starts(b, n, "<?xml version=") || starts(b, n, "\xEF\xBB\xBF<?xml version=")) {
    if (raw_has(b, n, "Version_grisbi")) return txt_accept(found, "gsb", data_check_txt, file_check_xml);
    if (raw_has(b, n, "QBFSD")) return txt_accept(found, "fst", data_check_txt, file_check_xml);
    if (raw_has(b, n, "<collection type=\"GC")) return txt_accept(found, "gcs", data_check_txt, file_check_xml);
    if (raw_has(b, n, "<html")) return txt_accept(found, "html", data_check_txt, file_check_xml);
    if (raw_has(b, n, "<svg")) return txt_accept(found, "svg", data_check_txt, file_check_svg);
    if (raw_has(b, n, "<!DOCTYPE plist ")) return txt_accept(found, "plist", data_check_txt, file_check_xml);
    return txt_accept(found, "xml", data_check_txt, file_check_xml);
  }
  if (n >= 10 && b[0] == '0' && b[1] == '0' && memcmp(b + 4, "SC V10", 6) == 0) return txt_accept_text(found, "dc");
  if (starts(b, n, "TABLE\r\n0,1\r\n")) return txt_accept_text(found, "dif");
  if (starts(b, n, "BEGIN:VCALENDAR")) {
    const time_t date = txt_calendar_date(b, n);
    txt_accept_text(found, "ics");
    found->time = date;
    return 1;
  }
  if (starts(b, n, "MIDlet-1:")) return txt_accept_text(found, "jad");
  if (starts(b, n, "\n\\version \"")) return txt_accept_text(found, "ly");
  if (starts(b, n, "#LyX 1.")) return txt_accept_text(found, "lyx");
  if (starts(b, n, "#EXTM3U")) return txt_accept_text(found, "m3u");
  if (starts(b, n, "--- Mnemosyne Data Base --- Format Version 2 ---")) return txt_accept_text(found, "mem");
  if (starts(b, n, "// <!-- <mdb:mork:z")) return txt_accept_text(found, "msf");
  if (starts(b, n, "Opera Hotlist version 2.0")) return txt_accept_text(found, "adr");
  if (starts(b, n, "REM GENRE ") || starts(b, n, "FILE \"")) return txt_accept_text(found, "cue");
  if (starts(b, n, "<smil>")) return txt_accept(found, "smil", data_check_txt, file_check_smil);
  if (starts(b, n, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"")) {
    // Metadata packets live inside PDF and TIFF files.
    if (in_progress(current, &file_kind_pdf) || in_progress(current, &file_kind_tif)) return 0;
    return txt_accept_text(found, "xmp");
  }
  if (starts(b, n, "BEGIN:VBKM")) return txt_accept_text(found, "url");
  return 0;
}

// --- Row "txt": other text ---------------------------------------------------

static u8 txt_signature_bytes[256];

static bool is_txt_signature_byte(u8 c) {
  return TEXT_CHAR[c] != 0 || c == 0xC2 || c == 0xC3 || c == 0xC5 || c == 0xC6 || c == 0xCB || c == 0xE2;
}

bool txt_begins_at(const u8 *at) {
  if (!is_txt_signature_byte(at[0])) return false;
  return at[-1] < 0x80 ? !txt_goes_on_after(at[-1]) : txt_stops_before(at - 4, 4);
}

void register_txt(kind_stats *stats) {
  for (u32 value = 0; value < 256; value++) txt_signature_bytes[value] = static_cast<u8>(value);
  for (u32 value = 0; value < 256; value++)
    if (is_txt_signature_byte(static_cast<u8>(value)))
      sig_check_register(0, &txt_signature_bytes[value], 1, header_check_txt, stats);
}

int txt_is_ini_section(const char *text) {
  if (text[0] != '[') return 0;
  u32 i = 1;
  for (; text[i] != '\0' && text[i] != ']'; i++) {
    const char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) return 0;
  }
  return text[i] == ']' && i >= 4 ? 1 : 0;
}

// Sum of c x (c - 1) over the byte values, divided by n x (n - 1): high for
// repetitive data, very low for random bytes.
static double txt_coincidence_index(const char *text, u32 length) {
  if (length < 2) return 0;
  u32 counts[256] = {};
  for (u32 i = 0; i < length; i++) counts[static_cast<u8>(text[i])]++;
  double sum = 0;
  for (u32 count : counts) sum += static_cast<double>(count) * (count > 0 ? count - 1 : 0);
  return sum / (static_cast<double>(length) * (length - 1));
}

// The coincidence index of the converted text, counted when first asked
// for: most blocks are decided without it.
class txt_index {
 public:
  txt_index(const char *text, u32 length) : text_(text), length_(length) {}
  double value() {
    if (!known_) {
      value_ = txt_coincidence_index(text_, length_);
      known_ = true;
    }
    return value_;
  }

 private:
  const char *text_;
  u32 length_;
  bool known_ = false;
  double value_ = 0;
};

// Every complete line holds as many ";" as the first, at least one, over
// more than nine lines.
static bool txt_is_semicolon_separated(const char *text, u32 length) {
  s64 first = -1;
  u32 lines = 0;
  u32 count = 0;
  for (u32 i = 0; i < length; i++) {
    if (text[i] == ';') {
      count++;
    } else if (text[i] == '\n') {
      lines++;
      if (first < 0)
        first = count;
      else if (count != first)
        return false;
      count = 0;
    }
  }
  return first > 0 && lines > 9;
}

static u32 txt_count_indented(const char *text) {
  u32 count = 0;
  for (const char *at = strstr(text, "\n      "); at != nullptr; at = strstr(at + 1, "\n      ")) count++;
  return count;
}

// Whether a named script (below) can open with the byte: its converted
// first character is one of "@r<vb" (only ASCII bytes convert to these), or
// "#!" opens it.
static bool txt_may_open_script(u8 first) {
  return first == '@' || first == 'r' || first == 'R' || first == '<' || first == 'v' || first == 'V' || first == 'b' ||
         first == 'B' || first == '#';
}

// Named scripts and interpreter lines: the extension, or null.
static const char *txt_script_extension(const u8 *buffer, u32 buffer_size, const char *text, u32 text_length) {
  const u8 *t = text_bytes(text);
  if (starts(t, text_length, "@echo off") || starts(t, text_length, "rem ")) return "bat";
  if (starts(t, text_length, "<%@ language=\"vbscript")) return "asp";
  if (starts(t, text_length, "version 4.00\r\nbegin")) return "vb";
  if (starts(t, text_length, "begin:vcard")) return "vcf";
  if (starts(buffer, buffer_size, "#!") && text_length >= 2) {
    const char *line = text + 2;
    const char *end = static_cast<const char *>(memchr(line, '\n', text_length - 2));
    const u32 line_length = end != nullptr ? static_cast<u32>(end - line) : text_length - 2;
    const u8 *l = text_bytes(line);
    if (txt_find_bytes(l, line_length, text_bytes("perl"), 4) >= 0) return "pl";
    if (txt_find_bytes(l, line_length, text_bytes("python"), 6) >= 0) return "py";
    if (txt_find_bytes(l, line_length, text_bytes("ruby"), 4) >= 0) return "rb";
  }
  return nullptr;
}

// The extension of text without a named opening, or null when it does not
// look like text.
static const char *txt_content_extension(const u8 *buffer, const char *text, u32 consumed, u32 text_length,
                                         txt_index &index) {
  const char *extension = nullptr;
  if (buffer[0] == '[' && txt_is_ini_section(text) != 0 && consumed > 50)
    extension = "ini";
  else if (has(text, "<?php"))
    extension = "php";
  else if (is_java(text))
    extension = "java";
  else if (txt_count_indented(text) > 10 && index.value() < 0.9 && has(text, "integer"))
    extension = "f";
  else if (txt_is_semicolon_separated(text, text_length))
    extension = "csv";
  else if (has(text, "\\begin{"))
    extension = "tex";
  else if (has(text, "#include"))
    extension = "c";
  else if (has(text, "[autorun]"))
    extension = "inf";
  else if (has(text, "<%@") || has(text, "<%="))
    extension = "jsp";
  else if (has(text, "<% "))
    extension = "asp";
  else if (has(text, "<html"))
    extension = "html";
  else if (has(text, "\\score {"))
    extension = "ly";
  else if (has(text, "/*") && consumed > 50)
    extension = "h";
  else if (consumed < 100 || index.value() < 0.03 || index.value() > 0.9)
    return nullptr;
  else
    extension = text[0] == '{' && text[1] == '"' ? "json" : file_kind_txt.extension;
  if (extension == file_kind_txt.extension && (has(text, "<br>") || has(text, "<p>"))) extension = "html";
  return extension;
}

// Whether text of some kind can end the file in progress (see below): a
// .doc document, a JPEG, a ZIP archive, or a web page that is not itself
// carved as text.
static bool txt_can_end(const file_recovery *current) {
  return (in_progress(current, &file_kind_doc) && has(current->name, ".doc")) || in_progress(current, &file_kind_jpg) ||
         in_progress(current, &file_kind_zip) || (!in_progress(current, &file_kind_txt) && has(current->name, ".html"));
}

// Text met while another file is being carved: whether it starts a file of
// its own rather than being part of that file.
static bool txt_ends_current(const u8 *buffer, u32 limit, const file_recovery *current, const char *extension,
                             char *text, u32 consumed, u32 text_length, txt_index &index) {
  if (!txt_can_end(current)) return false;
  if (in_progress(current, &file_kind_txt) && strcmp(extension, "html") == 0) return false;
  if (in_progress(current, &file_kind_doc) && has(current->name, ".doc")) {
    if (index.value() > 0.2) return false;
    for (u32 i = 0; i + 1 < text_length; i++)
      if (text[i] == '\r' && text[i + 1] != '\n') return false;
    u32 area = consumed < TXT_DOC_LINE_AREA ? consumed : TXT_DOC_LINE_AREA;
    if (area > text_length) area = text_length;
    return memchr(text, '\n', area) != nullptr;
  }
  // The index is not asked for after this.
  if (text_length > TXT_UNDER_FILE_EXAMINED) text[TXT_UNDER_FILE_EXAMINED] = '\0';
  if (strcmp(extension, "html") == 0 && has(text, "<html") && has(current->name, ".html")) return true;
  if (in_progress(current, &file_kind_jpg)) {
    // A JPEG whose walk is in its scan, no end met, goes on: scan data may
    // read as text (found at every sector, it would cut the picture). A
    // picture really cut there fails its final check at the cut, and the
    // text after is looked at again.
    if (current->data_check == data_check_jpg_scan) return false;
    // Text inside a JPEG is its metadata.
    static const char *const metadata[] = {"8BIM", "adobe", "exif:", "<rdf:", "<?xpacket", "<dict>"};
    for (const char *word : metadata)
      if (raw_has(buffer, limit, word)) return false;
    return true;
  }
  return in_progress(current, &file_kind_zip) && !has(current->name, ".sh3d") && !raw_has(buffer, limit, "PK\x03\x04");
}

int header_check_txt(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found) {
  if (buffer_size == 0 || !is_txt_signature_byte(buffer[0])) return 0;
  // Where no text begins, a look at every sector takes only a mail stored
  // with its length in front, or a named script: the first byte tells.
  if (safe_only == SAFE_STARTS && (buffer[0] < '0' || buffer[0] > '9') && buffer[0] != '\n' &&
      !txt_may_open_script(buffer[0]))
    return 0;
  // A look at every sector for the starts a sector carver finds (the grid
  // checks) takes text by its content only where a text begins: inside a
  // text the next sector reads as text too. A text in progress ends at the
  // character before such a start, as its data check ends it.
  static const file_recovery no_file{};
  const bool begins = safe_only == SAFE_STARTS_TEXT_BEGINS;
  if (begins && current->stats != nullptr && current->data_check == data_check_txt) current = &no_file;
  const u32 limit = buffer_size < TXT_EXAMINED ? buffer_size : TXT_EXAMINED;

  // A mail message stored with its length in front.
  u32 digits = 0;
  u64 length = 0;
  while (digits < TXT_EMLX_DIGITS && digits < buffer_size && buffer[digits] >= '0' && buffer[digits] <= '9')
    length = length * 10 + (buffer[digits++] - '0');
  if (digits < buffer_size && buffer[digits] == '\n' && !mbox_in_progress(current)) {
    const u8 *after = buffer + digits + 1;
    const u32 rest = buffer_size - digits - 1;
    if (starts(after, rest, "Return-Path: ") || starts(after, rest, "Received: from")) {
      txt_accept(found, "emlx", nullptr, file_check_emlx);
      found->calculated_file_size = digits + length + 1;
      return 1;
    }
  }

  // Inside a file that no text can end, only a named script starts a file,
  // and its first byte tells: the rest of the text need not be converted.
  // This is the common case of every further block of a text file. A look
  // at every sector where no text begins takes nothing else either.
  if (((safe_only != 0 && !begins) || (current->stats != nullptr && !txt_can_end(current))) &&
      !txt_may_open_script(buffer[0]))
    return 0;

  u32 consumed;
  char *text = txt_convert(buffer, limit, &consumed);
  if (consumed <= TXT_FEWEST) return 0;
  const u32 text_length = static_cast<u32>(strlen(text));

  const char *extension = txt_script_extension(buffer, buffer_size, text, text_length);
  if (extension != nullptr) return txt_accept_text(found, extension);

  if (safe_only != 0 && !begins) return 0;
  // A JPEG below its minimum size is still in its headers; PDF content is
  // largely text.
  if (in_progress(current, &file_kind_jpg) && current->file_size < current->min_filesize) return 0;
  if (in_progress(current, &file_kind_pdf)) return 0;
  txt_index index(text, text_length);
  extension = txt_content_extension(buffer, text, consumed, text_length, index);
  if (extension == nullptr) return 0;
  if (current->stats != nullptr &&
      !txt_ends_current(buffer, limit, current, extension, text, consumed, text_length, index))
    return 0;
  return txt_accept_text(found, extension);
}

const file_kind file_kind_txthdr = {
    "tx?", "Text files with header: rtf,xml,xhtml,mbox/imm,pm,ram,reg,sh,slk,stp,jad,url", 0,
    FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_txthdr,
};

const file_kind file_kind_txt = {
    "txt", "Other text files: txt,html,asp,bat,C,jsp,perl,php,py/emlx... scripts", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1,
    register_txt, true,
};
