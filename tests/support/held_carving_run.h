// A carving run held in its first block, in a thread of its own, until the
// test lets it go: while it is held, the process's carver is taken, so a
// second run can be tried against it.
//
//   HeldCarvingRun first(disk, &part, temp);
//   ASSERT_TRUE(first.held());
//   ... a second run here is refused ...
//   EXPECT_EQ(first.release(), 0);
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "carver/main_pass.h"

class HeldCarvingRun {
 public:
  HeldCarvingRun(disk_handle *disk, const partition_rec *partition, const std::string &temp,
                 unformat_file *results = nullptr)
      : released_(release_.get_future().share()) {
    hooks_.context = this;
    hooks_.block_visited = [](void *context, const u8 *, u32, u64) {
      auto *self = static_cast<HeldCarvingRun *>(context);
      if (!self->first_)
        return;
      self->first_ = false;
      self->inside_.set_value();
      self->released_.wait();
    };
    thread_ = std::thread(
        [=, this] { result_ = carve_run_hooked(disk, partition, 0, temp.c_str(), 1, results, 0, &hooks_); });
  }
  ~HeldCarvingRun() { release(); }
  HeldCarvingRun(const HeldCarvingRun &) = delete;
  HeldCarvingRun &operator=(const HeldCarvingRun &) = delete;

  // Waits (two minutes at most) until the run is held in its first block.
  bool held() {
    if (!reached_)
      reached_ = inside_.get_future().wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    return reached_;
  }
  // Lets the run go on to its end; its result.
  int release() {
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
    return result_;
  }

 private:
  carve_hooks hooks_ = {};
  std::promise<void> inside_;
  std::promise<void> release_;
  std::shared_future<void> released_;
  bool first_ = true;
  bool reached_ = false;
  int result_ = -1;
  std::thread thread_;
};
