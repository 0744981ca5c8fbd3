// Tests of what a running job reports: start values, the status sinks'
// filter and texts, and copying new scan-log lines.
#include "engine/common/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

lines log_now() {
  lines out;
  scan_log_copy_from(0, &out);
  return out;
}

void set_log(const lines &content) {
  scan_log_clear();
  for (const std::string &line : content)
    status_add_line(line.c_str());
}

TEST(Progress, StartValues) {
  EXPECT_EQ(gProgressDone.load(), 0u);
  EXPECT_EQ(gProgressTotal.load(), 100000u);
  EXPECT_EQ(gFoundCount.load(), 0);
}

enum sink { ADD_FILE, ADD_LINE, REPLACE_LAST };

struct sink_case {
  const char *name;
  lines before;
  sink which;
  const char *text;
  lines after;
};

TEST(StatusSinks, FilterAndTexts) {
  const sink_case cases[] = {
      {"file dot-dot", {"x"}, ADD_FILE, "..", {"x"}},
      {"file slash", {"x"}, ADD_FILE, "/", {"x"}},
      {"file separators and dots", {}, ADD_FILE, "\\./..\\", {}},
      {"file null", {}, ADD_FILE, nullptr, {}},
      {"file empty", {}, ADD_FILE, "", {}},
      {"file with dot", {"x"}, ADD_FILE, "a.b", {"x", "扫描到文件:a.b\n"}},
      {"file path kept whole", {}, ADD_FILE, "/Docs/报告.doc", {"扫描到文件:/Docs/报告.doc\n"}},
      {"line empty", {"x"}, ADD_LINE, "", {"x"}},
      {"line null", {"x"}, ADD_LINE, nullptr, {"x"}},
      {"line dots", {"x"}, ADD_LINE, "...", {"x"}},
      {"line one letter", {"x"}, ADD_LINE, "a", {"x", "a"}},
      {"line kept as is", {}, ADD_LINE, "发现文件数量:3\n", {"发现文件数量:3\n"}},
      {"replace file line", {"x", "扫描到文件:a\n"}, REPLACE_LAST, "p", {"x", "p\n"}},
      {"replace on empty log", {}, REPLACE_LAST, "p", {"p\n"}},
      {"replace filtered", {"q"}, REPLACE_LAST, "./", {"q"}},
      {"replace null", {"q"}, REPLACE_LAST, nullptr, {"q"}},
  };
  for (const sink_case &c : cases) {
    SCOPED_TRACE(c.name);
    set_log(c.before);
    int found = gFoundCount.load();
    switch (c.which) {
      case ADD_FILE:
        status_add_file(c.text);
        break;
      case ADD_LINE:
        status_add_line(c.text);
        break;
      case REPLACE_LAST:
        status_replace_last(c.text);
        break;
    }
    EXPECT_EQ(log_now(), c.after);
    EXPECT_EQ(gFoundCount.load(), found) << "the callers count found files, not the sinks";
  }
  scan_log_clear();
}

TEST(ScanLog, CopyFromIndexSeesNewAndReplacedLines) {
  set_log({"a", "b", "c"});
  lines out = {"stale"};
  EXPECT_EQ(scan_log_copy_from(1, &out), 3u);
  EXPECT_EQ(out, (lines{"b", "c"}));
  EXPECT_EQ(scan_log_copy_from(3, &out), 3u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(scan_log_copy_from(10, &out), 3u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(scan_log_copy_from(0, nullptr), 3u);

  // A viewer holding three lines asks from the third, which may have changed.
  status_replace_last("progress");
  EXPECT_EQ(scan_log_copy_from(2, &out), 3u);
  EXPECT_EQ(out, (lines{"progress\n"}));

  scan_log_clear();
  EXPECT_EQ(scan_log_copy_from(0, &out), 0u);
  EXPECT_TRUE(out.empty());
}

// A scan reporting far more files than the window keeps: the count of
// lines goes on, only the newest are kept, and a viewer asking from a line
// already gone gets the oldest kept one and learns its number.
TEST(ScanLog, KeepsTheNewestLinesAndCountsAll) {
  scan_log_clear();
  const size_t added = kScanLogKept * 3 + 7;
  for (size_t i = 0; i < added; i++)
    status_add_line(("line " + std::to_string(i)).c_str());
  lines out;
  size_t from = 99;
  EXPECT_EQ(scan_log_copy_from(0, &out, &from), added);
  EXPECT_EQ(from, added - kScanLogKept);
  ASSERT_EQ(out.size(), kScanLogKept);
  EXPECT_EQ(out.front(), "line " + std::to_string(added - kScanLogKept));
  EXPECT_EQ(out.back(), "line " + std::to_string(added - 1));

  // A viewer that holds every line up to the newest asks from the newest.
  status_replace_last("progress");
  EXPECT_EQ(scan_log_copy_from(added - 1, &out, &from), added);
  EXPECT_EQ(from, added - 1);
  EXPECT_EQ(out, (lines{"progress\n"}));
  status_add_file("a.jpg");
  EXPECT_EQ(scan_log_copy_from(added - 1, &out), added + 1);
  EXPECT_EQ(out, (lines{"progress\n", "扫描到文件:a.jpg\n"}));
  EXPECT_EQ(log_now().size(), kScanLogKept);

  scan_log_clear();
  EXPECT_EQ(scan_log_copy_from(0, &out, &from), 0u);
  EXPECT_EQ(from, 0u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
