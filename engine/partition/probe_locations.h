// Where the partition search stops: the probe-location table of regular
// grids of byte offsets (track, cylinder and 1 MiB marks, backup boot-sector
// and superblock-copy places), rebuilt for each search, and the sorted
// offset lists of single places the search adds as it goes.
#pragma once

#include "engine/common/types.h"

// One grid: the next offset still to be visited and the distance between
// grid points.
struct probe_location {
  u64 location;
  u64 step;
};

enum { PROBE_TABLE_SIZE = 128 };
// The table lives for the whole program; only one search may use it at a
// time.
extern probe_location probe_table[PROBE_TABLE_SIZE];
extern u32 probe_table_count;

// A sorted offset list: ascending, without duplicates, at most
// OFFSET_LIST_LIMIT entries in use.
enum { OFFSET_LIST_SIZE = 1024, OFFSET_LIST_LIMIT = 1023 };
struct offset_list {
  u64 offsets[OFFSET_LIST_SIZE];
  u32 count;
};

// Empties the table and fills it with the grids of `disk` for the search's
// minimum step `min_step`.
void build_probe_locations(const disk_handle *disk, u64 min_step, int search_depth, int probe_1mib);
// Adds one grid, merging it into an entry with the same location or step
// where one covers the other. A grid with step 0 is refused: it could never
// move past a position. A full table ignores further grids.
void add_probe_location(u64 location, u64 step);
// Moves every grid past `position` and returns the smallest next location;
// all ones when the table is empty or every grid has run past 2^64.
u64 next_probe_location(u64 position);
// ((cylinder * H + head) * S + s') * ss with s' = sector - 1 for a sector
// above 0, else the sector itself (so -1 names the sector before the start
// of (cylinder, head)). 0 when the result would be negative, all ones when
// it does not fit 64 bits.
u64 probe_chs_offset(u32 cylinder, u32 head, int sector, const disk_handle *disk);
// Where the superblock copy of ext2/3/4 block group `group` lies in a file
// system of `block_size`-byte blocks with the default blocks per group.
u64 ext2_copy_offset(u64 block_size, u64 group);
// Inserts `value` in order into `list` holding `count` entries and returns
// the new count; a value already present, or a list holding
// OFFSET_LIST_LIMIT entries, leaves it unchanged.
u32 insert_sorted_offset(u64 *list, u64 value, u32 count);
