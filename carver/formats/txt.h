// Text recognisers: text files with a fixed opening (row "tx?") and other
// text recognised by its content (row "txt"), with their shared text
// machinery.
#pragma once

#include "carver/carver.h"

// 1 when the byte counts as text.
int txt_is_text_char(u8 c);
// Converts src[0 .. length) (UTF-8 or single-byte text) to single-byte
// lower-case text in dst (length + 16 bytes), ended by a NUL; returns the
// source bytes consumed before the text stopped. Never reads past length: a
// sequence cut by it counts as consumed and ends the conversion.
u32 txt_utf8_to_latin(u8 *dst, const u8 *src, u32 length);
// Whether a text read up to area[length - 1] stops there: its last
// character, read from its first byte (up to four bytes back), is no text.
bool txt_stops_before(const u8 *area, u32 length);
// Whether a text may begin at `at`: its byte may begin one and the text
// read up to the byte before stops there (reads at[-4] to at[0]).
bool txt_begins_at(const u8 *at);
// First position of the pattern in the area, or -1.
s64 txt_find_bytes(const u8 *area, u32 length, const u8 *pattern, u32 pattern_length);
// 1 when the text opens an INI section: "[", letters, digits or blanks, and
// "]" at index 4 or later.
int txt_is_ini_section(const char *text);

int data_check_txt(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_ttd(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_smil(file_recovery *rec);
void file_check_xml(file_recovery *rec);
void file_check_ers(file_recovery *rec);
void file_check_svg(file_recovery *rec);
void file_check_emlx(file_recovery *rec);

void register_txthdr(kind_stats *stats);
int header_check_txthdr(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
void register_txt(kind_stats *stats);
int header_check_txt(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
