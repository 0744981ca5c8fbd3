// Read redirection: ranges read from memory or from elsewhere on the disk,
// overlap refusal, and removal that gives back the plain disk record.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/redirect.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

// Four MiB is enough room for redirect targets such as MIB, 65536 and DISK_BYTES - 512, the last
// sector, which the short-read test uses as a source that runs past the end.
constexpr u64 DISK_BYTES = 4 << 20;
constexpr u64 MIB = 1048576;

// Each test gets its own memory disk with 512-byte sectors, so redirections never carry over
// between tests; the tests treat pattern_bytes(o, n) as the disk's bytes at o through o + n.
disk_ptr pattern_disk() {
  return disk_ptr(mem_disk_new(pattern_bytes(0, DISK_BYTES), 512));
}

// Memory content for redirections: each byte comes from its index, for example byte 1 is 0xB0 ^ 13
// = 0xBD, so a slice taken at the wrong offset shows up as a mismatch.
std::vector<u8> block_bytes(size_t n) {
  std::vector<u8> block(n);
  for (size_t i = 0; i < n; i++)
    block[i] = static_cast<u8>(0xB0 ^ (i * 13));
  return block;
}

std::vector<u8> concat(std::initializer_list<std::vector<u8>> parts) {
  std::vector<u8> out;
  for (const auto &part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// There is no bounds check: from + n must lie within bytes.
std::vector<u8> slice(const std::vector<u8> &bytes, size_t from, size_t n) {
  return std::vector<u8>(bytes.begin() + from, bytes.begin() + from + n);
}

// The buffer starts as 0x77, so bytes a read leaves untouched are distinguishable from zeros it
// writes; the return value is checked against expected, but all count bytes are returned either
// way.
std::vector<u8> read_bytes(disk_handle *disk, u32 count, u64 offset, int expected) {
  std::vector<u8> buffer(count, 0x77);
  EXPECT_EQ(disk->pread(disk, buffer.data(), count, offset), expected);
  return buffer;
}

TEST(Redirect, ReadsRangeFromMemory) {
  disk_ptr disk = pattern_disk();
  const std::vector<u8> block = block_bytes(1536);
  ASSERT_EQ(io_redir_add_redir(disk.get(), MIB, 1536, 0, block.data()), 0);
  // Adding the first redirection swaps the record's own pread for redir_pread in place.
  EXPECT_EQ(disk->pread, redir_pread);

  // 4096 bytes at MIB: the first 1536 come from the block and the other 2560 from the disk at MIB
  // + 1536, so one read is split across memory and disk.
  EXPECT_EQ(read_bytes(disk.get(), 4096, MIB, 4096), concat({block, pattern_bytes(MIB + 1536, 2560)}));
  EXPECT_EQ(read_bytes(disk.get(), 512, MIB + 512, 512), slice(block, 512, 512));
  // Starting 512 bytes early gives disk 512 + block 1536 + disk 2048 = 4096 bytes, covering a
  // range inside a read on both sides.
  EXPECT_EQ(read_bytes(disk.get(), 4096, MIB - 512, 4096),
            concat({pattern_bytes(MIB - 512, 512), block, pattern_bytes(MIB + 1536, 2048)}));
  EXPECT_EQ(read_bytes(disk.get(), 512, 0, 512), pattern_bytes(0, 512));

  std::vector<u8> buffer(1024);
  // read_fast through a redirection hands back the caller's buffer on success.
  EXPECT_EQ(disk->read_fast(disk.get(), buffer.data(), 1024, MIB + 1024), buffer.data());
  EXPECT_EQ(buffer, concat({slice(block, 1024, 512), pattern_bytes(MIB + 1536, 512)}));
}

TEST(Redirect, ReadsRangeFromElsewhereOnTheDisk) {
  disk_ptr disk = pattern_disk();
  // The primary boot sector read from its backup six sectors in.
  ASSERT_EQ(io_redir_add_redir(disk.get(), 0, 512, 3072, nullptr), 0);
  EXPECT_EQ(read_bytes(disk.get(), 512, 0, 512), pattern_bytes(3072, 512));
  // Only the redirected first sector comes from 3072; the second sector of the same read still
  // comes from its own place at 512.
  EXPECT_EQ(read_bytes(disk.get(), 1024, 0, 1024), concat({pattern_bytes(3072, 512), pattern_bytes(512, 512)}));
  // An unaligned read inside the range keeps its offset within it: 256 maps to 3072 + 256 = 3328.
  EXPECT_EQ(read_bytes(disk.get(), 256, 256, 256), pattern_bytes(3328, 256));
}

TEST(Redirect, SeveralRangesInOneRead) {
  disk_ptr disk = pattern_disk();
  const std::vector<u8> block = block_bytes(512);
  // Ranges are added out of offset order, yet the read below assembles its pieces by offset: 0
  // plain, 512 from 8192, 1024 block, 1536 plain, 2048 block, 2560 plain.
  ASSERT_EQ(io_redir_add_redir(disk.get(), 2048, 512, 0, block.data()), 0);
  ASSERT_EQ(io_redir_add_redir(disk.get(), 512, 512, 8192, nullptr), 0);
  ASSERT_EQ(io_redir_add_redir(disk.get(), 1024, 512, 0, block.data()), 0);
  EXPECT_EQ(read_bytes(disk.get(), 3072, 0, 3072),
            concat({pattern_bytes(0, 512), pattern_bytes(8192, 512), block, pattern_bytes(1536, 512), block,
                    pattern_bytes(2560, 512)}));
}

// A redirected read that stops short reports the bytes before the failing
// piece and zeroes everything after them.
TEST(Redirect, ShortPieceEndsTheReadAtItsGoodBytes) {
  {
    disk_ptr disk = pattern_disk();
    // The source of the second redirected sector lies past the disk's end, so only 512 good bytes
    // come back; the remaining 1536, including the readable unredirected 1024..2048, are zeroed.
    ASSERT_EQ(io_redir_add_redir(disk.get(), 0, 1024, DISK_BYTES - 512, nullptr), 0);
    EXPECT_EQ(read_bytes(disk.get(), 2048, 0, 512), concat({pattern_bytes(DISK_BYTES - 512, 512), std::vector<u8>(1536)}));
  }
  {
    disk_ptr disk = pattern_disk();
    const std::vector<u8> block = block_bytes(512);
    ASSERT_EQ(io_redir_add_redir(disk.get(), 0, 512, 0, block.data()), 0);
    // The plain piece after the block spans 512..2048 and meets the fault at 1024, so the whole
    // piece is lost: the result is 512, the block alone.
    disk_double_faults(disk.get()).fail_reads(1024, 512);
    EXPECT_EQ(read_bytes(disk.get(), 2048, 0, 512), concat({block, std::vector<u8>(1536)}));
    std::vector<u8> buffer(2048);
    // A short redirected read makes read_fast return nullptr rather than a partial buffer.
    EXPECT_EQ(disk->read_fast(disk.get(), buffer.data(), 2048, 0), nullptr);
    disk_double_faults(disk.get()).clear();
    disk_double_faults(disk.get()).fail_reads(512, 512);
    // A plain failing sector gives -1, and the buffer is zeroed rather than left at 0x77.
    EXPECT_EQ(read_bytes(disk.get(), 512, 512, -1), std::vector<u8>(512));
  }
}

// expected is the add call's return value: 1 for refused, 0 for accepted. PrintTo makes gtest show
// the case name instead of raw bytes.
struct overlap_case {
  const char *name;
  u64 offset;
  u32 size;
  int expected;
  friend void PrintTo(const overlap_case &c, std::ostream *out) { *out << c.name; }
};

class RedirectOverlapTest : public ::testing::TestWithParam<overlap_case> {};

TEST_P(RedirectOverlapTest, RefusesRangesThatOverlapOnEitherEnd) {
  const overlap_case &c = GetParam();
  disk_ptr disk = pattern_disk();
  const std::vector<u8> block = block_bytes(4096);
  // The two existing ranges are [10000, 11000) and [13000, 14000), leaving a gap of exactly
  // 11000..13000.
  ASSERT_EQ(io_redir_add_redir(disk.get(), 10000, 1000, 0, block.data()), 0);
  ASSERT_EQ(io_redir_add_redir(disk.get(), 13000, 1000, 0, block.data()), 0);
  LogCapture log(0x3ff);
  EXPECT_EQ(io_redir_add_redir(disk.get(), c.offset, c.size, 0, block.data()), c.expected);
  // A refusal logs exactly this one line, and an accepted add logs nothing.
  EXPECT_EQ(log.text(), c.expected ? "io_redir_add_redir failed: already redirected\n" : "");
}

// Ranges are half-open: ends_at_start (9000 + 1000 = 10000) and fills_the_gap (11000..13000) only
// touch existing ranges and are accepted, while end_reaches_into_second (12000 + 1001 = 13001)
// overlaps by one byte and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectOverlapTest,
    ::testing::Values(overlap_case{"starts_inside", 10500, 100, 1}, overlap_case{"same_start", 10000, 10, 1},
                      overlap_case{"end_reaches_in", 9900, 200, 1}, overlap_case{"covers_whole_range", 9000, 3000, 1},
                      overlap_case{"end_reaches_into_second", 12000, 1001, 1},
                      overlap_case{"spans_both", 10500, 3000, 1}, overlap_case{"ends_at_start", 9000, 1000, 0},
                      overlap_case{"starts_at_end", 11000, 500, 0}, overlap_case{"fills_the_gap", 11000, 2000, 0},
                      overlap_case{"elsewhere", 500000, 4096, 0}, overlap_case{"after_all", 14000, 4096, 0}),
    [](const ::testing::TestParamInfo<overlap_case> &info) { return std::string(info.param.name); });

TEST(Redirect, RefusesARangePastTheEndOfTheAddressSpace) {
  disk_ptr disk = pattern_disk();
  // UINT64_MAX - 100 + 512 wraps around, so the add is refused; because it was the first add, the
  // record keeps its plain pread.
  EXPECT_EQ(io_redir_add_redir(disk.get(), UINT64_MAX - 100, 512, 0, nullptr), 1);
  EXPECT_NE(disk->pread, redir_pread);
}

TEST(Redirect, RemovingEveryRangeRestoresThePlainRecord) {
  disk_ptr disk = pattern_disk();
  std::vector<u8> buffer(100);
  // A read and write_used = 1 put the record into a non-initial state before the snapshot, so the
  // restore check below covers those fields too.
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 100, 7), 100);
  disk->write_used = 1;
  const disk_handle before = *disk;
  const std::vector<u8> block = block_bytes(512);

  ASSERT_EQ(io_redir_add_redir(disk.get(), 0, 512, 0, block.data()), 0);
  // Installing a redirection clears write_used.
  EXPECT_EQ(disk->write_used, 0);
  // 256 falls inside [0, 512), so this add is refused and the range already there stays.
  EXPECT_EQ(io_redir_add_redir(disk.get(), 256, 512, 0, block.data()), 1);
  ASSERT_EQ(io_redir_add_redir(disk.get(), 65536, 512, 4096, nullptr), 0);
  EXPECT_EQ(read_bytes(disk.get(), 512, 0, 512), block);

  EXPECT_EQ(io_redir_del_redir(disk.get(), 0), 0);
  // With one range still left, redir_pread remains installed.
  EXPECT_EQ(disk->pread, redir_pread);
  EXPECT_EQ(read_bytes(disk.get(), 512, 0, 512), pattern_bytes(0, 512));
  EXPECT_EQ(io_redir_del_redir(disk.get(), 65536), 0);
  // Once the last range is gone, the whole record matches the snapshot byte for byte, function
  // pointers and write_used = 1 included.
  EXPECT_EQ(memcmp(&before, disk.get(), sizeof(before)), 0);
  EXPECT_EQ(read_bytes(disk.get(), 512, 65536, 512), pattern_bytes(65536, 512));
}

