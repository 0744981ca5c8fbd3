// Test helper: a partition record as a scheme or the search hands it over.
#pragma once

#include <cstring>

#include "engine/common/types.h"

// A zeroed record with its place on the disk and no order yet.
inline partition_rec partition_at(u64 offset = 0, u64 size = 0) {
  partition_rec p;
  memset(&p, 0, sizeof(p));
  p.part_offset = offset;
  p.part_size = size;
  p.order = 255;
  return p;
}
