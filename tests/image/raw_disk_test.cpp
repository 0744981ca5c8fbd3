// Tests of the descriptor back end: raw images with 512- and 4096-byte
// sectors, DOSEMU headers good and damaged, read-only disks, refusals, and a
// loop device over an image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "image/disk_helpers.h"
#include "scratch_dir.h"

namespace {

using bytes = std::vector<unsigned char>;

// Formats a size as the disk descriptions do, so the expected texts are built with the same
// function.
std::string size_text(u64 size) {
  char text[32];
  size_to_text(size, text);
  return text;
}

// Copies n bytes from off; off + n must not pass the end of b.
bytes slice(const bytes &b, size_t off, size_t n) {
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

class RawDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
  // EXPECT, not ASSERT, so a failed write is recorded yet the path is still returned.
  std::string make_image(const std::string &name, const bytes &content) {
    std::string path = scratch_.file(name);
    EXPECT_TRUE(write_file(path, content));
    return path;
  }
  ScratchDir scratch_;
};

TEST_F(RawDiskTest, Image512ReadsAndWritesExactBytes) {
  const size_t size = 3 * 1024 * 1024;
  bytes data = pattern_bytes(size, 1);
  std::string path = make_image("disk.img", data);
  disk_handle *disk = file_disk_open(path.c_str(), DISK_RW, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->sector_size, 512u);
  EXPECT_EQ(disk->real_size, size);
  EXPECT_EQ(disk->disk_size, size);
  EXPECT_EQ(disk->image_offset, 0u);
  EXPECT_EQ(disk->geom.heads_per_cylinder, 255u);
  EXPECT_EQ(disk->geom.sectors_per_head, 63u);
  // 3 MiB is 6144 sectors, less than one 255 × 63 = 16065-sector cylinder, and still one cylinder
  // is reported.
  EXPECT_EQ(disk->geom.cylinders, 1u);
  EXPECT_EQ(disk->unit, UNIT_CHS);
  EXPECT_TRUE(disk->access_mode & DISK_RW);
  EXPECT_STREQ(disk->description(disk), ("Disk " + path + " - " + size_text(size) + " - CHS 1 255 63").c_str());
  EXPECT_STREQ(disk->short_description(disk), ("Disk " + path + " - " + size_text(size)).c_str());

  // Each read gives offset, count and the count it must return: a 3-byte read across the first
  // sector boundary, one spanning many sectors, and at size - 10 a 20-byte read cut to 10.
  const struct {
    u64 offset;
    u32 count;
    int expected;
  } reads[] = {
      {0, 512, 512},       {100, 512, 512},         {511, 3, 3},
      {1000, 70000, 70000}, {size - 10, 10, 10},     {size - 10, 20, 10},
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(r.offset);
    // Filled with 0xAA so the zero check below proves the reader cleared what it could not fill.
    bytes buf(r.count, 0xAA);
    ASSERT_EQ(disk->pread(disk, buf.data(), r.count, r.offset), r.expected);
    EXPECT_EQ(slice(buf, 0, r.expected), slice(data, r.offset, r.expected));
    EXPECT_TRUE(std::all_of(buf.begin() + r.expected, buf.end(), [](unsigned char c) { return c == 0; }))
        << "the unread rest is zero";
  }
  bytes past(512, 0xAA);
  EXPECT_LE(disk->pread(disk, past.data(), 512, size), 0);
  bytes whole(size);
  // read_fast returns the given buffer for 4096 bytes at 0 and null for 4096 bytes from size -
  // 100, which would pass the end.
  EXPECT_EQ(disk->read_fast(disk, whole.data(), 4096, 0), whole.data());
  EXPECT_EQ(disk->read_fast(disk, whole.data(), 4096, size - 100), nullptr);
  EXPECT_EQ(read_all_uneven(disk, size), data);

  bytes patch = pattern_bytes(700, 2);
  // 700 bytes at 300 cover the tail of sector 0 and the head of sector 1, so both partial sectors
  // must keep their other bytes; the whole file is compared after the flush.
  ASSERT_EQ(disk->pwrite(disk, patch.data(), 700, 300), 700);
  EXPECT_EQ(disk->write_used, 1);
  EXPECT_EQ(disk->flush(disk), 0);
  std::copy(patch.begin(), patch.end(), data.begin() + 300);
  EXPECT_EQ(read_file(path), data);

  // close clears private data and both bounce buffers; the path and handle are then freed by hand
  // rather than through close_disk.
  EXPECT_EQ(disk->close(disk), 0);
  EXPECT_EQ(disk->private_data, nullptr);
  EXPECT_EQ(disk->read_bounce, nullptr);
  EXPECT_EQ(disk->write_bounce, nullptr);
  free(disk->device_path);
  free(disk);
}

TEST_F(RawDiskTest, Image4096PatchesInsideASector) {
  const size_t size = 64 * 4096;
  bytes data = pattern_bytes(size, 3);
  std::string path = make_image("disk4k.img", data);
  // A 512-byte write at 512 changes only part of 4096-byte sector 0, and the file check shows the
  // rest of that sector kept.
  disk_handle *disk = file_disk_open(path.c_str(), DISK_RW, 4096, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->sector_size, 4096u);
  EXPECT_EQ(disk->real_size, size);

  bytes patch = pattern_bytes(512, 4);
  ASSERT_EQ(disk->pwrite(disk, patch.data(), 512, 512), 512);
  std::copy(patch.begin(), patch.end(), data.begin() + 512);
  EXPECT_EQ(read_file(path), data);

  bytes buf(512);
  ASSERT_EQ(disk->pread(disk, buf.data(), 512, 4096 + 100), 512);
  EXPECT_EQ(buf, slice(data, 4096 + 100, 512));
  EXPECT_EQ(read_all_uneven(disk, size), data);
  close_disk(disk);
}

TEST_F(RawDiskTest, LargeSparseImageGetsItsCylinders) {
  std::string path = scratch_.file("big.img");
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A sparse file of 500107862016 bytes: 976773168 sectors, which at 16065 per cylinder give 60801
  // whole cylinders with 5103 sectors left over.
  ASSERT_EQ(ftruncate(fd, 500107862016LL), 0);
  close(fd);
  disk_handle *disk = file_disk_open(path.c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->geom.cylinders, 60801u);
  EXPECT_EQ(disk->disk_size, 500107862016ULL);
  close_disk(disk);
}

bytes dosemu_header(u32 heads, u32 sectors, u32 cylinders, u32 data_offset, size_t header_size) {
  bytes h(header_size, 0);
  // Copies "DOSEMU" with its terminating zero, 7 bytes; heads, sectors, cylinders and data offset
  // follow as little-endian u32 at bytes 7, 11, 15 and 19, the rest zero up to header_size.
  memcpy(h.data(), "DOSEMU", 7);
  const u32 fields[] = {heads, sectors, cylinders, data_offset};
  for (int i = 0; i < 4; i++)
    for (int b = 0; b < 4; b++)
      h[7 + 4 * i + b] = static_cast<unsigned char>(fields[i] >> (8 * b));
  return h;
}

TEST_F(RawDiskTest, DosemuHeaderGivesOffsetAndGeometry) {
  // 16 heads × 63 sectors × 4 cylinders × 512 bytes: data exactly as large as the header's
  // geometry.
  const size_t data_size = 16 * 63 * 4 * 512;
  bytes data = pattern_bytes(data_size, 5);
  bytes file = dosemu_header(16, 63, 4, 128, 128);
  file.insert(file.end(), data.begin(), data.end());
  std::string path = make_image("dosemu.img", file);

  disk_handle *disk = file_disk_open(path.c_str(), DISK_RW, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->image_offset, 128u);
  EXPECT_EQ(disk->real_size, data_size);
  EXPECT_EQ(disk->geom.heads_per_cylinder, 16u);
  EXPECT_EQ(disk->geom.sectors_per_head, 63u);
  EXPECT_EQ(disk->geom.cylinders, 4u);
  bytes buf(1000);
  ASSERT_EQ(disk->pread(disk, buf.data(), 512, 0), 512);
  EXPECT_EQ(slice(buf, 0, 512), slice(data, 0, 512));
  // Offsets are relative to the data, so this read of 1000 bytes at 100 comes from file offset
  // 228.
  ASSERT_EQ(disk->pread(disk, buf.data(), 1000, 100), 1000);
  EXPECT_EQ(buf, slice(data, 100, 1000));

  bytes patch = pattern_bytes(600, 6);
  ASSERT_EQ(disk->pwrite(disk, patch.data(), 600, 1000), 600);
  std::copy(patch.begin(), patch.end(), file.begin() + 128 + 1000);
  EXPECT_EQ(read_file(path), file) << "the header stays, the data moves by 128";
  close_disk(disk);
}

TEST_F(RawDiskTest, DamagedDosemuHeaderOpensAsRawImage) {
  // One cylinder of 16 × 63 sectors after a 128-byte header: 516224 bytes.
  const size_t file_size = 16 * 63 * 512 + 128;
  const struct {
    const char *name;
    u32 heads, sectors, cylinders, data_offset;
  } cases[] = {
      {"no heads", 0, 63, 1, 128},
      {"too many heads", 256, 63, 1, 128},
      {"no sectors", 16, 0, 1, 128},
      {"too many sectors", 16, 64, 1, 128},
      {"no cylinders", 16, 63, 0, 128},
      {"data inside the header", 16, 63, 1, 10},
      {"data at the end", 16, 63, 1, static_cast<u32>(file_size)},
      {"data far beyond", 16, 63, 1, 0xFFFFFFFFu},
  };
  // Each header fails on one field: heads 0 or 256, sectors 0 or 64, no cylinders, or a data
  // offset inside the header, at the file end or far past it; the file then opens raw from byte 0
  // with the default 255/63 geometry.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = dosemu_header(c.heads, c.sectors, c.cylinders, c.data_offset, 128);
    bytes rest = pattern_bytes(file_size - 128, 7);
    file.insert(file.end(), rest.begin(), rest.end());
    std::string path = make_image("bad.img", file);
    disk_handle *disk = file_disk_open(path.c_str(), 0, 0, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->image_offset, 0u);
    EXPECT_EQ(disk->real_size, file_size);
    EXPECT_EQ(disk->geom.heads_per_cylinder, 255u);
    EXPECT_EQ(disk->geom.sectors_per_head, 63u);
    bytes buf(512);
    ASSERT_EQ(disk->pread(disk, buf.data(), 512, 0), 512);
    EXPECT_EQ(buf, slice(file, 0, 512));
    close_disk(disk);
  }

