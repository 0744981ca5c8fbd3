// The content check of the FAT and exFAT ownership decision: whether a
// contested first cluster begins as the kind a file's name gives it, told
// from the carver's signatures.
#pragma once

#include <vector>

#include "engine/common/types.h"

struct dir_data;
struct fat_result_list;

// Records what the files of a finished FAT or exFAT listing hold
// (fat_claim_listing), the ownership decision asking, where the entries'
// times cannot order two files of one cluster, what that cluster begins as:
// a photo, document or archive whose first cluster begins as another kind
// of file was written over. `folders`, the inodes of the folders the
// listing was read from: a file's guessed walk that comes to where one of
// them still begins ends there. False when `reader` is neither a FAT nor
// an exFAT reader.
bool claim_listing_by_content(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                              fat_result_list *results, const std::vector<u64> &folders = {});
