// The Windows file and device calls as the disk back end uses them, on
// image files named by VESK_DISKS, an EWF set and a fake sysfs tree: paths,
// positions past 4 GiB, reads at the end, refused writes, the geometry,
// length and storage-descriptor answers, volume space and error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cache_failing_device.h"
#include "device_reads.h"
#include "engine/disk/disk.h"
#include "fake_system.h"
#include "platform/win_device.h"
#include "scratch_dir.h"
#include "tests/intel/disk_images.h"

using disk_images::drive_list;

namespace {

constexpr DWORD RW = FILE_READ_DATA | FILE_WRITE_DATA;

// Opens with sharing for read and write and OPEN_EXISTING, which is the only creation mode any
// test here expects a drive to accept.
HANDLE open_drive(unsigned n, DWORD access) {
  const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(n);
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Splits the 64-bit position into a low half, passed as a LONG, and a high half, passed by
// pointer, then rebuilds it from the returned low half and the updated high half. For 4 GiB + 512,
// high is 1 and low is 512, so the result is (1 << 32) | 512.
u64 seek(HANDLE h, u64 position) {
  LONG high = static_cast<LONG>(position >> 32);
  const DWORD low = SetFilePointer(h, static_cast<LONG>(static_cast<u32>(position)), &high, FILE_BEGIN);
  return static_cast<u64>(static_cast<u32>(high)) << 32 | low;
}

// The image is sparse, so 5 GiB + 1000 bytes costs almost no space.
TEST(WinDevice, ReadsWritesAndSeeksPast4GiB) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("big.img");
  const u64 size = (5ULL << 30) + 1000;
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(size) + " '" + image + "'"));
  drive_list drives(image);
  HANDLE h = open_drive(0, RW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  DWORD high = 0;
  // The size splits into a low DWORD of 1 GiB + 1000 and a high half of 1.
  EXPECT_EQ(GetFileSize(h, &high), static_cast<DWORD>(size));
  EXPECT_EQ(high, 1u);
  // With no pointer for the high half, a size of 4 GiB or more cannot be returned, so the call
  // reports INVALID_FILE_SIZE and sets ERROR_FILE_TOO_LARGE.
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE) << "the size does not fit 32 bits";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_TOO_LARGE));

  // A position above 4 GiB makes both the write and the read depend on the high half being kept.
  const u64 at = (4ULL << 30) + 512;
  EXPECT_EQ(seek(h, at), at);
  std::vector<u8> out(1024);
  for (size_t i = 0; i < out.size(); i++)
    out[i] = static_cast<u8>(i * 7);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, out.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 1024u);
  std::vector<u8> in(1024);
  EXPECT_EQ(seek(h, at), at);
  ASSERT_TRUE(ReadFile(h, in.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 1024u);
  EXPECT_EQ(in, out);
  EXPECT_TRUE(FlushFileBuffers(h));

  // The last 1000 bytes, then nothing.
  EXPECT_EQ(seek(h, 5ULL << 30), 5ULL << 30);
  // From 5 GiB only 1000 bytes remain, so the read succeeds with a short count. The next read, at
  // the end, still returns TRUE but with a count of zero.
  ASSERT_TRUE(ReadFile(h, in.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 1000u);
  ASSERT_TRUE(ReadFile(h, in.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 0u);

  LONG end_high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &end_high, FILE_END), static_cast<DWORD>(size));
  EXPECT_EQ(end_high, 1);
  // A position before the start is refused, with ERROR_NEGATIVE_SEEK.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // Without the high pointer the LONG offset must describe the result, and the end at 5 GiB + 1000
  // needs more than 31 bits.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER)
      << "without the high half the position must fit 31 bits";
  EXPECT_TRUE(CloseHandle(h));
  // Closing a null handle fails and sets ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A device whose request meets a bad sector: a request that starts in it
// fails, one that starts before it delivers the sectors before it. Both back
// ends (a drive's ReadFile and an image file's pread) take that short count
// as the answer: the bad sector is asked for once, never a second time at
// once from where the count ended; a request that fails whole fails the
// call.
TEST(WinDevice, AShortCountEndsTheRead) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("bad.img");
  const std::vector<u8> bytes = pattern_bytes(0, 1 << 20);
  ASSERT_TRUE(write_file(image, bytes));
  drive_list drives(image);
  // BAD is 67072, the fourth sector after 64 KiB. The 4 KiB case rounds it down to the 4096
  // boundary: 67072 - 1536 = 65536.
  constexpr u64 BAD = 65536 + 3 * 512;
  const struct {
    const char *name;
    fault_kind kind;
    u32 length;  // of the bad range
  } cases[] = {{"short count", fault_kind::cut, 512}, {"whole failure", fault_kind::fail, 512},
               {"short count, 4 KiB", fault_kind::cut, 4096}};
  for (const auto &c : cases) {
    for (const bool image_back_end : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (image_back_end ? ", image file" : ", drive"));
      const u64 bad = c.length == 4096 ? BAD - BAD % 4096 : BAD;
      device_reads device({{bad, c.length, c.kind}});
      // The buffer is prefilled with 0x77, so the compare below only passes if the delivered bytes
      // really came from the image pattern.
      std::vector<u8> in(262144, 0x77);
      int got;
      if (image_back_end) {
        disk_handle *disk = file_disk_open(image.c_str(), 0, 512, 0);
        ASSERT_NE(disk, nullptr);
        // file_disk_open gives the image back end. Its pread result is the byte count, or -1 on
        // failure.
        got = disk->pread(disk, in.data(), static_cast<u32>(in.size()), 0);
        disk_double_free(disk);
      } else {
        HANDLE h = open_drive(0, FILE_READ_DATA);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        const BOOL read = ReadFile(h, in.data(), static_cast<DWORD>(in.size()), &done, nullptr);
        // ReadFile succeeds only when the fault cuts the count short. A whole failure returns
        // FALSE.
        EXPECT_EQ(read != 0, c.kind == fault_kind::cut);
        // A failed ReadFile is mapped to -1, so both back ends are checked by the same
        // expectations.
        got = read ? static_cast<int>(done) : -1;
        CloseHandle(h);
      }
      if (c.kind == fault_kind::cut) {
        // The read ends exactly at the bad range: 67072 bytes for the 512-byte cases and 65536 for
        // the 4 KiB case.
        ASSERT_EQ(got, static_cast<int>(bad));
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + got, bytes.begin()));
      } else {
        EXPECT_EQ(got, -1);
      }
      // Each bad sector must be asked for once. A second ask would mean the back end retried from
      // where the short count ended.
      EXPECT_EQ(device.most_asks_of_a_bad_sector(), 1);
      // One bad sector for the 512-byte ranges and eight for the 4 KiB range.
      EXPECT_EQ(device.bad_sectors_asked().size(), c.length / 512);
    }
  }
}

