// Reading an area of the disk for a carving pass, where a damaged or short
// disk must not stop the pass.
#pragma once

#include "engine/common/types.h"

// Fills `count` bytes from `offset`. Bytes past the readable end of the disk
// read as zeros; a read that fails is retried sector by sector so that one
// bad sector costs only itself, and what cannot be read is zeros too, each
// such sector logged.
void read_disk_area(disk_handle *disk, u8 *buffer, u32 count, u64 offset);
