// An exFAT image mounted through the FUSE driver on a loop device, shared by
// the tests that fill or read exFAT volumes through the system's driver.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scratch_dir.h"

// An exFAT image mounted through the FUSE driver on a loop device, where the
// machine allows it (root, /dev/fuse); released (unmounted, loop device
// freed) at the latest when destroyed. The driver runs with `environment`
// (such as the clock libfaketime gives it) before its command.
class LoopMount {
 public:
  LoopMount(const std::string &image, const std::string &mount_point, const std::string &environment = "")
      : image_(image), mount_point_(mount_point) {
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("mount.exfat-fuse") ||
        !have_tool("losetup"))
      return;
    FILE *p = popen(("losetup -f --show " + shell_quote(image) + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
      return;
    char line[256] = "";
    if (fgets(line, sizeof(line), p) != nullptr)
      loop_ = std::string(line).substr(0, strcspn(line, "\n"));
    pclose(p);
    if (loop_.empty())
      return;
    mkdir(mount_point.c_str(), 0755);
    mounted_ = run_quiet(environment + " mount.exfat-fuse " + loop_ + " " + shell_quote(mount_point));
  }
  ~LoopMount() { release(); }
  bool ok() const { return mounted_; }
  bool release() {
    bool done = true;
    if (mounted_)
      done = run_quiet("umount " + shell_quote(mount_point_));
    mounted_ = false;
    // The driver may still hold the device after its umount returned, its
    // last writes in the device's cache: detached while open, the device
    // goes at its last close, which writes them to the image. The image is
    // read, or mounted again, only after that (a minute at most).
    if (!loop_.empty())
      done = run_quiet("losetup -d " + loop_ + " && for i in $(seq 600); do losetup -l -n -O NAME -j " +
                       shell_quote(image_) + " | grep -qxF " + loop_ + " || break; sleep 0.1; done") &&
             done;
    loop_.clear();
    return done;
  }

 private:
  std::string image_;
  std::string mount_point_;
  std::string loop_;
  bool mounted_ = false;
};
