// What the job that runs reports while it runs: the progress counters, the
// number of files found, the scan log and the status sinks through which
// engine code appends to it. Written by the worker thread, read by the
// interface's timers.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/types.h"

extern std::atomic<u64> gProgressDone;
extern std::atomic<u64> gProgressTotal;  // 100000 at start
extern std::atomic<int> gFoundCount;

// The scan log: UTF-8 lines, changed and read only under gScanLogMutex.
// Lines before the newest never change; the newest may be replaced. A deep
// scan adds a line per file found, millions on a large disk, so only the
// recent lines are kept: gScanLog holds the lines from number
// gScanLogDropped on.
extern std::vector<std::string> gScanLog;
extern size_t gScanLogDropped;
extern std::mutex gScanLogMutex;

// Copies the lines from number `first` on (or from the oldest kept) into
// `out` (replacing its contents) and returns the number of lines the log
// has had. A viewer that holds n lines asks from n - 1, since the newest
// line may have been replaced.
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
