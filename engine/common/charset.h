// Decoding of names and labels read from disks into UTF-8 through iconv,
// and the few conversions back that names written to disk need.
// Every decoded result is NUL-terminated valid UTF-8 that fits the given room; it is
// cut only between characters, and bytes that do not decode become '?', so no
// raw byte from a disk ever reaches a text shown to the user.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/common/types.h"

// Code page 936 (GBK) bytes, as FAT short names and labels hold them. Reads
// at most `src_len` bytes and stops at a zero byte. Returns the number of
// undecodable sequences replaced by '?' (0 when the bytes were clean).
unsigned int text_from_cp936(char *dst, size_t dst_size, const void *src, size_t src_len);

// UTF-16LE code units, as NTFS, exFAT and FAT long names hold them. Reads at
// most `src_units` units (2 bytes each, any alignment) and stops at a zero
// unit. An unpaired surrogate becomes '?'. Returns the number replaced.
unsigned int text_from_utf16le(char *dst, size_t dst_size, const void *src, size_t src_units);

// The other way, for names written back to disk (GPT entry names): UTF-8
// text, up to its zero byte, as at most `dst_units` UTF-16LE code units (2
// bytes each, any alignment), followed by a zero unit when fewer were
// written. A character above U+FFFF takes a surrogate pair; a character that
// no longer fits ends the text. A byte that starts no valid UTF-8 sequence
// becomes '?'. Returns the number replaced.
unsigned int text_to_utf16le(void *dst, size_t dst_units, const char *src);

// Bytes that should already be UTF-8 (ISO9660 identifiers and the like):
// valid sequences are kept, every other byte becomes '?'. Reads at most
// `src_len` bytes and stops at a zero byte. Returns the number replaced.
unsigned int text_from_utf8(char *dst, size_t dst_size, const void *src, size_t src_len);

// Length of the valid UTF-8 sequence at `s` (1 to 4 bytes, reading at most
// `left` and never past a byte that cannot continue it), 0 when none starts
// there; and the code point of such an `n`-byte sequence.
size_t utf8_sequence(const u8 *s, size_t left);
u32 utf8_code_point(const u8 *s, size_t n);

// `length` moved back so that `text` cut there does not end inside a UTF-8
// sequence; the text's own length when it is not longer.
inline size_t utf8_cut(std::string_view text, size_t length) {
  if (length >= text.size())
    return text.size();
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    length--;
  return length;
}

// Non-zero when the `len` bytes (up to a zero byte) decode cleanly as code
// page 936.
int cp936_is_valid(const void *src, size_t len);