TEST(WinDevice, PathsThatNameNoDevice) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("a.img");
  ASSERT_TRUE(run_quiet("truncate -s 1M '" + image + "'"));
  // Of these three entries only the first gives a drive. The missing file and the entry with an
  // "@1000" suffix give none, so PhysicalDrive1 through 3 do not exist.
  drive_list drives(image + ":" + dir.file("missing.img") + ":" + image + "@1000");
  // The list also covers a zero-padded drive number, a drive letter, a Windows path and a host
  // path. None of them names a listed disk.
  for (const char *path : {"\\\\.\\PhysicalDrive1", "\\\\.\\PhysicalDrive2", "\\\\.\\PhysicalDrive3",
                           "\\\\.\\PhysicalDrive01", "\\\\.\\C:", "C:\\boot.ini", "/etc/passwd"}) {
    EXPECT_EQ(CreateFileA(path, FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE)
        << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << path;
  }
  // Even the existing drive 0 is refused when the creation mode is OPEN_ALWAYS, with
  // ERROR_INVALID_PARAMETER rather than not-found.
  EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", FILE_READ_DATA, 0, nullptr, 4 /* OPEN_ALWAYS */, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WinDevice, GeometryLengthAndSectorSizeOfAnImage) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("k.img");
  const u64 size = 200ULL << 20;
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(size) + " '" + image + "'"));
  // The same file is listed twice. Drive 1 reads it with 4096-byte sectors, and its size stays 200
  // MiB.
  drive_list drives(image + ":" + image + "@4096");
  for (u32 sector_size : {512u, 4096u}) {
    HANDLE h = open_drive(sector_size == 512 ? 0 : 1, FILE_READ_DATA);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DISK_GEOMETRY_EX ex;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &ex, sizeof(ex), &returned, nullptr));
    EXPECT_EQ(ex.Geometry.BytesPerSector, sector_size);
    EXPECT_EQ(ex.Geometry.TracksPerCylinder, 255u);
    EXPECT_EQ(ex.Geometry.SectorsPerTrack, 63u);
    // Cylinders are the size over 255 heads times 63 sectors times the sector size, rounded down.
    // For 512-byte sectors that is 209715200 / 8225280 = 25; for 4096-byte sectors it is 209715200
    // / 65802240 = 3.
    EXPECT_EQ(ex.Geometry.Cylinders.QuadPart, static_cast<LONGLONG>(size / (255 * 63 * sector_size)));
    EXPECT_EQ(ex.DiskSize.QuadPart, static_cast<LONGLONG>(size));
    DISK_GEOMETRY geometry;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry), &returned,
                                nullptr));
    EXPECT_EQ(returned, sizeof(geometry));
    EXPECT_EQ(geometry.BytesPerSector, sector_size);
    GET_LENGTH_INFORMATION length;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned,
                                nullptr));
    EXPECT_EQ(length.Length.QuadPart, static_cast<LONGLONG>(size));

    // An image has no storage descriptor, and too small a buffer is refused.
    STORAGE_PROPERTY_QUERY query = {StorageDeviceProperty, PropertyStandardQuery, {0}};
    std::vector<u8> out(1024);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out.data(), 1024, &returned,
                                 nullptr));
    // A 4-byte output cannot hold GET_LENGTH_INFORMATION's 64-bit length, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A control code the back end does not know fails with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(h, 0x12345678, nullptr, 0, out.data(), 1024, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
  }
}

