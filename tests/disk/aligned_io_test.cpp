// Sector-aligned reads and writes over a byte-exact device access: what
// reaches the device, what the caller gets, and how failures are reported.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/disk/disk.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

// One MiB of patterned bytes. The last short-read case and the whole-disk check after writes
// depend on this size.
constexpr u64 DISK_BYTES = 1 << 20;

// The mem disk starts as pattern_bytes(0, DISK_BYTES), so pattern_bytes(offset, count) is what a
// correct read of that range returns.
disk_ptr pattern_disk(u32 sector_size, int access_mode = DISK_RW) {
  return disk_ptr(mem_disk_new(pattern_bytes(0, DISK_BYTES), sector_size, access_mode));
}

// A buffer whose data starts `skew` bytes past a 4096-byte boundary.
struct skewed_buffer {
  // The extra 8192 bytes hold up to 4095 bytes of padding to the boundary plus the skew. 0xEE
  // fills the slack.
  skewed_buffer(size_t size, size_t skew) : storage(size + 8192, 0xEE) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    // The outer modulo gives an already aligned base zero padding. A base%4096 of 100 gives 3996,
    // and a base%4096 of 0 gives 0, not 4096.
    data = storage.data() + ((4096 - base % 4096) % 4096) + skew;
  }
  std::vector<u8> storage;
  u8 *data;
};

struct read_case {
  const char *name;
  u32 sector_size;
  int access_mode;
  size_t buffer_skew;
  u64 offset;
  u32 count;
  // The single device call the read must make, over the whole covering sectors.
  io_call device_read;
  // Whether the read went through the disk's read bounce buffer, seen as read_bounce being
  // allocated.
  bool bounced;
  friend void PrintTo(const read_case &c, std::ostream *out) { *out << c.name; }
};

class AlignedReadTest : public ::testing::TestWithParam<read_case> {};

TEST_P(AlignedReadTest, ReadsCoveringSectorsAndReturnsTheRange) {
  const read_case &c = GetParam();
  disk_ptr disk = pattern_disk(c.sector_size, c.access_mode);
  skewed_buffer buffer(c.count, c.buffer_skew);
  // The result is the caller's count, not the size of the covering sectors.
  ASSERT_EQ(disk->pread(disk.get(), buffer.data, c.count, c.offset), static_cast<int>(c.count));
  EXPECT_EQ(std::vector<u8>(buffer.data, buffer.data + c.count), pattern_bytes(c.offset, c.count));
  const io_counters &io = disk_double_io(disk.get());
  // All covering sectors arrive in one device call, never split.
  ASSERT_EQ(io.reads.size(), 1u);
  EXPECT_EQ(io.reads[0], c.device_read);
  EXPECT_EQ(io.refused_calls, 0);
  EXPECT_EQ(disk->read_bounce != nullptr, c.bounced);
}

// Worked examples: misaligned_512 reads bytes 100..611, whose sectors are 0..1023, so the device
// sees {0, 1024}. read_across_4096_sectors spans 4000..8095 and reads {0, 8192}. Without
// DISK_NEED_ALIGN a skewed buffer is read into directly. With it, the same aligned range bounces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignedReadTest,
    ::testing::Values(
        read_case{"misaligned_512", 512, DISK_RW, 0, 100, 512, {0, 1024}, true},
        read_case{"aligned_512_passes_through", 512, DISK_RW, 0, 0, 512, {0, 512}, false},
        read_case{"aligned_512_odd_buffer_without_align_mode", 512, DISK_RW, 3, 1024, 1024, {1024, 1024}, false},
        read_case{"small_read_inside_4096_sector", 4096, DISK_RW, 0, 512, 512, {0, 4096}, true},
        read_case{"read_across_4096_sectors", 4096, DISK_RW, 0, 4000, 4096, {0, 8192}, true},
        read_case{"aligned_4096_passes_through", 4096, DISK_RW, 0, 4096, 8192, {4096, 8192}, false},
        read_case{"align_mode_odd_buffer_bounces", 512, DISK_RW | DISK_NEED_ALIGN, 3, 1024, 1024, {1024, 1024},
                  true},
        read_case{"align_mode_aligned_buffer_passes_through", 4096, DISK_RW | DISK_NEED_ALIGN, 0, 8192, 4096,
                  {8192, 4096}, false},
        read_case{"align_mode_misaligned_range", 4096, DISK_RW | DISK_NEED_ALIGN, 0, 100, 100, {0, 4096}, true}),
    [](const ::testing::TestParamInfo<read_case> &info) { return std::string(info.param.name); });

