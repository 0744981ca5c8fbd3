// QuickTime and MP4 recogniser.
#pragma once

#include "carver/carver.h"

void register_mov(kind_stats *stats);
int header_check_mov(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int data_check_mov(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void rename_mov(const char *path);
// First position of `pattern` in `area`, or -1; an empty pattern is found at 0.
long mov_find_bytes(const u8 *area, u64 area_length, const u8 *pattern, u64 pattern_length);
