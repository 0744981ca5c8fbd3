// What the user chose for a job, as the interface hands it to a worker
// thread when it makes one: the disk, the partition, the recovery mode and
// the kinds a deep scan looks for; and the file-system kind of the
// partition that, with the mode, chooses the procedures.
#pragma once

#include <iosfwd>

#include "carver/carver.h"
#include "engine/common/types.h"

// The three ways of looking for files the data-recovery wizard offers.
// `count` is no mode but their number: a new mode goes before it, so that
// the tables sized by it (the routes, the mode list) stop the build until
// they hold the new one.
enum class recovery_mode { deleted_files, formatted_partition, deep_scan, count };

// The file systems the recovery procedures tell apart. FAT12, FAT16 and
// FAT32 share the FAT reader; exFAT has its own reader but the same result
// list; every other kind (FATX, ext4, none recognised...) is `none`.
// `count` is no family but their number: a new family goes before it, so
// that the tables sized by it (the routes, the names) stop the build until
// they hold the new one.
enum class fs_family { none, fat, exfat, ntfs, count };

// A mode as the mode page names it ("删除文件恢复", "格式化恢复", "深度扫描").
const char *recovery_mode_name(recovery_mode mode);

// The enumerator's name ("fs_family::exfat"), so that a failed check
// names the family instead of dumping its bytes.
std::ostream &operator<<(std::ostream &out, fs_family family);

// The family of the file system the partition's recogniser found (its
// upart_type), never read from its description; none for no partition.
// With the mode it chooses the procedures (jobRoute, job_procedures.h).
fs_family partition_fs_family(const partition_rec *partition);

struct VeskJobChoice {
  disk_handle *disk = nullptr;
  const partition_rec *partition = nullptr;
  recovery_mode mode = recovery_mode::deleted_files;
  // The kinds of a deep scan; empty for every kind.
  kind_set kinds;

  // The chosen partition's file-system family.
  fs_family family() const { return partition_fs_family(partition); }
};
