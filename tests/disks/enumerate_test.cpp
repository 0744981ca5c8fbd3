// Enumeration of the drives and volumes as the wizards see them: image files
// and an EWF set named by VESK_DISKS, a fake /sys/block tree with device
// texts and mounted volumes, and loop devices where the machine allows them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/partition/disk_list.h"
#include "engine/disk/win_disk.h"
#include "engine/partition/scheme.h"
#include "fake_system.h"
#include "file_modes.h"
#include "log_capture.h"
#include "scratch_dir.h"
#include "tests/intel/disk_images.h"

using disk_images::drive_list;

namespace {

// Walks the linked list into a vector in list order; the list stays owned by the caller.
std::vector<disk_handle *> disks_of(disk_node *list) {
  std::vector<disk_handle *> out;
  for (; list != nullptr; list = list->next)
    out.push_back(list->disk);
  return out;
}

// Returns an empty vector if the open, the seek or a full read fails, so a comparison against
// expected bytes fails visibly.
std::vector<u8> file_bytes(const std::string &path, long offset, size_t count) {
  std::vector<u8> bytes(count);
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr || fseek(f, offset, SEEK_SET) != 0 || fread(bytes.data(), 1, count, f) != count)
    bytes.clear();
  if (f != nullptr)
    fclose(f);
  return bytes;
}

// For example 200 MiB gives "209 MB / 200 MiB", as the check further down shows.
std::string size_text(u64 size) {
  char text[32];
  size_to_text(size, text);
  return text;
}

TEST(EnumerateDisks, ImageFilesAsDrives) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string plain = dir.file("plain.img"), wide = dir.file("wide.img"), locked = dir.file("locked.img"),
                    empty = dir.file("empty.img");
  // truncate makes zero-filled files without writing data; chmod 0444 makes locked.img read-only
  // for the RO case.
  ASSERT_TRUE(run_quiet("truncate -s 200M '" + plain + "' && truncate -s 16M '" + wide + "' && truncate -s 6M '" +
                        locked + "' && truncate -s 0 '" + empty + "' && chmod 0444 '" + locked + "'"));
  // The test is skipped when file modes cannot be made to hold here, because then the read-only
  // image could be written anyway.
  FileModesApply modes;
  if (!modes.ok())
    GTEST_SKIP() << "cannot hold root to file modes here";
  // Entries are colon-separated, and "@4096" gives wide.img 4096-byte sectors. Drive numbers
  // follow entry positions: empty.img is entry 2 and is left out, so locked.img becomes
  // PhysicalDrive3, not 2.
  drive_list drives(plain + ":" + wide + "@4096:" + empty + ":" + locked);
  disk_node *list = enumerate_disks(nullptr);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 3u) << "the empty image has no size and is left out";

  struct want {
    const char *path;
    u32 sector_size;
    u32 cylinders;
    u64 size;
    const char *ro;
  };
  // Cylinders come from 255 heads and 63 sectors: 200 MiB gives 25, and images smaller than one
  // cylinder (16 MiB at 4096-byte sectors, 6 MiB) still get 1.
  const want wants[] = {{"\\\\.\\PhysicalDrive0", 512, 25, 200ULL << 20, ""},
                        {"\\\\.\\PhysicalDrive1", 4096, 1, 16ULL << 20, ""},
                        {"\\\\.\\PhysicalDrive3", 512, 1, 6ULL << 20, " (RO)"}};
  for (size_t i = 0; i < disks.size(); i++) {
    disk_handle *disk = disks[i];
    const want &w = wants[i];
    SCOPED_TRACE(w.path);
    EXPECT_STREQ(disk->device_path, w.path);
    EXPECT_EQ(disk->sector_size, w.sector_size);
    EXPECT_EQ(disk->geom.heads_per_cylinder, 255u);
    EXPECT_EQ(disk->geom.sectors_per_head, 63u);
    EXPECT_EQ(disk->geom.cylinders, w.cylinders);
    EXPECT_EQ(disk->disk_size, w.size);
    EXPECT_EQ(disk->model, nullptr);
    EXPECT_EQ(disk->scheme, &scheme_i386);
    const std::string size = size_text(w.size);
    // The long description is "Disk <path> - <size> - CHS <c> 255 63", with " (RO)" appended for a
    // read-only disk; the short one leaves out the CHS part.
    EXPECT_EQ(disk->description(disk), std::string("Disk ") + w.path + " - " + size + " - CHS " +
                                           std::to_string(w.cylinders) + " 255 63" + w.ro);
    EXPECT_EQ(disk->short_description(disk), std::string("Disk ") + w.path + " - " + size + w.ro);
  }
  EXPECT_EQ(std::string(disks[0]->description(disks[0])),
            "Disk \\\\.\\PhysicalDrive0 - 209 MB / 200 MiB - CHS 25 255 63");

  std::vector<u8> sector(512, 0x5A);
  LogCapture log;
  // A write to the read-only image returns -1 and logs "write refused".
  EXPECT_EQ(disks[2]->pwrite(disks[2], sector.data(), 512, 0), -1);
  EXPECT_NE(log.text().find("write refused"), std::string::npos);
  EXPECT_EQ(disks[0]->pwrite(disks[0], sector.data(), 512, 4096), 512);
  EXPECT_EQ(disks[0]->flush(disks[0]), 0);
  // disk_list_free returns 1 when a write was made; the sector written at 4096 is then in the
  // image file.
  EXPECT_EQ(disk_list_free(list), 1) << "a write was made";
  EXPECT_EQ(file_bytes(plain, 4096, 512), sector);
}

