// scripts/install-deps.sh while another package manager holds its locks, as
// automatic updates do just after boot: the script waits and then installs,
// or gives up with a message after VESK_APT_WAIT seconds; it never ends on a
// broken pipe.
//
// The locks are files of the test's own, bound over the package manager's
// lock files in a private mount namespace, so the machine's own locks are
// never touched; apt-get and dpkg-query are stand-ins on PATH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scratch_dir.h"

namespace {

const char *const kLockFiles[] = {
    "/var/lib/dpkg/lock-frontend",
    "/var/lib/dpkg/lock",
    "/var/lib/apt/lists/lock",
    "/var/cache/apt/archives/lock",
};

bool make_executable(const std::string &path, const std::string &text) {
  return write_file(path, std::vector<unsigned char>(text.begin(), text.end())) && chmod(path.c_str(), 0755) == 0;
}

// Every package installed but one, so that the script goes on to apt-get.
const char kDpkgQuery[] = R"SH(#!/bin/sh
case "$*" in *zlib1g-dev*) exit 1 ;; esac
printf 'install ok installed'
)SH";

// Fails as apt-get does while the frontend lock is held (asked with F_GETLK,
// as the script asks); logs every call.
const char kAptGet[] = R"SH(#!/bin/sh
echo "$*" >> "$APT_LOG"
if perl -MFcntl -e 'open(my $f, "<", "/var/lib/dpkg/lock-frontend") or exit 1;
    my $l = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
    fcntl($f, F_GETLK, $l) or exit 1;
    my ($type) = unpack("s", $l); exit($type != F_UNLCK ? 0 : 1);'; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (stand-in)"
  exit 100
fi
exit 0
)SH";

struct ScriptRun {
  int status = -1;
  std::string output;
  std::string apt_calls;
};

class InstallDeps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the test binds its own lock files over the package manager's in a private "
                      "mount namespace (run the suite with sudo)";
    if (!have_tool("unshare") || !have_tool("perl") || !run_quiet("unshare -m true"))
      GTEST_SKIP() << "needs unshare -m (mount namespaces) and perl";
    ASSERT_TRUE(dir_.ok());
    for (const char *target : kLockFiles) {
      if (access(target, F_OK) != 0)
        continue;
      std::string own = dir_.file("lock" + std::to_string(binds_.size()));
      ASSERT_TRUE(write_file(own, {}));
      binds_ += "mount --bind " + shell_quote(own) + " " + shell_quote(target) + " && ";
      locks_.push_back(own);
    }
    if (locks_.size() < 2)
      GTEST_SKIP() << "the package manager's lock files are not there";
    ASSERT_EQ(mkdir(dir_.file("bin").c_str(), 0755), 0);
    ASSERT_TRUE(make_executable(dir_.file("bin/dpkg-query"), kDpkgQuery));
    ASSERT_TRUE(make_executable(dir_.file("bin/apt-get"), kAptGet));
  }

  // Takes every lock, as one process holding all of them.
  void hold_locks() {
    for (const std::string &path : locks_) {
      int fd = open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
      held_.push_back(fd);
    }
  }
  void release_locks() {
    for (int fd : held_)
      close(fd);
    held_.clear();
  }
  void TearDown() override { release_locks(); }

  ScriptRun run_script(int wait_seconds) {
    ScriptRun run;
    const std::string script = std::string(VESK_SOURCE_DIR) + "/scripts/install-deps.sh";
    const std::string inner = binds_ + "PATH=" + shell_quote(dir_.file("bin")) + ":$PATH APT_LOG=" +
                              shell_quote(dir_.file("apt.log")) + " VESK_APT_WAIT=" + std::to_string(wait_seconds) +
                              " bash " + shell_quote(script) + " test";
    run.output = pipe_output("unshare -m sh -c " + shell_quote(inner) + " 2>&1 </dev/null", &run.status);
    std::vector<unsigned char> log = read_file(dir_.file("apt.log"));
    run.apt_calls.assign(log.begin(), log.end());
    return run;
  }

  ScratchDir dir_;
  std::string binds_;
  std::vector<std::string> locks_;
  std::vector<int> held_;
};

TEST_F(InstallDeps, WaitsWhileEveryLockIsHeldThenInstalls) {
  hold_locks();
  // Released once apt-get was refused: the script has met the held locks.
  std::thread release([this] {
    for (int i = 0; i < 600 && access(dir_.file("apt.log").c_str(), F_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release_locks();
  });
  ScriptRun run = run_script(60);
  release.join();
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("waiting for another package manager"), std::string::npos) << run.output;
  EXPECT_NE(run.apt_calls.find("install -y -qq --no-install-recommends zlib1g-dev"), std::string::npos)
      << run.apt_calls;
}

TEST_F(InstallDeps, GivesUpWithAMessageWhenTheLocksStayHeld) {
  hold_locks();
  ScriptRun run = run_script(1);
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_NE(run.status, 141) << "ended by a broken pipe:\n" << run.output;
  EXPECT_NE(run.output.find("still holds the lock after 1 s"), std::string::npos) << run.output;
  EXPECT_EQ(run.apt_calls.find("install"), std::string::npos) << run.apt_calls;
}

}  // namespace
