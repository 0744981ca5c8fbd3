// State shared by the engine and the interface for the one job that runs at
// a time: the user's choices, the progress counters, the scan log and the
// status sinks through which engine code appends to it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/types.h"

// 0 deleted files, 1 formatted partition, 2 deep scan.
extern int gRecoveryMode;
// True while no worker thread runs.
extern bool gIdle;
extern disk_handle *gSelectedDisk;

extern std::atomic<u64> gProgressDone;
extern std::atomic<u64> gProgressTotal;  // 100000 at start
extern std::atomic<int> gFoundCount;

// Found partitions of the last disk scan and their alignment (0 sector,
// 1 head, 2 cylinder).
extern partition_node *gFoundPartitions;
extern int gPartitionAlignment;

// The scan log: UTF-8 lines, changed and read only under gScanLogMutex.
// Lines before the newest never change; the newest may be replaced.
extern std::vector<std::string> gScanLog;
extern std::mutex gScanLogMutex;

// Copies the lines from index `first` on into `out` (replacing its contents)
// and returns the number of lines in the log. A viewer that holds n lines
// asks from n - 1, since the newest line may have been replaced.
size_t scan_log_copy_from(size_t first, std::vector<std::string> *out);
void scan_log_clear(void);

extern "C" {
// Appends "扫描到文件:" + name + "\n".
void status_add_file(const char *name);
// Appends the text as it is, with no line end added.
void status_add_line(const char *text);
// Replaces the newest line (when there is one) with text + "\n".
void status_replace_last(const char *text);
}
