// Boot sector against its backup: the FAT32, NTFS and HFS/HFS+ screens that
// test a partition's boot record and the copy its file system keeps, report
// which is valid, and run the dump, rebuild, repair and list commands taken
// from a command text.
#pragma once

#include "engine/common/types.h"

// `cmd_cursor` is the address of a pointer into a comma-separated command
// text; a null cursor or a null text means no commands, so only the status
// half runs. Each screen returns 0.
int fat32_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, int dump_ind, int expert,
                      char **cmd_cursor);
int ntfs_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, int expert, char **cmd_cursor);
int HFS_HFSP_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, char **cmd_cursor);

// Copies the backup of a FAT32, NTFS or exFAT boot area (at the partition's
// boot_offset, where the search found it) over the primary copy when the
// backup is valid and the primary copy is not, then reads it back; an
// ext2/ext3/ext4 volume gets its primary superblock back from its copy
// (restore_ext2_superblock, ext2_restore.h).
enum {
  BOOT_RESTORED = 0,             // written and read back valid; boot_offset is now 0
  BOOT_RESTORE_NOT_NEEDED = 1,   // the primary copy is valid
  BOOT_RESTORE_UNSUPPORTED = 2,  // not found through a backup, or another file system
  BOOT_RESTORE_NO_BACKUP = -1,   // the backup cannot be read or is not valid
  BOOT_RESTORE_FAILED = -2,      // the write failed or does not read back
};
int restore_boot_sector(disk_handle *disk, partition_rec *partition);

// Log dumps of both copies: FAT32 buffers hold 3 sectors of `sector_size`
// bytes (the volume's), NTFS and HFS buffers 512 bytes.
void dump_fat32_boot_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup,
                          u32 sector_size);
void dump_ntfs_boot_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup);
void dump_hfs_header_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup);

// Command words: skips commas, then consumes `word` when the text starts
// with it (1), else leaves the text as it was (0). A null text matches
// nothing.
int cmd_take_word(char **cmd_cursor, const char *word);
// Skips the commas before the next word.
void cmd_skip_commas(char **cmd_cursor);
