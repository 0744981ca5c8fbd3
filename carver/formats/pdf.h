// PDF and Illustrator recogniser: header check, end-of-file checks, date and
// title rename.
#pragma once

#include "carver/carver.h"

void register_pdf(kind_stats *stats);
int header_check_pdf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_pdf(file_recovery *rec);
void file_check_pdf_linearized(file_recovery *rec);
void rename_pdf(const char *path);
void pdf_date(file_recovery *rec);
// First position of the pattern in the area, or -1 (an empty pattern is
// found at 0).
s64 pdf_find_bytes(const u8 *area, u32 length, const u8 *pattern, u32 pattern_length);
// 0 to 15 for a hexadecimal digit, -1 for any other character.
int pdf_hex_value(u8 c);
