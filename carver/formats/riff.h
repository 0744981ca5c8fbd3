// RIFF recogniser (wav, avi, cdr, ...): its checks, and the AVI frame-chunk
// walk that the JPEG recogniser looks for in the file in progress.
#pragma once

#include "carver/carver.h"

// file_kind_riff is declared with the kind table in carver/carver.h.

void register_riff(kind_stats *stats);
int header_check_riff(const u8 *buffer, u32 buffer_size, u32 safe_only,
                      const file_recovery *current, file_recovery *found);
// Follows the "RIFF"/"AVIX" chunks of an OpenDML AVI.
int data_check_riff_avix(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// Follows the chunks whose ids end in "db" written after an empty movie list;
// ends the file at any other chunk.
int data_check_avi_stream(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_riff(file_recovery *rec);
void riff_check_list(file_recovery *rec, u32 depth, u64 start, u64 end);
