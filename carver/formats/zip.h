// ZIP recogniser: archives and the documents built on them (OpenDocument,
// Office Open XML, jar, browser extensions, Renoise songs, 3-D home plans).
#pragma once

#include <cstdio>

#include "carver/carver.h"

void register_zip(kind_stats *stats);
int header_check_zip(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_zip(file_recovery *rec);
void rename_zip(const char *path);

// Record readers over rec->handle, each called after its 4-byte signature:
// 0, or -1 for a broken record; each advances file_size over the record.
int zip_parse_file_header(file_recovery *rec, const char **extension, u32 entry);
int zip_parse_central_entry(file_recovery *rec);
int zip_parse_end(file_recovery *rec);
int zip_parse_signature(file_recovery *rec);
int zip_parse_end64(file_recovery *rec);
int zip_parse_locator(file_recovery *rec);
int zip_parse_descriptor(file_recovery *rec);

// Distance from the file's position to the next occurrence of the bytes
// (length 1 to 16), the file left positioned there; -1 when there is none.
s64 zip_find_signature(FILE *handle, const u8 *bytes, u32 length);
// Offset just after the first occurrence of the text that starts at one of
// the first `count` positions, or 0; buffer holds count + length - 1 bytes.
u32 zip_find_end(const u8 *buffer, u32 count, const u8 *text, u32 length);
