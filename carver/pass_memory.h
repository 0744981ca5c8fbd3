// What the main carving pass remembers of blocks and headers it has been
// through, so that a pass sent back over them does not repeat work whose
// answer cannot have changed: the blocks that start nothing, the files
// rejected at a known block, and the block digest that tells whether the
// bytes before a header are still the same.
#pragma once

#include <iterator>
#include <map>
#include <vector>

#include "carver/search_space.h"

// Blocks where the header look-up found nothing while no file was in
// progress. That answer depends only on the disk's bytes from the block on,
// so a pass that comes back to such a block (after a kept file sends it back
// to an earlier header, or a rejected one to its first bad block) steps over
// it without reading or looking it up again. Kept as runs of consecutive
// blocks [first, end); past a bound the lowest runs are forgotten, which
// costs only a second look-up.
class negative_blocks {
 public:
  explicit negative_blocks(u32 blocksize) : blocksize_(blocksize) {}

  void add(u64 offset) {
    auto next = runs_.upper_bound(offset);
    if (next != runs_.begin()) {
      auto run = std::prev(next);
      if (run->second == offset) {
        run->second = offset + blocksize_;
        if (next != runs_.end() && next->first == run->second) {
          run->second = next->second;
          runs_.erase(next);
        }
        return;
      }
      if (offset < run->second)
        return;
    }
    if (next != runs_.end() && next->first == offset + blocksize_) {
      const u64 end = next->second;
      runs_.erase(next);
      runs_.emplace(offset, end);
      return;
    }
    if (runs_.size() >= MAX_RUNS)
      runs_.erase(runs_.begin());
    runs_.emplace(offset, offset + blocksize_);
  }

  // End of the run of known blocks holding `offset`, or 0 when the block
  // at `offset` is not known.
  u64 run_end(u64 offset) const {
    auto next = runs_.upper_bound(offset);
    if (next == runs_.begin())
      return 0;
    auto run = std::prev(next);
    if (offset >= run->second || (offset - run->first) % blocksize_ != 0)
      return 0;
    return run->second;
  }

 private:
  enum : size_t { MAX_RUNS = 262144 };
  u32 blocksize_;
  std::map<u64, u64> runs_;
};

// Files rejected where their own checks ended them, by the offset of their
// header. A pass sent back to such a header carves the same blocks again and
// comes to the same answer as long as the space from the header to the
// block that ended the file is as it was, and the block before the header
// (which the first data check sees) is the same: the pass then goes on
// after that block at once.
struct rejected_file {
  kind_stats *stats;
  u64 previous_hash;                 // of the block before the header
  u64 end;                           // offset of the block that ended the file
  std::vector<search_range> ranges;  // from the header's range to the end's, as left
};

class rejected_headers {
 public:
  // Ranges from `from` through the one holding `end`, or false when they
  // are too many to be worth keeping.
  static bool ranges_of(search_range *head, search_range *from, u64 end, std::vector<search_range> *out) {
    out->clear();
    for (search_range *r = from; r != head && out->size() < MAX_RANGES; r = search_range_next(r)) {
      out->push_back(*r);
      if (r->start <= end && end <= r->end)
        return true;
    }
    return false;
  }

  void add(u64 header, rejected_file &&file) {
    if (files_.size() >= MAX_FILES && files_.find(header) == files_.end())
      files_.erase(files_.begin());
    files_[header] = std::move(file);
  }

  // The file rejected at `header` when the space from `range` on and the
  // block before the header are as they were; also the range holding its
  // end block.
  const rejected_file *find(search_range *head, search_range *range, u64 header, kind_stats *stats, u64 previous_hash,
                            search_range **end_range) const {
    auto it = files_.find(header);
    if (it == files_.end() || it->second.stats != stats || it->second.previous_hash != previous_hash)
      return nullptr;
    const rejected_file &file = it->second;
    search_range *r = range;
    for (size_t i = 0; i < file.ranges.size(); i++, r = search_range_next(r)) {
      const search_range &was = file.ranges[i];
      if (r == head || r->start != was.start || r->end != was.end || r->stats != was.stats || r->data != was.data)
        return nullptr;
      *end_range = r;
    }
    return &file;
  }

 private:
  enum : size_t { MAX_RANGES = 32, MAX_FILES = 65536 };
  std::map<u64, rejected_file> files_;
};

// A 64-bit digest of a block, taken eight bytes at a time in four
// independent lanes (a byte-wise hash was a tenth of the pass).
u64 block_hash(const u8 *bytes, u32 size);
