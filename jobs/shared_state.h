// The user's choices for the one job that runs at a time. What the job
// reports while it runs is in engine/common/progress.h.
#pragma once

#include "engine/common/types.h"

// 0 deleted files, 1 formatted partition, 2 deep scan.
extern int gRecoveryMode;
// True while no worker thread runs.
extern bool gIdle;
extern disk_handle *gSelectedDisk;

// Found partitions of the last disk scan and their alignment (0 sector,
// 1 head, 2 cylinder).
extern partition_node *gFoundPartitions;
extern int gPartitionAlignment;