TEST(AlignedRead, ImageOffsetIsAddedToEveryAccess) {
  disk_ptr disk = pattern_disk(512);
  // Offset 100 becomes device byte 2148. Its covering sector starts at 2048, so the device sees
  // {2048, 1024}, and the data must match the pattern from 2148.
  disk->image_offset = 2048;
  std::vector<u8> buffer(512);
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 512, 100), 512);
  EXPECT_EQ(buffer, pattern_bytes(2148, 512));
  EXPECT_EQ(disk_double_io(disk.get()).reads[0], (io_call{2048, 1024}));
}

TEST(AlignedRead, BounceBufferGrowsByDoublingAndIsKept) {
  disk_ptr disk = pattern_disk(512);
  std::vector<u8> buffer(100000);
  // 100 bytes at offset 1 need one 512-byte sector, yet the bounce buffer starts at 65536, its
  // smallest size.
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 100, 1), 100);
  EXPECT_EQ(disk->read_bounce_size, 65536u);
  // Bytes 7..100006 round out to 0..100351. That is 100352 bytes, more than 65536, so the size
  // doubles to 131072.
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 100000, 7), 100000);
  EXPECT_EQ(disk->read_bounce_size, 131072u);
  EXPECT_EQ(buffer, pattern_bytes(7, 100000));
  const u8 *kept = disk->read_bounce;
  // 70000 bytes at offset 9 need 70144, which fits, so the same buffer is reused unchanged.
  ASSERT_EQ(disk->pread(disk.get(), buffer.data(), 70000, 9), 70000);
  EXPECT_EQ(disk->read_bounce, kept);
  EXPECT_EQ(disk->read_bounce_size, 131072u);
  // The bounce buffer itself starts on a 4096-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(disk->read_bounce) % 4096, 0u);
}

// A device read that delivers less than asked: only the caller's bytes that
// were really read count, and nothing beyond them passes for data.
struct short_read_case {
  const char *name;
  u64 offset;
  u32 count;
  bool fail;           // the device fails instead of stopping short
  u64 fault_at;        // first byte the device does not deliver
  int expected;
  friend void PrintTo(const short_read_case &c, std::ostream *out) { *out << c.name; }
};

class AlignedShortReadTest : public ::testing::TestWithParam<short_read_case> {};

TEST_P(AlignedShortReadTest, ReportsOnlyDeliveredBytes) {
  const short_read_case &c = GetParam();
  disk_ptr disk = pattern_disk(512);
  fault_plan &faults = disk_double_faults(disk.get());
  if (c.fail)
    faults.fail_reads(c.fault_at, 512);
  else
    faults.shorten_reads(c.fault_at, 512);
  // Filled with 0x77 so that bytes the read left alone can be told from the zeros it must write.
  std::vector<u8> buffer(c.count, 0x77);
  const int r = disk->pread(disk.get(), buffer.data(), c.count, c.offset);
  EXPECT_EQ(r, c.expected);
  // A failure (-1) counts as no good bytes, so the whole buffer must then be zero.
  const u32 good = r > 0 ? static_cast<u32>(r) : 0;
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + good), pattern_bytes(c.offset, good));
  EXPECT_EQ(std::vector<u8>(buffer.begin() + good, buffer.end()), std::vector<u8>(c.count - good, 0));
}

