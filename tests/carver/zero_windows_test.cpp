// Header look-ups over zeros: left out only for a window that is zeros
// throughout, with no file in progress, once a look-up over zeros found
// nothing; a byte other than zero anywhere in the window, a file in
// progress or a header found over zeros keeps every look-up.
#include <gtest/gtest.h>

#include <vector>

#include "carver/carver.h"
#include "carver/zero_windows.h"

namespace {

constexpr u32 kWindow = 4096;
constexpr u32 kBlock = 512;

// Asks about every block of `disk` in turn, looking up (and finding
// `found`) where the window is not left out; the blocks whose look-up was
// left out.
std::vector<u64> skipped_blocks(const std::vector<u8> &disk, const file_recovery *current, const kind_stats *found) {
  zero_windows z;
  std::vector<u64> skipped;
  for (u64 offset = 0; offset + kWindow <= disk.size(); offset += kBlock) {
    if (zero_windows_skip(&z, disk.data() + offset, offset, kWindow, current))
      skipped.push_back(offset);
    else
      zero_windows_looked(&z, found);
  }
  return skipped;
}

std::vector<u64> blocks(u64 from, u64 to) {
  std::vector<u64> out;
  for (u64 offset = from; offset < to; offset += kBlock)
    out.push_back(offset);
  return out;
}

TEST(ZeroWindows, OnlyWindowsOfZerosAreLeftOut) {
  file_recovery none;
  file_recovery_reset(&none);
  // 64 KiB of zeros with one other byte at each place in turn: no window
  // that holds it is left out, and of those that do not, all but the first
  // (which looks up) are.
  for (u64 at : {u64{0}, u64{1}, u64{7}, u64{4095}, u64{4096}, u64{20000}, u64{32767}, u64{65535}}) {
    std::vector<u8> disk(65536, 0);
    disk[at] = 0x80;
    std::vector<u64> expected;
    bool first = true;
    for (u64 offset = 0; offset + kWindow <= disk.size(); offset += kBlock) {
      if (at >= offset && at < offset + kWindow)
        continue;
      if (first)
        first = false;
      else
        expected.push_back(offset);
    }
    EXPECT_EQ(skipped_blocks(disk, &none, nullptr), expected) << at;
  }
  // Asked again about earlier windows, as a pass sent back to a header.
  std::vector<u8> disk(65536, 0);
  disk[30000] = 1;
  zero_windows z;
  zero_windows_skip(&z, disk.data(), 0, kWindow, &none);
  zero_windows_looked(&z, nullptr);
  EXPECT_TRUE(zero_windows_skip(&z, disk.data() + 8192, 8192, kWindow, &none));
  EXPECT_FALSE(zero_windows_skip(&z, disk.data() + 28672, 28672, kWindow, &none));
  EXPECT_TRUE(zero_windows_skip(&z, disk.data() + 512, 512, kWindow, &none));
  EXPECT_FALSE(zero_windows_skip(&z, disk.data() + 26624, 26624, kWindow, &none));
  EXPECT_TRUE(zero_windows_skip(&z, disk.data() + 40960, 40960, kWindow, &none));
}

TEST(ZeroWindows, FileInProgressOrHeaderOverZerosKeepsEveryLookUp) {
  const std::vector<u8> disk(65536, 0);
  file_kind kind = {"aaa", "kind a", 0, 0, 1, 1, nullptr};
  kind_stats stats = {0, 0, &kind};
  file_recovery none;
  file_recovery_reset(&none);
  file_recovery busy;
  file_recovery_reset(&busy);
  busy.stats = &stats;
  EXPECT_EQ(skipped_blocks(disk, &none, nullptr), blocks(kBlock, disk.size() - kWindow + kBlock));
  EXPECT_TRUE(skipped_blocks(disk, &busy, nullptr).empty());
  EXPECT_TRUE(skipped_blocks(disk, &none, &stats).empty());
}

}  // namespace
