// NTFS boot-sector recognition, the volume name from the MFT's $Volume
// record, and the bounded MFT-record and attribute walker behind it.
#pragma once

#include "engine/common/types.h"

// 0 when the 512 bytes at part_offset are an acceptable NTFS boot sector
// (names then set), 1 otherwise.
int check_NTFS(disk_handle *disk, partition_rec *partition, int verbose, int dump);
int test_NTFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump);
// `backup` > 0: `boot` was read at part_offset as the backup boot sector in
// the last sector of the volume.
int recover_NTFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump, int backup);
// Bytes of the volume that the 512-byte boot sector `boot` describes, its
// backup boot sector included; 0 when it is no NTFS boot sector.
u64 ntfs_volume_bytes(const u8 *boot);
int set_NTFS_info(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose);
// 1 when a record of the first four of the MFT (read from their copy in
// $MFTMirr when the MFT's own cannot be read) yielded the attribute (or on
// a read error of both or an invalid record size), 0 when none did, 2 when
// a malformed record stopped the walk.
int ntfs_volume_name(disk_handle *disk, partition_rec *partition, const u8 *boot, u32 attr_type, int verbose);
// The record starts at `record` and the buffer ends at `end`.
int ntfs_check_mft_record(const u8 *record, u32 attr_type, partition_rec *partition, const u8 *end, int verbose,
                          const char *name);
// 0 end of the list without a result (or a bad data run), 1 found, 2
// malformed or no match, otherwise the value of the type: the index-root
// record size (0x90) or the first run's cluster number (0x80).
int ntfs_get_attr(const u8 *attr, u32 attr_type, partition_rec *partition, const u8 *end, int verbose,
                  const char *name);
int dump_ntfs_boot(const u8 *boot);
u16 ntfs_sector_size(const u8 *boot);
int is_ntfs_type(const partition_rec *partition);
int is_part_ntfs(const partition_rec *partition);
