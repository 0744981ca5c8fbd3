// RunSpec-list truncation as a table of cases, the report's environment texts
// and the JPEG decoder state hooks.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "engine/common/support.h"

namespace {

struct RunSpec {
  u64 start, end;
  u32 data;
  bool operator==(const RunSpec &o) const { return start == o.start && end == o.end && data == o.data; }
};

void build(list_link *head, const std::vector<RunSpec> &runs) {
  list_init(head);
  for (const RunSpec &r : runs) {
    file_run *run = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
    run->start = r.start;
    run->end = r.end;
    run->data = r.data;
    list_add_tail(&run->list, head);
  }
}

std::vector<RunSpec> runs_of(list_link *head) {
  std::vector<RunSpec> out;
  for (list_link *l = head->next; l != head; l = l->next) {
    const file_run *run = file_run_of(l);
    out.push_back({run->start, run->end, run->data});
  }
  return out;
}

TEST(RegistryRunList, TruncateTable) {
  const std::vector<RunSpec> three = {{1000, 1099, 1}, {1100, 1149, 0}, {5000, 5099, 1}};
  struct Case {
    const char *name;
    std::vector<RunSpec> runs;
    u64 size;
    std::vector<RunSpec> expected;
  } cases[] = {
      {"cut_inside_the_third_run", three, 150, {{1000, 1099, 1}, {1100, 1149, 0}, {5000, 5049, 1}}},
      {"cut_to_zero_frees_all", three, 0, {}},
      {"size_above_the_data_changes_nothing", three, 1000, three},
      {"size_equal_to_the_data_changes_nothing", three, 200, three},
      {"cut_at_a_run_end_frees_what_follows", three, 100, {{1000, 1099, 1}}},
      {"cut_to_one_byte", three, 1, {{1000, 1000, 1}}},
      {"leading_hole_stays", {{0, 49, 0}, {50, 149, 1}, {150, 199, 0}}, 20, {{0, 49, 0}, {50, 69, 1}}},
      {"empty_list", {}, 10, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    list_link head;
    build(&head, c.runs);
    file_runs_truncate(&head, c.size);
    EXPECT_EQ(runs_of(&head), c.expected);
    file_runs_free(&head);
    EXPECT_TRUE(list_is_empty(&head));
  }
}

TEST(RegistryRunList, RecordRunListCanBeCutAndFreed) {
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.location.start = 0;
  rec.location.end = 4095;
  rec.location.data = 1;
  file_run *second = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
  *second = {{nullptr, nullptr}, 8192, 12287, 1};
  list_add_tail(&second->list, &rec.location.list);
  file_runs_truncate(&rec.location.list, 1000);
  EXPECT_EQ(runs_of(&rec.location.list), (std::vector<RunSpec>{{8192, 9191, 1}}));
  file_runs_free(&rec.location.list);
  EXPECT_TRUE(list_is_empty(&rec.location.list));
}

TEST(RegistryReportEnvironment, TextsNameTheRunningSystemAndTheBuild) {
  struct utsname uts;
  ASSERT_EQ(uname(&uts), 0);
  const char *os = get_os_name();
  EXPECT_LT(strlen(os), 100u);
  EXPECT_NE(std::string(os).find(uts.sysname), std::string::npos) << os;
  EXPECT_EQ(get_os_name(), os) << "one static text";

  const std::string compiler = get_compiler_name();
  EXPECT_LT(compiler.size(), 100u);
#if defined(__clang__)
  const std::string expected_compiler = "Clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__);
#else
  const std::string expected_compiler = "GCC " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#endif
  EXPECT_EQ(compiler.rfind(expected_compiler + ", lib", 0), 0u) << compiler;

  const std::string date = get_build_date();
  EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                "[ 123][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << date;
}

TEST(RegistryReportEnvironment, SystemNameComesFromOsRelease) {
  FILE *f = fopen("/etc/os-release", "r");
  if (f == nullptr) GTEST_SKIP() << "no /etc/os-release";
  char line[256];
  std::string pretty;
  while (fgets(line, sizeof(line), f) != nullptr)
    if (strncmp(line, "PRETTY_NAME=", 12) == 0) {
      pretty = line + 12;
      pretty.erase(pretty.find_last_not_of("\r\n") + 1);
      if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
    }
  fclose(f);
  if (pretty.empty()) GTEST_SKIP() << "no PRETTY_NAME";
  EXPECT_EQ(std::string(get_os_name()).rfind(pretty.substr(0, 56), 0), 0u) << get_os_name();
}

TEST(RegistryJpegHooks, SaveDoesNothingAndRestoreAlwaysFails) {
  jpg_save_state_hook();
  EXPECT_EQ(jpg_restore_state_hook(), -1);
  EXPECT_EQ(jpg_restore_state_hook(), -1);
}

}  // namespace
