// A real block device whose chosen ranges it cannot store, found out only
// when its cache is written out: a loop device over a copy of an image kept
// on a RAM file system that is full, the ranges punched out of the copy as
// holes and no others (the copy is written whole, zeros included, so that a
// run of zeros in the image does not become a hole the device cannot fill). Reads of a hole give zeros; a write there lands in the system's
// page cache, as on any block device opened without O_DIRECT, and fails at
// the flush (the file system has no room to fill the hole), as a disk fails
// a sector it cannot write. The loop device writes a request of several
// pages as one: it fails when its first page is a hole, but one that meets
// a hole only after pages it could store ends there as if written whole,
// so a hole should cover every page a failing write reaches. Root, loop
// devices and tmpfs mounts only; the device and the mount go at the end of
// the test.
//
//   CacheFailingDevice device;
//   if (!device.make(image, dir.file("ram"), {{(64 << 20) - 4096, 4096}}))
//     GTEST_SKIP() << ...;
//   drive_list drives(device.device());   // writes to the last 4 KiB fail at the flush
//   ... read_file(device.copy())           // what the device holds
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "loop_mounts.h"
#include "scratch_dir.h"

class CacheFailingDevice {
 public:
  // Why none can be made here, or "".
  static std::string missing() {
    const std::string loops = LoopMounts::missing();
    if (!loops.empty())
      return loops;
    if (!have_tool("fallocate"))
      return "fallocate missing";
    return "";
  }

  // Copies `image` onto a RAM file system mounted at `mount_point`, punches
  // the byte ranges `holes` (whole pages of 4 KiB) out of the copy, fills
  // the file system and attaches the copy; false when a step fails.
  bool make(const std::string &image, const std::string &mount_point,
            const std::vector<std::pair<unsigned long long, unsigned long long>> &holes) {
    struct stat st;
    if (stat(image.c_str(), &st) != 0)
      return false;
    // Room for the whole image, and a little for the file system.
    const unsigned long long room = static_cast<unsigned long long>(st.st_size) + (1 << 20);
    if (!mounts_.mount("mount -t tmpfs -o size=" + std::to_string(room) + " tmpfs", mount_point))
      return false;
    copy_ = mount_point + "/disk.img";
    if (!run_quiet("cp --sparse=never " + shell_quote(image) + " " + shell_quote(copy_)))
      return false;
    for (const auto &[offset, length] : holes)
      if (!run_quiet("fallocate -p -o " + std::to_string(offset) + " -l " + std::to_string(length) + " " +
                     shell_quote(copy_)))
        return false;
    // Filling stops where the file system is full: its status says so.
    run_quiet("dd if=/dev/zero of=" + shell_quote(mount_point + "/fill") + " bs=4k status=none 2>/dev/null");
    device_ = mounts_.attach(copy_);
    return !device_.empty();
  }

  const std::string &device() const { return device_; }
  const std::string &copy() const { return copy_; }

 private:
  LoopMounts mounts_;
  std::string copy_;
  std::string device_;
};