TEST(WinDevice, EwfSetIsReadOnly) {
  if (!have_tool("ewfacquire"))
    GTEST_SKIP() << "ewfacquire is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string raw = dir.file("raw.img");
  std::vector<u8> bytes(4 << 20);
  // Mixing in i / 4096 makes each 4 KiB block differ, so a read from the wrong place in the set
  // cannot match.
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = static_cast<u8>(i * 31 + i / 4096);
  ASSERT_TRUE(write_file(raw, bytes));
  // A 1 GiB segment size keeps the uncompressed 4 MiB copy in the single set.E01 segment.
  ASSERT_TRUE(run_quiet("ewfacquire -t '" + dir.file("set") + "' -u -c none -S 1G '" + raw + "'"));
  drive_list drives(dir.file("set.E01"));
  // Asking for write access to an EWF set fails at open, with ERROR_WRITE_PROTECT.
  EXPECT_EQ(open_drive(0, RW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  HANDLE h = open_drive(0, FILE_READ_DATA);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<u8> in(8192);
  EXPECT_EQ(seek(h, 1 << 20), 1u << 20);
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(h, in.data(), 8192, &done, nullptr));
  EXPECT_EQ(done, 8192u);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), bytes.begin() + (1 << 20)));
  // The handle was opened for reading only, so the write fails with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(WriteFile(h, in.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), bytes.size());
  CloseHandle(h);
}