// Worked example: misaligned_stops_in_last_sector covers 0..1535 and the device stops at 1024,
// leaving caller bytes 100..1023, so 924. For 600..699 the device stops at 512, before any caller
// byte, giving 0. A failure in the covering sectors yields -1 even when earlier sectors were good.
// 600 bytes starting 16 before the end return the 16 that exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignedShortReadTest,
    ::testing::Values(
        short_read_case{"misaligned_stops_in_last_sector", 100, 1024, false, 1024, 924},
        short_read_case{"misaligned_stops_before_callers_bytes", 600, 100, false, 512, 0},
        short_read_case{"misaligned_fails", 100, 1024, true, 512, -1},
        short_read_case{"aligned_stops_short", 0, 2048, false, 1024, 1024},
        short_read_case{"aligned_fails", 0, 2048, true, 1536, -1},
        short_read_case{"past_end_of_disk", DISK_BYTES - 16, 600, false, DISK_BYTES, 16}),
    [](const ::testing::TestParamInfo<short_read_case> &info) { return std::string(info.param.name); });

TEST(AlignedRead, RefusesRangesBeyondTheAddressSpaceOrResult) {
  disk_ptr disk = pattern_disk(512);
  std::vector<u8> buffer(1024);
  // 1024 bytes from UINT64_MAX - 100 wrap past the top of the address space.
  EXPECT_EQ(disk->pread(disk.get(), buffer.data(), 1024, UINT64_MAX - 100), -1);
  // This range ends exactly at 2^64, one past the last address, and is refused too.
  EXPECT_EQ(disk->pread(disk.get(), buffer.data(), 512, UINT64_MAX - 511), -1);
  // 0x80000000 bytes could not be reported in the int result.
  EXPECT_EQ(disk->pread(disk.get(), buffer.data(), 0x80000000u, 0), -1);
  // The image offset plus the caller's offset of 100 overflows.
  disk->image_offset = UINT64_MAX - 10;
  EXPECT_EQ(disk->pread(disk.get(), buffer.data(), 512, 100), -1);
  // Each refusal happens before any device call.
  EXPECT_TRUE(disk_double_io(disk.get()).reads.empty());
}

struct write_case {
  const char *name;
  u32 sector_size;
  int access_mode;
  size_t buffer_skew;
  u64 offset;
  u32 count;
  // The reads expected before the write to fill out partial sectors. Empty when the range already
  // covers whole sectors.
  std::vector<io_call> device_reads;
  io_call device_write;
  friend void PrintTo(const write_case &c, std::ostream *out) { *out << c.name; }
};

class AlignedWriteTest : public ::testing::TestWithParam<write_case> {};

TEST_P(AlignedWriteTest, PatchesCoveringSectors) {
  const write_case &c = GetParam();
  disk_ptr disk = pattern_disk(c.sector_size, c.access_mode);
  skewed_buffer data(c.count, c.buffer_skew);
  memset(data.data, 0x5A, c.count);
  ASSERT_EQ(disk->pwrite(disk.get(), data.data, c.count, c.offset), static_cast<int>(c.count));
  const io_counters &io = disk_double_io(disk.get());
  EXPECT_EQ(io.reads, c.device_reads);
  ASSERT_EQ(io.writes.size(), 1u);
  EXPECT_EQ(io.writes[0], c.device_write);
  EXPECT_EQ(io.refused_calls, 0);
  // Only the caller's bytes may change. The rest of each covering sector must keep its pattern
  // bytes.
  std::vector<u8> expected = pattern_bytes(0, DISK_BYTES);
  memset(expected.data() + c.offset, 0x5A, c.count);
  EXPECT_EQ(mem_disk_contents(disk.get()), expected);
}

// Worked example: misaligned_512 writes 700..1211, whose sectors are 512..1535, so the device
// reads and then writes {512, 1024}. Under DISK_NEED_ALIGN, a buffer skewed by 1 still reads its
// aligned sector once before writing it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlignedWriteTest,
    ::testing::Values(
        write_case{"small_write_inside_4096_sector", 4096, DISK_RW, 0, 512, 512, {{0, 4096}}, {0, 4096}},
        write_case{"misaligned_512", 512, DISK_RW, 0, 700, 512, {{512, 1024}}, {512, 1024}},
        write_case{"aligned_passes_through", 512, DISK_RW, 0, 512, 1024, {}, {512, 1024}},
        write_case{"align_mode_odd_buffer_bounces", 512, DISK_RW | DISK_NEED_ALIGN, 1, 512, 512, {{512, 512}},
                   {512, 512}},
        write_case{"align_mode_aligned_buffer_passes_through", 4096, DISK_RW | DISK_NEED_ALIGN, 0, 4096, 4096, {},
                   {4096, 4096}}),
    [](const ::testing::TestParamInfo<write_case> &info) { return std::string(info.param.name); });

