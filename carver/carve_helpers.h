// Small helpers shared by the carving passes and the run lists.
#pragma once

#include "carver/carver.h"
#include "carver/main_pass.h"
#include "carver/results.h"
#include "engine/common/support.h"

// Sector of `offset` counted from the start of the carved partition, as the
// log reports places.
inline u64 relative_sector(const carve_params *params, u64 offset) {
  return (offset - params->partition->part_offset) / params->disk->sector_size;
}

// Notes in the verbose log the sector a pass reads next, of the partition's
// sectors.
inline void log_reading_sector(const carve_params *params, u64 offset) {
  log_message(LVL_VERBOSE, "Reading sector %10llu/%llu\n",
              static_cast<unsigned long long>(relative_sector(params, offset)),
              static_cast<unsigned long long>((params->partition->part_size - 1) / params->disk->sector_size));
}

// Bytes covered by a run, of a file being carved or of a kept result (its
// end is inclusive); 0 for a run that ends before it starts.
inline u64 run_length(u64 start, u64 end) { return end < start ? 0 : end - start + 1; }
inline u64 run_length(const file_run *run) { return run_length(run->start, run->end); }
inline u64 run_length(const carved_run *run) { return run_length(run->start, run->end); }

// Whether the structure of the file in progress holds the header search at
// its size (header_search_from): a hold stated to end past the end of the
// partition is none, as the file cannot go on there (a damaged size).
inline bool structure_holds_search(const file_recovery *cur, const partition_rec *partition) {
  if (cur->stats == nullptr || cur->file_size >= cur->header_search_from)
    return false;
  if (cur->header_search_from == UINT64_MAX)
    return true;
  const u64 end = partition->part_offset + partition->part_size;
  return cur->location.start < end && cur->header_search_from <= end - cur->location.start;
}
