// NTFS directory reader over the NTFS library.
#pragma once

#include "engine/fs/dir.h"

// Mounts the partition read-only and fills the reader (current inode 5, the
// root). 0 on success, -1 when the volume cannot be opened, and
// DIR_OPEN_READ_FAILED when it could not be opened after a read of the disk
// failed.
int dir_partition_ntfs_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
// The NTFS library's version text.
const char *ntfs_lib_version(void);
// NTFS time (100 ns since 1601) to Unix seconds, truncated to 32 bits.
s64 ntfs_time_to_unix(u64 ntfs_time);
// Data sizes at or past this (an exbibyte) cannot be true. NTFS counts
// bytes in 64 bits, but a file holds at most 2^32 clusters of at most
// 2 MiB, a few pebibytes, wherever its volume was made.
constexpr u64 NTFS_SIZE_IMPOSSIBLE = u64{1} << 60;