// Writing back sectors that were not read whole would put the bounce
// buffer's stale bytes on the disk: such a write writes nothing.
TEST(AlignedWrite, NothingIsWrittenWhenTheSurroundingReadFailsOrStopsShort) {
  for (bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "read fails" : "read stops short");
    disk_ptr disk = pattern_disk(4096);
    if (fail)
      disk_double_faults(disk.get()).fail_reads(0, 4096);
    else
      disk_double_faults(disk.get()).shorten_reads(2048, 1);
    // Captures the log so the single warning can be checked exactly.
    LogCapture log(0x3ff);
    std::vector<u8> data(512, 0x5A);
    // Bytes 512..1023 lie in sector 0..4095, which must be read first.
    EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, 512), -1);
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
    EXPECT_EQ(mem_disk_contents(disk.get()), pattern_bytes(0, DISK_BYTES));
    EXPECT_EQ(log.text(), "read failed but try to write anyway");
  }
}

// A request for no bytes inside a sector that cannot be read neither fails
// nor reaches the device: it touches no sector.
TEST(AlignedIo, NothingAskedForTouchesNoSector) {
  disk_ptr disk = pattern_disk(512);
  // Sector 0, which holds offset 100, fails every read.
  disk_double_faults(disk.get()).fail_reads(0, 512);
  u8 byte = 0;
  EXPECT_EQ(disk->pread(disk.get(), &byte, 0, 100), 0);
  EXPECT_EQ(disk->pwrite(disk.get(), &byte, 0, 100), 0);
  const io_counters &io = disk_double_io(disk.get());
  EXPECT_TRUE(io.reads.empty());
  EXPECT_TRUE(io.writes.empty());
}

TEST(AlignedWrite, ReportsOnlyCallerBytesReallyWritten) {
  disk_ptr disk = pattern_disk(512);
  std::vector<u8> data(512, 0x5A);
  // The covering sectors are 512..1535; the device stops at 1024, after 324
  // of the caller's bytes (700..1023).
  disk_double_faults(disk.get()).shorten_writes(1024, 512);
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, 700), 324);
  // Drops the short-write plan so that only the failing writes apply.
  disk_double_faults(disk.get()).clear();
  disk_double_faults(disk.get()).fail_writes(0, 4096);
  // A failing write yields -1 both for this misaligned range and for the aligned one at 512.
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, 700), -1);
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, 512), -1);
}

TEST(AlignedWrite, RefusesRangesBeyondTheAddressSpace) {
  disk_ptr disk = pattern_disk(512);
  std::vector<u8> data(512, 0x5A);
  // The same wrap checks as for reads: 512 bytes from UINT64_MAX - 100 overflow, and from
  // UINT64_MAX - 511 they end exactly at 2^64.
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, UINT64_MAX - 100), -1);
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, UINT64_MAX - 511), -1);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
}

TEST(DiskReset, PreparesAFreshRecord) {
  disk_handle disk;
  // 0xCC in every byte makes each checked field prove that disk_reset wrote it.
  memset(&disk, 0xCC, sizeof(disk));
  disk_reset(&disk);
  EXPECT_EQ(disk.boot_geometry, 0);
  EXPECT_EQ(disk.disk_size, 0u);
  EXPECT_EQ(disk.image_offset, 0u);
  EXPECT_EQ(disk.read_bounce, nullptr);
  EXPECT_EQ(disk.write_bounce, nullptr);
  EXPECT_EQ(disk.read_bounce_size, 0u);
  EXPECT_EQ(disk.write_bounce_size, 0u);
  EXPECT_EQ(disk.model, nullptr);
  EXPECT_EQ(disk.serial_no, nullptr);
  EXPECT_EQ(disk.firmware_rev, nullptr);
  EXPECT_EQ(disk.write_used, 0);
  // The description text must become an empty string, not stay filled with 0xCC.
  EXPECT_STREQ(disk.description_text, "");
  EXPECT_EQ(disk.unit, UNIT_CHS);
}

}  // namespace
