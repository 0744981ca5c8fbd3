// What the job that runs reports while it runs: the progress counters, the
// number of files found, the scan log and the status sinks through which
// engine code appends to it. Written by the worker thread, read by the
// interface's timers.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/common/types.h"

extern std::atomic<u64> gProgressDone;
extern std::atomic<u64> gProgressTotal;  // 100000 at start
extern std::atomic<int> gFoundCount;

// The scan log: UTF-8 lines, reached only through the functions below,
// which hold its lock. Lines before the newest never change; the newest may
// be replaced. A scan of a large disk reports millions of files, so only the
// newest kScanLogKept lines are kept; older ones are counted, not kept.
constexpr size_t kScanLogKept = 500;

// Copies the kept lines from line number `first` on into `out` (replacing
// its contents) and returns the number of lines ever added since the log
// was last emptied. When `first` is older than the oldest kept line, the
// copy starts at that line; `copied_from` (may be null) gets the number of
// the first line copied. A viewer that holds lines up to number n - 1 asks
// from n - 1, since the newest line may have been replaced.
size_t scan_log_copy_from(size_t first, std::vector<std::string> *out, size_t *copied_from = nullptr);
void scan_log_clear(void);

extern "C" {
// Appends "扫描到文件:" + name + "\n".
void status_add_file(const char *name);
// Appends the text as it is, with no line end added.
void status_add_line(const char *text);
// Replaces the newest line (when there is one) with text + "\n".
void status_replace_last(const char *text);
}
