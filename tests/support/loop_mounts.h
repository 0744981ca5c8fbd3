// Loop devices and mounts made for one test and undone in reverse order at
// its end (root only; a test without them skips).
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

class LoopMounts {
 public:
  LoopMounts() = default;
  LoopMounts(const LoopMounts &) = delete;
  LoopMounts &operator=(const LoopMounts &) = delete;
  ~LoopMounts() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
      run_quiet(*it);
  }

  // Why loop devices cannot be used here, or "" when they can.
  static std::string missing() {
    if (geteuid() != 0)
      return "loop devices and mounts need root";
    if (access("/dev/loop-control", R_OK | W_OK) != 0 || !have_tool("losetup"))
      return "no loop devices here";
    return "";
  }

  // Why fusefat cannot write a volume here, or "" when it can.
  static std::string fusefat_missing() {
    std::string why = missing();
    if (why.empty() && (access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("fusefat")))
      why = "fusefat and /dev/fuse are needed";
    return why;
  }

  // Attaches `image` (with losetup options such as "-P" or "-o N --sizelimit
  // M") and returns the device, or "".
  std::string attach(const std::string &image, const std::string &options = "") {
    std::string device = pipe_output("losetup -f --show " + options + " " + shell_quote(image) + " 2>/dev/null");
    while (!device.empty() && device.back() == '\n')
      device.pop_back();
    // A FUSE writer (fusefat, exfat-fuse) may still hold the device after
    // its umount returned, its last writes in the device's cache: detached
    // while open, the device goes only at its last close, which writes them
    // to the image. Wait for that (a minute at most) before the image is
    // read.
    if (!device.empty())
      undo_.push_back("(losetup -d " + shell_quote(device) + "; for i in $(seq 600); do losetup -l -n -O NAME -j " +
                      shell_quote(image) + " | grep -qxF " + shell_quote(device) + " || break; sleep 0.1; done)");
    return device;
  }

  // Runs a mount command `command` (its last word the mount point, which is
  // made first); true when it is mounted.
  bool mount(const std::string &command, const std::string &mount_point) {
    if (!run_quiet("mkdir -p " + shell_quote(mount_point)) || !run_quiet(command + " " + shell_quote(mount_point)))
      return false;
    undo_.push_back("umount " + shell_quote(mount_point) + " || umount -l " + shell_quote(mount_point));
    return true;
  }

  // Attaches the FAT volume `image` and mounts it writable through fusefat
  // at `mount_point`; true when it is mounted.
  bool mount_fusefat(const std::string &image, const std::string &mount_point) {
    const std::string device = attach(image);
    return !device.empty() && mount("fusefat -o rw+ " + shell_quote(device), mount_point);
  }

  // Runs `command` in `folder` with `name` (a folder made there first, or a
  // link to one) as its last word, as a user who mounts by relative names
  // does; true when it is mounted.
  bool mount_from(const std::string &folder, const std::string &command, const std::string &name) {
    const std::string mount_point = folder + "/" + name;
    if (!run_quiet("cd " + shell_quote(folder) + " && mkdir -p " + shell_quote(name) + " && " + command + " " +
                   shell_quote(name)))
      return false;
    undo_.push_back("umount " + shell_quote(mount_point) + " || umount -l " + shell_quote(mount_point));
    return true;
  }

 private:
  std::vector<std::string> undo_;
};
