// The disk doubles that every later test builds on: loading and saving real
// image files, read-only disks, and where the fault plans cut requests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

// Creates a unique directory under TMPDIR, or /tmp when it is unset. If mkdtemp fails, path_ stays
// empty, so tests check path().empty() first and the destructor removes nothing.
class temp_folder {
 public:
  temp_folder() {
    const char *base = getenv("TMPDIR");
    std::string name = std::string(base != nullptr ? base : "/tmp") + "/vesk-disk-XXXXXX";
    // mkdtemp replaces the XXXXXX inside name's own buffer, so name holds the created path only
    // when the call succeeds.
    if (mkdtemp(name.data()) != nullptr)
      path_ = name;
  }
  ~temp_folder() {
    // Only a directory that was actually created is removed, and rm -rf takes everything the test
    // wrote into it.
    if (!path_.empty())
      std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// the stream yields no characters.
std::vector<u8> file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command's output is discarded. The result is true only when std::system reports a zero
// status.
bool run(const std::string &command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// mkfs.fat builds a real FAT image. The memory disk must load it byte for byte, report its size
// and path, serve its first sector through pread, and write it back unchanged.
TEST(MemDisk, LoadsARealImageAndSavesItBack) {
  temp_folder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string image = dir.path() + "/fat.img";
  // The test is skipped rather than failed on a machine without mkfs.fat. -C makes mkfs.fat create
  // the image file itself.
  if (!run("mkfs.fat -C -n VESKTEST " + image + " 8192"))
    GTEST_SKIP() << "mkfs.fat is not available";
  const std::vector<u8> expected = file_bytes(image);

  // 512 is the sector size given to the memory disk.
  disk_ptr disk(mem_disk_load(image, 512));
  ASSERT_NE(disk, nullptr);
  EXPECT_STREQ(disk->device_path, image.c_str());
  EXPECT_EQ(disk->disk_size, expected.size());
  EXPECT_EQ(mem_disk_contents(disk.get()), expected);
  std::vector<u8> sector(512);
  ASSERT_EQ(disk->pread(disk.get(), sector.data(), 512, 0), 512);
  // The last two bytes of the first sector carry the 0x55 0xAA boot signature that mkfs.fat
  // writes.
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);

  const std::string copy = dir.path() + "/copy.img";
  ASSERT_TRUE(mem_disk_save(disk.get(), copy));
  EXPECT_EQ(file_bytes(copy), expected);
}

TEST(MemDisk, LoadsASparseImageWithoutFillingItsHoles) {
  temp_folder dir;
  const std::string image = dir.path() + "/sparse.img";
  // truncate makes a 2 GiB file that is nearly all holes.
  ASSERT_TRUE(run("truncate -s 2G " + image));
  // With bs=1, seek counts bytes, so the four bytes land at exactly 1 GiB (1 << 30). conv=notrunc
  // keeps the 2 GiB length.
  ASSERT_TRUE(run("printf 'VESK' | dd of=" + image + " bs=1 seek=1073741824 conv=notrunc"));
  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->disk_size, 2ULL << 30);
  // Eight bytes from 2^30 - 2 are two hole zeros, the four written bytes, and two more zeros.
  EXPECT_EQ(mem_disk_peek(disk.get(), (1ULL << 30) - 2, 8), (std::vector<u8>{0, 0, 'V', 'E', 'S', 'K', 0, 0}));
}

TEST(MemDisk, MissingFileGivesNoDisk) {
  EXPECT_EQ(mem_disk_load("/nonexistent/vesk.img"), nullptr);
}

TEST(MemDisk, ReadOnlyDiskRefusesWrites) {
  // The third argument 0 makes this a read-only disk, going by what the test expects of it: pwrite
  // returns -1 and the contents stay the pattern.
  disk_ptr disk(mem_disk_new(pattern_bytes(0, 65536), 512, 0));
  LogCapture log(0x3ff);
  std::vector<u8> data(512, 0x5A);
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 512, 0), -1);
  // write_used reads 1 even though the write was refused.
  EXPECT_EQ(disk->write_used, 1);
  EXPECT_EQ(mem_disk_contents(disk.get()), pattern_bytes(0, 65536));
  EXPECT_NE(log.text().find("write refused"), std::string::npos) << log.text();
  // The description of a read-only disk carries " (RO)".
  EXPECT_NE(std::string(disk->description(disk.get())).find(" (RO)"), std::string::npos);
}

TEST(MemDisk, PokeAndPeekBypassFaultsAndCounters) {
  // A fault that fails every read of the disk does not affect poke or peek, and neither of them
  // adds to the read log.
  disk_ptr disk(mem_disk_new(4096, 512));
  disk_double_faults(disk.get()).fail_reads(0, 4096);
  // The disk is 4096 bytes long, so of the four poked bytes only 1 and 2 land, at 4094 and 4095.
  // The peek of byte 4096 reads 0.
  mem_disk_poke(disk.get(), 4094, std::vector<u8>{1, 2, 3, 4});
  EXPECT_EQ(mem_disk_peek(disk.get(), 4093, 4), (std::vector<u8>{0, 1, 2, 0}));
  EXPECT_TRUE(disk_double_io(disk.get()).reads.empty());
}

