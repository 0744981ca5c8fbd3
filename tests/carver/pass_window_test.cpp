// The main pass's block window against plain reads: after a sequence of
// steps, moves and in-place changes, a block holds the disk's bytes of its
// look-up window (zeros past the disk's end) and the previous block's place
// holds what the pass put there: the block before it in a step, zeros or a
// copy of the old block in a move, the disk's block in a move after it.
#include <gtest/gtest.h>

#include <algorithm>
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

// One random walk of the pass over a memory disk: `stepping` of every 1000
// moves are steps to the next block, the others split evenly between moves
// with zeros or a copy before the block, moves after a disk block and
// in-place changes; `near` of every 1000 of those go back at most 1 MiB, as
// a pass sent back to a header, the others anywhere. Every block is
// compared with plain reads, and so are the window's copies of the bytes
// just behind it.
void random_walk(const char *name, bool reader, u32 stepping, u32 capacity, int moves, u32 near = 0) {
  SCOPED_TRACE(name);
  const u32 blocksize = 4096;
  const u32 lookahead = 65536;
  // Not a whole number of blocks, so that the last look-up windows read
  // past the end.
  const u64 size = 6 * 1024 * 1024 + 1000;
  const std::vector<u8> image = pattern_bytes(7, size);
  disk_ptr disk(mem_disk_new(image));
  block_window w;
  block_window_init(&w, disk.get(), blocksize, lookahead, capacity);
  if (reader)
    ASSERT_TRUE(block_window_start_reader(&w));
  std::mt19937_64 random(29);
  const u64 blocks = size / blocksize + 1;

  u64 offset = 0;
  u8 *block = block_window_move(&w, nullptr, offset, true);
  std::vector<u8> previous(blocksize, 0);
  std::vector<u8> aside(blocksize);
  for (int i = 0; i < moves; i++) {
    ASSERT_EQ(memcmp(block, disk_bytes(image, offset, lookahead).data(), lookahead), 0) << i;
    ASSERT_EQ(memcmp(block - blocksize, previous.data(), blocksize), 0) << i;
    const bool step = random() % 1000 < stepping;
    const u32 jump = random() % 4;
    u64 next = (random() % blocks) * blocksize;
    if (random() % 1000 < near)
      next = offset - std::min<u64>(offset, (random() % 256) * blocksize);
    const u64 behind = offset - std::min<u64>(offset, (random() % 512) * blocksize);
    block_window_fetch(&w, aside.data(), blocksize, behind);
    ASSERT_EQ(aside, disk_bytes(image, behind, blocksize)) << i;
    if (step && offset + blocksize < blocks * blocksize) {
      next = offset + blocksize;
      u8 *stepped = block_window_step(&w, block, next);
      previous = std::vector<u8>(block, block + blocksize);
      block = stepped != nullptr ? stepped : block_window_move(&w, block, next, false);
    } else if (jump == 0) {
      previous.assign(blocksize, 0);
      block = block_window_move(&w, block, next, true);
    } else if (jump == 1) {
      previous = std::vector<u8>(block, block + blocksize);
      block = block_window_move(&w, block, next, false);
    } else if (jump == 2 && next >= blocksize) {
      previous = disk_bytes(image, next - blocksize, blocksize);
      block = block_window_move_after(&w, next - blocksize, next);
      // The pass's other reads take turns with the reader.
      block_window_read(&w, aside.data(), blocksize, next);
      ASSERT_EQ(aside, disk_bytes(image, next, blocksize)) << i;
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
  EXPECT_EQ(w.reader, nullptr);
}

// Without and with the read-ahead thread; the walks with few jumps let the
// reader start (it does so after 1 MiB walked) and wrap around a small
// window while it reads.
TEST(BlockWindow, BlocksHoldTheDiskBytesAndThePreviousBlockAsTold) {
  const struct Case {
    const char *name;
    bool reader;
    u32 stepping;
    u32 capacity;
    int moves;
    u32 near;
  } cases[] = {
      {"pass's own reads", false, 700, 524288, 3000, 0},
      {"pass's own reads, long walks", false, 997, 524288, 2000, 0},
      {"reader, many jumps", true, 700, 524288, 2000, 0},
      {"reader, long walks", true, 997, 524288, 4000, 0},
      {"reader, long walks, large window", true, 997, 4194304, 4000, 0},
      {"pass's own reads, back to held bytes", false, 900, 4194304, 4000, 700},
      {"reader, back to held bytes", true, 950, 4194304, 4000, 700},
  };
  for (const Case &c : cases)
    random_walk(c.name, c.reader, c.stepping, c.capacity, c.moves, c.near);
}

}  // namespace