TEST(Redirect, RemovalErrors) {
  disk_ptr disk = pattern_disk();
  {
    LogCapture log(0x3ff);
    // Removing with no redirection present returns 1 and logs the BUG message.
    EXPECT_EQ(io_redir_del_redir(disk.get(), 0), 1);
    EXPECT_EQ(log.text(), "io_redir_del_redir: BUG, no redirection present.\n");
  }
  ASSERT_EQ(io_redir_add_redir(disk.get(), 1024, 512, 0, nullptr), 0);
  {
    LogCapture log(0x3ff);
    // Removal needs a range's exact start: 1536 is the end of [1024, 1536) and 1100 lies inside
    // it, so both calls fail and the range stays.
    EXPECT_EQ(io_redir_del_redir(disk.get(), 1536), 1);
    EXPECT_EQ(io_redir_del_redir(disk.get(), 1100), 1);
    EXPECT_EQ(log.text(), "io_redir_del_redir: redirection not found\nio_redir_del_redir: redirection not found\n");
  }
  EXPECT_EQ(disk->pread, redir_pread);
}

// The usual stack: a redirection made on a cached disk in place, so that
// every holder of the cached record sees it.
TEST(Redirect, OverTheReadCache) {
  disk_handle *mem = mem_disk_new(pattern_bytes(0, DISK_BYTES), 512);
  disk_ptr disk(disk_cache_wrap(mem, DISK_CACHE_8K));
  const std::vector<u8> block = block_bytes(1536);
  // This read may leave the sector at MIB in the cache; the redirection added next must still win
  // over it.
  EXPECT_EQ(read_bytes(disk.get(), 512, MIB, 512), pattern_bytes(MIB, 512));
  ASSERT_EQ(io_redir_add_redir(disk.get(), MIB, 1536, 0, block.data()), 0);
  EXPECT_EQ(read_bytes(disk.get(), 2048, MIB, 2048), concat({block, pattern_bytes(MIB + 1536, 512)}));

  std::vector<u8> data(512, 0x5A);
  // Writes go past the redirection to the disk below: the memory disk holds data, write_used is
  // set, and reads at MIB still give the block.
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, MIB), 512);
  EXPECT_EQ(disk->write_used, 1);
  EXPECT_EQ(read_bytes(disk.get(), 512, MIB, 512), slice(block, 0, 512));
  EXPECT_EQ(mem_disk_peek(disk.get(), MIB, 512), data);
  EXPECT_EQ(disk->flush(disk.get()), 0);
  EXPECT_NE(std::string(disk->description(disk.get())).find("Disk memdisk"), std::string::npos);

  ASSERT_EQ(io_redir_del_redir(disk.get(), MIB), 0);
  // Removal puts back the pread the record had before, here the cache's own.
  EXPECT_EQ(disk->pread, cache_pread);
  EXPECT_EQ(disk->write_used, 1);
  // After removal the written sector is read from the disk.
  EXPECT_EQ(read_bytes(disk.get(), 512, MIB, 512), data);
}

TEST(Redirect, ClosingARedirectedDiskFreesEverything) {
  disk_handle *mem = mem_disk_new(pattern_bytes(0, DISK_BYTES), 512);
  disk_ptr disk(disk_cache_wrap(mem, DISK_CACHE_8K));
  ASSERT_EQ(io_redir_add_redir(disk.get(), 0, 512, 3072, nullptr), 0);
  ASSERT_EQ(io_redir_add_redir(disk.get(), 4096, 512, 3072, nullptr), 0);
  // Closing with two ranges still installed succeeds and clears private_data.
  EXPECT_EQ(disk->close(disk.get()), 0);
  EXPECT_EQ(disk->private_data, nullptr);
}

}  // namespace
