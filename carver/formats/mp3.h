// MPEG audio recogniser.
#pragma once

#include "carver/carver.h"

void register_mp3(kind_stats *stats);
int header_check_mp3_id3(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                         file_recovery *found);
int header_check_mp3(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int data_check_mp3_id3(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_mp3(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// Offset just after the first `text` that starts at one of the first `count`
// positions of `area`, or 0; `area` holds count + length - 1 bytes.
u64 mp3_find_tag_end(const u8 *area, u32 count, const char *text, u32 length);
// Length of the MusicMatch tag (with its footer) at window[i], or 0.
u64 mp3_find_mmt(const u8 *window, u64 i, u64 window_size);
