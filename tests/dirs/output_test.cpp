// The safe join and the output-path operations: hostile names never leave
// the output folder, a second file of one path never replaces the first,
// the Windows name filter, and the copy loop's counting.
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/progress.h"
#include "output/copy_out.h"
#include "output/safe_path.h"
#include "log_capture.h"

namespace {

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

TEST(SafeJoin, CleansEveryComponent) {
  const std::string long_ascii = repeat("x", 296) + ".txt";
  const std::string long_chinese = repeat("数", 300);
  const struct {
    std::string name;
    std::string expected;  // below the output folder; "" for a refusal
    int flags;
  } cases[] = {
      {"/a/b.txt", "a/b.txt", 0},
      {"//Readme.txt", "Readme.txt", 0},
      {"../../etc/passwd", "_/_/etc/passwd", 0},
      {"..\\..\\Windows\\win.ini", "_/_/Windows/win.ini", 0},
      {"a/./b/../c", "a/b/_/c", 0},
      {"/abs//path/", "abs/path", 0},
      {"a\x01" "b\x1f.txt", "a_b_.txt", 0},
      {"del\x7f", "del_", 0},
      {"C:\\dir\\file", "C:/dir/file", 0},
      {"what?*.txt", "what?*.txt", 0},
      {"what?*.txt", "what__.txt", SAFE_PATH_PORTABLE},
      {"dir. /name ", "dir/name", SAFE_PATH_PORTABLE},
      {long_ascii, repeat("x", 251) + ".txt", 0},
      {"", "", 0},
      {"/", "", 0},
      {".", "", 0},
      {"../", "_", 0},
  };
  for (const auto &c : cases) {
    std::string result;
    const int rc = safe_output_path("/out/Vesk数据恢复/", c.name.c_str(), &result, c.flags);
    if (c.expected.empty()) {
      EXPECT_EQ(rc, -1) << c.name;
      continue;
    }
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(result, "/out/Vesk数据恢复/" + c.expected) << c.name;
  }
  // A long Chinese name is cut between characters.
  std::string result;
  ASSERT_EQ(safe_output_path("/out", long_chinese.c_str(), &result, 0), 0);
  const std::string name = result.substr(5);
  EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
  EXPECT_EQ(name.size() % 3, 0u);
  EXPECT_EQ(name, long_chinese.substr(0, name.size()));
  // A path past PATH_MAX is refused.
  EXPECT_EQ(safe_output_path("/out", repeat(repeat("d", 200) + "/", 25).c_str(), &result, 0), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(safe_output_path("", "a", &result, 0), -1);
  ASSERT_EQ(safe_output_path("/out/Vesk数据恢复\\", "a", &result, 0), 0);
  EXPECT_EQ(result, "/out/Vesk数据恢复/a");
}

// Every path below `root`, relative to it.
std::set<std::string> everything_below(const std::string &root) {
  std::set<std::string> out;
  std::function<void(const std::string &)> walk = [&](const std::string &rel) {
    DIR *d = opendir((root + rel).c_str());
    if (d == nullptr)
      return;
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      out.insert(rel + "/" + name);
      if (e->d_type == DT_DIR)
        walk(rel + "/" + name);
    }
    closedir(d);
  };
  walk("");
  return out;
}

TEST(SafeJoin, HostileNamesStayInsideAndNothingIsReplaced) {
  ScratchDir dir;
  const std::string outer = dir.path();
  const std::string out = outer + "/out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((outer + "/elsewhere").c_str(), 0755), 0);
  // A link planted in the output folder must not be followed.
  ASSERT_EQ(symlink((outer + "/elsewhere").c_str(), (out + "/link").c_str()), 0);
  const std::vector<std::string> names = {
      "../escape.txt",
      "../../escape2.txt",
      "/etc/absolute.txt",
      outer + "/elsewhere/absolute2.txt",
      "..\\back\\slash.txt",
      "ctrl\x01\n.txt",
      "link/through.txt",
      "link",
      repeat("n", 300) + ".bin",
      "same/path.txt",
      "same/path.txt",
      "same/path.txt/inner.txt",
  };
  int n = 0;
  std::vector<std::string> used_paths;
  for (const std::string &name : names) {
    std::string used;
    FILE *f = safe_create_file(out.c_str(), name.c_str(), &used, 0);
    ASSERT_NE(f, nullptr) << name << ": " << strerror(errno);
    fprintf(f, "%d", n++);
    fclose(f);
    EXPECT_EQ(used.rfind(out + "/", 0), 0u) << used;
    used_paths.push_back(used);
  }
  EXPECT_TRUE(everything_below(outer + "/elsewhere").empty());
  for (const std::string &path : everything_below(outer))
    EXPECT_TRUE(path.rfind("/out/", 0) == 0 || path == "/out" || path == "/elsewhere") << path;
  // The same path three times: three files, the first one kept.
  EXPECT_EQ(used_paths[9], out + "/same/path.txt");
  EXPECT_EQ(used_paths[10], out + "/same/path (1).txt");
  EXPECT_EQ(read_file(used_paths[9]), std::vector<u8>({'9'}));
  EXPECT_EQ(read_file(used_paths[10]), std::vector<u8>({'1', '0'}));
  // A folder needed where a file of that name is: the folder is numbered.
  EXPECT_EQ(used_paths[11], out + "/same/path (2).txt/inner.txt");
  EXPECT_EQ(used_paths[6].find("/link/"), std::string::npos);
  const std::string long_name = used_paths[8].substr(used_paths[8].rfind('/') + 1);
  EXPECT_EQ(long_name.size(), static_cast<size_t>(NAME_MAX));
  EXPECT_EQ(long_name.substr(long_name.size() - 4), ".bin");
}

// The output folder itself ("Vesk数据恢复" in the chosen folder) is entered
// like the folders below it: whatever stands in its place that is not a
// real folder refuses every write, no file lands where a link points, and
// no numbered folder is made beside it. The chosen folder above it is the
// user's and may itself be reached through a link.
TEST(SafeJoin, OutputFolderIsNeverFollowed) {
  ScratchDir dir;
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("chosen").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir.file("elsewhere.txt"), {'k'}));
  ASSERT_EQ(symlink(dir.file("chosen").c_str(), dir.file("chosen-link").c_str()), 0);
  const std::string out = dir.file("chosen/Vesk数据恢复");
  // What stands at the output folder: a link to a target, a file, a folder.
  enum planting { LINK, FILE_THERE, FOLDER, NOTHING };
  const struct {
    const char *name;
    planting planted;
    const char *link_target;  // below the scratch folder
    int error;                // errno of every write; 0 when it goes ahead
  } cases[] = {
      {"link to a folder", LINK, "elsewhere", ELOOP},
      {"link to a file", LINK, "elsewhere.txt", ELOOP},
      {"dangling link", LINK, "elsewhere/missing", ELOOP},
      {"file", FILE_THERE, nullptr, ENOTDIR},
      {"nothing", NOTHING, nullptr, 0},
      {"folder", FOLDER, nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bool planted = true;
    switch (c.planted) {
      case LINK:
        planted = symlink(dir.file(c.link_target).c_str(), out.c_str()) == 0;
        break;
      case FILE_THERE:
        planted = write_file(out, {'f'});
        break;
      case FOLDER:
        planted = mkdir(out.c_str(), 0755) == 0;
        break;
      case NOTHING:
        break;
    }
    ASSERT_TRUE(planted);
    // Checked before anything is made, as a recovery starts.
    bool exists = false;
    EXPECT_EQ(safe_check_output_dir((out + "/").c_str(), &exists) == 0 ? 0 : errno, c.error);
    EXPECT_EQ(exists, c.planted != NOTHING);
    EXPECT_EQ(everything_below(dir.file("chosen")).empty(), c.planted == NOTHING);

    // Every door into the output folder: a file, folders, the Windows form with its trailing backslash, and through a link to
    // the chosen folder.
    std::string used;
    FILE *file = safe_create_file((out + "/").c_str(), "/Docs/a.txt", &used, SAFE_PATH_RETRY_PORTABLE);
    const int file_error = file == nullptr ? errno : 0;
    if (file != nullptr)
      fclose(file);
    EXPECT_EQ(file_error, c.error);
    const int dirs_error = safe_make_dirs((out + "\\").c_str(), "Pics/2014", &used, 0) == 0 ? 0 : errno;
    EXPECT_EQ(dirs_error, c.error);
    file = safe_create_file(dir.file("chosen-link/Vesk数据恢复").c_str(), "b.txt", &used, 0);
    EXPECT_EQ(file == nullptr ? errno : 0, c.error);
    if (file != nullptr)
      fclose(file);

    EXPECT_TRUE(everything_below(elsewhere).empty());
    EXPECT_EQ(read_file(dir.file("elsewhere.txt")), std::vector<u8>({'k'}));
    const std::set<std::string> written =
        c.error != 0 ? std::set<std::string>{"/Vesk数据恢复"}
                     : std::set<std::string>{"/Vesk数据恢复", "/Vesk数据恢复/Docs", "/Vesk数据恢复/Docs/a.txt",
                                             "/Vesk数据恢复/Pics", "/Vesk数据恢复/Pics/2014",
                                             "/Vesk数据恢复/b.txt"};
    EXPECT_EQ(everything_below(dir.file("chosen")), written);
    ASSERT_EQ(system(("rm -rf " + shell_quote(out)).c_str()), 0);
  }
  // A chosen folder that does not exist yet is made with its parents.
  std::string made;
  EXPECT_EQ(safe_make_dirs(dir.file("new/deeper/Vesk数据恢复/").c_str(), "Pics", &made, 0), 0);
  struct stat st;
  EXPECT_TRUE(lstat(dir.file("new/deeper/Vesk数据恢复/Pics").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  EXPECT_EQ(safe_make_dirs("", "Pics", &made, 0), -1);
}

// A recovery that made the output folder and wrote nothing removes it with
// the empty folders below it, and nothing else: a file anywhere keeps it,
// no link is followed, and a link in its place is left alone.
TEST(SafeJoin, EmptyOutputFolderIsRemovedAndNothingElse) {
  const struct {
    const char *name;
    std::vector<std::string> folders;  // below the output folder
    const char *file;                  // below the output folder, or null
    const char *link;                  // a link to "elsewhere" below it, or null
    bool removed;
  } cases[] = {
      {"empty folders", {"", "Docs", "Docs/Old", "Pics"}, nullptr, nullptr, true},
      {"only itself", {""}, nullptr, nullptr, true},
      {"a file deep below", {"", "Docs", "Docs/Old", "Pics"}, "Docs/Old/a.txt", nullptr, false},
      {"a link below", {"", "Docs"}, nullptr, "Docs/link", false},
      {"a link in its place", {}, nullptr, "", false},
      {"nothing there", {}, nullptr, nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string out = dir.file("chosen/Vesk数据恢复");
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(dir.file("chosen")) + " " + shell_quote(elsewhere + "/Empty")));
    for (const std::string &f : c.folders)
      ASSERT_EQ(mkdir((out + (f.empty() ? "" : "/" + f)).c_str(), 0755), 0) << f;
    if (c.file != nullptr) {
      ASSERT_TRUE(write_file(out + "/" + c.file, {'k'}));
    }
    if (c.link != nullptr) {
      ASSERT_EQ(symlink(elsewhere.c_str(), (out + (*c.link != '\0' ? "/" : "") + c.link).c_str()), 0);
    }
    const std::set<std::string> before = everything_below(dir.file("chosen"));

    EXPECT_EQ(safe_remove_empty_output_dir((out + "/").c_str()), c.removed ? 0 : -1);
    EXPECT_EQ(everything_below(dir.file("chosen")), c.removed ? std::set<std::string>() : before);
    EXPECT_EQ(everything_below(elsewhere), std::set<std::string>({"/Empty"}));
  }
  EXPECT_EQ(safe_remove_empty_output_dir(""), -1);
}

TEST(OutputNames, WindowsFilter) {
  const std::string refused = std::string("\"*+,:;<=>?[\\]|") + "\x01\x1f";
  for (char c : refused)
    EXPECT_EQ(filename_char_filter(c), '_') << int(c);
  for (char c : std::string("/aZ09 .-!#()\x80\xff"))
    EXPECT_EQ(filename_char_filter(c), c) << int(c);
  const struct {
    const char *in;
    size_t max;
    const char *out;
  } cases[] = {
      {".", 10, "_"}, {"..", 10, "_"}, {" ", 10, "_"}, {"name. . ", 20, "name"}, {"", 10, ""},
      {"a:b", 10, "a_b"}, {"abcdef", 3, "abc"}, {"ab. ", 2, "ab"},
  };
  for (const auto &c : cases) {
    char buffer[64];
    EXPECT_EQ(filename_sanitize(buffer, c.in, c.max), strlen(c.out)) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  for (const auto &pair : std::vector<std::pair<const char *, const char *>>{
           {"C:/dir/a?b", "C:/dir/a_b"}, {":/dir", "_/dir"}, {".", "_"}, {"x:", "x:"}}) {
    char *copy = sanitized_copy(pair.first);
    EXPECT_STREQ(copy, pair.second) << pair.first;
    free(copy);
  }
}

TEST(OutputNames, PartOperations) {
  ScratchDir dir;
  const std::string out = dir.file("Vesk数据恢复");
  char *made = mkdir_local(out.c_str(), "/a/../b");
  EXPECT_EQ(std::string(made), out + "/a/_/b");
  free(made);
  struct stat st;
  EXPECT_EQ(stat((out + "/a/_/b").c_str(), &st), 0);
  mkdir_parents((out + "/p/q/file.txt").c_str());
  EXPECT_EQ(stat((out + "/p/q").c_str(), &st), 0);
  mkdir_parents((out + "/../up/file.txt").c_str());
  EXPECT_NE(stat(dir.file("up").c_str(), &st), 0);

  std::string name;
  FILE *f = create_output(out.c_str(), "//root file.txt", &name);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(name, out + "/root file.txt");
  EXPECT_EQ(set_file_date(name.c_str(), 1000000000, 1562243696), 1);
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1562243696);
  EXPECT_EQ(st.st_atime, 1000000000);
  EXPECT_EQ(set_file_date(nullptr, 0, 0), 0);
  LogCapture log;
  EXPECT_EQ(set_file_date(dir.file("missing").c_str(), 0, 0), 0);
  EXPECT_NE(log.text().find("ERROR: Couldn't set the file's date and time for"), std::string::npos);
  f = create_output(out.c_str(), "", &name);
  EXPECT_EQ(f, nullptr);
}

// A reader whose copy fails for names starting with "bad".
struct fake_copy {
  static std::vector<std::string> seen;
  static int copy(disk_handle *, const partition_rec *, dir_data *, const file_entry *entry, const char *target,
                  const char *folder, const char *name) {
    seen.push_back(std::string(folder) + "|" + name + "|" + entry->name + "|" + target);
    return strncmp(name, "bad", 3) == 0 ? -1 : 0;
  }
};
std::vector<std::string> fake_copy::seen;

TEST(CopySelected, CountsSuccessesAndProgress) {
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  reader.copy_file = fake_copy::copy;
  strcpy(reader.current_dir, "/before");
  file_entry blank;
  memset(&blank, 0, sizeof(blank));
  ResultList list;
  list.add(blank, "/top.txt");
  list.add(blank, "/dir/bad.txt");
  list.add(blank, "/dir/skipped.txt", false);
  list.add(blank, "/dir/sub/ok.txt");
  EXPECT_EQ(file_list_count_selected(list.head()), 3);
  fake_copy::seen.clear();
  const u64 before = gProgressDone.load();
  testing::internal::CaptureStdout();
  EXPECT_EQ(copy_selected_files(nullptr, nullptr, &reader, list.head(), "/target"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "路径名：//top.txt\t文件名:top.txt\n路径名：/dir/bad.txt\t文件名:bad.txt\n"
            "路径名：/dir/sub/ok.txt\t文件名:ok.txt\n");
  EXPECT_EQ(gProgressDone.load() - before, 3u);
  EXPECT_EQ(fake_copy::seen, (std::vector<std::string>{"/|top.txt|top.txt|/target", "/dir/|bad.txt|bad.txt|/target",
                                                       "/dir/sub/|ok.txt|ok.txt|/target"}));
  EXPECT_STREQ(reader.current_dir, "/before") << "the copy leaves the reader's folder alone";
  std::vector<std::string> names;
  for (const fat_result &r : list.head()->items)
    names.push_back(fat_result_path(&r));
  EXPECT_EQ(names, (std::vector<std::string>{"/top.txt", "/dir/bad.txt", "/dir/skipped.txt", "/dir/sub/ok.txt"}));
  EXPECT_EQ(copy_selected_files(nullptr, nullptr, nullptr, list.head(), "/target"), -1);
  EXPECT_EQ(copy_selected_files(nullptr, nullptr, &reader, nullptr, "/target"), -1);
  EXPECT_EQ(reader.copy_file, fake_copy::copy) << "a routine already set stays";

  // A reader that is not open has no routine to attach: nothing is copied.
  dir_data closed;
  memset(&closed, 0, sizeof(closed));
  EXPECT_FALSE(copy_out_attach(&closed));
  fake_copy::seen.clear();
  const u64 progress = gProgressDone.load();
  EXPECT_EQ(copy_selected_files(nullptr, nullptr, &closed, list.head(), "/target"), -1);
  EXPECT_EQ(gProgressDone.load(), progress);
  EXPECT_EQ(closed.copy_file, nullptr);
}

}  // namespace
