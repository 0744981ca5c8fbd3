// Tests of the private temporary folder: where it goes (a subfolder of the
// configured parent), its mode and owner, refusal of links and foreign
// folders, and removal that follows no link and spares the parent.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "scratch_dir.h"

namespace {

// The variables the tests change; SetUp and TearDown index this array, had_ and old_ alike by the
// same position, so the loop bound of 3 must follow its size.
const char *const temp_vars[] = {"VESK_TEMP_DIR", "XDG_RUNTIME_DIR", "TMPDIR"};

class TempDirTest : public ::testing::Test {
 protected:
  // Records both whether each variable was set and its value, because an unset variable and one
  // set to an empty text must be restored differently.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (int i = 0; i < 3; i++) {
      const char *v = getenv(temp_vars[i]);
      had_[i] = v != nullptr;
      old_[i] = v ? v : "";
    }
  }
  // Puts each variable back as SetUp found it, unsetting those that were unset, so no test's
  // environment reaches the next test.
  void TearDown() override {
    for (int i = 0; i < 3; i++) {
      if (had_[i])
        setenv(temp_vars[i], old_[i].c_str(), 1);
      else
        unsetenv(temp_vars[i]);
    }
  }
  // Makes `path` the parent through VESK_TEMP_DIR and clears XDG_RUNTIME_DIR; TMPDIR stays as the
  // runner has it.
  void use_own(const std::string &path) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("VESK_TEMP_DIR", path.c_str(), 1);
  }
  // Uses lstat, so a symbolic link, dangling or not, counts as existing; the link tests depend on
  // this to see that the link itself survived.
  static bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }

  ScratchDir scratch_;

 private:
  // False where the variable was unset, so that TearDown unsets it instead of setting it empty.
  bool had_[3] = {};
  std::string old_[3];
};

// VESK_TEMP_DIR is chosen first, then an absolute XDG_RUNTIME_DIR; otherwise the folder goes in
// TMPDIR with the user's number appended.
TEST_F(TempDirTest, PlaceFollowsTheEnvironment) {
  // The effective uid in decimal, so with uid 1000 the expected leaf is "vesk-tmp-1000".
  std::string uid = std::to_string(static_cast<unsigned long>(geteuid()));
  ASSERT_EQ(mkdir(scratch_.file("own").c_str(), 0755), 0);
  // The doubled slash checks that the result has a single separator before "vesk-tmp" and ends in
  // exactly one "/".
  use_own(scratch_.file("own") + "//");
  EXPECT_EQ(vesk_temp_dir(), scratch_.file("own/vesk-tmp") + "/");

  unsetenv("VESK_TEMP_DIR");
  setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
  EXPECT_EQ(vesk_temp_dir(), scratch_.file("vesk-tmp") + "/");

  // A relative XDG_RUNTIME_DIR is passed over as if unset, so TMPDIR decides here.
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  setenv("TMPDIR", scratch_.path().c_str(), 1);
  EXPECT_EQ(vesk_temp_dir(), scratch_.file("vesk-tmp-" + uid) + "/");

  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(vesk_temp_dir(), scratch_.file("vesk-tmp-" + uid) + "/");
}

