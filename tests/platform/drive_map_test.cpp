// Tests of the drive map: VESK_DISKS parsing, "\\.\PhysicalDriveN" and
// "\\.\X:" paths, natural order, and a fake /sys/block and mountinfo.
#include "platform/drive_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// Saves VESK_DISKS in SetUp and puts it back, or unsets it, in TearDown, then clears the map's
// test roots, so no test's list or fake roots reach the next test.
class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer getenv returns may be overwritten by a later setenv, so its text is copied into
    // old_disks_ at once.
    const char *old = getenv("VESK_DISKS");
    // An unset variable and an empty one differ: "" gives a map of zero entries, so whether it was
    // set is kept apart from its text.
    had_disks_ = old != nullptr;
    if (old)
      old_disks_ = old;
  }
  void TearDown() override {
    if (had_disks_)
      setenv("VESK_DISKS", old_disks_.c_str(), 1);
    else
      unsetenv("VESK_DISKS");
    drive_map_set_test_roots(nullptr, nullptr);
  }
  // Refreshes right after setenv so the queries that follow see the new list.
  static void use_disks(const char *list) {
    setenv("VESK_DISKS", list, 1);
    drive_map_refresh();
  }

 private:
  bool had_disks_ = false;
  std::string old_disks_;
};

struct expected_drive {
  // Set to null where drive_map_entry must return false for that index, though the entry still
  // counts toward drive_map_count.
  const char *path;  // null: the entry exists but cannot be used
  unsigned sector_size;
};

struct disk_list_case {
  const char *list;
  std::vector<expected_drive> drives;
};

TEST_F(DriveMapTest, VeskDisksListsExactlyItsEntries) {
  const disk_list_case cases[] = {
      {"/img/a.img:/img/b.img@4096:/img/c.img@512", {{"/img/a.img", 512}, {"/img/b.img", 4096}, {"/img/c.img", 512}}},
      {":/a.img::/b.img:", {{"/a.img", 512}, {"/b.img", 512}}},
      {"", {}},
      {":::", {}},
      {"/a.img@1234:/b.img", {{nullptr, 0}, {"/b.img", 512}}},
      {"/a.img@:/b.img@04096", {{nullptr, 0}, {nullptr, 0}}},
      {"@4096", {{nullptr, 0}}},
      {"/a@b.img", {{"/a@b.img", 512}}},
      {"/x@1@4096", {{"/x@1", 4096}}},
      {"/set/evidence.E01@512", {{"/set/evidence.E01", 512}}},
  };
  for (const disk_list_case &c : cases) {
    SCOPED_TRACE(c.list);
    use_disks(c.list);
    ASSERT_EQ(drive_map_count(), static_cast<int>(c.drives.size()));
    for (unsigned n = 0; n < c.drives.size(); n++) {
      // Sentinel values, so a passing check shows the call wrote both outputs.
      std::string path = "unchanged";
      unsigned sector_size = 99;
      bool ok = drive_map_entry(n, &path, &sector_size);
      if (c.drives[n].path == nullptr) {
        EXPECT_FALSE(ok) << "entry " << n;
        continue;
      }
      ASSERT_TRUE(ok) << "entry " << n;
      EXPECT_EQ(path, c.drives[n].path);
      EXPECT_EQ(sector_size, c.drives[n].sector_size);
    }
    // The index equal to the count is one past the end; both lookups must refuse it, here with
    // null out-pointers.
    EXPECT_FALSE(drive_map_entry(static_cast<unsigned>(c.drives.size()), nullptr, nullptr));
    EXPECT_FALSE(drive_map_text(static_cast<unsigned>(c.drives.size()), nullptr));
  }
}

// The text of an entry is what the user wrote, usable or not.
TEST_F(DriveMapTest, EntryTextsAsWritten) {
  // The empty piece between "::" is dropped, so three texts remain, and the unusable "/a.img@1234"
  // keeps its suffix.
  use_disks("/a.img@1234::/b.img@4096:/a@b.img");
  const char *texts[] = {"/a.img@1234", "/b.img@4096", "/a@b.img"};
  ASSERT_EQ(drive_map_count(), 3);
  for (unsigned n = 0; n < 3; n++) {
    std::string text;
    ASSERT_TRUE(drive_map_text(n, &text));
    EXPECT_EQ(text, texts[n]);
  }
}

