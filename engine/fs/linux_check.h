// Confirmation of a partition of a Linux type: the chain of Linux
// file-system checks, and the ext2/3/4 check.
#pragma once

#include "engine/common/types.h"

// 0 as soon as one check accepts the partition (JFS, ReiserFS, ext2/3/4,
// cramfs, XFS, LUKS, btrfs, GFS2, in that order), 1 when none does.
int check_linux(disk_handle *disk, partition_rec *partition, int verbose);
// 0 when the superblock 1024 bytes into the partition is an acceptable
// ext2/3/4 one (kind and texts are then set), 1 on a short read or refusal.
int check_EXT2(disk_handle *disk, partition_rec *partition, int verbose);
