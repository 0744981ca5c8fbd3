// Disk doubles for tests: a disk held in memory, and a wrapper that fails or
// shortens reads and writes at chosen byte ranges of any disk. Both are plain
// disk_handle records, owned and freed like any listed disk.
//
//   disk_ptr disk(mem_disk_new(1 << 20, 4096));          // 1 MiB, 4 KiB sectors
//   disk_double_faults(disk.get()).fail_reads(8192, 4096);  // a bad sector
//   disk_ptr image(mem_disk_load(path));                   // a real image file
//   disk_ptr flaky(fault_disk_wrap(mem_disk_new(bytes)));  // faults at pread level
//   disk_double_io(flaky.get()).reads                      // what reached the wrapper
//   disk_double_faults(disk.get()).before_read = [](u64 offset, u32 count) { ... };
//   disk_double_faults(disk.get()).write_fails = [](u64 offset, u32 count, const u8 *bytes) { ... };
//
// Reading or writing a mem disk goes through aligned_pread/aligned_pwrite over
// a byte-exact access that, like a raw device, accepts whole sectors only (and
// with access_mode 0x4000 only sector-aligned buffers); the bytes live in a
// sparse store, so a disk may be far larger than the memory it uses.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/types.h"

// One request that reached a double.
struct io_call {
  u64 offset;
  u32 count;
  bool operator==(const io_call &other) const = default;
};
// Lets test frameworks print a call as {offset, count}.
inline void PrintTo(const io_call &call, std::ostream *out) {
  *out << "{" << call.offset << ", " << call.count << "}";
}

// What a double was asked to do. For a mem disk `reads` and `writes` list the
// byte-exact device accesses (after sector alignment); for a fault wrapper
// they list the pread/read_fast and pwrite calls it received. Each list keeps
// at most IO_LOG_LIMIT calls: past that the older half is left out (and
// counted), so that a double read for hours, as under a fuzzer, stays small
// while the latest calls are kept. The double counts and logs under a lock,
// and clear() takes it too, so that a test may clear the log while a
// reader thread of the code under test reads through the double; reading
// the lists and counters is for when that thread has stopped.
enum : size_t { IO_LOG_LIMIT = size_t{1} << 20 };
struct io_counters {
  int pread_calls = 0;
  int read_fast_calls = 0;
  int pwrite_calls = 0;
  int flush_calls = 0;
  int refused_calls = 0;  // device accesses refused for a misaligned offset, count or buffer
  std::vector<io_call> reads;
  std::vector<io_call> writes;
  u64 calls_left_out = 0;  // calls no longer in `reads` or `writes`
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    pread_calls = read_fast_calls = pwrite_calls = flush_calls = refused_calls = 0;
    reads.clear();
    writes.clear();
    calls_left_out = 0;
  }
  void count(int io_counters::*counter) {
    std::lock_guard<std::mutex> guard(lock_);
    this->*counter += 1;
  }
  void log_read(io_call call) { log(reads, call); }
  void log_write(io_call call) { log(writes, call); }

 private:
  void log(std::vector<io_call> &calls, io_call call) {
    std::lock_guard<std::mutex> guard(lock_);
    if (calls.size() >= IO_LOG_LIMIT) {
      calls.erase(calls.begin(), calls.begin() + IO_LOG_LIMIT / 2);
      calls_left_out += IO_LOG_LIMIT / 2;
    }
    calls.push_back(call);
  }
  std::mutex lock_;
};

enum class fault_kind {
  fail,     // a request touching the range transfers nothing and returns -1 (errno EIO)
  shorten,  // a request touching the range transfers only the bytes before it
  cut,      // as shorten, but a request starting in the range fails (-1, errno EIO), as a
            // block device answers a request that meets a bad sector
};

struct fault_range {
  u64 start;
  u64 length;
  fault_kind kind;
};

