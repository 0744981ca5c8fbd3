// PDF documents and Illustrator files saved as PDF: a linearized document
// takes its size from its linearization dictionary, any other ends at its
// last "%EOF". The file is dated from its XMP creation date and a PDF is
// renamed after its title.
#include "carver/formats/pdf.h"

#include <string.h>

#include <cstdlib>

#include <cstdio>
#include <ctime>

#include "engine/common/support.h"

static const u8 pdf_signature[6] = {'%', 'P', 'D', 'F', '-', '1'};

constexpr u32 PDF_LINEARIZED_AREA = 512;  // the linearization dictionary lies in the first bytes
constexpr u32 PDF_EOF_TAIL = 20;          // a linearized file's "%EOF" lies in its last bytes
constexpr u32 PDF_DATE_PIECE = 4096;
constexpr u32 PDF_DATE_VALUE = 22;        // bytes read after the creation-date key
constexpr u32 PDF_TITLE_MAX = 512;

static const u8 *text_bytes(const char *text) { return reinterpret_cast<const u8 *>(text); }

s64 pdf_find_bytes(const u8 *area, u32 length, const u8 *pattern, u32 pattern_length) {
  const void *at = memmem(area, length, pattern, pattern_length);
  return at == nullptr ? -1 : static_cast<const u8 *>(at) - area;
}

