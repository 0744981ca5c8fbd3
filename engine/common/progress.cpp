// The progress counters, the scan log and the three status sinks.
#include "engine/common/progress.h"

std::atomic<u64> gProgressDone{0};
std::atomic<u64> gProgressTotal{100000};
std::atomic<int> gFoundCount{0};

std::deque<std::string> gScanLog;
size_t gScanLogDropped = 0;
std::mutex gScanLogMutex;

namespace {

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

// Appends a line under the held lock, dropping the oldest beyond the kept
// window.
void push_line(std::string line) {
  gScanLog.push_back(std::move(line));
  while (gScanLog.size() > kScanLogKept) {
    gScanLog.pop_front();
    gScanLogDropped++;
  }
}

}  // namespace

size_t scan_log_copy_from(size_t first, std::vector<std::string> *out, size_t *copied_from) {
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  const size_t total = gScanLogDropped + gScanLog.size();
  const size_t from = first < gScanLogDropped ? gScanLogDropped : first;
  if (copied_from)
    *copied_from = from;
  if (out) {
    out->clear();
    if (from < total)
      out->assign(gScanLog.begin() + static_cast<std::ptrdiff_t>(from - gScanLogDropped), gScanLog.end());
  }
  return total;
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
  push_line(std::move(line));
}

extern "C" void status_add_line(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = text;
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  push_line(std::move(line));
}

extern "C" void status_replace_last(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = std::string(text) + "\n";
  std::lock_guard<std::mutex> lock(gScanLogMutex);
  if (!gScanLog.empty())
    gScanLog.pop_back();
  push_line(std::move(line));
}
