// The main pass's block window against plain reads: after a sequence of
// steps, moves and in-place changes, a block holds the disk's bytes of its
// look-up window (zeros past the disk's end) and the previous block's place
// holds what the pass put there: the block before it in a step, zeros or a
// copy of the old block in a move, the disk's block in a move after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <type_traits>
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

// Bytes of the memory disk's `size` bytes read more than once so far.
u64 bytes_read_twice(disk_handle *disk, u64 size) {
  std::vector<u8> times(size / 512 + 1, 0);
  u64 twice = 0;
  for (const io_call &call : disk_double_io(disk).reads)
    for (u64 at = call.offset; at < call.offset + call.count; at += 512)
      twice += times[at / 512]++ > 0 ? 512 : 0;
  return twice;
}

// Steps the window block by block from the block at `from` (`block`) to
// the last block before `to`, which it returns; `visit` sees every block.
template <typename Visit>
u8 *walk_blocks(block_window *w, u8 *block, u64 from, u64 to, Visit visit) {
  for (u64 at = from;;) {
    if constexpr (!std::is_same_v<Visit, std::nullptr_t>)
      visit(block, at);
    if (at + w->blocksize >= to)
      return block;
    at += w->blocksize;
    u8 *next = block_window_step(w, block, at);
    block = next != nullptr ? next : block_window_move(w, block, at, false);
  }
}