  // Too short to hold the fields at all.
  std::string path = make_image("short.img", {'D', 'O', 'S', 'E', 'M', 'U', 0, 1, 2, 3});
  // Ten bytes hold the signature and its zero but not the fields, which end at byte 23.
  disk_handle *disk = file_disk_open(path.c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->image_offset, 0u);
  EXPECT_EQ(disk->real_size, 10u);
  close_disk(disk);
}

TEST_F(RawDiskTest, ReadOnlyDiskRefusesWrites) {
  bytes data = pattern_bytes(8192, 8);
  std::string path = make_image("ro.img", data);
  LogCapture log;
  // Mode 0 asks for no writing; the write is refused with -1 and a log line, and the file stays
  // the same.
  disk_handle *disk = file_disk_open(path.c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(disk->access_mode & DISK_RW);
  bytes patch(512, 0x55);
  EXPECT_EQ(disk->pwrite(disk, patch.data(), 512, 0), -1);
  EXPECT_NE(log.text().find("write refused"), std::string::npos) << log.text();
  EXPECT_EQ(read_file(path), data);
  std::string description = disk->description(disk);
  EXPECT_EQ(description.substr(description.size() - 5), " (RO)");
  std::string short_description = disk->short_description(disk);
  EXPECT_EQ(short_description.substr(short_description.size() - 5), " (RO)");
  close_disk(disk);
}

// Opens `path` for writing while the system refuses writing: as another
// user when running as root (root may write any file), else after chmod.
disk_handle *open_rw_as_refused(const ScratchDir &scratch, const std::string &path) {
  // Made read-only first; a non-root caller then simply gets the write open refused.
  chmod(path.c_str(), 0444);
  if (geteuid() != 0)
    return file_disk_open(path.c_str(), DISK_RW, 0, 0);
  // Root passes every permission check, so the folder is opened to others and the file-system user
  // ID switched to 65534 for this open alone; setfsuid changes only the IDs used for file access
  // checks.
  chmod(scratch.path().c_str(), 0755);
  setfsuid(65534);
  disk_handle *disk = file_disk_open(path.c_str(), DISK_RW, 0, 0);
  setfsuid(0);
  return disk;
}

TEST_F(RawDiskTest, RefusedWriteOpenFallsBackToReadOnly) {
  bytes data = pattern_bytes(4096, 9);
  std::string path = make_image("locked.img", data);
  // The write open is refused, yet the disk opens read-only: reads work, writes return -1.
  disk_handle *disk = open_rw_as_refused(scratch_, path);
  ASSERT_NE(disk, nullptr);
  EXPECT_FALSE(disk->access_mode & DISK_RW);
  bytes buf(4096);
  ASSERT_EQ(disk->pread(disk, buf.data(), 4096, 0), 4096);
  EXPECT_EQ(buf, data);
  EXPECT_EQ(disk->pwrite(disk, buf.data(), 512, 0), -1);
  close_disk(disk);
}

TEST_F(RawDiskTest, UnusableInputsAreRefused) {
  std::string image = make_image("ok.img", pattern_bytes(4096, 10));
  std::string empty = make_image("empty.img", {});
  std::string folder = scratch_.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const struct {
    const char *name;
    std::string path;
    u32 sector_size;
  } cases[] = {
      {"missing", scratch_.file("missing.img"), 0},
      {"empty file", empty, 0},
      {"folder", folder, 0},
      {"character device", "/dev/null", 0},
      {"empty path", "", 0},
      {"sector size 1000", image, 1000},
      {"sector size 256", image, 256},
      {"sector size 8192", image, 8192},
  };
  // Each input must give null even with write access asked: a missing or empty file, a folder, a
  // character device, an empty path, and sector sizes other than the 512 and 4096 accepted
  // elsewhere.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_disk_open(c.path.c_str(), DISK_RW, c.sector_size, 0), nullptr);
  }
  EXPECT_EQ(file_disk_open(nullptr, 0, 0, 0), nullptr);
}

