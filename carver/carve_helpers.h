// Small helpers shared by the carving passes and the run lists.
#pragma once

#include "carver/carver.h"
#include "carver/main_pass.h"

// Sector of `offset` counted from the start of the carved partition, as the
// log reports places.
inline u64 relative_sector(const carve_params *params, u64 offset) {
  return (offset - params->partition->part_offset) / params->disk->sector_size;
}

// Bytes covered by a run (its end is inclusive); 0 for a run that ends
// before it starts.
inline u64 run_length(const file_run *run) { return run->end < run->start ? 0 : run->end - run->start + 1; }