// Ranges are shorten [1024,1536) and fail [8192,8193). The limit is the number of bytes before the
// first faulty byte, or -1 when the request touches a fail range anywhere. For example, {1024,
// 8000} starts in the shorten range but reaches 8192, so it gives -1. {8000, 192} ends just before
// 8192, so it gives 192.
TEST(FaultLimit, CutsAtTheFirstFaultyByte) {
  const std::vector<fault_range> ranges = {{1024, 512, fault_kind::shorten}, {8192, 1, fault_kind::fail}};
  const struct {
    u64 offset;
    u32 count;
    long long limit;
  } cases[] = {{0, 1024, 1024},  {0, 1025, 1024}, {1000, 100, 24}, {1024, 10, 0},     {1535, 10, 0},
               {1536, 100, 100}, {8000, 192, 192}, {8000, 193, -1}, {1024, 8000, -1}, {8193, 10, 10}};
  for (const auto &c : cases)
    EXPECT_EQ(fault_limit(ranges, c.offset, c.count), c.limit) << c.offset << "+" << c.count;
}

// The wrapper sits over a memory disk and applies the fault plan. Reads are cut short at
// [1024,1536) and writes fail over [4096,4608).
TEST(FaultDisk, CutsReadsAndWritesAndCountsThem) {
  disk_handle *mem = mem_disk_new(pattern_bytes(0, 65536), 512);
  disk_ptr disk(fault_disk_wrap(mem));
  fault_plan &faults = disk_double_faults(disk.get());
  faults.shorten_reads(1024, 512);
  faults.fail_writes(4096, 512);

  std::vector<u8> buffer(2048, 0);
  // pread stops at 1024, where the shortened range begins. The bytes past that point are set to
  // faults.filler rather than left as they were.
  EXPECT_EQ(disk->pread(disk.get(), buffer.data(), 2048, 0), 1024);
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 1024), pattern_bytes(0, 1024));
  EXPECT_EQ(std::vector<u8>(buffer.begin() + 1024, buffer.end()), std::vector<u8>(1024, faults.filler));
  // read_fast gives nullptr for a request that is cut short. For a request clear of faults it
  // returns the caller's own buffer.
  EXPECT_EQ(disk->read_fast(disk.get(), buffer.data(), 2048, 0), nullptr);
  EXPECT_EQ(disk->read_fast(disk.get(), buffer.data(), 1024, 2048), buffer.data());

  std::vector<u8> data(1024, 0x5A);
  // [3584,4608) covers the failing write range. The write returns -1 and leaves even the bytes
  // before that range untouched.
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 1024, 3584), -1);
  EXPECT_EQ(mem_disk_peek(mem, 3584, 1024), pattern_bytes(3584, 1024));
  EXPECT_EQ(disk->pwrite(disk.get(), data.data(), 1024, 8192), 1024);
  EXPECT_EQ(mem_disk_peek(mem, 8192, 1024), data);
  // write_used reads 1 after two pwrite calls, one of them refused.
  EXPECT_EQ(disk->write_used, 1);

  const io_counters &io = disk_double_io(disk.get());
  EXPECT_EQ(io.pread_calls, 1);
  EXPECT_EQ(io.read_fast_calls, 2);
  EXPECT_EQ(io.pwrite_calls, 2);
  // Both pread and read_fast calls go into the reads log, each as offset and count.
  EXPECT_EQ(io.reads, (std::vector<io_call>{{0, 2048}, {0, 2048}, {2048, 1024}}));
  EXPECT_EQ(io.writes, (std::vector<io_call>{{3584, 1024}, {8192, 1024}}));
  // The inner disk saw three preads, one for each read on the wrapper, including the read_fast
  // that returned nullptr.
  EXPECT_EQ(disk_double_io(mem).pread_calls, 3);
}

// A disk read for hours, as a fuzzer reads one, keeps a bounded log of its
// device accesses: the latest ones, and the count of those left out.
TEST(DiskDoubles, ReadLogIsBounded) {
  // A 1 MiB disk holds 2048 sectors of 512, so i % 2048 keeps every offset inside it.
  disk_ptr disk(mem_disk_new(1 << 20));
  std::vector<u8> sector(512);
  // Ten reads more than the log holds force at least ten to be left out.
  const size_t reads = IO_LOG_LIMIT + 10;
  for (size_t i = 0; i < reads; i++)
    ASSERT_EQ(disk->pread(disk.get(), sector.data(), 512, (i % 2048) * 512), 512);
  const io_counters &io = disk_double_io(disk.get());
  EXPECT_LE(io.reads.size(), static_cast<size_t>(IO_LOG_LIMIT));
  // The kept entries plus calls_left_out account for every read. The last entry is the most recent
  // call, and pread_calls still counts them all.
  EXPECT_EQ(io.reads.size() + io.calls_left_out, reads);
  EXPECT_EQ(io.reads.back(), (io_call{((reads - 1) % 2048) * 512, 512}));
  EXPECT_EQ(io.pread_calls, static_cast<int>(reads));
}

}  // namespace
