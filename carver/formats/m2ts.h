// MPEG transport stream recognisers: 188-byte packets (row "ts") and
// 192-byte packets with a time stamp (row "m2ts").
#pragma once

#include "carver/carver.h"

void register_m2ts(kind_stats *stats);
void register_ts(kind_stats *stats);
int header_check_m2ts(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
int header_check_ts(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
int data_check_m2ts(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_ts(const u8 *buffer, u32 buffer_size, file_recovery *rec);
