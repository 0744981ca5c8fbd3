// Read cache: read-ahead lines, pointers into lines, the end of the disk,
// the retry after every failure (in pieces, then sector by sector) and the
// sectors it finds unreadable, write invalidation and line replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/read_tally.h"
#include "tests/support/disk_doubles.h"

namespace {

constexpr u64 DISK_BYTES = 1 << 20;

// A pattern-filled mem disk, optionally behind a fault wrapper, inside a
// read cache. `device` is where the reads that reach the disk are counted.
struct cached {
  explicit cached(int flags = DISK_CACHE_8K, bool wrap_faults = false, u32 sector_size = 512) {
    mem = mem_disk_new(pattern_bytes(0, DISK_BYTES), sector_size);
    device = wrap_faults ? fault_disk_wrap(mem) : mem;
    disk.reset(disk_cache_wrap(device, flags));
  }
  std::vector<io_call> &reads() { return disk_double_io(device).reads; }
  fault_plan &faults() { return disk_double_faults(device); }
  disk_cache *cache() { return static_cast<disk_cache *>(disk->private_data); }
  int read(std::vector<u8> &buffer, u32 count, u64 offset) {
    buffer.assign(count, 0x77);
    return disk->pread(disk.get(), buffer.data(), count, offset);
  }
  disk_handle *mem;
  disk_handle *device;
  disk_ptr disk;
};

std::vector<u8> zeros(size_t n) {
  return std::vector<u8>(n, 0);
}

TEST(CacheWrap, CopiesTheRecordAndChoosesTheLineSize) {
  const struct {
    int flags;
    u32 line_size;
  } cases[] = {{DISK_CACHE_8K, 8192}, {DISK_CACHE_32K, 32768}, {DISK_CACHE_8K | DISK_CACHE_32K, 8192},
               {DISK_RW | DISK_CACHE_8K, 8192}, {DISK_RW, 0}, {0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    disk_handle *mem = mem_disk_new(DISK_BYTES, 512);
    std::vector<u8> scratch(100);
    ASSERT_EQ(mem->pread(mem, scratch.data(), 100, 1), 100);  // gives mem a bounce buffer
    mem->write_used = 1;
    disk_ptr disk(disk_cache_wrap(mem, c.flags));
    EXPECT_EQ(static_cast<disk_cache *>(disk->private_data)->line_size, c.line_size);
    EXPECT_EQ(disk->device_path, mem->device_path);
    EXPECT_EQ(disk->disk_size, mem->disk_size);
    EXPECT_EQ(disk->sector_size, mem->sector_size);
    EXPECT_EQ(disk->write_used, 0);
    EXPECT_EQ(disk->read_bounce, nullptr);
    EXPECT_EQ(disk->pread, cache_pread);
    EXPECT_EQ(disk->close, cache_close);
  }
}

TEST(Cache, ReadAheadFillsALineThatServesPointersAndCopies) {
  cached c;
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 512, 0), 512);
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{0, 8192}}));
  EXPECT_EQ(buffer, pattern_bytes(0, 512));

  std::vector<u8> scratch(1024, 0x77);
  const u8 *p = static_cast<const u8 *>(c.disk->read_fast(c.disk.get(), scratch.data(), 512, 7168));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p, scratch.data());
  EXPECT_EQ(std::vector<u8>(p, p + 512), pattern_bytes(7168, 512));

  // Ending exactly at the line's end: copied into the caller's buffer.
  p = static_cast<const u8 *>(c.disk->read_fast(c.disk.get(), scratch.data(), 1024, 7168));
  EXPECT_EQ(p, scratch.data());
  EXPECT_EQ(scratch, pattern_bytes(7168, 1024));
  EXPECT_EQ(c.reads().size(), 1u);
}

TEST(Cache, ReadSpanningTwoLinesIsServedFromBoth) {
  cached c;
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 512, 0), 512);
  ASSERT_EQ(c.read(buffer, 512, 8192), 512);
  ASSERT_EQ(c.read(buffer, 1024, 7680), 1024);
  EXPECT_EQ(buffer, pattern_bytes(7680, 1024));
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{0, 8192}, {8192, 8192}}));
}

