// Flow Cytometry Standard 3.0 files: the header's segment offsets, or the
// keywords of the text segment, give the end of the last segment, which an
// 8-byte checksum follows.
#include "carver/formats/recognisers.h"

enum : u32 {
  // The header fields are 8-byte ASCII decimal offsets, each padded with leading blanks.
  FCS_FIELD_SIZE = 8,
  FCS_TEXT_BEGIN = 10,
  FCS_TEXT_END = 18,
  FCS_DATA_BEGIN = 26,
  FCS_DATA_END = 34,
  FCS_ANALYSIS_BEGIN = 42,
  FCS_ANALYSIS_END = 50,
  FCS_HEADER_SIZE = 58,
  // The segment's last byte, then the checksum.
  FCS_TAIL = 9,
};

static const u8 fcs_magic[] = {'F', 'C', 'S', '3', '.', '0'};

static bool fcs_add_digit(u64 *value, u8 c) {
  // Refuses any digit that could overflow, since value * 10 + 9 must stay within 64 bits.
  if (*value > (UINT64_MAX - 9) / 10)
    return false;
  *value = *value * 10 + static_cast<u64>(c - '0');
  return true;
}

u64 fcs_read_field(const u8 *field) {
  u64 value = 0;
  for (u32 i = 0; i < FCS_FIELD_SIZE; i++) {
    const u8 c = field[i];
    // Leading blanks are skipped. Any other non-digit, including a blank after the digits, makes
    // the field 0; "     256" gives 256 but "12 3" gives 0. Eight digits cannot overflow, so the
    // digit result is not checked.
    if (c == ' ' && value == 0)
      continue;
    if (c < '0' || c > '9')
      return 0;
    fcs_add_digit(&value, c);
  }
  return value;
}

u64 fcs_read_keyword_value(const u8 *text, u32 length, u8 delimiter) {
  u64 value = 0;
  bool digits = false;
  for (u32 i = 0; i < length; i++) {
    const u8 c = text[i];
    // Leading blanks are skipped, and a blank after the digits or the delimiter ends the number. A
    // non-digit or an overflow returns 0; "1024/" with delimiter '/' gives 1024.
    if (c == delimiter || (c == ' ' && digits))
      break;
    if (c == ' ')
      continue;
    if (c < '0' || c > '9' || !fcs_add_digit(&value, c))
      return 0;
    digits = true;
  }
  return value;
}

// A keyword at text index i: the delimiter, the keyword, the delimiter.
static bool fcs_keyword_at(const u8 *buffer, u32 limit, u32 i, const char *keyword, u8 delimiter) {
  const u32 length = static_cast<u32>(strlen(keyword));
  // The opening delimiter, the keyword and the closing delimiter must all fit before limit.
  return length + 2 <= limit - i && memcmp(buffer + i + 1, keyword, length) == 0 && buffer[i + 1 + length] == delimiter;
}

static u64 fcs_max(u64 a, u64 b) {
  return a > b ? a : b;
}

int header_check_fcs(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fcs_magic, sizeof(fcs_magic)) || buffer_size < FCS_HEADER_SIZE)
    return 0;
  const u64 text_begin = fcs_read_field(buffer + FCS_TEXT_BEGIN);
  const u64 text_end = fcs_read_field(buffer + FCS_TEXT_END);
  const u64 data_begin = fcs_read_field(buffer + FCS_DATA_BEGIN);
  u64 data_end = fcs_read_field(buffer + FCS_DATA_END);
  const u64 analysis_begin = fcs_read_field(buffer + FCS_ANALYSIS_BEGIN);
  u64 analysis_end = fcs_read_field(buffer + FCS_ANALYSIS_END);
  u64 stext_end = 0;
  // A segment whose end comes before its begin rejects the file.
  if (text_end < text_begin || data_end < data_begin || analysis_end < analysis_begin)
    return 0;
  // The text keywords are searched only when the header gives 0 for the data or analysis end.
  if ((data_end == 0 || analysis_end == 0) && text_begin < buffer_size) {
    // The keyword search reads no further than the buffer, even when the
    // text segment is longer.
    const u8 delimiter = buffer[text_begin];
    const u32 limit = text_end < buffer_size ? static_cast<u32>(text_end) : buffer_size;
    for (u32 i = static_cast<u32>(text_begin); i < limit; i++) {
      if (buffer[i] != delimiter)
        continue;
      // The value starts right after the closing delimiter: 1 + 8 + 1 bytes past i for "$ENDDATA",
      // 11 for "$ENDSTEXT" and 14 for "$ENDANALYSIS".
      if (i + 10 < text_end && fcs_keyword_at(buffer, limit, i, "$ENDDATA", delimiter))
        data_end = fcs_read_keyword_value(buffer + i + 10, limit - (i + 10), delimiter);
      else if (i + 11 < text_end && fcs_keyword_at(buffer, limit, i, "$ENDSTEXT", delimiter))
        stext_end = fcs_read_keyword_value(buffer + i + 11, limit - (i + 11), delimiter);
      else if (i + 14 < text_end && fcs_keyword_at(buffer, limit, i, "$ENDANALYSIS", delimiter))
        analysis_end = fcs_read_keyword_value(buffer + i + 14, limit - (i + 14), delimiter);
    }
  }
  // The last segment to end decides. For example, a data end of 5000 is the last byte's offset, so
  // with the checksum the size is 5000 + 9 = 5009.
  const u64 last = fcs_max(data_end, fcs_max(analysis_end, stext_end));
  // Stops the addition of the tail from wrapping.
  if (last > UINT64_MAX - FCS_TAIL)
    return 0;
  sig_accept(found, file_kind_fcs.extension);
  // No file is kept that is shorter than the 58-byte header.
  found->min_filesize = FCS_HEADER_SIZE;
  set_size_rule(found, last + FCS_TAIL);
  return 1;
}

void register_fcs(kind_stats *stats) {
  sig_check_register(0, fcs_magic, sizeof(fcs_magic), header_check_fcs, stats);
}

const file_kind file_kind_fcs = {
    "fcs", "Flow Cytometry Standard 3.0", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fcs,
};
