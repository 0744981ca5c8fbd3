// scripts/check_layers.sh on small trees made here: which include edges it
// lets through and which it reports; and the repository itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace {

struct source_file {
  const char *path;
  const char *text;
};

struct layer_case {
  const char *name;
  std::vector<source_file> files;
  int status;
  std::string report;  // the script's whole output
};

// Only the name is printed, so a failing parameter shows as its case name rather than as a dump of
// the struct.
void PrintTo(const layer_case &c, std::ostream *out) { *out << c.name; }

// Creates each folder above `path` under `root`, shortest prefix first: "engine/fs/fat.cpp" makes
// root/engine, then root/engine/fs, and not the file itself. The mkdir result is ignored, so a
// folder already made for an earlier file of the same tree does no harm.
void make_parents(const std::string &root, const std::string &path) {
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
}

// Expected reports are in LC_ALL=C byte order because the test sorts the script's output: carver/
// comes before engine/, and fat_dir.cpp:3 before fat_dir.cpp:4. A status of 1 goes with a report
// that is not empty.
const layer_case kCases[] = {
    {"downward_and_same_rank_edges_pass",
     {{"engine/fs/fat.cpp", "#include \"engine/fs/fat.h\"\n#include \"engine/partition/scheme.h\"\n"
                            "#include \"engine/disk/disk.h\"\n#include \"engine/common/types.h\"\n"},
      {"engine/partition/scheme.cpp", "#include \"engine/fs/fat.h\"\n"},
      {"output/copy_out.cpp", "  #  include \"engine/fs/fat_dir.h\"\n#include \"platform/msvcrt.h\"\n"},
      {"carver/formats/jpg.cpp", "#include \"output/safe_path.h\"\n#include \"carver/carver.h\"\n"},
      {"app/main.cpp", "#include \"gui/window.h\"\n#include \"workers/threads.h\"\n"}},
     0, ""},
    {"upward_edges_are_reported_each",
     {{"engine/fs/fat_dir.cpp", "// reader\n#include <cstdio>\n#include \"output/copy_out.h\"\n"
                                "#include \"output/copy_failure.h\"\n"},
      {"engine/disk/disk_list.cpp", "#include \"engine/partition/scheme.h\"\n"},
      {"workers/threads.cpp", "#include \"gui/gui_state.h\"\n"},
      {"carver/formats/fat.h", "#include \"recover/fat_sweep.h\"\n"}},
     1,
     "carver/formats/fat.h:1: \"recover/fat_sweep.h\": layer carver/ may not include layer recover/\n"
     "engine/disk/disk_list.cpp:1: \"engine/partition/scheme.h\": layer engine/disk/ may not include layer "
     "engine/partition/\n"
     "engine/fs/fat_dir.cpp:3: \"output/copy_out.h\": layer engine/fs/ may not include layer output/\n"
     "engine/fs/fat_dir.cpp:4: \"output/copy_failure.h\": layer engine/fs/ may not include layer output/\n"
     "workers/threads.cpp:1: \"gui/gui_state.h\": layer workers/ may not include layer gui/\n"},
    {"tests_fuzz_bench_and_tools_include_anything",
     {{"tests/dirs/a_test.cpp", "#include \"gui/window.h\"\n#include \"app/app.h\"\n"},
      {"fuzz/dir_parse.cpp", "#include \"workers/threads.h\"\n"},
      {"bench/carve.cpp", "#include \"recover/fat_sweep.h\"\n"},
      {"tools/dump.cpp", "#include \"gui/window.h\"\n"}},
     0, ""},
    {"names_without_a_folder_and_system_headers_pass",
     {{"engine/common/log.cpp", "#include \"log.h\"\n#include <QWidget>\n#include <gui/window.h>\n"}},
     0, ""},
};

class CheckLayers : public testing::TestWithParam<layer_case> {};

TEST_P(CheckLayers, ReportsUpwardEdges) {
  const layer_case &c = GetParam();
  ScratchDir root;
  ASSERT_TRUE(root.ok());
  for (const source_file &f : c.files) {
    make_parents(root.path(), f.path);
    const std::string text = f.text;
    // Each text is written byte for byte with nothing added, so every text carries its own final
    // newline. On failure, the streamed path names the file that could not be written.
    ASSERT_TRUE(write_file(root.file(f.path), std::vector<unsigned char>(text.begin(), text.end()))) << f.path;
  }
  const std::string script = std::string(VESK_SOURCE_DIR) + "/scripts/check_layers.sh";
  // The -1 matches no expected status, so the check can only pass once pipe_output sets it. In the
  // command, s=$? keeps the script's status past sort, and exit $s makes it the status that is
  // reported.
  int status = -1;
  // Sorted, so that the order in which grep walks the folders does not count.
  std::string report = pipe_output("bash " + shell_quote(script) + " " +
                                       shell_quote(root.path()) + " > " + shell_quote(root.file("report")) +
                                       "; s=$?; LC_ALL=C sort " + shell_quote(root.file("report")) + "; exit $s",
                                   &status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(report, c.report);
}

// The generator turns each case's name into the test name, so every name must stay letters, digits
// and underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(Trees, CheckLayers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<layer_case> &info) { return std::string(info.param.name); });

}  // namespace

// The repository itself keeps its layers.
TEST(CheckLayersRepository, EveryIncludePointsDown) {
  int status = -1;
  // No root is passed here, unlike the scratch trees above. The output is not sorted, since any
  // reported line at all fails the test.
  const std::string report =
      pipe_output("bash " + shell_quote(std::string(VESK_SOURCE_DIR) + "/scripts/check_layers.sh"), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "");
}
