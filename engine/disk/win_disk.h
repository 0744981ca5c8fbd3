// The disk back end of physical drives "\\.\PhysicalDriveN" and volumes
// "\\.\X:", reached through the Windows file and device calls of the
// platform layer, and the enumeration of all of them.
#pragma once

#include <string>
#include <vector>

#include "engine/common/types.h"

// Disks an enumeration opens at most; the entries of the drive map past
// them are named as left out.
constexpr unsigned DISKS_OPENED_MAX = 16;

// Why a drive of the map was left out of an enumeration.
enum drive_failure_reason {
  DRIVE_BAD_ENTRY,   // the entry itself is unusable (an unknown sector-size suffix)
  DRIVE_NOT_FOUND,   // no such file or device
  DRIVE_DENIED,      // the system refused to open it
  DRIVE_EMPTY,       // opened, but it has no size
  DRIVE_UNREADABLE,  // any other refusal
  DRIVE_TOO_MANY,    // beyond the DISKS_OPENED_MAX disks an enumeration opens
};

// A drive of the map that an enumeration could not open.
struct drive_failure {
  std::string name;  // the entry as the user gave it
  int reason;        // a drive_failure_reason
};

// Opens `path` as a disk. `access` holds the access_mode bits: DISK_RW asks
// for writing (a device that refuses writing is opened read-only instead,
// and its pwrite refuses). Null when it cannot be opened or has no size;
// GetLastError then tells why (ERROR_HANDLE_EOF for no size).
disk_handle *file_test_availability_win32(const char *path, int verbose, const scheme_desc *scheme, int access);

// Reopens the drive or volume behind `disk` (a disk of this back end, or the
// read cache over one) for reading and writing when `writable`, for reading
// only otherwise; the old handle is closed only once the new one is open.
// Disks are listed read-only, and a confirmed table or boot-sector write
// opens its disk for writing for just that moment. False, with the disk
// left as it was, when the system refuses (GetLastError tells why) or the
// disk is not one of this back end.
bool win32_disk_set_writable(disk_handle *disk, bool writable);

// Adds drives 0 to 15 and volumes C: to Z: to `list`. Flag 0x10 keeps
// volumes that duplicate a listed drive. Each drive of the map that is left
// out is added to `failures` when it is given, in map order.
disk_node *disk_enumerate(disk_node *list, int verbose, const scheme_desc *scheme, int flags,
                          std::vector<drive_failure> *failures = nullptr);

// Appends `disk` unless a listed disk with 512-byte sectors is the same
// device (same model, or no model and the same size); a duplicate is closed
// and freed.
disk_node *disk_list_insert_unique(disk_node *list, disk_handle *disk, const char *path, int verbose);

// A copy of `text` without leading and trailing white space, or null when
// nothing remains; freed with free().
char *trim_dup(const char *text);
