// MPEG program stream recogniser.
#pragma once

#include "carver/carver.h"

// Registers header_check_mpg at offset 0 for the 00 00 01 start-code prefix.
void register_mpg(kind_stats *stats);
int header_check_mpg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int data_check_mpg(const u8 *buffer, u32 buffer_size, file_recovery *rec);
