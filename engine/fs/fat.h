// FAT12/16/32 boot-sector recognition: the boot-sector test, partition names
// and kinds, the volume label, the FAT partition predicates and dumps of the
// boot-sector fields. The FAT readers live in fat_table.h.
#pragma once

#include "engine/common/types.h"
#include "engine/fs/fat_table.h"

// 0 when the three sectors at part_offset hold an acceptable FAT boot sector
// (upart_type, info_text and volume_name are then filled), 1 otherwise.
int check_FAT(disk_handle *disk, partition_rec *partition, int verbose);
// `boot` holds at least 512 bytes. 0 accepted (upart_type set to UP_FAT12,
// UP_FAT16 or UP_FAT32), 1 refused. Reads the disk only to compare the FATs.
int test_FAT(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump);
int set_FAT_info(disk_handle *disk, const u8 *boot, partition_rec *partition);
int fat32_set_part_name(disk_handle *disk, partition_rec *partition, const u8 *boot);
// Fills the partition from a boot sector the partition search found; with
// `backup` the sector was read at the FAT32 backup position.
int recover_FAT(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump, int backup);
// Bytes of the volume that the 512-byte boot sector `boot` describes: its
// sector count times its sector size; 0 without the end mark or with a
// sector size other than 512 to 4096 bytes, a power of two.
u64 fat_volume_bytes(const u8 *boot);
// UP_FAT12, UP_FAT16 or UP_FAT32 for the 512-byte boot sector `boot` of a
// volume of `clusters` data clusters: FAT32 when its FAT length is only in
// the 32-bit field, else the kind its cluster count gives.
u32 fat_kind_of_boot(const u8 *boot, u64 clusters);
// Whether the 512 bytes at `sector` start a FAT32 allocation table or a
// FAT folder (its "." and ".." entries): what a FAT volume leaves where
// another file system made over it wrote nothing. Looks only at the bytes.
bool fat_structure_start(const u8 *sector);
// 0 when the label (at most `length` bytes, up to a zero byte) is valid.
int is_valid_volume_name(const char *name, unsigned int length);

int is_fat12_type(const partition_rec *partition);
int is_fat16_type(const partition_rec *partition);
int is_fat32_type(const partition_rec *partition);
int is_fat_type(const partition_rec *partition);
int is_part_fat12(const partition_rec *partition);
int is_part_fat16(const partition_rec *partition);
int is_part_fat32(const partition_rec *partition);
int is_part_fat(const partition_rec *partition);

u16 fat_sector_size(const u8 *boot);
u16 fat_dir_entries(const u8 *boot);
u16 fat_sectors16(const u8 *boot);
// FSInfo fields of the sector that follows the boot sector in `boot`, whose
// sectors are `sector_size` bytes (the buffer holds at least two sectors).
u32 fsinfo_free_count(const u8 *boot, u32 sector_size);
u32 fsinfo_next_free(const u8 *boot, u32 sector_size);

// The warnings of the FAT and NTFS boot-sector tests when the geometry a
// boot sector records differs from the disk's; `family` names the file
// system in them ("FAT", "NTFS").
void warn_boot_geometry(const disk_handle *disk, u32 heads, u32 secs_track, const char *family);

// Log dumps of the boot-sector fields; `boot` (and `backup`) hold at least
// two sectors of `sector_size` bytes for the FAT32 FSInfo fields.
int dump_fat_boot(const u8 *boot, u32 kind, u32 sector_size);
int dump_fat_boot_compare(const u8 *boot, const u8 *backup, u32 kind, u32 sector_size);