// An EWF set of a 4 MiB image made by ewfacquire in `dir`: "set.E01".
bool make_ewf_set(const ScratchDir &dir) {
  // Builds a 4 MiB image of zeros and acquires it uncompressed as one segment; returns false if
  // either command fails.
  const std::string raw = dir.file("raw.img");
  return run_quiet("truncate -s 4M '" + raw + "'") &&
         run_quiet("ewfacquire -t '" + dir.file("set") + "' -u -c none -S 1G '" + raw + "'");
}

TEST(EnumerateDisks, EwfSetIsListedReadOnly) {
  if (!have_tool("ewfacquire"))
    GTEST_SKIP() << "ewfacquire is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(make_ewf_set(dir));
  drive_list drives(dir.file("set.E01"));
  disk_node *list = enumerate_disks(nullptr);
  ASSERT_NE(list, nullptr);
  disk_handle *disk = list->disk;
  // The set lists its image size of 4 MiB, not the container file's size, and is marked RO.
  EXPECT_EQ(disk->disk_size, 4u << 20);
  EXPECT_EQ(std::string(disk->description(disk)), "Disk \\\\.\\PhysicalDrive0 - 4194 KB / 4096 KiB - CHS 1 255 63 (RO)");
  std::vector<u8> sector(512);
  EXPECT_EQ(disk->pwrite(disk, sector.data(), 512, 0), -1);
  EXPECT_EQ(disk->pread(disk, sector.data(), 512, 512), 512);
  // A refused write still makes disk_list_free report a write attempt.
  EXPECT_EQ(disk_list_free(list), 1) << "the refused write counts as a write attempt";
}