// Read-ahead stops at the end of the disk, and a read past it is the end:
// the disk is not asked.
TEST(Cache, NeverReadsAheadPastTheEndOfTheDisk) {
  const struct {
    u64 offset;
    u32 device_count;
  } cases[] = {{DISK_BYTES - 4096, 4096}, {DISK_BYTES - 8192, 8192}, {DISK_BYTES - 8704, 8192},
               {DISK_BYTES - 512, 512}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.offset);
    cached c;
    std::vector<u8> buffer;
    ASSERT_EQ(c.read(buffer, 512, k.offset), 512);
    EXPECT_EQ(buffer, pattern_bytes(k.offset, 512));
    EXPECT_EQ(c.reads(), (std::vector<io_call>{{k.offset, k.device_count}}));
  }
  cached c;
  std::vector<u8> buffer;
  EXPECT_EQ(c.read(buffer, 512, DISK_BYTES), 0);
  EXPECT_EQ(c.read(buffer, 4096, DISK_BYTES + 8192), 0);
  EXPECT_TRUE(c.reads().empty());
}

TEST(Cache, ReadsOnlyWhatIsAskedWithoutReadAhead) {
  cached c(0);
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 512, 4096), 512);
  ASSERT_EQ(c.read(buffer, 100000, 65536), 100000);
  EXPECT_EQ(buffer, pattern_bytes(65536, 100000));
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{4096, 512}, {65536, 100352}}));
}

// A multi-sector read that meets a bad sector: the sectors before it are
// returned (-1 when the first one fails), everything after it reads as
// zero, and read-ahead stays off until a read succeeds again.
struct bad_sector_case {
  const char *name;
  u64 offset;
  u32 count;
  u64 bad;
  int when_failing;
  int when_short;
  friend void PrintTo(const bad_sector_case &c, std::ostream *out) { *out << c.name; }
};

class CacheBadSectorTest : public ::testing::TestWithParam<bad_sector_case> {};

TEST_P(CacheBadSectorTest, ReturnsTheReadablePrefix) {
  const bad_sector_case &k = GetParam();
  for (bool pread_level : {false, true}) {
    for (bool fail : {true, false}) {
      SCOPED_TRACE(std::string(pread_level ? "fault wrapper" : "device") + (fail ? ", failing" : ", short"));
      cached c(DISK_CACHE_8K, pread_level);
      if (fail)
        c.faults().fail_reads(k.bad, 512);
      else
        c.faults().shorten_reads(k.bad, 512);
      std::vector<u8> buffer;
      const int expected = fail ? k.when_failing : k.when_short;
      ASSERT_EQ(c.read(buffer, k.count, k.offset), expected);
      const u32 good = expected > 0 ? static_cast<u32>(expected) : 0;
      EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + good), pattern_bytes(k.offset, good));
      EXPECT_EQ(std::vector<u8>(buffer.begin() + good, buffer.end()), zeros(k.count - good));
      EXPECT_NE(c.cache()->failures, 0);

      c.reads().clear();
      ASSERT_EQ(c.read(buffer, 512, 65536), 512);
      EXPECT_EQ(c.reads(), (std::vector<io_call>{{65536, 512}}));
      ASSERT_EQ(c.read(buffer, 512, 131072), 512);
      EXPECT_EQ(c.reads().back(), (io_call{131072, 8192}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheBadSectorTest,
    ::testing::Values(bad_sector_case{"third_sector_bad", 0, 4096, 1024, 1024, 1024},
                      bad_sector_case{"first_sector_bad", 0, 4096, 0, -1, 0},
                      bad_sector_case{"last_piece_shorter_than_a_sector", 0, 1300, 1024, 1024, 1024},
                      // The pieces follow the sectors: 100..511, 512..1023,
                      // then the bad sector at 1024.
                      bad_sector_case{"unaligned_start", 100, 2048, 1024, 924, 924}),
    [](const ::testing::TestParamInfo<bad_sector_case> &info) { return std::string(info.param.name); });

// Every failed read of at most 16 sectors is tried again sector by sector,
// the second in a row too, every sector of it, also those after the one
// that fails; the sector that fails is remembered: it is not asked for
// again, and its neighbours come from what the retry read.
TEST(Cache, EveryFailureIsRetriedAndOnlyTheFailedSectorIsRemembered) {
  cached c(DISK_CACHE_8K, true);
  c.faults().fail_reads(1024, 512);
  c.faults().fail_reads(65536 + 1024, 512);
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 4096, 0), 1024);
  c.reads().clear();
  EXPECT_EQ(c.read(buffer, 4096, 65536), 1024);
  std::vector<io_call> expected = {{65536, 4096}};
  for (u64 at = 65536; at < 65536 + 4096; at += 512)
    expected.push_back({at, 512});
  EXPECT_EQ(c.reads(), expected);
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 1024), pattern_bytes(65536, 1024));
  EXPECT_EQ(std::vector<u8>(buffer.begin() + 1024, buffer.end()), zeros(3072));
  EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, DISK_BYTES), 2u);
  EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, 65536), 1u);

  c.reads().clear();
  EXPECT_EQ(c.read(buffer, 512, 66560), -1);
  EXPECT_EQ(c.read(buffer, 2048, 65536), 1024);
  EXPECT_TRUE(c.reads().empty());
  ASSERT_EQ(c.read(buffer, 512, 67072), 512);
  EXPECT_EQ(buffer, pattern_bytes(67072, 512));
  EXPECT_TRUE(c.reads().empty());
}

