// Helpers of the recogniser check tests: a carved output file with its
// record, and feeding bytes to a record's data checks block by block as the
// carving pass does.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "scratch_dir.h"

namespace check_test {

using bytes_t = std::vector<unsigned char>;

// The record of a carved file whose output holds `bytes`, its handle open
// as the file checks get it.
class CarvedOutput {
 public:
  CarvedOutput(const std::string &path, const bytes_t &bytes, u32 block = 512, const file_kind *kind = nullptr) {
    write_file(path, bytes);
    file_recovery_reset(&rec_);
    snprintf(rec_.name, sizeof(rec_.name), "%s", path.c_str());
    rec_.handle = fopen(path.c_str(), "r+b");
    rec_.blocksize = block;
    rec_.file_size = bytes.size();
    stats_.kind = kind;
    if (kind != nullptr) rec_.stats = &stats_;
  }
  ~CarvedOutput() {
    if (rec_.handle != nullptr) fclose(rec_.handle);
  }
  CarvedOutput(const CarvedOutput &) = delete;
  CarvedOutput &operator=(const CarvedOutput &) = delete;

  file_recovery *rec() { return &rec_; }

 private:
  file_recovery rec_;
  kind_stats stats_ = {};
};

// Feeds `bytes` to the record's data checks from file_size 0, each block
// beside the one before it; returns the file size after the block at which
// a check said stop, or after the last block.
inline u64 feed_blocks(file_recovery *rec, const bytes_t &bytes, u32 block) {
  bytes_t window(2 * static_cast<size_t>(block), 0);
  for (rec->file_size = 0; rec->file_size < bytes.size();) {
    std::copy(window.begin() + block, window.end(), window.begin());
    std::fill(window.begin() + block, window.end(), 0);
    const u64 take = std::min<u64>(block, bytes.size() - rec->file_size);
    std::copy(bytes.begin() + static_cast<long>(rec->file_size),
              bytes.begin() + static_cast<long>(rec->file_size + take), window.begin() + block);
    const int result = rec->data_check(window.data(), 2 * block, rec);
    rec->file_size += block;
    if (result == 2) break;
  }
  return rec->file_size;
}

}  // namespace check_test
