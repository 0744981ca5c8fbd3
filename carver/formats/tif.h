// TIFF and camera raw recogniser: header and file checks, and the tag lookup
// and date reader that other recognisers use on TIFF and Exif data.
#pragma once

#include <ctime>

#include "carver/carver.h"

void register_tif(kind_stats *stats);
int header_check_tif(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// The header check of a TIFF-structured format of its own kind: `magic` (4
// bytes) at 0, dated and sized like a TIFF.
int tif_variant_header(const u8 *buffer, u32 buffer_size, const u8 *magic, const file_kind &kind, file_recovery *found);
// Settles the size from the image directories of the output file; also the
// file check of other TIFF-based formats.
void file_check_tif(file_recovery *rec);

// Pointer to buffer + the value field of the first entry with `tag`, searched
// in IFD0, then the Exif IFD, then IFD1; null when absent or when the header
// does not fit. The pointer may lie past the buffer: the caller checks it.
// Each entry passed whose type is above 18 stores its position + 3 in
// *bad_entry when *bad_entry is null or higher (the caller starts it at null).
const u8 *tif_find_tag(const u8 *buffer, u32 size, u16 tag, const u8 **bad_entry);
// Date of the Exif date tags (original, digitized, then modification), as a
// local time; 0 when none lies wholly in the buffer.
time_t tif_date(const u8 *buffer, u32 size);

// End of all image data reachable from the IFD at `ifd`, or 0 when the
// structure is broken.
u64 tif_walk_le(file_recovery *rec, u64 ifd, u32 depth, u32 chain);
u64 tif_walk_be(file_recovery *rec, u64 ifd, u32 depth, u32 chain);