TEST(WinDevice, StorageDescriptorFromSysfs) {
  fake_system sys;
  ASSERT_TRUE(sys.ok());
  // The padding spaces are part of the values and must come back unchanged, while the line end
  // that sysfs adds must be dropped.
  ASSERT_TRUE(sys.add_disk("sda", 8 << 20, "VND     ", "DISK-1  ", "1.0 ", "  SN-A  "));
  ASSERT_TRUE(sys.add_disk("nvme0n1", 8 << 20));
  // An NVMe controller keeps model, serial and firmware revision.
  const std::string nvme = sys.block() + "/nvme0n1/device";
  ASSERT_TRUE(run_quiet("mkdir '" + nvme + "'"));
  ASSERT_TRUE(write_file(nvme + "/model", {'N', 'V', ' ', '1', '\n'}));
  ASSERT_TRUE(write_file(nvme + "/firmware_rev", {'F', '1', '\n'}));
  // A SCSI disk without a serial file keeps it in inquiry page 0x80.
  ASSERT_TRUE(sys.add_disk("sdb", 8 << 20, "V2", "M2"));
  // The page follows the VPD 0x80 layout: the page code in byte 1, the serial length in bytes 2
  // and 3, then the serial text.
  const std::vector<u8> page = {0, 0x80, 0, 4, 'S', 'E', 'R', '9'};
  ASSERT_TRUE(write_file(sys.block() + "/sdb/device/vpd_pg80", page));
  // The fake_system constructor set the roots before these folders existed, so the drive map is
  // refreshed to see them.
  drive_map_refresh();

  struct want {
    const char *vendor, *product, *revision, *serial;
  };
  // Drive numbers follow the device names, so nvme0n1 is drive 0, sda is drive 1 and sdb is drive
  // 2. The NVMe device has no vendor and no serial file, so those texts are absent.
  const want wants[] = {{nullptr, "NV 1", "F1", nullptr},
                        {"VND     ", "DISK-1  ", "1.0 ", "  SN-A  "},
                        {"V2", "M2", nullptr, "SER9"}};
  for (unsigned n = 0; n < 3; n++) {
    HANDLE h = open_drive(n, FILE_READ_DATA);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << n;
    STORAGE_PROPERTY_QUERY query = {StorageDeviceProperty, PropertyStandardQuery, {0}};
    std::vector<char> out(10240, 0);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out.data(), 10240, &returned,
                                nullptr));
    STORAGE_DEVICE_DESCRIPTOR d;
    memcpy(&d, out.data(), sizeof(d));
    // The descriptor's Size must equal the byte count reported for the whole answer, including its
    // texts.
    EXPECT_EQ(d.Size, returned);
    // An offset of zero marks a text as absent. same() passes when both sides are absent, or when
    // both are present and equal.
    auto text = [&](DWORD offset) -> const char * { return offset == 0 ? nullptr : out.data() + offset; };
    auto same = [](const char *a, const char *b) { return (a == nullptr) == (b == nullptr) && (!a || !strcmp(a, b)); };
    EXPECT_TRUE(same(text(d.VendorIdOffset), wants[n].vendor)) << n;
    EXPECT_TRUE(same(text(d.ProductIdOffset), wants[n].product)) << n;
    EXPECT_TRUE(same(text(d.ProductRevisionOffset), wants[n].revision)) << n;
    EXPECT_TRUE(same(text(d.SerialNumberOffset), wants[n].serial)) << n;
    CloseHandle(h);
  }
}

