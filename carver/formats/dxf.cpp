// Drawing Interchange Files (text DXF): a file ends after the line "EOF".
#include "carver/formats/recognisers.h"

// LF and CRLF forms of "  0" followed by SECTION, and below them the same two forms of "999"
// followed by dxflib.
static const u8 dxf_magic_lf[] = {' ', ' ', '0', '\n', 'S', 'E', 'C', 'T', 'I', 'O', 'N'};
static const u8 dxf_magic_crlf[] = {' ', ' ', '0', '\r', '\n', 'S', 'E', 'C', 'T', 'I', 'O', 'N'};
static const u8 dxf_magic_lib_lf[] = {'9', '9', '9', '\n', 'd', 'x', 'f', 'l', 'i', 'b'};
static const u8 dxf_magic_lib_crlf[] = {'9', '9', '9', '\r', '\n', 'd', 'x', 'f', 'l', 'i', 'b'};
// The marker starts with a newline, so "EOF" only counts at the start of a line.
static const u8 dxf_end[] = {'\n', 'E', 'O', 'F'};

int data_check_dxf(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  // The buffer is treated as two halves. The second half is new data, and its first byte sits at
  // offset rec->file_size in the file.
  const u32 half = buffer_size / 2;
  // Start three bytes back, so that an end marker split over the two
  // blocks is found, but never before the file's first byte.
  u64 back = sizeof(dxf_end) - 1;
  // Near the start of the file there are fewer than three earlier bytes, so the look-back is cut
  // short. At file_size 0 the search starts at the new half.
  if (back > rec->file_size)
    back = rec->file_size;
  if (back > half)
    back = half;
  // For example, with a buffer of 1024 bytes half is 512: at file_size 0 the search starts at 512,
  // and at file_size 4096 it starts at 509.
  const u32 from = half - static_cast<u32>(back);
  // Testing buffer_size >= 4 first keeps buffer_size - 4 from wrapping around as an unsigned
  // value.
  for (u32 i = from; buffer_size >= sizeof(dxf_end) && i <= buffer_size - sizeof(dxf_end); i++) {
    if (buffer[i] == '\n' && memcmp(buffer + i, dxf_end, sizeof(dxf_end)) == 0) {
      // For example, with file_size 4096, half 512 and "\nEOF" at i = 510, the size is 4096 + 510
      // - 512 + 4 = 4098, which is just past "EOF".
      rec->calculated_file_size = rec->file_size + i - half + sizeof(dxf_end);
      return 2;
    }
  }
  // With no marker found, the size moves forward over the whole new half and 1 is returned, unlike
  // the 2 returned above.
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

void file_check_dxf(file_recovery *rec) {
  // The footer search places the end at the "\nEOF" marker. footer_skip_newline, given both bits 1
  // and 2, then adjusts that end for the line break that follows.
  file_search_footer(rec, dxf_end, sizeof(dxf_end), 0);
  footer_skip_newline(rec, 1 | 2);
}

int header_check_dxf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, dxf_magic_lf, sizeof(dxf_magic_lf)) &&
      !magic_at(buffer, buffer_size, 0, dxf_magic_crlf, sizeof(dxf_magic_crlf)) &&
      !magic_at(buffer, buffer_size, 0, dxf_magic_lib_lf, sizeof(dxf_magic_lib_lf)) &&
      !magic_at(buffer, buffer_size, 0, dxf_magic_lib_crlf, sizeof(dxf_magic_lib_crlf)))
    return 0;
  sig_accept(found, file_kind_dxf.extension);
  // data_check_dxf tracks the end while data arrives, and file_check_dxf places it once the carve
  // is done.
  found->data_check = data_check_dxf;
  found->file_check = file_check_dxf;
  return 1;
}

void register_dxf(kind_stats *stats) {
  // All four magics share one check, which tells them apart again from the buffer.
  sig_check_register(0, dxf_magic_lf, sizeof(dxf_magic_lf), header_check_dxf, stats);
  sig_check_register(0, dxf_magic_crlf, sizeof(dxf_magic_crlf), header_check_dxf, stats);
  sig_check_register(0, dxf_magic_lib_lf, sizeof(dxf_magic_lib_lf), header_check_dxf, stats);
  sig_check_register(0, dxf_magic_lib_crlf, sizeof(dxf_magic_lib_crlf), header_check_dxf, stats);
}

const file_kind file_kind_dxf = {
    "dxf", "Drawing Interchange File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dxf,
};
