// The tally's count of its own failed requests: a read that a bad sector
// cuts short counts, one that runs into the end of the disk does not, for
// pread and read_fast alike, and through a redirection made over the tally.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/disk/cache.h"
#include "engine/disk/read_tally.h"
#include "engine/disk/redirect.h"
#include "tests/support/disk_doubles.h"

namespace {

constexpr u64 DISK_BYTES = 1 << 20;
constexpr u64 BAD = 65536;  // one unreadable sector

TEST(ReadTally, CountsFailedRequestsButNotTheDiskEnd) {
  const struct {
    const char *name;
    bool fast;
    u32 count;
    u64 offset;
    u64 failed;  // requests counted failed
  } cases[] = {
      {"readable", false, 4096, 0, 0},
      {"readable, fast", true, 4096, 0, 0},
      {"wholly past the end", false, 512, DISK_BYTES, 0},
      {"wholly past the end, fast", true, 512, DISK_BYTES, 0},
      {"into the end", false, 4096, DISK_BYTES - 1024, 0},
      {"into the end, fast", true, 4096, DISK_BYTES - 1024, 0},
      {"over the bad sector", false, 4096, BAD - 1024, 1},
      {"over the bad sector, fast", true, 4096, BAD - 1024, 1},
      {"over a bad last sector into the end", false, 4096, DISK_BYTES - 1024, 1},
      {"over a bad last sector into the end, fast", true, 4096, DISK_BYTES - 1024, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr cached(disk_cache_wrap(fault_disk_wrap(mem_disk_new(pattern_bytes(0, DISK_BYTES))), DISK_CACHE_8K));
    disk_double_faults(cached.get()).fail_reads(BAD, 512);
    if (strstr(c.name, "bad last sector") != nullptr)
      disk_double_faults(cached.get()).fail_reads(DISK_BYTES - 512, 512);
    disk_handle *tally = read_tally_wrap(cached.get());
    std::vector<u8> buffer(c.count);
    if (c.fast)
      tally->read_fast(tally, buffer.data(), c.count, c.offset);
    else
      tally->pread(tally, buffer.data(), c.count, c.offset);
    EXPECT_EQ(read_tally_failed_reads(tally), c.failed);
    tally->close(tally);
    free(tally);
  }
}

// The job reads its volume through a redirection of the boot sector made
// over its tally: reads through it are the tally's.
TEST(ReadTally, CountsReadsThroughARedirection) {
  disk_ptr cached(disk_cache_wrap(fault_disk_wrap(mem_disk_new(pattern_bytes(0, DISK_BYTES))), DISK_CACHE_8K));
  disk_double_faults(cached.get()).fail_reads(BAD, 512);
  disk_handle *tally = read_tally_wrap(cached.get());
  ASSERT_EQ(io_redir_add_redir(tally, 0, 512, 4096, nullptr), 0);
  std::vector<u8> buffer(512);
  EXPECT_EQ(tally->pread(tally, buffer.data(), 512, 0), 512);
  EXPECT_EQ(read_tally_failed_reads(tally), 0u);
  EXPECT_EQ(tally->pread(tally, buffer.data(), 512, BAD), -1);
  EXPECT_EQ(read_tally_failed_reads(tally), 1u);
  EXPECT_EQ(read_tally_failed_reads(cached.get()), 0u) << "the disk under the tally counts nothing";
  ASSERT_EQ(io_redir_del_redir(tally, 0), 0);
  tally->close(tally);
  free(tally);
}

}  // namespace