TEST(WinDevice, VolumeSpaceAndPaths) {
  fake_system sys;
  ASSERT_TRUE(sys.ok());
  ASSERT_TRUE(sys.add_disk("sda", 8 << 20));
  ASSERT_TRUE(sys.add_partition("sda", "sda1", 4 << 20));
  // sda1 is recorded in the fake mountinfo as mounted on the scratch folder, and the drive letter
  // C: resolves through that entry.
  ASSERT_TRUE(sys.mount("sda1", sys.folder()));
  ULARGE_INTEGER available, total, free_bytes;
  // The drive letter is accepted with or without a separator, with either slash and in either
  // case. The next loop shows that an unknown letter, a bare device name, trailing text or an
  // empty root are each refused.
  for (const char *root : {"C:", "C:\\", "c:/"}) {
    ASSERT_TRUE(GetDiskFreeSpaceExA(root, &available, &total, &free_bytes)) << root;
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free_bytes.QuadPart, total.QuadPart);
  }
  for (const char *root : {"D:", "PhysicalDrive0", "C:x", ""})
    EXPECT_FALSE(GetDiskFreeSpaceExA(root, &available, &total, &free_bytes)) << root;

  HANDLE h = CreateFileA("\\\\.\\C:", FILE_READ_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  GET_LENGTH_INFORMATION length;
  DWORD returned;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned, nullptr));
  // The length is the 4 MiB of sda1, not the 8 MiB of its disk, so \\.\C: opens the partition.
  EXPECT_EQ(length.Length.QuadPart, 4 << 20);
  CloseHandle(h);
}

// A block device takes writes into the system's cache and refuses the
// ones it cannot store only at the flush. The flush that fails says so,
// and the bytes the device did not take do not stay behind to be read as
// if it held them: a read after the failed flush gives what it holds. A
// write it can store is flushed and reads back as written.
TEST(WinDevice, AFailedFlushLeavesNoUnstoredBytesToRead) {
  const std::string missing = CacheFailingDevice::missing();
  if (!missing.empty())
    GTEST_SKIP() << missing;
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("disk.img");
  ASSERT_TRUE(write_file(image, std::vector<u8>(1 << 20, 0x5A)));
  CacheFailingDevice device;
  // The device is built so that its first 4096 bytes cannot be stored. Offset 512 falls inside
  // that range and offset 8192 falls outside it.
  if (!device.make(image, dir.file("ram"), {{0, 4096}}))
    GTEST_SKIP() << "cannot mount a RAM file system or attach a loop device";
  drive_list drives(device.device());
  HANDLE h = open_drive(0, RW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  const struct {
    u64 at;
    bool stored;
    std::vector<u8> before;  // what the device holds there
  } places[] = {{512, false, std::vector<u8>(512, 0)}, {8192, true, std::vector<u8>(512, 0x5A)}};
  for (const auto &place : places) {
    SCOPED_TRACE(place.at);
    const std::vector<u8> out(512, 0xC3);
    DWORD done = 0;
    EXPECT_EQ(seek(h, place.at), place.at);
    ASSERT_TRUE(WriteFile(h, out.data(), 512, &done, nullptr)) << "the write lands in the cache";
    EXPECT_EQ(FlushFileBuffers(h) != FALSE, place.stored);
    if (!place.stored) {
      // A flush that cannot store the bytes fails with ERROR_IO_DEVICE.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
    }
    std::vector<u8> in(512);
    EXPECT_EQ(seek(h, place.at), place.at);
    ASSERT_TRUE(ReadFile(h, in.data(), 512, &done, nullptr));
    // After a failed flush, the read must return what the device holds, not the 0xC3 bytes still
    // waiting in the cache.
    EXPECT_EQ(in, place.stored ? out : place.before);
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST(WinDevice, ErrorTexts) {
  char *text = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer to a new buffer through text,
  // and the count it returns excludes the terminating zero.
  const DWORD length =
      FormatMessageA(flags, nullptr, ERROR_ACCESS_DENIED, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, strlen(text));
  EXPECT_STREQ(text, "Permission denied.");
  // LocalFree returns null when it succeeds.
  EXPECT_EQ(LocalFree(text), nullptr);

  char small[8];
  // An 8-byte buffer cannot hold the text, so the call returns 0 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof(small), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char room[128];
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_WRITE_PROTECT, 0, room, sizeof(room), nullptr),
            0u);
  EXPECT_STREQ(room, "The medium is read-only.");
  text = nullptr;
  // An unknown code gives no text and leaves the pointer null.
  EXPECT_EQ(FormatMessageA(flags, nullptr, 99999, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
  EXPECT_EQ(text, nullptr);
  SetLastError(ERROR_SEEK);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEEK));
}

}  // namespace
