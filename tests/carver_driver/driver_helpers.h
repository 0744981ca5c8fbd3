// Helpers of the carving-driver tests: a working folder for one test (it
// holds a file of the session file's name, which no run may touch), real JPEG pictures and tar archives
// made with real tools, images holding them at chosen offsets, the kinds a
// run may find, and saving a run's results back from the disk.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carver/pass_helpers.h"
#include "disk_doubles.h"
#include "folder_snapshot.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace driver_test {

// Runs one test inside `dir` and goes back to the old working folder.
class WorkDir {
 public:
  explicit WorkDir(const std::string &dir) {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer)) != nullptr)
      old_ = buffer;
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~WorkDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0)
      ADD_FAILURE() << "cannot go back to " << old_;
  }
  WorkDir(const WorkDir &) = delete;
  WorkDir &operator=(const WorkDir &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline bool have_image_tools() { return have_tool("convert") && have_tool("tar"); }

// A JPEG picture of w x h pixels whose content depends on `seed`.
inline std::string make_jpeg(const std::string &dir, const std::string &name, int w, int h, int seed) {
  const std::string path = dir + "/" + name;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (!run_quiet("convert -seed " + std::to_string(seed) + " -size " + size + " plasma:fractal -quality 85 '" +
                 path + "'"))
    return "";
  return path;
}

// A GNU tar archive of one member, written with one-record blocking so that
// it stays small.
inline std::string make_tar(const std::string &dir, const std::string &name, const std::string &member_text) {
  const std::string member_dir = dir + "/" + name + ".d";
  if (!run_quiet("mkdir -p '" + member_dir + "'"))
    return "";
  std::vector<unsigned char> text(member_text.begin(), member_text.end());
  if (!write_file(member_dir + "/member.txt", text))
    return "";
  const std::string path = dir + "/" + name;
  if (!run_quiet("tar --format=gnu -b 1 -cf '" + path + "' -C '" + member_dir + "' member.txt"))
    return "";
  return path;
}

// A run of `count` files: JPEG pictures and tar archives taking turns (a tar
// ends only at the next header of another kind).
inline std::vector<std::string> make_mixed_files(const std::string &dir, int count) {
  std::vector<std::string> files;
  for (int i = 0; i < count; i++) {
    const std::string name = "file" + std::to_string(i);
    const std::string path = i % 2 == 0 ? make_jpeg(dir, name + ".jpg", 48 + 8 * (i % 5), 40, i + 1)
                                        : make_tar(dir, name + ".tar", "archive member " + std::to_string(i) + "\n");
    if (path.empty())
      return {};
    files.push_back(path);
  }
  return files;
}

// Makes the mem disk of `size` bytes holding `files` at the given offsets.
inline disk_handle *disk_with_files(u64 size, const std::vector<std::string> &files, const std::vector<u64> &offsets) {
  disk_handle *disk = mem_disk_new(size);
  for (size_t i = 0; i < files.size() && i < offsets.size(); i++)
    mem_disk_poke(disk, offsets[i], read_file(files[i]));
  return disk;
}

// Enables exactly the given kinds for the next run.
inline void enable_kinds(const std::vector<const file_kind *> &kinds) {
  file_kinds_disable_all();
  for (file_kind_entry *row = file_kind_list; row->kind != nullptr; row++)
    if (std::find(kinds.begin(), kinds.end(), row->kind) != kinds.end())
      row->enable = 1;
}

// What saving a result wrote, saved below `out` under the result's file
// name; empty when the save failed.
inline std::vector<unsigned char> save_result(disk_handle *disk, const unformat_file *rec, const std::string &out) {
  const std::string kept_name = unformat_file_name(rec);
  // A result larger than any disk of these tests is a fault: it is not
  // written out.
  if (unformat_file_size(rec) > (u64{64} << 20)) {
    ADD_FAILURE() << kept_name << " has " << unformat_file_size(rec) << " bytes";
    return {};
  }
  const std::string leaf = kept_name.substr(kept_name.rfind('/') + 1);
  std::vector<unsigned char> bytes;
  std::string path;
  if (save_unformated_file(disk, rec, out.c_str(), leaf.c_str(), 0, &path) == SAVE_OK)
    bytes = read_file(path);
  return bytes;
}

// A kept tar ends at the next header of another kind: it is the archive
// followed by the zeros that lay between.
inline bool same_or_zero_padded(const std::vector<unsigned char> &saved, const std::vector<unsigned char> &original,
                                bool padding_allowed) {
  if (saved.size() < original.size() || !std::equal(original.begin(), original.end(), saved.begin()))
    return false;
  if (!padding_allowed)
    return saved.size() == original.size();
  return std::all_of(saved.begin() + static_cast<long>(original.size()), saved.end(),
                     [](unsigned char b) { return b == 0; });
}

inline bool is_tar(const std::string &path) { return path.size() > 4 && path.compare(path.size() - 4, 4, ".tar") == 0; }

// Counts the occurrences of `needle` in `text`.
inline size_t count_of(const std::string &text, const std::string &needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    n++;
  return n;
}

// One carving run per test, inside a working folder of its own that holds
// a file of the session file's name; the run's session file lives in the
// temporary folder. The log is captured and the run's results kept; every
// test ends with the working folder exactly as it was.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    ASSERT_EQ(mkdir(scratch_.file("work").c_str(), 0700), 0);
    work_ = std::make_unique<WorkDir>(scratch_.file("work"));
    ASSERT_TRUE(work_->ok());
    ASSERT_TRUE(write_file("quarnelo.ses", {'s'}));
    ASSERT_TRUE(write_file("notes.txt", {'n'}));
    work_before_ = folder_snapshot(scratch_.file("work"));
    ASSERT_EQ(mkdir(scratch_.file("tmp").c_str(), 0700), 0);
    ASSERT_TRUE(write_file(scratch_.file("tmp/quarnelo.ses"), {'s'}));
    ASSERT_EQ(mkdir(scratch_.file("out").c_str(), 0700), 0);
  }
  void TearDown() override {
    EXPECT_EQ(folder_snapshot(scratch_.file("work")), work_before_) << "a run wrote into the working folder";
    work_.reset();
  }

  // With `hooks`, the run is the hooked one the deep scan makes.
  int run(disk_handle *disk, const partition_rec &part, int free_space_only, int check_level = 1,
          const std::string &temp_dir = "", const carve_hooks *hooks = nullptr) {
    LogCapture capture;
    const std::string temp = temp_dir.empty() ? scratch_.file("tmp") : temp_dir;
    const int result =
        hooks == nullptr
            ? carve_run(disk, &part, free_space_only, temp.c_str(), check_level, results_.head())
            : carve_run_hooked(disk, &part, free_space_only, temp.c_str(), check_level, results_.head(), 0, hooks);
    log_ = capture.text();
    return result;
  }
  // The deep scan's run over the free space of `disk` whole as one volume
  // of the file-system kind `fs` (UP_FAT16 ...), every file kind chosen;
  // `hooks` as given but for the kinds.
  int deep_scan(disk_handle *disk, u32 fs, carve_hooks hooks = {}) {
    partition_rec part = {};
    part.part_size = disk->disk_size;
    part.upart_type = fs;
    kind_set kinds = kind_set_make(true);
    hooks.kinds = kinds.data();
    return run(disk, part, 1, 1, "", &hooks);
  }
  // The session file of the temporary folder is still there.
  bool session_kept() const { return exists(scratch_.file("tmp/quarnelo.ses")); }
  std::vector<unformat_file *> results() { return results_.nodes(); }
  // The saved result found at `offset`, or an empty vector.
  std::vector<unsigned char> saved_at(disk_handle *disk, u64 offset) {
    for (unformat_file *node : results_.nodes())
      if (unformat_file_run(node, 0).start == offset)
        return save_result(disk, node, scratch_.file("out"));
    return {};
  }

  // For each file, how many saved results give it back: bit-exact, or an
  // archive followed by zeros.
  std::vector<int> times_found(disk_handle *disk, const std::vector<std::string> &files) {
    std::vector<std::vector<unsigned char>> saved;
    for (unformat_file *node : results_.nodes())
      saved.push_back(save_result(disk, node, scratch_.file("out")));
    std::vector<int> counts;
    for (const std::string &file : files) {
      const std::vector<unsigned char> original = read_file(file);
      int matches = 0;
      for (const std::vector<unsigned char> &bytes : saved)
        matches += same_or_zero_padded(bytes, original, is_tar(file)) ? 1 : 0;
      counts.push_back(matches);
    }
    return counts;
  }

  ScratchDir scratch_;
  std::unique_ptr<WorkDir> work_;
  std::map<std::string, std::string> work_before_;
  pass_test::CarverGuard guard_;
  pass_test::ResultList results_;
  std::string log_;
};

}  // namespace driver_test
