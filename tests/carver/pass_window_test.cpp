// The main pass's block window against plain reads: after a sequence of
// steps, moves and in-place changes, a block holds the disk's bytes of its
// look-up window (zeros past the disk's end) and the previous block's place
// holds what the pass put there: the block before it in a step, zeros or a
// copy of the old block in a move, the disk's block in a move after it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "carver/read_area.h"
#include "tests/support/disk_doubles.h"

namespace {

// The disk's bytes from `offset`, zeros past its end.
std::vector<u8> disk_bytes(const std::vector<u8> &image, u64 offset, u32 count) {
  std::vector<u8> bytes(count, 0);
  if (offset < image.size()) {
    const u64 held = image.size() - offset < count ? image.size() - offset : count;
    std::copy(image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + held),
              bytes.begin());
  }
  return bytes;
}

TEST(BlockWindow, BlocksHoldTheDiskBytesAndThePreviousBlockAsTold) {
  const u32 blocksize = 4096;
  const u32 lookahead = 65536;
  // Not a whole number of blocks, so that the last look-up windows read
  // past the end.
  const u64 size = 3 * 1024 * 1024 + 1000;
  const std::vector<u8> image = pattern_bytes(7, size);
  disk_ptr disk(mem_disk_new(image));
  block_window w;
  block_window_init(&w, disk.get(), blocksize, lookahead, 524288);
  std::mt19937_64 random(29);
  const u64 blocks = size / blocksize + 1;

  u64 offset = 0;
  u8 *block = block_window_move(&w, nullptr, offset, true);
  std::vector<u8> previous(blocksize, 0);
  for (int i = 0; i < 4000; i++) {
    ASSERT_EQ(memcmp(block, disk_bytes(image, offset, lookahead).data(), lookahead), 0) << i;
    ASSERT_EQ(memcmp(block - blocksize, previous.data(), blocksize), 0) << i;
    const u32 what = random() % 100;
    u64 next = (random() % blocks) * blocksize;
    if (what < 70 && offset + blocksize < blocks * blocksize) {
      next = offset + blocksize;
      u8 *stepped = block_window_step(&w, block, next);
      previous = std::vector<u8>(block, block + blocksize);
      block = stepped != nullptr ? stepped : block_window_move(&w, block, next, false);
    } else if (what < 80) {
      previous.assign(blocksize, 0);
      block = block_window_move(&w, block, next, true);
    } else if (what < 90) {
      previous = std::vector<u8>(block, block + blocksize);
      block = block_window_move(&w, block, next, false);
    } else if (what < 95 && next >= blocksize) {
      previous = disk_bytes(image, next - blocksize, blocksize);
      block = block_window_move_after(&w, next - blocksize, next);
    } else if (offset + blocksize < blocks * blocksize) {
      // The pass copies the previous block over the current one; a later
      // move must not take the copy for the disk's bytes.
      memcpy(block, block - blocksize, blocksize);
      block_window_changed(&w, offset);
      const u64 after = offset + blocksize;
      u8 *stepped = block_window_step(&w, block, after);
      previous = std::vector<u8>(block, block + blocksize);
      block = stepped != nullptr ? stepped : block_window_move(&w, block, after, false);
      next = after;
    } else {
      continue;
    }
    offset = next;
  }
  block_window_free(&w);
}

}  // namespace