// The read that poisoned a listed disk: an 8 KiB probe at byte 3072 over a
// disk whose first 4 KiB fail, made before the sector size was known or
// after. It fails, and the readable sectors after the bad ones, inside the
// same request, are still read from the disk, whole.
TEST(Cache, FailedReadNeverAnswersAnotherSector) {
  const struct {
    int flags;
    u32 sector_size;  // 0: not known yet
  } cases[] = {{DISK_CACHE_8K, 0}, {DISK_CACHE_8K, 512}, {DISK_CACHE_32K, 0}, {0, 512}, {DISK_CACHE_8K, 4096}};
  for (const auto &k : cases) {
    SCOPED_TRACE(::testing::Message() << "flags " << k.flags << ", sector size " << k.sector_size);
    cached c(k.flags, true, k.sector_size == 0 ? 512 : k.sector_size);
    c.disk->sector_size = k.sector_size;
    c.faults().fail_reads(0, 4096);
    std::vector<u8> buffer;
    EXPECT_EQ(c.read(buffer, 8192, 3072), -1);
    EXPECT_EQ(buffer, zeros(8192));
    c.disk->sector_size = k.sector_size == 0 ? 512 : k.sector_size;
    for (const auto &[count, offset] : std::vector<std::pair<u32, u64>>{{40, 8192}, {512, 4096}, {4096, 6144}}) {
      c.reads().clear();
      ASSERT_EQ(c.read(buffer, count, offset), static_cast<int>(count)) << offset;
      EXPECT_EQ(buffer, pattern_bytes(offset, count)) << offset;
    }
    // Every bad sector the failed read touched is known unreadable (3072 to
    // 4095: two of 512 bytes, or the first of 4096), and no other.
    EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, DISK_BYTES), k.sector_size == 4096 ? 1u : 2u);
  }
}

// A line holds only the bytes the disk delivered: a read short of the end
// of the disk leaves the rest to be read from the disk later.
TEST(Cache, LineHoldsOnlyWhatTheDiskDelivered) {
  cached c(DISK_CACHE_8K, true);
  c.faults().shorten_reads(4096, 1);
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 512, 0), 512);  // a line of 4096 good bytes
  c.faults().clear();
  c.reads().clear();

  ASSERT_EQ(c.read(buffer, 1024, 3584), 1024);
  EXPECT_EQ(buffer, pattern_bytes(3584, 1024));
  ASSERT_EQ(c.read(buffer, 512, 6144), 512);
  EXPECT_EQ(buffer, pattern_bytes(6144, 512));
  EXPECT_NE(c.disk->read_fast(c.disk.get(), buffer.data(), 512, 6144), nullptr);
  ASSERT_FALSE(c.reads().empty());
  EXPECT_EQ(c.reads().front().offset, 4096u);
  EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, DISK_BYTES), 0u);
}

