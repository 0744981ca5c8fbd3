// The write watch over an image opened for writing: writes pass through,
// and the reason of the first failed transfer survives the calls that
// succeed after it, which clear the device layer's own last error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/disk/win_disk.h"
#include "engine/disk/write_watch.h"
#include "engine/partition/scheme.h"
#include "file_size_limit.h"
#include "platform/win_device.h"
#include "scratch_dir.h"
#include "tests/intel/disk_images.h"

namespace {

using disk_images::drive_list;

TEST(WriteWatch, KeepsTheFirstFailureThroughLaterSuccesses) {
  ScratchDir scratch;
  const std::string image = scratch.file("disk.img");
  ASSERT_TRUE(write_file(image, std::vector<unsigned char>(1 << 20, 0)));
  drive_list drives(image);
  disk_handle *disk = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &scheme_i386, DISK_RW);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->access_mode & DISK_RW);
  disk_handle *watch = write_watch_wrap(disk);
  ASSERT_NE(watch, nullptr);
  const std::vector<unsigned char> sector(512, 0xA5);
  EXPECT_EQ(watch->pwrite(watch, sector.data(), 512, 0), 512);
  EXPECT_EQ(watch->flush(watch), 0);
  EXPECT_EQ(write_watch_error(watch), 0u) << "nothing failed yet";
  {
    // Writes from 4 KiB on are past the largest file the process may write.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_LT(watch->pwrite(watch, sector.data(), 512, 8192), 512);
    EXPECT_EQ(watch->pwrite(watch, sector.data(), 512, 512), 512);
    EXPECT_EQ(watch->flush(watch), 0);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR)) << "the device layer forgot the failure";
  EXPECT_EQ(write_watch_error(watch), static_cast<unsigned>(ERROR_FILE_TOO_LARGE));
  write_watch_free(watch);
  disk->close(disk);
  free(disk->device_path);
  free(disk);
  const std::vector<unsigned char> bytes = read_file(image);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 1024), std::vector<unsigned char>(1024, 0xA5));
  EXPECT_EQ(bytes[8192], 0);
}

}  // namespace
