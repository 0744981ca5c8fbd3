// The drive map: which Linux file stands behind "\\.\PhysicalDriveN", and
// which mounted file system behind the volume "\\.\X:".
//
// With VESK_DISKS set, the drives are exactly the ':'-separated paths it
// lists (each may end in "@512" or "@4096" to give the sector size) and there
// are no volumes. Otherwise the drives are the whole-disk block devices of
// /sys/block in natural name order, and the volumes C: to Z: are the mounted
// block-device file systems of /proc/self/mountinfo, "/" first.
#pragma once

#include <string>

// Volumes listed at most: the drive letters C: to Z:.
constexpr unsigned VOLUMES_LISTED_MAX = 'Z' - 'C' + 1;

// Builds the map afresh from the environment and the system; the map is
// built on first use and kept until the next refresh.
void drive_map_refresh(void);

// Points the map at a fake /sys/block folder and mountinfo file, then
// refreshes it; null restores the system's own.
void drive_map_set_test_roots(const char *sysfs_block_dir, const char *mountinfo_path);

int drive_map_count(void);

// Path and sector size of drive n. The sector size is 0 for a block device
// found in /sys/block (the device reports its own). False when n is out of
// range or the VESK_DISKS entry has an unusable sector-size suffix.
bool drive_map_entry(unsigned n, std::string *path, unsigned *sector_size);

// Drive n as the user named it: the VESK_DISKS entry with any suffix, or the
// device path. Unlike drive_map_entry it names unusable entries too; false
// only when n is out of range.
bool drive_map_text(unsigned n, std::string *text);

// Drive number of a path "\\.\PhysicalDriveN" that names an entry of the map.
bool drive_path_index(const char *win_path, unsigned *n);

// Drive letter of a volume path "\\.\X:" (X from C to Z, either case).
bool volume_path_letter(const char *win_path, char *letter);

// Mount point and device of the volume with drive letter `letter`.
bool volume_map(char letter, std::string *mount_point, std::string *device);

// Orders device names the way people count them: by family (hd, mmcblk,
// nvme, sd, vd, xvd), then runs of digits by value and runs of letters by
// length first ("sdz" before "sdaa", "nvme2n1" before "nvme10n1").
bool natural_name_less(const std::string &a, const std::string &b);