// A sector that failed is answered as unreadable without asking the disk
// (a dying disk may take seconds for each try) until it is written. The
// read-ahead line that failed is tried sector by sector whole, as the disk
// was asked for all of it: each of its sectors once.
TEST(Cache, UnreadableSectorIsNotAskedForAgainUntilWritten) {
  cached c(DISK_CACHE_8K, true);
  c.faults().fail_reads(0, 512);
  std::vector<u8> buffer;
  EXPECT_EQ(c.read(buffer, 512, 0), -1);
  EXPECT_EQ(buffer, zeros(512));
  std::vector<io_call> expected = {{0, 8192}};
  for (u64 at = 0; at < 8192; at += 512)
    expected.push_back({at, 512});
  EXPECT_EQ(c.reads(), expected);
  c.faults().clear();
  c.reads().clear();
  EXPECT_EQ(c.read(buffer, 512, 0), -1);
  EXPECT_EQ(c.disk->read_fast(c.disk.get(), buffer.data(), 512, 0), nullptr);
  EXPECT_TRUE(c.reads().empty());

  const std::vector<u8> data(512, 0x5A);
  ASSERT_EQ(c.disk->pwrite(c.disk.get(), data.data(), 512, 0), 512);
  EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, DISK_BYTES), 0u);
  ASSERT_EQ(c.read(buffer, 512, 0), 512);
  EXPECT_EQ(buffer, data);
}

// The unreadable sectors the cache knows reach a job's tally when they lie
// in its range, once each; the tally's own reads add to the same record
// and ask the disk for no sector the cache knows.
TEST(Cache, KnownUnreadableSectorsCountInTheTallyOfTheirRange) {
  cached c(DISK_CACHE_8K, true);
  c.faults().fail_reads(0, 4096);
  c.faults().fail_reads(65536, 512);
  c.faults().fail_reads(16384, 512);
  std::vector<u8> buffer;
  EXPECT_EQ(c.read(buffer, 8192, 0), -1);  // sectors 0 to 7, all tried
  EXPECT_EQ(c.read(buffer, 512, 65536), -1);
  EXPECT_EQ(disk_known_unread_sectors(c.disk.get(), 0, DISK_BYTES), 9u);

  disk_handle *tally = read_tally_wrap(c.disk.get(), 0, 32768);
  EXPECT_EQ(disk_known_unread_sectors(tally, 0, DISK_BYTES), 9u);
  EXPECT_EQ(read_tally_unread_sectors(tally), 8u);
  c.reads().clear();
  EXPECT_EQ(tally->pread(tally, buffer.data(), 4096, 0), -1);
  EXPECT_TRUE(c.reads().empty());
  EXPECT_EQ(tally->pread(tally, buffer.data(), 1024, 16384), -1);
  EXPECT_EQ(read_tally_unread_sectors(tally), 9u);
  tally->close(tally);
  free(tally);
}

TEST(Cache, WriteEmptiesEveryLineHoldingIt) {
  for (bool write_fails : {false, true}) {
    SCOPED_TRACE(write_fails ? "failing write" : "write");
    cached c(0, true);
    std::vector<u8> buffer;
    ASSERT_EQ(c.read(buffer, 1024, 0), 1024);
    ASSERT_EQ(c.read(buffer, 512, 2048), 512);
    ASSERT_EQ(c.read(buffer, 1024, 1536), 1024);  // a second line holding 2048..2559
    if (write_fails)
      c.faults().fail_writes(0, DISK_BYTES);
    std::vector<u8> data(512, 0x5A);
    EXPECT_EQ(c.disk->pwrite(c.disk.get(), data.data(), 512, 2048), write_fails ? -1 : 512);
    EXPECT_EQ(c.disk->write_used, 1);
    c.reads().clear();

    ASSERT_EQ(c.read(buffer, 512, 2048), 512);
    EXPECT_EQ(c.reads(), (std::vector<io_call>{{2048, 512}}));
    EXPECT_EQ(buffer, write_fails ? pattern_bytes(2048, 512) : data);
    ASSERT_EQ(c.read(buffer, 512, 512), 512);
    EXPECT_EQ(c.reads().size(), 1u);
  }
}

TEST(Cache, SeventeenthReadReplacesTheOldestLine) {
  cached c;
  std::vector<u8> buffer;
  for (u64 i = 0; i <= 16; i++)
    ASSERT_EQ(c.read(buffer, 512, i * 32768), 512);
  c.reads().clear();
  for (u64 i = 1; i <= 16; i++)
    ASSERT_EQ(c.read(buffer, 512, i * 32768 + 512), 512);
  EXPECT_TRUE(c.reads().empty());
  ASSERT_EQ(c.read(buffer, 512, 0), 512);
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{0, 8192}}));
}