int pdf_hex_value(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void register_pdf(kind_stats *stats) {
  sig_check_register(0, pdf_signature, sizeof(pdf_signature), header_check_pdf, stats);
}

static bool is_pdf_blank(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of the linearization dictionary's "/L" entry; false when the
// dictionary ends (">") before one.
static bool pdf_linearized_size(const u8 *buffer, u32 buffer_size, u32 from, u64 *size) {
  const u32 area = buffer_size < PDF_LINEARIZED_AREA ? buffer_size : PDF_LINEARIZED_AREA;
  for (u32 i = from; i <= PDF_LINEARIZED_AREA && i < buffer_size && buffer[i] != '>'; i++) {
    if (buffer[i] != '/' || i + 1 >= buffer_size || buffer[i + 1] != 'L') continue;
    u32 j = i + 2;
    while (j < area && is_pdf_blank(buffer[j])) j++;
    u64 value = 0;
    for (; j < area && buffer[j] >= '0' && buffer[j] <= '9'; j++) {
      const u32 digit = buffer[j] - '0';
      // A length past 64 bits can never be reached: it stays too large.
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    *size = value;
    return true;
  }
  return false;
}

int header_check_pdf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(pdf_signature) || memcmp(buffer, pdf_signature, sizeof(pdf_signature)) != 0)
    return 0;
  file_recovery_reset(found);
  if (pdf_find_bytes(buffer, buffer_size, text_bytes("<</Illustrator "), 15) >= 0) {
    found->extension = "ai";
  } else {
    found->extension = file_kind_pdf.extension;
    found->rename = rename_pdf;
  }
  const u32 area = buffer_size < PDF_LINEARIZED_AREA ? buffer_size : PDF_LINEARIZED_AREA;
  const s64 linearized = pdf_find_bytes(buffer, area, text_bytes("Linearized"), 10);
  u64 size = 0;
  if (linearized >= 0 && pdf_linearized_size(buffer, buffer_size, static_cast<u32>(linearized) + 10, &size)) {
    found->calculated_file_size = size;
    found->data_check = data_check_calc_size;
    found->file_check = file_check_pdf_linearized;
    return 1;
  }
  found->file_check = file_check_pdf;
  return 1;
}

void file_check_pdf_linearized(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  rec->file_size = rec->calculated_file_size;
  const u64 start = rec->file_size > PDF_EOF_TAIL ? rec->file_size - PDF_EOF_TAIL : 0;
  u8 tail[PDF_EOF_TAIL];
  if (rec->handle == nullptr || fseeko(rec->handle, static_cast<off_t>(start), SEEK_SET) != 0) {
    rec->file_size = 0;
    return;
  }
  const size_t got = fread(tail, 1, static_cast<size_t>(rec->file_size - start), rec->handle);
  for (size_t i = got >= 4 ? got - 4 + 1 : 0; i-- > 0;) {
    if (memcmp(tail + i, "%EOF", 4) == 0) {
      pdf_date(rec);
      return;
    }
  }
  rec->file_size = 0;
}

void file_check_pdf(file_recovery *rec) {
  file_search_footer(rec, text_bytes("%EOF"), 4, 0);
  if (rec->file_size == 0) return;
  footer_skip_newline(rec, 7);
  pdf_date(rec);
}

// Two-digit and four-digit fields of the date value, taken as they stand.
static int pdf_digits(const u8 *text, int count) {
  int value = 0;
  for (int i = 0; i < count; i++) value = value * 10 + (text[i] - '0');
  return value;
}

void pdf_date(file_recovery *rec) {
  static const char key[] = "xap:CreateDate";
  const u32 key_length = sizeof(key) - 1;
  if (rec->handle == nullptr || fseeko(rec->handle, 0, SEEK_SET) != 0) return;
  u8 *piece = static_cast<u8 *>(alloc_or_die(PDF_DATE_PIECE));
  u32 matched = 0;
  u64 after_key = 0;
  for (u64 offset = 0; offset < rec->file_size && after_key == 0;) {
    const size_t got = fread(piece, 1, PDF_DATE_PIECE, rec->handle);
    if (got == 0) break;
    for (size_t i = 0; i < got; i++) {
      if (piece[i] != static_cast<u8>(key[matched])) {
        matched = 0;
      } else if (++matched == key_length) {
        after_key = offset + i + 1;
        break;
      }
    }
    offset += got;
  }
  free(piece);
  u8 value[PDF_DATE_VALUE];
  if (after_key == 0 || fseeko(rec->handle, static_cast<off_t>(after_key), SEEK_SET) != 0 ||
      fread(value, 1, sizeof(value), rec->handle) != sizeof(value))
    return;
  const u8 *date;
  if (value[0] == '=' && (value[1] == '\'' || value[1] == '"'))
    date = value + 2;
  else if (value[0] == '>')
    date = value + 1;
  else
    return;
  struct tm tm = {};
  tm.tm_year = pdf_digits(date, 4) - 1900;
  tm.tm_mon = pdf_digits(date + 5, 2) - 1;
  tm.tm_mday = pdf_digits(date + 8, 2);
  tm.tm_hour = pdf_digits(date + 11, 2);
  tm.tm_min = pdf_digits(date + 14, 2);
  tm.tm_sec = pdf_digits(date + 17, 2);
  tm.tm_isdst = -1;
  rec->time = mktime(&tm);
}

// Turns a hexadecimal string at text[at] ("<...>") in place into a literal
// string ("(...)"); an unknown digit counts as all bits set.
static void pdf_hex_to_literal(u8 *text, u32 length, u32 at) {
  text[at] = '(';
  u32 write = at + 1;
  for (u32 read = at + 1; read + 1 < length && text[read] != '>'; read += 2) {
    const unsigned high = static_cast<unsigned>(pdf_hex_value(text[read]));
    const unsigned low = static_cast<unsigned>(pdf_hex_value(text[read + 1]));
    text[write++] = static_cast<u8>((high << 4) | low);
  }
  text[write] = ')';
}

static bool is_digit(u8 c) { return c >= '0' && c <= '9'; }

// The title of the literal string that starts at text[at] ("("); returns
// its length.
static u32 pdf_literal_title(const u8 *text, u32 length, u32 at, u8 *title) {
  u32 p = at + 1;
  u32 n = 0;
  if (length - p > 8 && memcmp(text + p, "\\376\\377", 8) == 0) {
    // UTF-16 written with escapes: the escapes go, the characters stay.
    for (p += 8; p < length && text[p] != ')';) {
      if (text[p] == '\\' && length - p >= 4 && is_digit(text[p + 1]) && is_digit(text[p + 2]) &&
          is_digit(text[p + 3])) {
        p += 4;
        continue;
      }
      title[n++] = text[p++];
    }
  } else if (length - p >= 3 && text[p] == 0xFE && text[p + 1] == 0xFF && text[p + 2] == 0x00) {
    // Raw UTF-16 big-endian: the low byte of each character.
    for (u32 k = 1;; k++) {
      const u64 high = static_cast<u64>(p) + 2ULL * k;
      if (high + 1 >= length || text[high] == ')') break;
      title[n++] = text[high + 1];
    }
  } else {
    while (p < length && text[p] != ')') title[n++] = text[p++];
  }
  return n;
}

static bool ends_with(const u8 *text, u32 length, const char *suffix) {
  const u32 suffix_length = static_cast<u32>(strlen(suffix));
  return length >= suffix_length && memcmp(text + length - suffix_length, suffix, suffix_length) == 0;
}

void rename_pdf(const char *path) {
  FILE *handle = fopen(path, "rb");
  if (handle == nullptr) return;
  u8 text[PDF_TITLE_MAX + 1];
  size_t got = 0;
  if (fseeko(handle, 0, SEEK_END) == 0) {
    const off_t size = ftello(handle);
    const u64 at = size > 0 ? file_rsearch(handle, static_cast<u64>(size), text_bytes("/Title"), 6) : 0;
    if (at != 0 && fseeko(handle, static_cast<off_t>(at + 6), SEEK_SET) == 0)
      got = fread(text, 1, PDF_TITLE_MAX, handle);
  }
  fclose(handle);
  const u32 length = static_cast<u32>(got);
  u32 at = 0;
  while (at < length && text[at] == ' ') at++;
  if (at >= length) return;
  if (text[at] == '<')
    pdf_hex_to_literal(text, length, at);
  else if (text[at] != '(')
    return;
  u8 title[PDF_TITLE_MAX];
  u32 title_length = pdf_literal_title(text, length, at, title);
  // The title of a converted office file names the original file.
  if (title_length > 4 && (ends_with(title, title_length, ".doc") || ends_with(title, title_length, ".xls")))
    title_length -= 4;
  else if (title_length > 5 &&
           (ends_with(title, title_length, ".docx") || ends_with(title, title_length, ".xlsx")))
    title_length -= 5;
  rename_from_content(path, title, static_cast<int>(title_length), 0, nullptr, 1);
}

const file_kind file_kind_pdf = {
    "pdf", "Portable Document Format, Adobe Illustrator", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pdf,
};