// A set whose first segment cannot be read as one (its first bytes
// damaged, under either spelling of the extension) is named as unreadable,
// as any disk that cannot be read, and never opened as a raw disk of the
// container's size.
TEST(EnumerateDisks, EwfSetWithDamagedStartIsUnreadable) {
  if (!have_tool("ewfacquire"))
    GTEST_SKIP() << "ewfacquire is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(make_ewf_set(dir));
  std::vector<u8> segment = read_file(dir.file("set.E01"));
  ASSERT_GT(segment.size(), 4096u);
  // Zeroing the first 4096 bytes damages the segment's start; the copies are named with an
  // upper-case and a lower-case extension.
  std::fill(segment.begin(), segment.begin() + 4096, 0);
  const std::vector<std::string> damaged = {dir.file("zeroed.E01"), dir.file("lower.e01")};
  for (const std::string &path : damaged)
    ASSERT_TRUE(write_file(path, segment));
  // The good set is entry 1, so it opens as PhysicalDrive1 between the two failures.
  drive_list drives(damaged[0] + ":" + dir.file("set.E01") + ":" + damaged[1]);
  std::vector<drive_failure> failures;
  disk_node *list = enumerate_disks(nullptr, &failures, false);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 1u) << "a damaged segment was opened as a disk";
  EXPECT_STREQ(disks[0]->device_path, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(disks[0]->disk_size, 4u << 20);
  ASSERT_EQ(failures.size(), 2u);
  for (size_t i = 0; i < failures.size(); i++) {
    // Failures appear in entry order, each with DRIVE_UNREADABLE.
    EXPECT_EQ(failures[i].name, damaged[i]);
    EXPECT_EQ(failures[i].reason, DRIVE_UNREADABLE);
  }
  disk_list_free(list);
}

TEST(EnumerateDisks, SecondCallLeavesTheListAsItIs) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(run_quiet("truncate -s 8M '" + dir.file("a.img") + "'"));
  drive_list drives(dir.file("a.img"));
  disk_node *list = enumerate_disks(nullptr);
  ASSERT_NE(list, nullptr);
  testing::internal::CaptureStdout();
  // A second call with a non-null list prints a message to stdout, returns the same list and adds
  // nothing to it.
  EXPECT_EQ(enumerate_disks(list), list);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Need a NULL pointer as input\n");
  EXPECT_EQ(list->next, nullptr);
  disk_list_free(list);
}

TEST(EnumerateDisks, ReadOnlySurveyAndPrintouts) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<u8> bytes(2 << 20, 0);
  // 0xEB at 1 MiB is the first byte read for the partition at that offset below.
  bytes[1 << 20] = 0xEB;
  ASSERT_TRUE(write_file(dir.file("a.img"), bytes));
  ASSERT_TRUE(run_quiet("truncate -s 3M '" + dir.file("b.img") + "'"));
  drive_list drives(dir.file("a.img") + ":" + dir.file("b.img"));
  // The read-only survey gives scheme_none and no DISK_RW bit for each disk.
  disk_node *list = enumerate_disks_read_only(nullptr);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 2u);
  for (disk_handle *disk : disks) {
    EXPECT_EQ(disk->scheme, &scheme_none);
    EXPECT_EQ(disk->access_mode & DISK_RW, 0);
  }
  partition_rec p;
  partition_reset(&p, &scheme_none);
  p.part_offset = 1 << 20;
  // The sector is read at part_offset into a buffer the caller frees.
  unsigned char *boot = read_partition_boot_sector(disks[0], &p);
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot[0], 0xEB);
  free(boot);
  p.part_offset = 8 << 20;
  // 8 MiB lies past the 2 MiB image, so there is no sector to read.
  EXPECT_EQ(read_partition_boot_sector(disks[0], &p), nullptr);

  testing::internal::CaptureStdout();
  print_disk_list(list, disks[1]);
  // The current disk is marked with '>' and the others with ' ', one description per line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::string(" ") + disks[0]->description(disks[0]) + "\n>" + disks[1]->description(disks[1]) + "\n");
  EXPECT_NE(std::string(disks[0]->description(disks[0])).find(" (RO)"), std::string::npos);
  disk_list_free(list);
}

