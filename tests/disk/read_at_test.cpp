// The bounded reader over the disk doubles: what it refuses without asking
// the disk, and how it tells a read error from a short read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "disk_doubles.h"
#include "engine/disk/read_at.h"
#include "engine/fs/recogniser.h"
#include "log_capture.h"
#include "partition_records.h"

namespace {

// The disk is 256 KiB. MAX is the largest u64 and drives the overflow cases.
constexpr u64 DISK = 1 << 18;
constexpr u64 MAX = ~0ULL;

// Each case builds a fresh disk, so pread_calls starts at zero. Reads fail over [65536,66048) and
// are cut short over [131072,131584).
struct FaultyDisk {
  disk_ptr disk;
  FaultyDisk() : disk(fault_disk_wrap(mem_disk_new(pattern_bytes(0, DISK)))) {
    fault_plan &faults = disk_double_faults(disk.get());
    faults.fail_reads(65536, 512);
    faults.shorten_reads(131072, 512);
  }
  int preads() { return disk_double_io(disk.get()).pread_calls; }
};

// Traced cases: 1024 bytes from 65024 touch the failing range, which gives error and nothing
// delivered. From 130560 only the 512 bytes before the shortened range come back, which gives
// short_read. The same happens at the disk's end. An end past 2^64, or a count over READ_AT_MAX,
// is refused without any pread. A zero count is ok, also without asking the disk.
TEST(ReadAt, DiskReadsTellRefusalShortReadAndError) {
  struct Case {
    const char *name;
    u64 count, offset;
    read_status expected;
    bool asks_disk;
    u64 delivered;
  } cases[] = {
      {"whole_sector", 512, 4096, read_status::ok, true, 512},
      {"nothing", 0, 4096, read_status::ok, false, 0},
      {"bad_sector", 1024, 65536 - 512, read_status::error, true, 0},
      {"shortened", 1024, 131072 - 512, read_status::short_read, true, 512},
      {"past_the_disk", 1024, DISK - 512, read_status::short_read, true, 512},
      {"end_passes_64_bits", 512, MAX - 100, read_status::refused, false, 0},
      {"count_over_an_int", READ_AT_MAX + 1, 0, read_status::refused, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultyDisk s;
    // A count too large for a buffer gets one byte. The test relies on that case being refused
    // before anything is read.
    std::vector<u8> buffer(c.count > 4096 ? 1 : c.count + 1, 0);
    EXPECT_EQ(disk_read_at(s.disk.get(), buffer.data(), c.count, c.offset), c.expected);
    EXPECT_EQ(s.preads() > 0, c.asks_disk);
    if (c.expected == read_status::ok && c.count > 0) {
      EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + static_cast<long>(c.count)),
                pattern_bytes(c.offset, c.count));
    }
    // The count of what was read, and those bytes, for a reader that uses
    // a read cut short.
    std::fill(buffer.begin(), buffer.end(), 0);
    // delivered starts at 99, so the check proves the reader sets it, to 0 as well on refusal or
    // error.
    u64 delivered = 99;
    EXPECT_EQ(disk_read_at(s.disk.get(), buffer.data(), c.count, c.offset, &delivered), c.expected);
    EXPECT_EQ(delivered, c.delivered);
    if (c.delivered > 0) {
      EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + static_cast<long>(c.delivered)),
                pattern_bytes(c.offset, c.delivered));
    }
  }
}

