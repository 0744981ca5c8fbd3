// The entry of every test program. The run's temporary files (TMPDIR) and
// runtime folder (XDG_RUNTIME_DIR, where the toolkit and the one-instance
// lock put theirs) go into one private folder that the run removes at its
// end, whatever its tests leave there. A process that a test starts (a
// death test's child, a test program run as a child) inherits the folder
// and leaves its removal to the run that made it, since it may end without
// cleaning up.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char kRunFolderVariable[] = "VESK_TEST_RUN_DIR";

int removeOne(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// A new private folder in the system's temporary folder, set as the
// run's temporary and runtime folder; "" when none can be made.
std::string makeRunFolder() {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vesk-run-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    return "";
  const std::string folder = buffer.data();
  // Tests that act as another user reach their files below the temporary
  // folder, as they reach them below /tmp; the runtime folder stays private.
  const std::string temp = folder + "/tmp";
  const std::string runtime = folder + "/run";
  if (chmod(folder.c_str(), 0711) != 0 || mkdir(temp.c_str(), 0700) != 0 || chmod(temp.c_str(), 0711) != 0 ||
      mkdir(runtime.c_str(), 0700) != 0)
    return "";
  setenv(kRunFolderVariable, folder.c_str(), 1);
  setenv("TMPDIR", temp.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  return folder;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  const char *inherited = getenv(kRunFolderVariable);
  std::string made;
  if (inherited == nullptr || *inherited == '\0') {
    made = makeRunFolder();
    if (made.empty()) {
      perror("cannot make the test run's temporary folder");
      return 1;
    }
  }
  const int result = RUN_ALL_TESTS();
  // Depth first, never following a link nor entering a mount a test left.
  if (!made.empty())
    nftw(made.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  return result;
}