// A loop device over an image stands in for a real block device.
class LoopDevice {
 public:
  LoopDevice(const std::string &image, unsigned sector_size) {
    // Without root, losetup or /dev/loop-control, device_ stays empty and the test skips.
    if (geteuid() != 0 || !have_tool("losetup") || access("/dev/loop-control", F_OK) != 0)
      return;
    // -f takes the first free loop device and --show prints its name, read below up to the
    // newline; a failed command clears the name so nothing is detached later.
    std::string cmd = "losetup -f --show --sector-size " + std::to_string(sector_size) + " '" + image + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
      return;
    char line[256] = {};
    if (fgets(line, sizeof(line), p))
      device_ = std::string(line, strcspn(line, "\n"));
    if (pclose(p) != 0)
      device_.clear();
  }
  // Detaches the device when the test ends, also after a failed assertion returns early.
  ~LoopDevice() {
    if (!device_.empty())
      run_quiet("losetup -d '" + device_ + "'");
  }
  const std::string &device() const { return device_; }

 private:
  std::string device_;
};

TEST_F(RawDiskTest, BlockDeviceReportsSizeAndSectorSize) {
  const size_t size = 2 * 1024 * 1024;
  bytes data = pattern_bytes(size, 11);
  std::string path = make_image("loop.img", data);
  // A fresh loop device for each sector size; the device, not an argument, must report it.
  for (unsigned sector_size : {512u, 4096u}) {
    SCOPED_TRACE(sector_size);
    LoopDevice loop(path, sector_size);
    if (loop.device().empty())
      GTEST_SKIP() << "no loop device (needs root, losetup and /dev/loop-control)";
    disk_handle *disk = file_disk_open(loop.device().c_str(), 0, 0, 0);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->sector_size, sector_size);
    EXPECT_EQ(disk->real_size, size);
    EXPECT_NE(disk->geom.heads_per_cylinder, 0u);
    EXPECT_NE(disk->geom.sectors_per_head, 0u);
    EXPECT_EQ(read_all_uneven(disk, size), data);
    close_disk(disk);
  }
}

}  // namespace