// offset is relative to part_offset, and a partition size of 0 bounds only the 64-bit sums. For
// example, "passes_the_end" ends at 16384 - 512 + 1024, which is past 16384. "error_inside"
// reaches 61440 + 4096 = 65536, the failing range.
TEST(ReadAt, PartitionReadsStayInsideThePartition) {
  struct Case {
    const char *name;
    partition_rec part;
    u64 count, offset;
    read_status expected;
  } cases[] = {
      {"inside", partition_at(8192, 16384), 512, 1024, read_status::ok},
      {"last_bytes", partition_at(8192, 16384), 512, 16384 - 512, read_status::ok},
      {"passes_the_end", partition_at(8192, 16384), 1024, 16384 - 512, read_status::refused},
      {"starts_past_the_end", partition_at(8192, 16384), 512, 1 << 20, read_status::refused},
      {"no_size_yet", partition_at(8192, 0), 512, 100000, read_status::ok},
      {"offset_passes_64_bits", partition_at(8192, 0), 512, MAX - 4096, read_status::refused},
      {"sum_passes_64_bits", partition_at(MAX - 1000, 0), 512, 2000, read_status::refused},
      {"error_inside", partition_at(65536 - 4096, 16384), 512, 4096, read_status::error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FaultyDisk s;
    std::vector<u8> buffer(c.count, 0);
    EXPECT_EQ(partition_read_at(s.disk.get(), &c.part, buffer.data(), c.count, c.offset), c.expected);
    if (c.expected == read_status::ok) {
      EXPECT_EQ(buffer, pattern_bytes(c.part.part_offset + c.offset, c.count));
    }
    // A refused read never reaches the disk.
    if (c.expected == read_status::refused) {
      EXPECT_EQ(s.preads(), 0);
    }
  }
}

// Sectors are 512 bytes here: two sectors from sector 3 read bytes 4096 + 1536 onward. 2^23
// sectors make 2^32 bytes, 2^55 sectors make 2^64, and MAX / 256 sectors times 512 also overflow.
// All three are refused, so only the first call reaches pread.
TEST(ReadAt, SectorReadsCheckTheirMultiplications) {
  FaultyDisk s;
  partition_rec part = partition_at(4096, 0);
  std::vector<u8> buffer(1024, 0);
  EXPECT_EQ(partition_read_sectors(s.disk.get(), &part, buffer.data(), 2, 3), read_status::ok);
  EXPECT_EQ(buffer, pattern_bytes(4096 + 3 * 512, 1024));
  // Sector counts whose byte count passes 32 bits (once silently cut) or 64.
  EXPECT_EQ(partition_read_sectors(s.disk.get(), &part, buffer.data(), 1ULL << 23, 0), read_status::refused);
  EXPECT_EQ(partition_read_sectors(s.disk.get(), &part, buffer.data(), 1ULL << 55, 0), read_status::refused);
  EXPECT_EQ(partition_read_sectors(s.disk.get(), &part, buffer.data(), 1, MAX / 256), read_status::refused);
  EXPECT_EQ(s.preads(), 1);
}

// Returns 0 for any block, so check_block's answer depends on the read alone.
int accept_anything(disk_handle *, const u8 *, partition_rec *, int) { return 0; }

// A recogniser meeting a bad sector answers as for a foreign file system, and
// the log says the test was not made.
TEST(ReadAt, RecogniserLogsAReadError) {
  FaultyDisk s;
  // The partition starts at 64512. Offset 1024 lands on the failing byte 65536, which gives 1 and
  // a read-error line. Offset 1 << 16 equals the partition size and is refused, which gives 1 but
  // no log line. Offset 0 reads and gives 0.
  partition_rec part = partition_at(65536 - 1024, 1 << 16);
  {
    LogCapture log;
    EXPECT_EQ(check_block(s.disk.get(), &part, 1024, 512, 0, accept_anything), 1);
    EXPECT_NE(log.text().find("Read error at offset 65536 (512 bytes)"), std::string::npos) << log.text();
  }
  {
    LogCapture log;
    EXPECT_EQ(check_block(s.disk.get(), &part, 1 << 16, 512, 0, accept_anything), 1);
    EXPECT_EQ(log.text().find("Read error"), std::string::npos) << "a refused read is no read error";
  }
  EXPECT_EQ(check_block(s.disk.get(), &part, 0, 512, 0, accept_anything), 0);
}

TEST(ReadAt, WritesStayInsideThePartitionAndReportFailure) {
  struct Case {
    const char *name;
    partition_rec part;
    u64 count, offset;
    bool written;
  } cases[] = {
      {"inside", partition_at(8192, 16384), 512, 1024, true},
      {"last_bytes", partition_at(8192, 16384), 512, 16384 - 512, true},
      {"passes_the_end", partition_at(8192, 16384), 1024, 16384 - 512, false},
      {"no_size_yet", partition_at(8192, 0), 512, 100000, true},
      {"sum_passes_64_bits", partition_at(MAX - 1000, 0), 512, 2000, false},
      {"refused_by_the_disk", partition_at(32768, 16384), 512, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_handle *inner = mem_disk_new(pattern_bytes(0, DISK));
    disk_ptr disk(fault_disk_wrap(inner));
    // Only the disk itself refuses "refused_by_the_disk", at 32768, so only that case reaches
    // pwrite. Every other failed case must leave pwrite_calls at 0, and every failed case leaves
    // the contents unchanged.
    disk_double_faults(disk.get()).fail_writes(32768, 512);
    const std::vector<u8> bytes(c.count, 0xA5);
    EXPECT_EQ(partition_write_at(disk.get(), &c.part, bytes.data(), c.count, c.offset), c.written);
    if (c.written) {
      EXPECT_EQ(mem_disk_peek(inner, c.part.part_offset + c.offset, c.count), bytes);
    } else {
      EXPECT_EQ(mem_disk_contents(inner), pattern_bytes(0, DISK));
      if (std::string(c.name) != "refused_by_the_disk") {
        EXPECT_EQ(disk_double_io(disk.get()).pwrite_calls, 0);
      }
    }
  }
}

// What the disk holds after the write counts: a write that cannot be read
// back is no success.
TEST(ReadAt, CheckedWritesReadTheBytesBack) {
  // The partition starts at 8192. Offset 65536 - 8192 - 256 writes [65280,65792), which is
  // accepted, but reading it back meets the failing range at 65536. Offset 32768 - 8192 hits the
  // failing write. The last case ends 256 bytes past the partition.
  struct Case {
    const char *name;
    u64 offset;
    bool written;
  } cases[] = {
      {"reads_back", 1024, true},
      {"unreadable_after_the_write", 65536 - 8192 - 256, false},
      {"refused_by_the_disk", 32768 - 8192, false},
      {"passes_the_end", (1 << 17) - 256, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(fault_disk_wrap(mem_disk_new(pattern_bytes(0, DISK))));
    fault_plan &faults = disk_double_faults(disk.get());
    faults.fail_writes(32768, 512);
    faults.fail_reads(65536, 512);
    const partition_rec part = partition_at(8192, 1 << 17);
    const std::vector<u8> bytes(512, 0xA5);
    std::vector<u8> scratch(512, 0);
    EXPECT_EQ(partition_write_checked(disk.get(), &part, bytes.data(), bytes.size(), c.offset, scratch.data()),
              c.written);
    // On success scratch holds the bytes read back, and the disk has been flushed once.
    if (c.written) {
      EXPECT_EQ(scratch, bytes);
      EXPECT_EQ(disk_double_io(disk.get()).flush_calls, 1);
    }
  }
}

}  // namespace
