// Photoshop image recogniser.
#pragma once

#include "carver/carver.h"

void register_psd(kind_stats *stats);
int header_check_psd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// Records the image size and row count on the first call, then chains to the resources and layers
// checks, one length-prefixed section each.
int data_check_psd(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_psd_resources(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_psd_layers(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_psd(file_recovery *rec);