// One random walk of the pass over a memory disk: `stepping` of every 1000
// moves are steps to the next block, the others split evenly between moves
// with zeros or a copy before the block, moves after a disk block and
// in-place changes; `near` of every 1000 of those go back at most 1 MiB, as
// a pass sent back to a header, the others anywhere. Every block is
// compared with plain reads, and so are the window's copies of the bytes
// just behind it.
// With `held_capacity`, the window keeps what it reads (`keeping`) or
// takes bytes from what it kept when it jumped away.
void random_walk(const char *name, bool reader, u32 stepping, u32 capacity, int moves, u32 near = 0,
                 u64 held_capacity = 0, bool keeping = false) {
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
  held_bytes *held = held_capacity > 0 ? held_bytes_new(held_capacity) : nullptr;
  if (held != nullptr && keeping)
    block_window_keep(&w, held);
  else if (held != nullptr)
    block_window_take(&w, held);
  if (reader) {
    ASSERT_TRUE(block_window_start_reader(&w));
  }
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
  EXPECT_LE(held_bytes_size(held), held_capacity);
  held_bytes_free(held);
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

// Bytes kept aside, in a ring small enough to give up its oldest pieces
// often: every block still holds the disk's bytes.
TEST(BlockWindow, BytesKeptAsideAreTheDisks) {
  random_walk("pass's own reads, taking", false, 900, 524288, 3000, 700, 1048576, false);
  random_walk("reader, taking", true, 950, 524288, 3000, 700, 1048576, false);
  random_walk("reader, taking, large ring", true, 700, 524288, 3000, 300, 8388608, false);
  random_walk("keeping", false, 900, 524288, 3000, 700, 1048576, true);
}

// Bytes of the memory disk's `size` bytes that reads touching no failing
// range delivered more than once so far.
u64 bytes_delivered_twice(disk_handle *disk, u64 size) {
  std::vector<u8> times(size / 512 + 1, 0);
  u64 twice = 0;
  const std::vector<fault_range> &faults = disk_double_faults(disk).reads;
  for (const io_call &call : disk_double_io(disk).reads) {
    if (fault_limit(faults, call.offset, call.count) < 0)
      continue;
    for (u64 at = call.offset; at < call.offset + call.count; at += 512)
      twice += times[at / 512]++ > 0 ? 512 : 0;
  }
  return twice;
}

// A window that jumps away and comes back to what it held, or walks on into
// it, or walks past the end of its area and goes back, reads nothing twice;
// a later window takes what an earlier one kept. So also where a sector
// could not be read: in the bytes the first window kept, or in an area the
// window jumps back to. What the window holds there is the readable bytes
// and zeros for the bad sector, which the run's view knows.
TEST(BlockWindow, JumpsBackReadNothingTwice) {
  const u32 blocksize = 4096;
  const u32 lookahead = 65536;
  const u64 MiB = 1 << 20;
  const std::vector<u8> image = pattern_bytes(11, 8 * MiB);
  for (const u64 bad : {u64{0}, MiB / 2 + 1536, MiB + 5 * blocksize + 512, 6 * MiB + 7 * blocksize}) {
    SCOPED_TRACE(testing::Message() << "bad sector at " << bad);
    disk_ptr disk(mem_disk_new(image));
    std::vector<u8> seen = image;
    if (bad != 0) {
      disk_double_faults(disk.get()).fail_reads(bad, 512);
      std::fill_n(seen.begin() + static_cast<long>(bad), 512, 0);
    }
    unread_ranges *unread = unread_ranges_new(disk.get(), 0, 0);
    held_bytes *held = held_bytes_new(4 * MiB);
    auto read_twice = [&disk, &image] { return bytes_delivered_twice(disk.get(), image.size()); };
    auto walk = [&](block_window *w, u8 *block, u64 from, u64 to) {
      block = walk_blocks(w, block, from, to, nullptr);
      EXPECT_EQ(memcmp(block, disk_bytes(seen, to - blocksize, lookahead).data(), lookahead), 0) << to;
      return block;
    };

    block_window first;
    block_window_init(&first, disk.get(), blocksize, lookahead, 524288);
    block_window_note_unread(&first, unread);
    block_window_keep(&first, held);
    walk(&first, block_window_move(&first, nullptr, 0, true), 0, MiB);
    block_window_free(&first);

    block_window w;
    block_window_init(&w, disk.get(), blocksize, lookahead, 2 * MiB);
    block_window_note_unread(&w, unread);
    block_window_take(&w, held);
    u8 *block = walk(&w, block_window_move(&w, nullptr, 0, true), 0, 3 * MiB / 2);
    EXPECT_EQ(read_twice(), 0u) << "the first window's bytes were read again";
    // On past a known file and back to an earlier header, twice.
    for (int round = 0; round < 2; round++) {
      block = walk(&w, block_window_move(&w, block, 6 * MiB, true), 6 * MiB, 13 * MiB / 2);
      block = walk(&w, block_window_move(&w, block, MiB / 2, true), MiB / 2, 3 * MiB / 2);
    }
    EXPECT_EQ(read_twice(), 0u);
    // From bytes not held on into what another area holds.
    block = walk(&w, block_window_move(&w, block, 11 * MiB / 2, true), 11 * MiB / 2, 7 * MiB);
    EXPECT_EQ(read_twice(), 0u);
    // A walk longer than an area, and back to a header near its start: the
    // bytes it walked past are still held.
    block = walk(&w, block_window_move(&w, block, 2 * MiB, true), 2 * MiB, 11 * MiB / 2);
    block = walk(&w, block_window_move(&w, block, 9 * MiB / 4, true), 9 * MiB / 4, 11 * MiB / 2);
    EXPECT_EQ(read_twice(), 0u);
    EXPECT_EQ(unread_ranges_touch(unread, 0, 8 * MiB), bad != 0);
    block_window_free(&w);
    held_bytes_free(held);
    unread_ranges_free(unread);
  }
}

// A pass that looks back at a header another area holds, again and again,
// and walks on where it was: the reader reads on in the area the pass left
// while the look-up window it looks at is held elsewhere, and is stopped
// where that area holds bytes the reader is still to read (it copies those
// from there). Every block holds the disk's bytes and nothing is read
// twice.
TEST(BlockWindow, LookingBackAtAnotherAreaKeepsTheBytesRight) {
  const u32 blocksize = 4096;
  const u32 lookahead = 65536;
  const u64 MiB = 1 << 20;
  const std::vector<u8> image = pattern_bytes(17, 16 * MiB);
  // The header's area holds [4 MiB, 6 MiB) and its look-up window at least.
  const struct Case {
    const char *name;
    u64 header;     // where the pass looks back
    u64 walk_from;  // the area it walks on in
    u64 walked;     // before it first looks back
    u64 walk_to;
  } cases[] = {
      {"header far behind", 5 * MiB, 9 * MiB, 3 * MiB / 2, 11 * MiB},
      // The reader walks on into the header's area and copies from there.
      {"header in bytes the reader is to read", 11 * MiB / 2, 3 * MiB, MiB + 25 * blocksize, 9 * MiB / 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(mem_disk_new(image));
    auto read_twice = [&disk, &image] { return bytes_read_twice(disk.get(), image.size()); };
    block_window w;
    block_window_init(&w, disk.get(), blocksize, lookahead, 4 * MiB);
    ASSERT_TRUE(block_window_start_reader(&w));
    // The block's look-up window and the disk's block before it.
    auto holds = [&](const u8 *block, u64 at) {
      EXPECT_EQ(memcmp(block - blocksize, disk_bytes(image, at - blocksize, blocksize + lookahead).data(),
                       blocksize + lookahead),
                0)
          << at;
    };
    u8 *block = walk_blocks(&w, block_window_move(&w, nullptr, 4 * MiB, true), 4 * MiB, 6 * MiB, nullptr);
    block = walk_blocks(&w, block_window_move(&w, block, c.walk_from, true), c.walk_from, c.walk_from + c.walked,
                        nullptr);
    u64 at = c.walk_from + c.walked - blocksize;
    for (int round = 0; at + 4 * blocksize < c.walk_to; round++) {
      block = block_window_move_after(&w, c.header - blocksize, c.header);
      holds(block, c.header);
      // The pass steps on after the header before it goes back to where it
      // was, a few blocks further each time.
      u8 *next = block_window_step(&w, block, c.header + blocksize);
      block = next != nullptr ? next : block_window_move(&w, block, c.header + blocksize, false);
      holds(block, c.header + blocksize);
      at += (round % 5 + 1) * blocksize;
      block = walk_blocks(&w, block_window_move_after(&w, at - blocksize, at), at, at + 3 * blocksize,
                          [&](const u8 *b, u64 o) { holds(b, o); });
      at += 2 * blocksize;
    }
    block_window_free(&w);
    EXPECT_EQ(read_twice(), 0u);
  }
}

// A sector that could not be read reads as zeros and is known to the run's
// view, and nothing else is; a window that jumps away and comes back reads
// it again from the read cache, which answers from its record without
// asking the disk (a bad sector is asked for once). The bad sector lies
// where the pass reads for itself and where the reader reads ahead.
TEST(BlockWindow, AnUnreadableSectorIsNotAskedForAgainAfterAJump) {
  const u32 blocksize = 4096;
  const u32 lookahead = 65536;
  const u64 MiB = 1 << 20;
  const std::vector<u8> image = pattern_bytes(13, 8 * MiB);
  for (const u64 bad : {MiB / 4 + 1536, 3 * MiB / 2 + 512}) {
    for (const bool reader : {false, true}) {
      SCOPED_TRACE(testing::Message() << "bad sector at " << bad << (reader ? ", reader" : ""));
      disk_ptr disk(mem_disk_new(image));
      disk_double_faults(disk.get()).fail_reads(bad, 512);
      block_window w;
      block_window_init(&w, disk.get(), blocksize, lookahead, 4 * MiB);
      unread_ranges *unread = unread_ranges_new(disk.get(), 0, 0);
      block_window_note_unread(&w, unread);
      if (reader) {
        ASSERT_TRUE(block_window_start_reader(&w));
      }
      const u64 bad_block = bad / blocksize * blocksize;
      // The block holding the bad sector, as the pass saw it.
      auto check = [&](bool zeros) {
        return [&, zeros](const u8 *block, u64 at) {
          if (at != bad_block)
            return;
          std::vector<u8> expected = disk_bytes(image, at, blocksize);
          if (zeros)
            std::fill_n(expected.begin() + static_cast<long>(bad - at), 512, 0);
          EXPECT_EQ(memcmp(block, expected.data(), blocksize), 0) << (zeros ? "unread" : "read");
        };
      };
      u8 *block = walk_blocks(&w, block_window_move(&w, nullptr, 0, true), 0, 2 * MiB, check(true));
      // The sector is noted as unread, and nothing else is.
      EXPECT_TRUE(unread_ranges_touch(unread, bad, bad));
      EXPECT_TRUE(unread_ranges_touch(unread, bad + 511, bad + 511));
      EXPECT_FALSE(unread_ranges_touch(unread, 0, bad - 1));
      EXPECT_FALSE(unread_ranges_touch(unread, bad + 512, 8 * MiB));
      block = walk_blocks(&w, block_window_move(&w, block, 6 * MiB, true), 6 * MiB, 13 * MiB / 2, nullptr);
      // The bad sector still fails: a read that asks for it again shows in
      // the log, whatever it returns. The reader may still be reading
      // ahead while the log is cleared; the log is read once it stopped.
      disk_double_io(disk.get()).clear();
      walk_blocks(&w, block_window_move(&w, block, bad_block - 8 * blocksize, true), bad_block - 8 * blocksize,
                  bad_block + MiB / 2, check(true));
      block_window_free(&w);
      for (const io_call &r : disk_double_io(disk.get()).reads)
        EXPECT_FALSE(r.offset < bad + 512 && bad < r.offset + r.count) << r.offset;
      unread_ranges_free(unread);
    }
  }
}

// The run's view answers from the read cache's record: a question about
// [start, end] finds any unreadable sector reaching into it; and the view
// reads only its own bytes, zeros past them, so that the sectors of the
// next partition are neither read nor known.
TEST(UnreadRanges, AnswerByByteFromTheRecordWithinTheRun) {
  disk_ptr disk(mem_disk_new(pattern_bytes(0, 65536)));
  for (const u64 start : {4096, 5120, 4608, 10240, 32768})
    disk_double_faults(disk.get()).fail_reads(start, 512);
  unread_ranges *unread = unread_ranges_new(disk.get(), 0, 32768);
  EXPECT_FALSE(unread_ranges_touch(unread, 0, ~0ULL));
  EXPECT_FALSE(unread_ranges_touch(nullptr, 0, ~0ULL));
  std::vector<u8> buffer(65536);
  EXPECT_FALSE(read_disk_area(unread_ranges_disk(unread), buffer.data(), 65536, 0, unread));
  EXPECT_EQ(std::vector<u8>(buffer.begin() + 32768, buffer.end()), std::vector<u8>(32768, 0));
  EXPECT_EQ(std::vector<u8>(buffer.begin() + 11264, buffer.begin() + 32768), pattern_bytes(11264, 32768 - 11264));
  for (const io_call &r : disk_double_io(disk.get()).reads)
    EXPECT_LE(r.offset + r.count, 32768u) << r.offset;
  struct {
    u64 start, end;
    bool touched;
  } cases[] = {{0, 4095, false},    {0, 4096, true},      {5631, 5631, true},   {5632, 10239, false},
               {5632, 10240, true}, {10751, 20000, true}, {10752, 20000, false}, {4700, 4700, true}};
  for (const auto &c : cases)
    EXPECT_EQ(unread_ranges_touch(unread, c.start, c.end), c.touched) << c.start << "-" << c.end;
  unread_ranges_free(unread);
}

}  // namespace
