// Test helper: holds root to file modes, as any other user is held, by
// dropping CAP_DAC_OVERRIDE from the effective set while it lives.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class FileModesApply {
 public:
  FileModesApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0)
      return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~FileModesApply() {
    if (dropped_)
      syscall(SYS_capset, &header_, saved_);
  }
  FileModesApply(const FileModesApply &) = delete;
  FileModesApply &operator=(const FileModesApply &) = delete;

  // Whether modes apply: the drop worked, or the test is not root at all.
  bool ok() const { return dropped_ || geteuid() != 0; }

 private:
  __user_cap_header_struct header_;
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};
