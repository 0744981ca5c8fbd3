// Used-space removal (placeholder until the removers land).
#include "carver/search_space.h"

u32 remove_used_space(disk_handle *, const partition_rec *, search_range *) { return 0; }
u32 fat_remove_used_space(disk_handle *, const partition_rec *, search_range *) { return 0; }
u32 exfat_remove_used_space(disk_handle *, const partition_rec *, search_range *) { return 0; }
u32 ntfs_remove_used_space(disk_handle *, const partition_rec *, search_range *) { return 0; }