// The variable names a parent: only the subfolder is made, made private and
// removed; what lies beside it and the parent's own mode stay as they were.
TEST_F(TempDirTest, OnlyTheSubfolderIsEverTouched) {
  const std::string parent = scratch_.file("home");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  // Set explicitly because the umask may narrow mkdir's mode, and the parent's mode is later
  // compared with 0755 exactly.
  ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(parent + "/notes.txt", {'n'}));
  ASSERT_EQ(mkdir((parent + "/photos").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(parent + "/photos/a.jpg", {'j'}));
  use_own(parent);

  const std::string path = parent + "/vesk-tmp";
  ASSERT_EQ(vesk_temp_dir(), path + "/");
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The 07777 mask keeps the setuid, setgid and sticky bits too, so 0700 means none of them is
  // set.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // A second call finds the folder and keeps it.
  ASSERT_EQ(vesk_temp_dir(), path + "/");
  // Makes the folder non-empty, so its removal must delete contents as well.
  ASSERT_TRUE(write_file(path + "/scratch.bin", {'s'}));

  EXPECT_TRUE(vesk_temp_dir_remove());
  EXPECT_FALSE(exists(path));
  ASSERT_EQ(stat(parent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the parent keeps its mode";
  EXPECT_EQ(read_file(parent + "/notes.txt"), std::vector<unsigned char>{'n'});
  EXPECT_EQ(read_file(parent + "/photos/a.jpg"), std::vector<unsigned char>{'j'});
}

TEST_F(TempDirTest, ExistingOpenFolderIsMadePrivate) {
  std::string path = scratch_.file("vesk-tmp");
  ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  // chmod ensures the folder really is 0777 despite the umask, so the test shows the mode being
  // narrowed.
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  use_own(scratch_.path());
  ASSERT_EQ(vesk_temp_dir(), path + "/");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Something in the subfolder's place that is not ours is refused and left
// as it is, as are places that cannot hold the subfolder.
TEST_F(TempDirTest, UnsafePlacesAreRefused) {
  std::string target = scratch_.file("target");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(target + "/keep.txt", {'k'}));
  std::string linked = scratch_.file("linked");
  ASSERT_EQ(mkdir(linked.c_str(), 0755), 0);
  ASSERT_EQ(symlink(target.c_str(), (linked + "/vesk-tmp").c_str()), 0);
  std::string filed = scratch_.file("filed");
  ASSERT_EQ(mkdir(filed.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(filed + "/vesk-tmp", {'x'}));

  const struct {
    std::string parent;
    const char *reason;
    temp_dir_problem problem;
    int error_number;
    // In these cases vesk_temp_dir_path returns an empty path unless the parent exists but the
    // folder cannot be made.
    bool path_known;  // whether the path alone is given before anything is made
  } cases[] = {
      {linked, "symbolic link", TEMP_DIR_NOT_OURS, 0, false},
      {filed, "not a folder", TEMP_DIR_NOT_OURS, 0, false},
      {"relative/tmp", "absolute", TEMP_DIR_NOT_ABSOLUTE, 0, false},
      {scratch_.file("missing/parent"), "cannot create", TEMP_DIR_CANNOT_CREATE, ENOENT, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.parent);
    use_own(c.parent);
    std::string error;
    temp_dir_failure failure;
    // Asked before vesk_temp_dir, so the answer reflects the path alone, before any attempt to
    // create the folder.
    EXPECT_EQ(vesk_temp_dir_path().empty(), !c.path_known);
    EXPECT_EQ(vesk_temp_dir(&error, &failure), "");
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(failure.error_number, c.error_number);
    // A refused folder is never removed, even when vesk_temp_dir_remove is called straight after
    // the refusal.
    EXPECT_FALSE(vesk_temp_dir_remove());
  }
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target must not be changed";
  EXPECT_TRUE(exists(target + "/keep.txt"));
  EXPECT_TRUE(exists(linked + "/vesk-tmp"));
  EXPECT_EQ(read_file(filed + "/vesk-tmp"), std::vector<unsigned char>{'x'});
  EXPECT_FALSE(exists(scratch_.file("missing"))) << "a missing parent is not made";
}

TEST_F(TempDirTest, ForeignFolderIsRefused) {
  // Only root can hand the folder to another owner with chown.
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  std::string path = scratch_.file("vesk-tmp");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ASSERT_TRUE(write_file(path + "/theirs", {'t'}));
  ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
  use_own(scratch_.path());
  std::string error;
  EXPECT_EQ(vesk_temp_dir(&error), "");
  EXPECT_NE(error.find("another user"), std::string::npos) << error;
  EXPECT_FALSE(vesk_temp_dir_remove());
  EXPECT_TRUE(exists(path + "/theirs"));
}

TEST_F(TempDirTest, RemovalFollowsNoLink) {
  std::string outside = scratch_.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_TRUE(write_file(outside + "/keep.txt", {'k'}));

  use_own(scratch_.path());
  std::string path = scratch_.file("vesk-tmp");
  ASSERT_EQ(vesk_temp_dir(), path + "/");
  ASSERT_EQ(mkdir((path + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((path + "/a/b").c_str(), 0700), 0);
  ASSERT_TRUE(write_file(path + "/a/b/f1", {'1'}));
  ASSERT_TRUE(write_file(path + "/f2", {'2'}));
  // A link inside a nested folder: if removal followed it, outside/keep.txt would be deleted.
  ASSERT_EQ(symlink(outside.c_str(), (path + "/a/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (path + "/filelink").c_str()), 0);
  // A dangling link must also be removed as a link, without its target being resolved.
  ASSERT_EQ(symlink("/nonexistent/dangling", (path + "/dangling").c_str()), 0);

  EXPECT_TRUE(vesk_temp_dir_remove());
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(exists(outside + "/keep.txt"));
  EXPECT_FALSE(vesk_temp_dir_remove()) << "nothing left to remove";
}

// vesk_temp_dir is never called here: removal alone must refuse a "vesk-tmp" that is a link and
// leave both the link and its target in place.
TEST_F(TempDirTest, RemovalLeavesALinkedFolderAlone) {
  std::string target = scratch_.file("target");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_TRUE(write_file(target + "/keep.txt", {'k'}));
  std::string link = scratch_.file("vesk-tmp");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  use_own(scratch_.path());
  EXPECT_FALSE(vesk_temp_dir_remove());
  EXPECT_TRUE(exists(link));
  EXPECT_TRUE(exists(target + "/keep.txt"));
}

}  // namespace