// With three entries only 0 to 2 are accepted. The "\\.\" prefix must be exact, "PhysicalDrive"
// may be in any case, and the number must be plain decimal with no sign, space, leading zero or
// trailing text. 4294967296 is one past the largest u32 and is refused.
TEST_F(DriveMapTest, PhysicalDrivePathsNameMapEntries) {
  use_disks("/a.img:/b.img:/c.img");
  const struct {
    const char *path;
    bool ok;
    unsigned n;
  } cases[] = {
      {"\\\\.\\PhysicalDrive0", true, 0},
      {"\\\\.\\PhysicalDrive2", true, 2},
      {"\\\\.\\physicaldrive1", true, 1},
      {"\\\\.\\PhysicalDrive3", false, 0},
      {"\\\\.\\PhysicalDrive01", false, 0},
      {"\\\\.\\PhysicalDrive-1", false, 0},
      {"\\\\.\\PhysicalDrive+1", false, 0},
      {"\\\\.\\PhysicalDrive 1", false, 0},
      {"\\\\.\\PhysicalDrive1x", false, 0},
      {"\\\\.\\PhysicalDrive", false, 0},
      {"\\\\.\\PhysicalDrive4294967296", false, 0},
      {"\\\\.\\PhysicalDrive99999999999999999999", false, 0},
      {"PhysicalDrive0", false, 0},
      {"\\\\?\\PhysicalDrive0", false, 0},
      {"/a.img", false, 0},
      {"", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // Starts at 77 so that a true result must also have stored the index.
    unsigned n = 77;
    EXPECT_EQ(drive_path_index(c.path, &n), c.ok);
    if (c.ok) {
      EXPECT_EQ(n, c.n);
    }
  }
  EXPECT_FALSE(drive_path_index(nullptr, nullptr));
}

// Only "\\.\" followed by one letter from C to Z and a colon, in either case, is accepted; the
// letter comes back upper-case. '[' is the character after 'Z' and is refused.
TEST(VolumePath, LettersCToZOnly) {
  const struct {
    const char *path;
    char letter;  // 0: refused
  } cases[] = {
      {"\\\\.\\C:", 'C'}, {"\\\\.\\z:", 'Z'}, {"\\\\.\\A:", 0},     {"\\\\.\\B:", 0},
      {"\\\\.\\C:\\", 0}, {"\\\\.\\C", 0},    {"C:", 0},            {"\\\\.\\[:", 0},
      {"\\\\.\\CD:", 0},  {"", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    char letter = '?';
    EXPECT_EQ(volume_path_letter(c.path, &letter), c.letter != 0);
    if (c.letter) {
      EXPECT_EQ(letter, c.letter);
    }
  }
}

// Each pair is checked both ways and each name against itself, so the order must be strict. Digit
// runs compare by value (mmcblk2 before mmcblk10), and a shorter letter run sorts first (sdz
// before sdaa).
TEST(NaturalNameOrder, CountsTheWayDisksAreNamed) {
  const std::vector<std::string> ordered = {
      "hda",     "hdb",     "mmcblk0", "mmcblk2", "mmcblk10", "nvme0n1", "nvme0n2", "nvme1n1",
      "nvme2n1", "nvme10n1", "sda",     "sdb",     "sdz",      "sdaa",    "sdab",    "sdba",
      "vda",     "vdb",     "xvda",    "xvdaa",
  };
  for (size_t i = 0; i < ordered.size(); i++) {
    EXPECT_FALSE(natural_name_less(ordered[i], ordered[i])) << ordered[i];
    for (size_t j = i + 1; j < ordered.size(); j++) {
      EXPECT_TRUE(natural_name_less(ordered[i], ordered[j])) << ordered[i] << " < " << ordered[j];
      EXPECT_FALSE(natural_name_less(ordered[j], ordered[i])) << ordered[j] << " > " << ordered[i];
    }
  }
}

// Builds a fake /sys/block and mountinfo in a scratch directory and points the map at them; the
// base TearDown clears those roots again.
class FakeSystemTest : public DriveMapTest {
 protected:
  void SetUp() override {
    DriveMapTest::SetUp();
    ASSERT_TRUE(scratch_.ok());
    sysfs_ = scratch_.file("block");
    ASSERT_EQ(mkdir(sysfs_.c_str(), 0755), 0);
    // Made out of order, so the map must sort them.
    for (const char *name : {"sdz", "nvme10n1", "sdaa", "loop0", "sda", "nvme1n1", "ram0", "dm-0", "md0", "zram0",
                             "sr0", "mmcblk0", "mmcblk0boot0", "mmcblk0rpmb", "nvme0c0n1", "nvme0n1", "sdb",
                             "xvda", "vda", "hda", "sda1", "nvme0n1p1", "sdc", "sdA"}) {
      // Only directories are made; the map must sort them and drop the names that are not whole
      // disks.
      ASSERT_EQ(mkdir((sysfs_ + "/" + name).c_str(), 0755), 0) << name;
    }
    // A whole-disk name that carries a partition number file is a partition.
    ASSERT_TRUE(write_file(sysfs_ + "/sdc/partition", {'1', '\n'}));
    mountinfo_ = scratch_.file("mountinfo");
    // Besides usable lines, these include lines with too few fields, a line with no " - "
    // separator, pseudo file systems, a second mount of sda1, a bind mount of a subdirectory, and
    // an octal-escaped blank.
    const std::string lines =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "30 27 8:1 / /mnt/data rw,relatime shared:1 master:2 - vfat /dev/sda1 rw\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "31 27 8:1 / /mnt/again rw - vfat /dev/sda1 rw\n"
        "32 27 8:2 /sub /mnt/bind rw - ext4 /dev/sda2 rw\n"
        "garbage\n"
        "1 2 3\n"
        "40 27 8:5 / /mnt/nodash rw ext4 /dev/sda5 rw\n"
        "33 27 8:3 / /mnt/with\\040blank rw - ntfs /dev/sda3 rw\n"
        "34 27 0:30 / /tmp rw - tmpfs tmpfs rw\n"
        "35 27 0:31 / /srv rw - btrfs /dev/sdb1 rw\n";
    ASSERT_TRUE(write_file(mountinfo_, std::vector<unsigned char>(lines.begin(), lines.end())));
    // Unset so the map is built from the fake roots rather than a list.
    unsetenv("VESK_DISKS");
    drive_map_set_test_roots(sysfs_.c_str(), mountinfo_.c_str());
  }

  ScratchDir scratch_;
  std::string sysfs_;
  std::string mountinfo_;
};

// Left out: loop, ram, dm, md, zram and sr devices, eMMC boot and rpmb areas, the nvme0c0n1
// controller path, partitions, sdc and the upper-case sdA. System drives report sector size 0, and
// their text is their path.
TEST_F(FakeSystemTest, WholeDisksInNaturalOrder) {
  const std::vector<std::string> expected = {"/dev/hda",     "/dev/mmcblk0", "/dev/nvme0n1", "/dev/nvme1n1",
                                             "/dev/nvme10n1", "/dev/sda",     "/dev/sdb",     "/dev/sdz",
                                             "/dev/sdaa",    "/dev/vda",     "/dev/xvda"};
  std::vector<std::string> got;
  for (int n = 0; n < drive_map_count(); n++) {
    std::string path;
    unsigned sector_size = 99;
    ASSERT_TRUE(drive_map_entry(static_cast<unsigned>(n), &path, &sector_size));
    EXPECT_EQ(sector_size, 0u) << path;
    std::string text;
    ASSERT_TRUE(drive_map_text(static_cast<unsigned>(n), &text));
    EXPECT_EQ(text, path);
    got.push_back(path);
  }
  EXPECT_EQ(got, expected);
}

// Letters are given from C up, the root file system first and then the kept mounts in mountinfo
// order. The bind mount, the second sda1 mount, the line with no separator and the non-device
// mounts get none; "\040" is read as a space.
TEST_F(FakeSystemTest, VolumesAreMountedBlockFileSystemsRootFirst) {
  const struct {
    char letter;
    const char *mount_point;  // null: no volume
    const char *device;
  } cases[] = {
      {'C', "/", "/dev/vda"},
      {'D', "/mnt/data", "/dev/sda1"},
      {'e', "/mnt/with blank", "/dev/sda3"},
      {'F', "/srv", "/dev/sdb1"},
      {'G', nullptr, nullptr},
      {'Z', nullptr, nullptr},
      {'B', nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.letter);
    std::string mount_point, device;
    ASSERT_EQ(volume_map(c.letter, &mount_point, &device), c.mount_point != nullptr);
    if (c.mount_point) {
      EXPECT_EQ(mount_point, c.mount_point);
      EXPECT_EQ(device, c.device);
    }
  }
}

// A set VESK_DISKS replaces the system drives and hides every volume.
TEST_F(FakeSystemTest, VeskDisksHidesSystemDrivesAndVolumes) {
  use_disks("/only.img");
  EXPECT_EQ(drive_map_count(), 1);
  EXPECT_FALSE(volume_map('C', nullptr, nullptr));
}

// Roots that do not exist give no drives and no volumes, not an error.
TEST_F(FakeSystemTest, MissingSysfsAndMountinfoGiveEmptyMap) {
  drive_map_set_test_roots(scratch_.file("none").c_str(), scratch_.file("none").c_str());
  EXPECT_EQ(drive_map_count(), 0);
  EXPECT_FALSE(volume_map('C', nullptr, nullptr));
}

}  // namespace
