// A compiler warning fails both builds, the application's (as scripts/run.sh
// and scripts/test.sh configure it) and the test build, every time the
// warned file is compiled, not only the first: a file that warns, compiled
// with the very command either build uses for a source of the tree, does
// not compile.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

const std::string kRoot = VESK_SOURCE_DIR;

std::string text_of(const std::string &path) {
  const std::vector<unsigned char> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The command compile_commands.json of `build` gives for `source` (a path
// below the tree), unescaped; empty when it has none.
std::string compile_command(const std::string &build, const std::string &source) {
  const std::string json = text_of(build + "/compile_commands.json");
  const std::string file = "\"file\": \"" + kRoot + "/" + source + "\"";
  const size_t at = json.find(file);
  if (at == std::string::npos)
    return "";
  const size_t entry = json.rfind('{', at);
  const size_t key = json.find("\"command\": \"", entry);
  if (entry == std::string::npos || key == std::string::npos)
    return "";
  std::string command;
  for (size_t i = key + 12; i < json.size() && json[i] != '"'; i++) {
    if (json[i] == '\\' && i + 1 < json.size())
      i++;
    command += json[i];
  }
  return command;
}

// Compiles a file that warns (an unused variable) with `command`, the
// command of `source`: its source and object swapped for the scratch ones.
int compile_warned(const std::string &command, const std::string &source, const ScratchDir &scratch,
                   std::string *out) {
  const std::string warned = scratch.file("warned.cpp");
  const std::string code = "int warned() {\n  int unused = 0;\n  return 0;\n}\n";
  if (!write_file(warned, std::vector<unsigned char>(code.begin(), code.end())))
    return -1;
  std::string run = std::regex_replace(command, std::regex(" -o [^ ]+"), " -o " + scratch.file("warned.o"));
  run = std::regex_replace(run, std::regex(" -MD -MT [^ ]+ -MF [^ ]+"), "");
  const size_t at = run.find(kRoot + "/" + source);
  if (at == std::string::npos)
    return -1;
  run.replace(at, kRoot.size() + 1 + source.size(), shell_quote(warned));
  int status = -1;
  *out = pipe_output("cd " + shell_quote(scratch.path()) + " && " + run + " 2>&1", &status);
  return status;
}

TEST(CompilerWarnings, FailBothBuildsOnEveryCompile) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string application = scratch.file("build");
  std::string configured;
  int status = -1;
  configured = pipe_output("cmake -S " + shell_quote(kRoot) + " -B " + shell_quote(application) +
                               " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF 2>&1",
                           &status);
  ASSERT_EQ(status, 0) << configured;
  const struct {
    const char *name;
    std::string build;
  } builds[] = {{"the application build", application}, {"the test build", VESK_BUILD_DIR}};
  for (const auto &build : builds) {
    for (const char *source : {"engine/partition/gpt.cpp", "gui/wizards/vesk_part_list_page.cpp"}) {
      SCOPED_TRACE(std::string(build.name) + ", " + source);
      const std::string command = compile_command(build.build, source);
      ASSERT_FALSE(command.empty()) << "no compile command";
      // Twice: a rebuild of a warned file fails as its first build did.
      for (int round = 0; round < 2; round++) {
        std::string out;
        EXPECT_NE(compile_warned(command, source, scratch, &out), 0) << "a warned file compiled:\n" << out;
        EXPECT_NE(out.find("unused"), std::string::npos) << out;
      }
    }
  }
}

}  // namespace