// Sixteen disks are opened at most; an entry that does not open takes no
// place among them, and every entry past the sixteenth disk is named as
// left out.
TEST(EnumerateDisks, SixteenDisksAtMost) {
  struct row {
    const char *name;
    int entries;
    int missing;  // index of an entry whose image is not there, or -1
    int first_left_out;  // index of the first entry left out, or -1
  };
  const row rows[] = {
      {"seventeen_disks", 17, -1, 16},
      {"seventeen_entries_one_missing", 17, 3, -1},
      {"eighteen_entries_one_missing", 18, 3, 17},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::string paths;
    std::vector<std::string> images;
    for (int i = 0; i < r.entries; i++) {
      images.push_back(dir.file("d" + std::to_string(i) + ".img"));
      if (i != r.missing) {
        // Image i is 1 + i MiB, so disk_size shows which entry opened; the missing entry's image
        // is never created.
        ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(1 + i) + "M '" + images.back() + "'"));
      }
      paths += (i ? ":" : "") + images.back();
    }
    drive_list drives(paths);
    std::vector<drive_failure> failures;
    disk_node *list = enumerate_disks(nullptr, &failures);
    const std::vector<disk_handle *> disks = disks_of(list);
    ASSERT_EQ(disks.size(), 16u);
    // The sixteenth disk opened keeps its entry's drive number.
    const int last = r.missing >= 0 && r.missing < 16 ? 16 : 15;
    EXPECT_EQ(disks[15]->device_path, "\\\\.\\PhysicalDrive" + std::to_string(last));
    EXPECT_EQ(disks[15]->disk_size, u64(1 + last) << 20);
    std::vector<drive_failure> want;
    if (r.missing >= 0)
      want.push_back({images[r.missing], DRIVE_NOT_FOUND});
    // Every entry from first_left_out to the end is named DRIVE_TOO_MANY; -1 adds none.
    for (int i = r.first_left_out; i >= 0 && i < r.entries; i++)
      want.push_back({images[i], DRIVE_TOO_MANY});
    ASSERT_EQ(failures.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
      EXPECT_EQ(failures[i].name, want[i].name);
      EXPECT_EQ(failures[i].reason, want[i].reason);
    }
    disk_list_free(list);
  }
}

// Every entry that cannot be opened is named with its reason, in map order;
// the disks that open keep their drive numbers.
TEST(EnumerateDisks, UnopenedEntriesAreNamed) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string good = dir.file("good.img"), empty = dir.file("empty.img"), missing = dir.file("missing.img");
  ASSERT_TRUE(run_quiet("truncate -s 1M '" + good + "' && truncate -s 0 '" + empty + "'"));
  // The same image appears twice: the "@2048" entry is refused as a bad entry and keeps its suffix
  // in the name, while the plain fourth entry opens as PhysicalDrive3.
  drive_list drives(missing + ":" + good + "@2048:" + empty + ":" + good);
  std::vector<drive_failure> failures;
  disk_node *list = enumerate_disks(nullptr, &failures);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_STREQ(disks[0]->device_path, "\\\\.\\PhysicalDrive3");
  struct want {
    std::string name;
    int reason;
  };
  const want wants[] = {{missing, DRIVE_NOT_FOUND}, {good + "@2048", DRIVE_BAD_ENTRY}, {empty, DRIVE_EMPTY}};
  ASSERT_EQ(failures.size(), std::size(wants));
  for (size_t i = 0; i < failures.size(); i++) {
    SCOPED_TRACE(wants[i].name);
    EXPECT_EQ(failures[i].name, wants[i].name);
    EXPECT_EQ(failures[i].reason, wants[i].reason);
  }
  disk_list_free(list);

  // Without a place to note them, the failures are only left out.
  list = enumerate_disks(nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->disk->device_path, "\\\\.\\PhysicalDrive3");
  disk_list_free(list);
}

