// The file-system family of a partition.
#include "workers/job_choice.h"

#include <ostream>

fs_family partition_fs_family(const partition_rec *partition) {
  if (partition == nullptr)
    return fs_family::none;
  // Only the recogniser's type code decides the family, and the three FAT widths collapse into the
  // single fat family.
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
      return fs_family::fat;
    case UP_EXFAT:
      return fs_family::exfat;
    case UP_NTFS:
      return fs_family::ntfs;
    default:
      return fs_family::none;
  }
}

const char *recovery_mode_name(recovery_mode mode) {
  // Every enumerator, count included, has its own case and there is no default, so a compiler's
  // unhandled-enumerator warning catches a new mode here.
  switch (mode) {
    case recovery_mode::deleted_files:
      return "删除文件恢复";
    case recovery_mode::formatted_partition:
      return "格式化恢复";
    case recovery_mode::deep_scan:
      return "深度扫描";
    case recovery_mode::count:
      break;
  }
  // Reached for count or any out-of-range value cast into the enum.
  return "";
}

std::ostream &operator<<(std::ostream &out, fs_family family) {
  switch (family) {
    case fs_family::none:
      return out << "fs_family::none";
    case fs_family::fat:
      return out << "fs_family::fat";
    case fs_family::exfat:
      return out << "fs_family::exfat";
    case fs_family::ntfs:
      return out << "fs_family::ntfs";
    case fs_family::count:
      break;
  }
  // count or an out-of-range value prints as its number, such as fs_family(4) for count.
  return out << "fs_family(" << static_cast<int>(family) << ")";
}
