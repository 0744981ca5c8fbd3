// What a failed request costs: the read cache over a disk that fails every
// request touching a bad range, or delivers the sectors before it as a
// block device does (failing a request that starts in it), read as the
// carving pass reads (a request that goes on past bad sectors). Every bad
// sector of the request is found and recorded, none is asked of the disk
// more than twice after the request that met it, no readable sector is
// delivered twice, the readable bytes are the disk's, and a bad range costs
// a few reads: about twice the square root of the request's sectors, not
// one read per sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/read_at.h"
#include "tests/support/disk_doubles.h"

namespace {

constexpr u64 KiB = 1024;
constexpr u64 MiB = 1024 * KiB;
constexpr u64 DISK_BYTES = 16 * MiB;

struct bad_range {
  u64 start;
  u64 length;
};

struct retry_case {
  const char *name;
  std::vector<bad_range> bad;
  u64 offset;
  u32 count;
  bool fail_past_end;  // the device also fails every request reaching past the disk's end
  u32 sector = 512;
};

void PrintTo(const retry_case &c, std::ostream *out) { *out << c.name; }

std::vector<bad_range> every(u64 from, u64 step, u64 length, u64 until) {
  std::vector<bad_range> ranges;
  for (u64 at = from; at < until; at += step)
    ranges.push_back({at, length});
  return ranges;
}

const retry_case kCases[] = {
    {"OneBad4KiBIn256KiB", {{MiB + 100 * KiB, 4 * KiB}}, MiB, 256 * KiB, false},
    {"BadAtTheRequestsStart", {{MiB, 4 * KiB}}, MiB, 256 * KiB, false},
    {"BadAtTheRequestsEnd", {{MiB + 252 * KiB, 4 * KiB}}, MiB, 256 * KiB, false},
    {"TwoBadRangesInOneRequest", {{MiB + 40 * KiB, 4 * KiB}, {MiB + 200 * KiB, 4 * KiB}}, MiB, 256 * KiB, false},
    {"OneBadSectorUnalignedRequest", {{2 * MiB + 77 * 512, 512}}, 2 * MiB + 100, 200000, false},
    {"LineSizedRequest", {{3 * MiB + 4 * KiB, 4 * KiB}}, 3 * MiB, 8 * KiB, false},
    {"BadEveryMiBOverALongRead", every(4 * MiB + 64 * KiB, MiB, 4 * KiB, 12 * MiB), 4 * MiB, 8 * MiB, false},
    {"BadAtTheDisksEnd", {{DISK_BYTES - 4 * KiB, 4 * KiB}}, DISK_BYTES - 64 * KiB, 128 * KiB, false},
    {"BadRangeReachingPastTheEnd", {{DISK_BYTES - 4 * KiB, 64 * KiB}}, DISK_BYTES - 64 * KiB, 128 * KiB, true},
    {"OnlyPastTheEndFails", {}, DISK_BYTES - 64 * KiB, 128 * KiB, true},
    {"FourKiBSectors", {{MiB + 100 * KiB, 4 * KiB}, {MiB + 160 * KiB, 8 * KiB}}, MiB, 256 * KiB, false, 4096},
};

class FailedRequest : public ::testing::TestWithParam<retry_case> {};

void check_request(const retry_case &c, fault_kind kind) {
  const u64 SECTOR = c.sector;
  disk_handle *mem = mem_disk_new(pattern_bytes(0, DISK_BYTES), c.sector);
  fault_plan &faults = disk_double_faults(mem);
  for (const bad_range &b : c.bad)
    faults.reads.push_back({b.start, b.length, kind});
  if (c.fail_past_end)
    faults.fail_reads(DISK_BYTES, 64 * DISK_BYTES);
  disk_ptr disk(disk_cache_wrap(mem, DISK_CACHE_8K));
  const std::vector<io_call> &reads = disk_double_io(mem).reads;

  // The bad sectors of the request before the disk's end.
  const u64 end = c.offset + c.count < DISK_BYTES ? c.offset + c.count : DISK_BYTES;
  std::vector<u64> bad;
  for (const bad_range &b : c.bad)
    for (u64 at = b.start; at < b.start + b.length && at < DISK_BYTES; at += SECTOR)
      if (at + SECTOR > c.offset && at < end)
        bad.push_back(at / SECTOR);
  const auto is_bad = [&c, SECTOR](u64 sector) {
    for (const bad_range &b : c.bad)
      if (sector * SECTOR + SECTOR > b.start && sector * SECTOR < b.start + b.length)
        return true;
    return false;
  };

  std::vector<u8> buffer(c.count, 0x77);
  std::vector<unread_piece> unread;
  EXPECT_EQ(disk_read_readable(disk.get(), buffer.data(), c.count, c.offset, &unread), end - c.offset);

  // The readable bytes are the disk's; the bad sectors and what lies past
  // the end read as zeros, and the unread pieces are the bad sectors.
  std::vector<u8> expected = pattern_bytes(c.offset, c.count);
  u64 unread_bytes = 0;
  for (u64 at = c.offset; at < c.offset + c.count; at++)
    if (at >= DISK_BYTES || is_bad(at / SECTOR))
      expected[at - c.offset] = 0;
  for (const unread_piece &p : unread) {
    unread_bytes += p.length;
    for (u64 at = p.offset; at < p.offset + p.length; at++)
      EXPECT_TRUE(is_bad(at / SECTOR)) << at;
  }
  EXPECT_EQ(buffer, expected);
  u64 bad_bytes = 0;
  for (const u64 s : bad)
    bad_bytes += std::min(s * SECTOR + SECTOR, end) - std::max(s * SECTOR, c.offset);
  EXPECT_EQ(unread_bytes, bad_bytes);

  // Every bad sector recorded, and nothing past the end.
  EXPECT_EQ(cache_unreadable_sectors(disk.get(), 0, 2 * DISK_BYTES), bad.size());

  // The request that met a bad sector, then at most two tries: a request of
  // at most 16 sectors is itself the first.
  const u64 sectors = (end - 1) / SECTOR - c.offset / SECTOR + 1;
  const int most = sectors <= 16 ? 2 : 3;
  std::map<u64, int> asked;
  std::map<u64, int> delivered;
  for (const io_call &r : reads) {
    const long long limit = fault_limit(faults.reads, r.offset, r.count);
    for (u64 s = r.offset / SECTOR; s * SECTOR < r.offset + r.count && s * SECTOR < DISK_BYTES; s++) {
      asked[s]++;
      if (limit > 0 && s * SECTOR - r.offset < static_cast<u64>(limit))
        delivered[s]++;
    }
  }
  for (const u64 s : bad)
    EXPECT_LE(asked[s], most) << "sector " << s;
  for (const auto &[s, times] : delivered)
    EXPECT_EQ(times, 1) << "readable sector " << s << " delivered again";

  // A few reads per bad range: the request, its pieces, and the sectors of
  // each piece that failed (about 2 * sqrt(sectors), a little more where the
  // piece rounds up, and never less than one piece of 16 sectors).
  size_t ranges = 0;
  for (size_t i = 0; i < bad.size(); i++)
    if (i == 0 || bad[i] != bad[i - 1] + 1)
      ranges++;
  const double per_range = 3 * std::sqrt(static_cast<double>(sectors)) + 16;
  EXPECT_LE(static_cast<double>(reads.size()), 1 + static_cast<double>(ranges ? ranges : 1) * per_range)
      << reads.size() << " reads for " << ranges << " bad ranges in " << sectors << " sectors";

  // Read again, the request costs nothing more: the bad sectors are known,
  // and the rest of the failed request was kept.
  if (!bad.empty()) {
    const size_t before = reads.size();
    std::vector<unread_piece> again;
    disk_read_readable(disk.get(), buffer.data(), c.count, c.offset, &again);
    EXPECT_EQ(buffer, expected);
    EXPECT_EQ(reads.size(), before);
  }
}

TEST_P(FailedRequest, FindsEveryBadSectorInAFewReads) {
  for (const fault_kind kind : {fault_kind::fail, fault_kind::cut}) {
    SCOPED_TRACE(kind == fault_kind::fail ? "requests fail whole" : "requests deliver the sectors before");
    check_request(GetParam(), kind);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedRequest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<retry_case> &info) { return info.param.name; });

// A small request whose read-ahead the disk delivered only up to a bad
// sector: the request has its bytes, and the sector where the disk stopped
// was met. Whatever request comes to it next (here a long one from before
// it, read as the carving pass reads), it is tried at most twice more, the
// readable sectors around it are each delivered once, and the cache knows
// exactly the bad sectors. The lines of the cache's own read-ahead, and the
// long ones the partition search sets.
TEST(FailedRequest, AReadAheadCutShortAtABadSector) {
  constexpr u32 NEXT = 64 * KiB;
  for (const u64 line : {8 * KiB, 256 * KiB}) {
    for (const u64 length : {u64{512}, 4 * KiB}) {
      for (const fault_kind kind : {fault_kind::fail, fault_kind::cut}) {
        SCOPED_TRACE(::testing::Message() << "lines of " << line << ", " << length << " bad bytes, "
                                          << (kind == fault_kind::fail ? "failing whole" : "cut short"));
        disk_handle *mem = mem_disk_new(pattern_bytes(0, DISK_BYTES), 512);
        fault_plan &faults = disk_double_faults(mem);
        const u64 bad = MiB + line / 2 + (length == 512 ? 3 * 512 : 0);
        faults.reads.push_back({bad, length, kind});
        disk_ptr disk(disk_cache_wrap(mem, DISK_CACHE_8K));
        cache_set_read_ahead(disk.get(), static_cast<u32>(line));
        const std::vector<io_call> &reads = disk_double_io(mem).reads;

        std::vector<u8> buffer(NEXT, 0x77);
        ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 512, MiB), 512);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 512, pattern_bytes(MiB, 512).begin()));
        const u64 from = bad - 4 * KiB;
        std::vector<unread_piece> unread;
        EXPECT_EQ(disk_read_readable(disk.get(), buffer.data(), NEXT, from, &unread), NEXT);
        std::vector<u8> expected = pattern_bytes(from, NEXT);
        std::fill(expected.begin() + (bad - from), expected.begin() + (bad - from + length), 0);
        EXPECT_EQ(buffer, expected);
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0].offset, bad);
        EXPECT_EQ(unread[0].length, length);
        EXPECT_EQ(cache_unreadable_sectors(disk.get(), 0, DISK_BYTES), length / 512);

        std::map<u64, int> asked;
        std::map<u64, int> delivered;
        for (const io_call &r : reads) {
          const long long limit = fault_limit(faults.reads, r.offset, r.count);
          for (u64 s = r.offset / 512; s * 512 < r.offset + r.count; s++) {
            asked[s]++;
            if (limit > 0 && s * 512 - r.offset < static_cast<u64>(limit))
              delivered[s]++;
          }
        }
        for (u64 s = bad / 512; s < (bad + length) / 512; s++)
          EXPECT_LE(asked[s], 3) << "bad sector " << s;
        for (const auto &[s, times] : delivered)
          EXPECT_EQ(times, 1) << "readable sector " << s << " delivered again";
      }
    }
  }
}

}  // namespace