TEST(EnumerateDisks, ReadFastOfTheDeviceItself) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("r.img");
  std::vector<u8> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = static_cast<u8>(i / 512 + i);
  ASSERT_TRUE(write_file(image, bytes));
  drive_list drives(image);
  // Opens one entry directly by its drive path, without enumerating; with mode 0 the description
  // ends in " (RO)".
  disk_handle *disk = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &scheme_i386, 0);
  ASSERT_NE(disk, nullptr);
  std::vector<u8> buffer(1024);
  EXPECT_EQ(disk->read_fast(disk, buffer.data(), 1024, 4096), buffer.data());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + 4096));
  // A misaligned read through the bounce buffer.
  EXPECT_EQ(disk->pread(disk, buffer.data(), 700, 1000), 700);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 700, bytes.begin() + 1000));
  LogCapture log;
  // A read crossing the end gives nullptr from read_fast, while pread returns the 512 bytes that
  // exist and logs "Partial read".
  EXPECT_EQ(disk->read_fast(disk, buffer.data(), 1024, (1 << 20) - 512), nullptr);
  EXPECT_EQ(disk->pread(disk, buffer.data(), 1024, (1 << 20) - 512), 512);
  EXPECT_NE(log.text().find("Partial read\n"), std::string::npos);
  // A read wholly past the end returns 0 and logs nothing.
  EXPECT_EQ(disk->pread(disk, buffer.data(), 512, 2 << 20), 0);
  EXPECT_EQ(log.text().find("read after end of file"), std::string::npos) << "nothing to report past the end";
  EXPECT_STREQ(disk->description(disk), "Disk \\\\.\\PhysicalDrive0 - 1048 KB / 1024 KiB - CHS 1 255 63 (RO)");
  disk->close(disk);
  // device_path is freed separately from the record after close.
  free(disk->device_path);
  free(disk);
}

TEST(EnumerateDisks, SysfsDrivesAndMountedVolumes) {
  fake_system sys;
  ASSERT_TRUE(sys.ok());
  // The sysfs texts carry padding: vendor and model are trimmed and joined with a space into "VND
  // DISK-1", and the blank vendor of sdb leaves only "X".
  ASSERT_TRUE(sys.add_disk("sda", 8 << 20, "VND     ", "DISK-1  ", "1.0 ", "  SN-A  "));
  ASSERT_TRUE(sys.add_partition("sda", "sda1", 4 << 20));
  // An empty revision text becomes nullptr, not "".
  ASSERT_TRUE(sys.add_disk("sdb", 16 << 20, "     ", "X", "", "Z"));
  ASSERT_TRUE(sys.add_disk("sdc", 8 << 20, "VND", "DISK-1"));
  ASSERT_TRUE(sys.add_disk("vda", 10 << 20));
  ASSERT_TRUE(sys.add_mapped("dm-0", 6 << 20));
  ASSERT_TRUE(sys.add_mapped("dm-1", 10 << 20));
  // loop0 is never mounted and does not appear among the five disks.
  ASSERT_TRUE(sys.add_mapped("loop0", 3 << 20));
  ASSERT_TRUE(sys.mount("sda1", "/"));
  ASSERT_TRUE(sys.mount("dm-0", sys.folder()));
  ASSERT_TRUE(sys.mount("dm-1", "/srv"));

  disk_node *list = enumerate_disks(nullptr);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 5u);
  struct want {
    const char *path;
    const char *model;
    const char *serial;
    const char *revision;
    const char *description;
    const char *short_description;
  };
  const want wants[] = {
      {"\\\\.\\PhysicalDrive0", "VND DISK-1", "SN-A", "1.0", "Disk \\\\.\\PhysicalDrive0 - 8388 KB / 8192 KiB - CHS 1 255 63",
       "Disk \\\\.\\PhysicalDrive0 - 8388 KB / 8192 KiB - VND DISK-1"},
      {"\\\\.\\PhysicalDrive1", "X", "Z", nullptr, "Disk \\\\.\\PhysicalDrive1 - 16 MB / 16 MiB - CHS 2 255 63",
       "Disk \\\\.\\PhysicalDrive1 - 16 MB / 16 MiB - X"},
      // The same model as drive 0: the first enumeration keeps every drive.
      {"\\\\.\\PhysicalDrive2", "VND DISK-1", nullptr, nullptr,
       "Disk \\\\.\\PhysicalDrive2 - 8388 KB / 8192 KiB - CHS 1 255 63",
       "Disk \\\\.\\PhysicalDrive2 - 8388 KB / 8192 KiB - VND DISK-1"},
      {"\\\\.\\PhysicalDrive3", nullptr, nullptr, nullptr, "Disk \\\\.\\PhysicalDrive3 - 10 MB / 10 MiB - CHS 1 255 63",
       "Disk \\\\.\\PhysicalDrive3 - 10 MB / 10 MiB"},
      // C: is on drive 0 (same model) and E: has no model and drive 3's
      // size: both are dropped as duplicates; D: stays.
      {"\\\\.\\D:", nullptr, nullptr, nullptr, "Drive D: - 6291 KB / 6144 KiB - CHS 1 255 63",
       "Drive D: - 6291 KB / 6144 KiB"},
  };
  // Two texts count as the same when both are null, or both are non-null and equal.
  auto same = [](const char *a, const char *b) { return (a == nullptr) == (b == nullptr) && (!a || !strcmp(a, b)); };
  for (size_t i = 0; i < disks.size(); i++) {
    disk_handle *disk = disks[i];
    SCOPED_TRACE(wants[i].path);
    EXPECT_STREQ(disk->device_path, wants[i].path);
    EXPECT_TRUE(same(disk->model, wants[i].model)) << (disk->model ? disk->model : "(none)");
    EXPECT_TRUE(same(disk->serial_no, wants[i].serial)) << (disk->serial_no ? disk->serial_no : "(none)");
    EXPECT_TRUE(same(disk->firmware_rev, wants[i].revision));
    EXPECT_STREQ(disk->description(disk), wants[i].description);
    EXPECT_STREQ(disk->short_description(disk), wants[i].short_description);
  }
  disk_list_free(list);
}

