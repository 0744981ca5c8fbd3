// NTFS boot-sector rebuild from the MFT's own records, and the check of the
// MFT against its mirror.
#pragma once

#include "engine/common/types.h"

// 0, or 1 when the root-directory record cannot be read. Writes the rebuilt
// sector (first and last sector of the partition) only when the command
// text says "noconfirm," and then "write".
int rebuild_NTFS_BS(disk_handle *disk, partition_rec *partition, int verbose, int ask_write, int expert,
                    char **cmd_cursor);

// 0 success, 1 read error, 2 bad record, 3 no valid cluster size (then
// sectors_per_cluster is 0).
int read_mft_info(disk_handle *disk, partition_rec *partition, u64 mft_sector, int verbose,
                  unsigned int *sectors_per_cluster, u64 *mft_lcn, u64 *mftmirr_lcn, unsigned int *mft_record_size);

// Builds the sector, compares it with the current one and offers it for
// writing when `ask_write` is set. Returns 1.
int create_ntfs_boot_sector(disk_handle *disk, partition_rec *partition, int ask_write, unsigned int cluster_size,
                            u64 mft_lcn, u64 mftmirr_lcn, u32 mft_record_size, u32 index_block_size,
                            char **cmd_cursor);

// `first` and `second` hold 512 bytes each. Returns 0.
int dump_ntfs_boot_compare(const u8 *first, const u8 *second);
void ntfs_rebuild_compare(disk_handle *disk, const partition_rec *partition, const u8 *current, const u8 *rebuilt);

// 0 after a comparison, -1 when the boot sector is not valid, a read fails or
// the MFT size is invalid. Writes nothing.
int repair_MFT(disk_handle *disk, partition_rec *partition, int verbose, int expert);
