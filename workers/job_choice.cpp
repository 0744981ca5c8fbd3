// The file-system family of a partition.
#include "workers/job_choice.h"

fs_family partition_fs_family(const partition_rec *partition) {
  if (partition == nullptr)
    return fs_family::none;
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
