// The progress counters, the scan log and the three status sinks.
#include "engine/common/progress.h"

std::atomic<u64> gProgressDone{0};
std::atomic<u64> gProgressTotal{100000};
std::atomic<int> gFoundCount{0};

std::vector<std::string> gScanLog;
size_t gScanLogDropped = 0;
std::mutex gScanLogMutex;

namespace {

// Lines kept at least; the oldest go in one step when twice as many stand.
constexpr size_t SCAN_LOG_KEEP = 4096;

// Appends a line; called under gScanLogMutex.
void scan_log_push(std::string line) {
  if (gScanLog.size() >= 2 * SCAN_LOG_KEEP) {
    const size_t drop = gScanLog.size() - SCAN_LOG_KEEP;
    gScanLog.erase(gScanLog.begin(), gScanLog.begin() + static_cast<std::ptrdiff_t>(drop));
    gScanLogDropped += drop;
  }
  gScanLog.push_back(std::move(line));
}

// Names such as "." and "..", or a bare path separator, say nothing to the
// user: a text left empty once every '\\', '/' and '.' is taken out is
// dropped. The line stored is still the whole text.
bool worth_logging(const char *text) {
  if (!text)
    return false;
  for (const char *p = text; *p; p++)
    if (*p != '\\' && *p != '/' && *p != '.')
      return true;
  return false;
}

}  // namespace

size_t scan_log_copy_from(size_t first, std::vector<std::string> *out) {
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  if (out) {
    out->clear();
    const size_t kept = first > gScanLogDropped ? first - gScanLogDropped : 0;
    if (kept < gScanLog.size())
      out->assign(gScanLog.begin() + static_cast<std::ptrdiff_t>(kept), gScanLog.end());
  }
  return gScanLogDropped + gScanLog.size();
}

void scan_log_clear(void) {
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  gScanLog.clear();
  gScanLogDropped = 0;
}

extern "C" void status_add_file(const char *name) {
  if (!worth_logging(name))
    return;
  std::string line = std::string("扫描到文件:") + name + "\n";
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  scan_log_push(std::move(line));
}

extern "C" void status_add_line(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = text;
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  scan_log_push(std::move(line));
}

extern "C" void status_replace_last(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = std::string(text) + "\n";
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  if (!gScanLog.empty())
    gScanLog.pop_back();
  scan_log_push(std::move(line));
}
