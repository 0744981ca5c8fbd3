// The one record of a disk's unreadable sectors, kept by its read cache: the
// job's tally counts from it, reads past the end of the disk are its end and
// never unreadable, and a reader that goes on past bad sectors gets every
// readable sector of a request without the disk being asked again for a bad
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/read_at.h"
#include "engine/disk/read_tally.h"
#include "engine/disk/redirect.h"
#include "tests/support/disk_doubles.h"

namespace {

constexpr u64 DISK_BYTES = 1 << 20;

// Device requests that touched [start, start + length).
int readsTouching(const std::vector<io_call> &reads, u64 start, u64 length) {
  return static_cast<int>(std::count_if(reads.begin(), reads.end(), [&](const io_call &r) {
    return r.offset < start + length && start < r.offset + r.count;
  }));
}

struct tally_deleter {
  void operator()(disk_handle *tally) const {
    tally->close(tally);
    free(tally);
  }
};
using tally_ptr = std::unique_ptr<disk_handle, tally_deleter>;

// A tally whose range (a partition) runs past the end of its disk: reads
// that cross the end or lie past it, by pread and read_fast, whether the
// device delivers short there or fails the request, count no sector as
// unread; neither does the start area of the partition as the list sees it.
TEST(UnreadRecord, PastTheEndOfTheDiskIsNeverUnread) {
  const struct {
    const char *name;
    u64 offset;
    u32 count;
  } reads[] = {{"crossing the end", DISK_BYTES - 4096, 16384},
               {"past the end", DISK_BYTES + 8192, 4096},
               {"one sector past the end", DISK_BYTES, 512}};
  for (const bool device_fails : {false, true}) {
    for (const bool fast : {false, true}) {
      for (const auto &r : reads) {
        SCOPED_TRACE(std::string(r.name) + (device_fails ? ", device fails" : ", device short") +
                     (fast ? ", read_fast" : ", pread"));
        disk_ptr disk(disk_cache_wrap(fault_disk_wrap(mem_disk_new(pattern_bytes(0, DISK_BYTES))), DISK_CACHE_8K));
        if (device_fails)
          disk_double_faults(disk.get()).fail_reads(DISK_BYTES, 64 * DISK_BYTES);
        tally_ptr tally(read_tally_wrap(disk.get(), 0, 4 * DISK_BYTES));
        std::vector<u8> buffer(r.count);
        if (fast)
          tally->read_fast(tally.get(), buffer.data(), r.count, r.offset);
        else
          tally->pread(tally.get(), buffer.data(), r.count, r.offset);
        EXPECT_EQ(read_tally_unread_sectors(tally.get()), 0u);
        EXPECT_EQ(disk_known_unread_sectors(disk.get(), 0, 4 * DISK_BYTES), 0u);
      }
    }
  }
}

// A tally over a disk without a read cache reads through one of its own,
// so that its count is still the record's: each bad sector once, asked of
// the disk with the request that met it and tried at most twice after
// (the request is longer than 16 sectors: in its piece, then alone),
// however often it is read, and only those of its range.
TEST(UnreadRecord, TallyWithoutACacheBelowKeepsTheRecordInItsOwn) {
  disk_ptr disk(mem_disk_new(pattern_bytes(0, DISK_BYTES)));
  disk_double_faults(disk.get()).fail_reads(8192, 1024);
  disk_double_faults(disk.get()).fail_reads(65536, 512);
  tally_ptr tally(read_tally_wrap(disk.get(), 0, 32768));
  std::vector<u8> buffer(16384);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(tally->pread(tally.get(), buffer.data(), 16384, 0), 8192);
    EXPECT_EQ(tally->pread(tally.get(), buffer.data(), 512, 65536), -1);
  }
  EXPECT_EQ(read_tally_unread_sectors(tally.get()), 2u);
  for (const u64 bad : {8192, 8704, 65536})
    EXPECT_LE(readsTouching(disk_double_io(disk.get()).reads, bad, 512), 3) << bad;
}

