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
// Whether `current` is a transport stream whose packets go on over the block
// at `buffer` (the packets that start in it, two at least, carry their sync
// byte where the stream puts them): what the block begins with is their
// payload.
bool ts_packets_go_on(const u8 *buffer, u32 buffer_size, const file_recovery *current);