// Where a double's reads and writes go wrong. A request that touches a fail
// range fails whole, and one that starts in a cut range fails; otherwise one
// that touches shorten or cut ranges stops at the first of them and returns
// the count transferred. Buffer bytes that a read
// did not transfer are overwritten with `filler`, so that a caller serving
// them as data is caught.
struct fault_plan {
  std::vector<fault_range> reads;
  std::vector<fault_range> writes;
  u8 filler = 0xA5;
  // Called with every read request before it is served, in the thread that
  // reads: a test can hold a scan at a place of the disk, or stop it there.
  std::function<void(u64 offset, u32 count)> before_read;
  // Called with every write request that the ranges let through: true fails
  // it whole (-1, errno EIO), writing nothing. A test can fail only the
  // writes that would change the disk's bytes, as a disk whose sector
  // fails once it is really rewritten.
  std::function<bool(u64 offset, u32 count, const u8 *bytes)> write_fails;
  // A write that write_fails refuses still puts this many of its first
  // bytes on the disk (a request cut midway) and returns that count, as a
  // device that fails partway through a request does; 0 writes nothing.
  u32 cut_prefix = 0;
  // Fault wrapper only: writes land in a cache, as on a block device opened
  // through the system's page cache. Each write succeeds at once and reads
  // see its bytes, but one that covers part of a page of 4096 bytes that
  // the cache does not hold whole reads that page from the disk first, and
  // fails (-1, errno EIO) when the read does. The flush sends the held
  // writes to the disk in order, each meeting `writes`, `write_fails` and
  // `cut_prefix` as a direct write does, and fails (-1, errno EIO) when any
  // of them failed; one that reaches the disk makes the `reads` ranges it
  // covers whole readable again, as a drive replaces a bad sector when it
  // is written. The cache is empty after every flush: reads then see what
  // the disk holds.
  bool cached_writes = false;
  void fail_reads(u64 start, u64 length) { reads.push_back({start, length, fault_kind::fail}); }
  void shorten_reads(u64 start, u64 length) { reads.push_back({start, length, fault_kind::shorten}); }
  void cut_reads(u64 start, u64 length) { reads.push_back({start, length, fault_kind::cut}); }
  void fail_writes(u64 start, u64 length) { writes.push_back({start, length, fault_kind::fail}); }
  void shorten_writes(u64 start, u64 length) { writes.push_back({start, length, fault_kind::shorten}); }
  void clear() {
    reads.clear();
    writes.clear();
  }
};

// Bytes of [offset, offset + count) that may be transferred under `ranges`:
// -1 when a fail range is touched or a cut range holds `offset`, else the
// bytes before the first shorten or cut range touched, else count.
long long fault_limit(const std::vector<fault_range> &ranges, u64 offset, u32 count);

// A zero-filled disk of `size` bytes. Geometry 255 heads and 63 sectors per
// track, real_size and disk_size `size`, cylinders from disk_fix_geometry.
// access_mode without DISK_RW gives a disk whose pwrite refuses (-1).
disk_handle *mem_disk_new(u64 size, u32 sector_size = 512, int access_mode = DISK_RW);
// A disk holding `bytes`.
disk_handle *mem_disk_new(const std::vector<u8> &bytes, u32 sector_size = 512, int access_mode = DISK_RW);
// A disk holding the bytes of an image file (holes of a sparse file are kept
// as holes); its device_path is `path`. Null when the file cannot be read.
disk_handle *mem_disk_load(const std::string &path, u32 sector_size = 512, int access_mode = DISK_RW);
// Writes the disk's bytes to an image file; false on failure.
bool mem_disk_save(disk_handle *disk, const std::string &path);

// Straight access to a mem disk's bytes, bypassing faults and counters.
// `disk` may also be a cache or redirection wrapper around a mem disk. Bytes
// past the end read as zero; writes past the end are dropped.
std::vector<u8> mem_disk_peek(disk_handle *disk, u64 offset, u64 count);
std::vector<u8> mem_disk_contents(disk_handle *disk);
void mem_disk_poke(disk_handle *disk, u64 offset, const void *bytes, size_t count);
void mem_disk_poke(disk_handle *disk, u64 offset, const std::vector<u8> &bytes);

// A disk that passes every operation to `inner` (which it owns) and applies
// its fault plan at pread, read_fast and pwrite level.
disk_handle *fault_disk_wrap(disk_handle *inner);

// Counters and fault plan of a mem disk or a fault wrapper, also when reached
// through cache and redirection wrappers. Aborts for any other disk.
io_counters &disk_double_io(disk_handle *disk);
fault_plan &disk_double_faults(disk_handle *disk);

// Closes a disk and frees its texts and record, as the disk list does.
void disk_double_free(disk_handle *disk);

struct disk_double_deleter {
  void operator()(disk_handle *disk) const { disk_double_free(disk); }
};
using disk_ptr = std::unique_ptr<disk_handle, disk_double_deleter>;

// Bytes [offset, offset + count) of an endless pattern made from a hash of
// each byte's position, so that data copied from the wrong place shows.
std::vector<u8> pattern_bytes(u64 offset, u64 count);
