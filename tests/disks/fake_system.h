// A fake machine for the disk tests: a /sys/block tree with device texts,
// a folder of image files standing for the device nodes, and a mountinfo
// file. While it lives, the drive map and the device calls see only these,
// so no test ever opens the machine's own disks.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/drive_map.h"
#include "platform/win_device.h"
#include "scratch_dir.h"

class fake_system {
 public:
  fake_system() {
    const char *old = getenv("VESK_DISKS");
    had_disks_ = old != nullptr;
    if (had_disks_)
      old_disks_ = old;
    unsetenv("VESK_DISKS");
    ok_ = dir_.ok() && mkdir(block().c_str(), 0755) == 0 && mkdir(dev().c_str(), 0755) == 0 &&
          write_text(mountinfo(), "");
    // Device nodes first: from here on "/dev/..." means the fake folder.
    win_device_set_test_roots(dev().c_str(), block().c_str());
    drive_map_set_test_roots(block().c_str(), mountinfo().c_str());
  }
  ~fake_system() {
    drive_map_set_test_roots(nullptr, nullptr);
    win_device_set_test_roots(nullptr, nullptr);
    if (had_disks_)
      setenv("VESK_DISKS", old_disks_.c_str(), 1);
    drive_map_refresh();
  }
  fake_system(const fake_system &) = delete;
  fake_system &operator=(const fake_system &) = delete;

  bool ok() const { return ok_; }
  std::string block() const { return dir_.file("block"); }
  std::string dev() const { return dir_.file("dev"); }
  std::string mountinfo() const { return dir_.file("mountinfo"); }
  std::string folder() const { return dir_.path(); }

  // A whole disk: its sysfs folder, device texts (absent when empty; they
  // are written as sysfs shows them, with a line end) and a sparse node.
  bool add_disk(const std::string &name, unsigned long long size, const std::string &vendor = "",
                const std::string &model = "", const std::string &rev = "", const std::string &serial = "") {
    const std::string sys = block() + "/" + name;
    if (mkdir(sys.c_str(), 0755) != 0 || !add_node(name, size))
      return false;
    if (vendor.empty() && model.empty() && rev.empty() && serial.empty())
      return true;
    const std::string device = sys + "/device";
    return mkdir(device.c_str(), 0755) == 0 && attribute(device + "/vendor", vendor) &&
           attribute(device + "/model", model) && attribute(device + "/rev", rev) &&
           attribute(device + "/serial", serial);
  }

  // A partition of a listed disk.
  bool add_partition(const std::string &disk, const std::string &name, unsigned long long size) {
    const std::string sys = block() + "/" + disk + "/" + name;
    return mkdir(sys.c_str(), 0755) == 0 && write_text(sys + "/partition", "1\n") && add_node(name, size);
  }

  // A block device of its own with no device texts (device mapper).
  bool add_mapped(const std::string &name, unsigned long long size) {
    return mkdir((block() + "/" + name).c_str(), 0755) == 0 && add_node(name, size);
  }

  bool mount(const std::string &device_name, const std::string &mount_point) {
    FILE *f = fopen(mountinfo().c_str(), "a");
    if (f == nullptr)
      return false;
    fprintf(f, "%d 1 8:%d / %s rw,relatime - ext4 /dev/%s rw\n", 20 + mounts_, mounts_, mount_point.c_str(),
            device_name.c_str());
    mounts_++;
    fclose(f);
    drive_map_refresh();
    return true;
  }

  std::string node(const std::string &name) const { return dev() + "/" + name; }

 private:
  static bool write_text(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr)
      return false;
    fputs(text.c_str(), f);
    return fclose(f) == 0;
  }
  static bool attribute(const std::string &path, const std::string &value) {
    return value.empty() || write_text(path, value + "\n");
  }
  bool add_node(const std::string &name, unsigned long long size) {
    return run_quiet("truncate -s " + std::to_string(size) + " '" + node(name) + "'");
  }

  ScratchDir dir_;
  bool ok_ = false;
  bool had_disks_ = false;
  std::string old_disks_;
  int mounts_ = 0;
};