// A read longer than a line goes straight to the caller's buffer, in one
// request of the disk: no line grows for it, and none is given up for it.
TEST(Cache, LongReadsBypassTheLines) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "a bad sector inside" : "readable");
    cached c(DISK_CACHE_8K, true);
    std::vector<u8> buffer;
    for (u64 i = 0; i < 16; i++)
      ASSERT_EQ(c.read(buffer, 512, i * 16384), 512);
    const int newest = c.cache()->newest;
    for (const cache_line &line : c.cache()->lines)
      EXPECT_EQ(line.capacity, CACHE_LINE_MIN_CAPACITY);
    if (fail)
      c.faults().fail_reads(300000 + 20000, 512);
    c.reads().clear();
    const int got = c.read(buffer, 40000, 300000);
    EXPECT_EQ(c.reads().front(), (io_call{300000, 40000}));
    for (const cache_line &line : c.cache()->lines)
      EXPECT_EQ(line.capacity, CACHE_LINE_MIN_CAPACITY);
    EXPECT_EQ(c.cache()->newest, newest);
    if (!fail) {
      ASSERT_EQ(got, 40000);
      EXPECT_EQ(buffer, pattern_bytes(300000, 40000));
      continue;
    }
    // The bad sector is 320000..320511 (sectors of 512 from 0): the prefix
    // before it is returned, and only that sector becomes unreadable.
    ASSERT_EQ(got, 20000);
    EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + got), pattern_bytes(300000, got));
    EXPECT_EQ(std::vector<u8>(buffer.begin() + got, buffer.end()), zeros(40000 - got));
    EXPECT_EQ(cache_unreadable_sectors(c.disk.get(), 0, DISK_BYTES), 1u);
  }
}

// A reader may have the cache read ahead further for a while: the cache
// reads in lines of the size set, gives back the size it had, and frees
// the longer lines when that size is set again.
TEST(Cache, ReadAheadSetForAWhile) {
  cached c(DISK_CACHE_8K, true);
  EXPECT_EQ(cache_set_read_ahead(c.disk.get(), 262144), 8192u);
  std::vector<u8> buffer;
  ASSERT_EQ(c.read(buffer, 512, 0), 512);
  ASSERT_EQ(c.read(buffer, 1024, 200000), 1024);
  EXPECT_EQ(buffer, pattern_bytes(200000, 1024));
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{0, 262144}}));
  EXPECT_EQ(cache_set_read_ahead(c.disk.get(), 8192), 262144u);
  for (const cache_line &line : c.cache()->lines)
    EXPECT_LE(line.capacity, CACHE_LINE_MIN_CAPACITY);
  c.reads().clear();
  ASSERT_EQ(c.read(buffer, 512, 300000), 512);
  EXPECT_EQ(buffer, pattern_bytes(300000, 512));
  EXPECT_EQ(c.reads(), (std::vector<io_call>{{300000, 8192}}));
  disk_ptr plain(mem_disk_new(DISK_BYTES));
  EXPECT_EQ(cache_set_read_ahead(plain.get(), 262144), 0u);
}

TEST(Cache, DescriptionsShowGeometryChangedOnTheWrapper) {
  cached c;
  c.disk->geom.cylinders = 99;
  const std::string text = c.disk->description(c.disk.get());
  EXPECT_NE(text.find("CHS 99 255 63"), std::string::npos) << text;
  EXPECT_EQ(text, c.disk->description_text);
  EXPECT_EQ(c.mem->geom.cylinders, 99u);
  const std::string short_text = c.disk->short_description(c.disk.get());
  EXPECT_EQ(short_text.rfind("Disk memdisk", 0), 0u) << short_text;
}

TEST(Cache, FlushAndCloseReachTheInnerDisk) {
  cached c(DISK_CACHE_8K, true);
  EXPECT_EQ(c.disk->flush(c.disk.get()), 0);
  EXPECT_EQ(disk_double_io(c.device).flush_calls, 1);
  EXPECT_EQ(c.disk->close(c.disk.get()), 0);
  EXPECT_EQ(c.disk->private_data, nullptr);
}

TEST(Cache, RefusesRangesBeyondTheAddressSpace) {
  cached c;
  std::vector<u8> buffer(512);
  EXPECT_EQ(c.disk->pread(c.disk.get(), buffer.data(), 512, UINT64_MAX - 100), -1);
  EXPECT_EQ(c.disk->pread(c.disk.get(), buffer.data(), 0x80000000u, 0), -1);
  EXPECT_TRUE(c.reads().empty());
}

}  // namespace
