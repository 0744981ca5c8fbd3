// The progress counters, the scan log and the three status sinks.
#include "engine/common/progress.h"

#include <deque>
#include <mutex>

std::atomic<u64> gProgressDone{0};
std::atomic<u64> gProgressTotal{100000};
std::atomic<int> gFoundCount{0};

namespace {

// The scan log: the newest kScanLogKept lines, numbered on from `dropped`
// (the count of older lines gone). Changed and read only under `lock`.
struct scan_log {
  std::mutex lock;
  std::deque<std::string> lines;
  size_t dropped = 0;
};

scan_log the_log;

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
  the_log.lines.push_back(std::move(line));
  while (the_log.lines.size() > kScanLogKept) {
    the_log.lines.pop_front();
    the_log.dropped++;
  }
}

}  // namespace

size_t scan_log_copy_from(size_t first, std::vector<std::string> *out, size_t *copied_from) {
  std::lock_guard<std::mutex> hold(the_log.lock);
  const size_t total = the_log.dropped + the_log.lines.size();
  const size_t from = first < the_log.dropped ? the_log.dropped : first;
  if (copied_from)
    *copied_from = from;
  if (out) {
    out->clear();
    if (from < total)
      out->assign(the_log.lines.begin() + static_cast<std::ptrdiff_t>(from - the_log.dropped), the_log.lines.end());
  }
  return total;
}

void scan_log_clear(void) {
  std::lock_guard<std::mutex> hold(the_log.lock);
  the_log.lines.clear();
  the_log.dropped = 0;
}

extern "C" void status_add_file(const char *name) {
  if (!worth_logging(name))
    return;
  std::string line = std::string("扫描到文件:") + name + "\n";
  std::lock_guard<std::mutex> hold(the_log.lock);
  push_line(std::move(line));
}

extern "C" void status_add_line(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = text;
  std::lock_guard<std::mutex> hold(the_log.lock);
  push_line(std::move(line));
}

extern "C" void status_replace_last(const char *text) {
  if (!worth_logging(text))
    return;
  std::string line = std::string(text) + "\n";
  std::lock_guard<std::mutex> hold(the_log.lock);
  if (!the_log.lines.empty())
    the_log.lines.pop_back();
  push_line(std::move(line));
}
