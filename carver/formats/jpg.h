// JPEG recogniser: header check, marker and scan data checks, the structure
// check with its Exif thumbnail, and the decode checks that find where a
// carved picture really ends or where its damage begins.
#pragma once

#include <cstdio>

#include "carver/carver.h"

void register_jpg(kind_stats *stats);
int header_check_jpg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// Follows the marker segments; hands over to data_check_jpg_scan at the
// start of a scan.
int data_check_jpg(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// Follows the entropy-coded data of a scan up to the end-of-image marker.
int data_check_jpg_scan(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_jpg(file_recovery *rec);

// Height and width of the first baseline frame header; both 0 when none.
void jpg_get_dimensions(const u8 *buffer, u32 size, u32 *height, u32 *width);
// 0 when the Huffman table segment whose marker lies at `position` is
// plausible, 2 when not; `length` is the segment length + 2.
int jpg_check_dht(const u8 *buffer, u32 size, u32 position, u32 length);
// Walks the header segments of the carved file and checks (and, when asked,
// saves) its Exif thumbnail; returns the thumbnail's offset, 0 when none.
u64 jpg_check_structure(file_recovery *rec, int extract_thumbnail);
// Sets `extra` to the distance from offset_error to the next plausible marker
// at a block-aligned distance.
void jpg_search_marker(file_recovery *rec);

// Decode checks.
enum : u32 {
  JPG_TABLE_BANDS = 10240,              // row-offset table: one entry per 8 rows
  JPG_MAX_KEPT_ROW_BYTES = 524288000,   // decoded rows kept for the damage analysis
  JPG_LOCATE_STEP = 512,
};

// Decodes the whole carved file: sets file_size, or offset_error and
// offset_ok when the decode fails.
void jpg_check_decode(file_recovery *rec);
// Decodes the thumbnail at `offset`: 0 when clean, else the file offset of
// its first bad byte.
u64 jpg_check_thumbnail_decode(FILE *handle, u64 offset, u32 read_unit, u32 keep);
// File offset of the damage seen in the decoded rows (H rows of W pixels of
// K components, row-major), 0 when none is found.
u64 jpg_find_damage(FILE *handle, u32 height, u32 width, u32 components, const u8 *rows, const u32 *row_offsets,
                    u64 start);
// W - 1 - x, x being the block-edge column where the content of the band of
// 8 rows from `y` jumps most.
u32 jpg_seam_column(u32 height, u32 width, u32 components, const u8 *rows, u32 y);
// Scanning the bands upwards from the bottom: the row where the band's
// seam first vanishes or changes.
u32 jpg_shift_change_row(u32 height, u32 width, u32 components, const u8 *rows);
// Narrows the damage seen at column x of row y, known to lie between the
// data offsets low and high, to a `step`-byte step by decoding growing
// prefixes of the data.
u64 jpg_locate_damage(FILE *handle, u32 x, u32 y, u64 low, u64 high, u64 start, u32 step);
