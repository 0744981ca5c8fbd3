// The route table's checks stop the build when a recovery mode or a file
// system family is added without its routes: the routes' source is
// compiled here, as the build compiles it, against a copy of the header
// that declares the enums, once as it stands and once with a scratch value
// in one of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// The JSON string that starts at `at` (just after its opening quote),
// unescaped; `at` is left after its closing quote.
std::string json_string(const std::string &text, size_t *at) {
  std::string value;
  size_t i = *at;
  while (i < text.size() && text[i] != '"') {
    if (text[i] == '\\' && i + 1 < text.size())
      i++;
    value += text[i++];
  }
  *at = i + 1;
  return value;
}

// The command the build compiles `source` with, from the build folder's
// compile_commands.json; empty when it holds none.
std::string compile_command(const std::string &source) {
  const std::vector<unsigned char> bytes = read_file(std::string(VESK_BUILD_DIR) + "/compile_commands.json");
  const std::string text(bytes.begin(), bytes.end());
  const std::string file_key = "\"file\": \"" + source + "\"";
  const size_t file_at = text.find(file_key);
  if (file_at == std::string::npos)
    return "";
  const size_t entry = text.rfind('{', file_at);
  const std::string command_key = "\"command\": \"";
  size_t at = text.find(command_key, entry);
  if (entry == std::string::npos || at == std::string::npos || at > file_at)
    return "";
  at += command_key.size();
  return json_string(text, &at);
}

// Compiles the routes' source with `header` standing for
// workers/job_choice.h (a folder searched before the tree's own); true when
// the compiler accepted it, with its messages in `messages`.
bool compiles_with(const std::string &command, const ScratchDir &dir, const std::string &header,
                   std::string *messages) {
  if (!run_quiet("mkdir -p " + shell_quote(dir.file("include/workers"))))
    return false;
  const std::vector<unsigned char> bytes(header.begin(), header.end());
  if (!write_file(dir.file("include/workers/job_choice.h"), bytes))
    return false;
  std::string line = command;
  const std::string tree_include = "-I" + std::string(VESK_SOURCE_DIR) + " ";
  const size_t include_at = line.find(tree_include);
  if (include_at == std::string::npos)
    return false;
  line.insert(include_at, "-I" + shell_quote(dir.file("include")) + " ");
  const size_t output_at = line.find(" -o ");
  const size_t output_end = output_at == std::string::npos ? output_at : line.find(' ', output_at + 4);
  if (output_end == std::string::npos)
    return false;
  line.replace(output_at, output_end - output_at, " -fsyntax-only");
  const std::string log = dir.file("messages.txt");
  const bool accepted = system((line + " >" + shell_quote(log) + " 2>&1").c_str()) == 0;
  const std::vector<unsigned char> said = read_file(log);
  messages->assign(said.begin(), said.end());
  return accepted;
}

TEST(RouteTableCheck, AModeOrFamilyWithoutItsRoutesStopsTheBuild) {
  const std::string source = std::string(VESK_SOURCE_DIR) + "/workers/job_procedures.cpp";
  const std::string command = compile_command(source);
  ASSERT_FALSE(command.empty()) << "no compile command for " << source << " in " << VESK_BUILD_DIR;
  const std::vector<unsigned char> bytes = read_file(std::string(VESK_SOURCE_DIR) + "/workers/job_choice.h");
  const std::string header(bytes.begin(), bytes.end());

  // Each case puts a scratch value before `count` in one of the enums.
  const struct {
    const char *name;
    const char *values;  // the enum's values as the header has them
    const char *with_scratch;
    std::vector<std::string> said;  // what the stopped build names
  } cases[] = {
      {"unchanged", "", "", {}},
      {"scratch mode",
       "deep_scan, count };",
       "deep_scan, scratch_mode, count };",
       {"kRoutes needs a row for every recovery_mode", "kModes needs every recovery_mode"}},
      {"scratch family",
       "ntfs, count };",
       "ntfs, scratch_family, count };",
       {"kRoutes needs a column for every fs_family", "kFamilyNames needs a name",
        "scratch_family", "not handled in switch", "bootVolumeBytes"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = header;
    if (*c.values != '\0') {
      const size_t at = changed.find(c.values);
      ASSERT_NE(at, std::string::npos) << "job_choice.h no longer ends its enum with: " << c.values;
      changed.replace(at, strlen(c.values), c.with_scratch);
    }
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string messages;
    const bool accepted = compiles_with(command, dir, changed, &messages);
    EXPECT_EQ(accepted, c.said.empty()) << messages;
    for (const std::string &text : c.said)
      EXPECT_NE(messages.find(text), std::string::npos) << "the stopped build does not say: " << text << "\n"
                                                        << messages;
  }
}

}  // namespace
