// Placeholder NTFS opener until the NTFS reader is built: no NTFS volume
// opens, so the dispatcher goes on to the exFAT reader and the kind rules.
#include "jobs/ntfs_dir.h"

int dir_partition_ntfs_init(disk_handle *, const partition_rec *, dir_data *, int) { return -1; }
