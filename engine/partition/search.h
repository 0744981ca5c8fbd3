// The partition search: walks a whole disk from a scheme-dependent start to
// its end, visiting the places the probe-location table and the offset lists
// name, runs the numbered probe stages at each, and collects every file
// system a recogniser accepts as a candidate partition.
#pragma once

#include "engine/common/types.h"

// Returns the partitions found, sorted by offset (null when none): fresh
// records with status 0 (deleted) under the disk's scheme, owned by the
// caller (part_list_free). `known_parts` (may be null) adds the starts of
// partitions already known as places to visit. `search_depth` is 0 quick,
// 1 normal, 2 deep; `show_progress` publishes the current cylinder through
// gProgressDone/gProgressTotal; `probe_1mib` also treats 1 MiB marks as
// partition starts and backup positions. Candidates ending past the disk are
// reported in the log and dropped. A disk without a scheme or with a
// geometry of no heads, no sectors or no sector size gives null.
// Sectors it could not read are logged with the first of their numbers
// (search_unread_sectors). On an Intel disk, a partition that an extended
// boot record the walk met names as a logical one keeps where that EBR lies
// (ebr_offset). Only one search may run at a time.
partition_node *search_part(disk_handle *disk, const partition_node *known_parts, int verbose, int dump_ind,
                            int search_depth, int show_progress, int probe_1mib);

// What the disk-scan worker calls: search_part with the same arguments
// (there: no known partitions and 0, 0, 1, 1, 1).
partition_node *search_part_entry(disk_handle *disk, const partition_node *known_parts, int verbose, int dump_ind,
                                  int search_depth, int show_progress, int probe_1mib);

// The sectors of `disk` that its reads found unreadable since it was opened
// (while the disks were listed and during the partition search), as its read
// cache knows them: a partition whose boot sectors lie there may not have
// been found. A read past the disk's end is its end, never counted here.
// 0 for a disk without a read cache.
u64 search_unread_sectors(disk_handle *disk);