TEST(EnumerateDisks, VolumesOfFourKiBSectorDrivesStay) {
  // Duplicates are only dropped for 512-byte sectors: a volume on a drive
  // with 4096-byte sectors is listed beside it even with the same model.
  fake_system sys;
  ASSERT_TRUE(sys.ok());
  ASSERT_TRUE(sys.add_disk("sda", 8 << 20, "VND", "BIG"));
  ASSERT_TRUE(sys.add_partition("sda", "sda1", 4 << 20));
  ASSERT_TRUE(sys.mount("sda1", "/"));
  // With 512-byte sectors, the C: volume is dropped as a duplicate of drive 0, which has the same
  // model, leaving one entry.
  disk_node *list = disk_enumerate(nullptr, 0, &scheme_i386, DISK_RW);
  ASSERT_EQ(disks_of(list).size(), 1u);
  disk_list_free(list);

  disk_handle *drive = file_test_availability_win32("\\\\.\\PhysicalDrive0", 0, &scheme_i386, DISK_RW);
  disk_handle *volume = file_test_availability_win32("\\\\.\\C:", 0, &scheme_i386, DISK_RW);
  ASSERT_NE(drive, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_STREQ(volume->model, "VND BIG");
  // Giving both records 4096-byte sectors makes disk_list_insert_unique keep the volume beside the
  // drive.
  drive->sector_size = 4096;
  volume->sector_size = 4096;
  list = disk_list_insert(nullptr, drive);
  list = disk_list_insert_unique(list, volume, "\\\\.\\C:", 0);
  EXPECT_EQ(disks_of(list).size(), 2u);
  disk_list_free(list);
}

TEST(EnumerateDisks, ModelTexts) {
  // Empty or all-blank text gives nullptr rather than an empty string.
  EXPECT_EQ(trim_dup("   "), nullptr);
  EXPECT_EQ(trim_dup(""), nullptr);
  // Spaces, tabs and newlines are cut only at the ends; the result is heap text the caller frees.
  char *text = trim_dup(" \tA B \n");
  EXPECT_STREQ(text, "A B");
  free(text);
  text = trim_dup("Z");
  EXPECT_STREQ(text, "Z");
  free(text);
}

// A loop device over an image, detached when the object goes.
class loop_device {
 public:
  loop_device(const std::string &image, const std::string &options) {
    // "-f --show" attaches the first free loop device and prints its path; errors are discarded.
    FILE *pipe = popen(("losetup -f --show " + options + " '" + image + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
      return;
    char line[256] = {};
    if (fgets(line, sizeof(line), pipe) != nullptr) {
      path_ = line;
      // Trailing newline and spaces are stripped from the printed path.
      while (!path_.empty() && (path_.back() == '\n' || path_.back() == ' '))
        path_.pop_back();
    }
    // A failing losetup clears the path, so an empty path means nothing is attached.
    if (pclose(pipe) != 0)
      path_.clear();
  }
  ~loop_device() {
    // Detaching happens only when a device was attached.
    if (!path_.empty())
      run_quiet("losetup -d '" + path_ + "'");
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

TEST(EnumerateDisks, LoopDevices) {
  // Skipped unless running as root with losetup and a writable /dev/loop-control.
  if (geteuid() != 0 || !have_tool("losetup") || access("/dev/loop-control", W_OK) != 0)
    GTEST_SKIP() << "loop devices need root and /dev/loop-control";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("loop.img");
  ASSERT_TRUE(run_quiet("truncate -s 32M '" + image + "'"));
  loop_device writable(image, "");
  if (writable.path().empty())
    GTEST_SKIP() << "losetup cannot attach a loop device here";
  loop_device read_only(image, "-r");
  // The 4096-byte logical sectors of this device show as disks[2]->sector_size.
  loop_device wide(image, "--sector-size 4096");
  ASSERT_FALSE(read_only.path().empty());
  ASSERT_FALSE(wide.path().empty());

  drive_list drives(writable.path() + ":" + read_only.path() + ":" + wide.path());
  disk_node *list = enumerate_disks(nullptr);
  const std::vector<disk_handle *> disks = disks_of(list);
  ASSERT_EQ(disks.size(), 3u);
  for (disk_handle *disk : disks) {
    EXPECT_EQ(disk->disk_size, 32u << 20);
    EXPECT_EQ(disk->geom.heads_per_cylinder, 255u) << "a loop device has no geometry of its own";
    EXPECT_EQ(disk->geom.sectors_per_head, 63u);
    EXPECT_EQ(disk->model, nullptr);
  }
  EXPECT_EQ(disks[0]->sector_size, 512u);
  EXPECT_EQ(disks[2]->sector_size, 4096u);
  // 32 MiB over 255 * 63 * 512 = 8225280 bytes per cylinder gives 4 cylinders.
  EXPECT_EQ(std::string(disks[0]->description(disks[0])), "Disk \\\\.\\PhysicalDrive0 - 33 MB / 32 MiB - CHS 4 255 63");
  EXPECT_EQ(std::string(disks[1]->description(disks[1])),
            "Disk \\\\.\\PhysicalDrive1 - 33 MB / 32 MiB - CHS 4 255 63 (RO)");
  std::vector<u8> sector(512, 0x33);
  EXPECT_EQ(disks[1]->pwrite(disks[1], sector.data(), 512, 0), -1);
  EXPECT_EQ(disks[0]->pwrite(disks[0], sector.data(), 512, 512), 512);
  EXPECT_EQ(disks[0]->flush(disks[0]), 0);
  disk_list_free(list);
  // Once the list is freed, the sector written through the loop device is in the image file.
  EXPECT_EQ(file_bytes(image, 512, 512), sector);
}

}  // namespace