// A read that goes on past bad sectors: every readable sector's bytes,
// zeros for the bad ones, the unread pieces exact and merged, over a disk
// with a cache below (through a tally and a redirection too) or without
// one; each bad sector asked of the device with the request that met it
// and tried at most twice after (a request of at most 16 sectors is itself
// the first try), also when the same range is read again; a disk without a
// cache gets a new one for each read.
TEST(UnreadRecord, ReadableSectorsAroundTheBadOnes) {
  const struct {
    const char *name;
    std::vector<fault_range> bad;
    u64 offset;
    u32 count;
    std::vector<unread_piece> unread;
  } cases[] = {
      {"first sector", {{0, 512, fault_kind::fail}}, 0, 8192, {{0, 512}}},
      {"eight at the start, read unaligned", {{4096, 4096, fault_kind::fail}}, 3584, 8192, {{4096, 4096}}},
      {"two apart", {{1024, 512, fault_kind::fail}, {6144, 1024, fault_kind::fail}}, 0, 16384,
       {{1024, 512}, {6144, 1024}}},
      {"last sector before the end", {{DISK_BYTES - 512, 512, fault_kind::fail}}, DISK_BYTES - 4096, 8192,
       {{DISK_BYTES - 512, 512}}},
  };
  enum class over { cache, tally_and_redirection, plain_disk };
  for (const over how : {over::cache, over::tally_and_redirection, over::plain_disk}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", over " +
                   (how == over::cache ? "a cache" : how == over::plain_disk ? "no cache" : "tally and redirection"));
      disk_handle *mem = mem_disk_new(pattern_bytes(0, DISK_BYTES));
      for (const fault_range &f : c.bad)
        disk_double_faults(mem).reads.push_back(f);
      disk_ptr disk(how == over::plain_disk ? mem : disk_cache_wrap(mem, DISK_CACHE_8K));
      tally_ptr tally;
      disk_handle *reader = disk.get();
      if (how == over::tally_and_redirection) {
        tally.reset(read_tally_wrap(disk.get()));
        reader = tally.get();
        // A sector far from the faults read from elsewhere: the request
        // still passes through the redirection.
        ASSERT_EQ(io_redir_add_redir(reader, 2 * 65536, 512, 3 * 65536, nullptr), 0);
      }
      for (int round = 0; round < 2; round++) {
        std::vector<u8> buffer(c.count, 0x77);
        std::vector<unread_piece> unread;
        const u64 within = std::min<u64>(c.count, DISK_BYTES - c.offset);
        EXPECT_EQ(disk_read_readable(reader, buffer.data(), c.count, c.offset, &unread), within);
        ASSERT_EQ(unread.size(), c.unread.size());
        for (size_t i = 0; i < unread.size(); i++) {
          EXPECT_EQ(unread[i].offset, c.unread[i].offset);
          EXPECT_EQ(unread[i].length, c.unread[i].length);
        }
        std::vector<u8> expected = pattern_bytes(c.offset, c.count);
        std::fill(expected.begin() + static_cast<long>(within), expected.end(), 0);
        for (const unread_piece &p : c.unread)
          std::fill_n(expected.begin() + static_cast<long>(p.offset - c.offset), p.length, 0);
        EXPECT_EQ(buffer, expected) << "round " << round;
      }
      const int tries = c.count <= 16 * 512 ? 2 : 3;
      for (const fault_range &f : c.bad)
        for (u64 at = f.start; at < f.start + f.length; at += 512)
          EXPECT_LE(readsTouching(disk_double_io(mem).reads, at, 512), how == over::plain_disk ? 2 * tries : tries)
              << at;
      if (how == over::tally_and_redirection)
        io_redir_del_redir(reader, 2 * 65536);
    }
  }
}

// A sector the cache knows unreadable that a redirection gives from
// elsewhere (a boot sector read through its backup) is read, not unread.
TEST(UnreadRecord, ARedirectedUnreadableSectorIsRead) {
  disk_ptr disk(disk_cache_wrap(mem_disk_new(pattern_bytes(0, DISK_BYTES)), DISK_CACHE_8K));
  disk_double_faults(disk.get()).fail_reads(0, 512);
  disk_double_faults(disk.get()).fail_reads(2048, 512);
  std::vector<u8> buffer(4096);
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 4096, 0), -1);
  tally_ptr tally(read_tally_wrap(disk.get()));
  ASSERT_EQ(io_redir_add_redir(tally.get(), 0, 512, 6 * 512, nullptr), 0);
  std::vector<unread_piece> unread;
  EXPECT_EQ(disk_read_readable(tally.get(), buffer.data(), 4096, 0, &unread), 4096u);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].offset, 2048u);
  std::vector<u8> expected = pattern_bytes(0, 4096);
  std::copy_n(pattern_bytes(6 * 512, 512).begin(), 512, expected.begin());
  std::fill_n(expected.begin() + 2048, 512, 0);
  EXPECT_EQ(buffer, expected);
  io_redir_del_redir(tally.get(), 0);
}

}  // namespace
