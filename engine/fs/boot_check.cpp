// Boot sector against its backup: the FAT32, NTFS and HFS/HFS+ screens. The
// status half compares both copies and reports on the message screen; the
// command half runs the dump, rebuild, repair and list commands.
#include "engine/fs/boot_check.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/disk/redirect.h"
#include "engine/fs/dir.h"
#include "engine/fs/exfat.h"
#include "engine/fs/ext2_restore.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_boot_rebuild.h"
#include "engine/fs/fat_repair.h"
#include "engine/fs/hfs.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/ntfs_repair.h"
#include "engine/fs/recogniser.h"

void cmd_skip_commas(char **cmd_cursor) {
  if (cmd_cursor == nullptr || *cmd_cursor == nullptr)
    return;
  while (**cmd_cursor == ',')
    (*cmd_cursor)++;
}

int cmd_take_word(char **cmd_cursor, const char *word) {
  if (cmd_cursor == nullptr || *cmd_cursor == nullptr)
    return 0;
  cmd_skip_commas(cmd_cursor);
  const size_t length = strlen(word);
  if (strncmp(*cmd_cursor, word, length) != 0)
    return 0;
  *cmd_cursor += length;
  return 1;
}

namespace {

// A copy that cannot be read in full becomes zeros, so its test refuses it.
bool read_copy(disk_handle *disk, u8 *buffer, u32 size, u64 offset) {
  if (disk_read_at(disk, buffer, size, offset) == read_status::ok)
    return true;
  memset(buffer, 0, size);
  return false;
}

bool has_letter(const char *letters, char letter) { return strchr(letters, letter) != nullptr; }

// The words of the command half: which letter each selects on a screen.
struct screen_word {
  const char *word;
  char letter;
  bool needs_offer;  // selects only when the letter is offered
};

// Consumes one recognised word; its letter when it selects, else 0 (also
// for a word left in the text).
template <size_t count>
char take_command(char **cmd_cursor, const screen_word (&words)[count], const char *offered) {
  for (size_t i = 0; i < count; i++) {
    if (!cmd_take_word(cmd_cursor, words[i].word))
      continue;
    if (words[i].needs_offer && !has_letter(offered, words[i].letter))
      return 0;
    return words[i].letter;
  }
  return 0;
}

// Ends the status half; the letter of the next command word, 0 when the
// screen finishes.
template <size_t count>
char finish_status(char **cmd_cursor, const screen_word (&words)[count], const char *offered) {
  screen_to_log();
  if (cmd_cursor == nullptr || *cmd_cursor == nullptr) {
    log_flush();
    return 0;
  }
  return take_command(cmd_cursor, words, offered);
}

// Lists the files; when only the backup copy is valid, the boot area is read
// from the backup buffer while listing.
void list_with_valid_copy(disk_handle *disk, partition_rec *partition, const char *offered, const u8 *backup, u32 size,
                          char **cmd_cursor) {
  if (has_letter(offered, 'O') || !has_letter(offered, 'B')) {
    list_partition_files(disk, partition, 0, cmd_cursor);
    return;
  }
  if (io_redir_add_redir(disk, partition->part_offset, size, 0, backup) != 0) {
    log_message(LVL_ERROR, "Can't redirect the boot sector to its backup\n");
    return;
  }
  list_partition_files(disk, partition, 0, cmd_cursor);
  io_redir_del_redir(disk, partition->part_offset);
}

// Reads and tests one copy of the HFS/HFS+ volume header.
bool hfs_copy_valid(disk_handle *disk, partition_rec *partition, u8 *buffer, u64 offset, int verbose,
                    const char *read_error) {
  if (!read_copy(disk, buffer, 512, offset)) {
    screen_printf("%s", read_error);
    return false;
  }
  if (test_HFSP(disk, buffer, partition, verbose, 0) == 0) {
    screen_printf("HFS+ OK\n");
    return true;
  }
  if (test_HFS(disk, buffer, partition, verbose, 0) == 0) {
    screen_printf("HFS Ok\n");
    return true;
  }
  screen_printf("Bad\n");
  return false;
}

void screen_begin(disk_handle *disk, const partition_rec *partition, const char *name) {
  screen_clear();
  log_message(LVL_INFO, "\n%s\n", name);
  log_partition_size(disk, partition);
}

bool fat_valid_copy(disk_handle *disk, const u8 *buffer, partition_rec *partition, int verbose, const char *warning) {
  if (test_FAT(disk, buffer, partition, verbose, 0) != 0) {
    screen_printf("Bad\n");
    return false;
  }
  screen_printf("OK\n");
  if (partition->upart_type == UP_FAT32)
    return true;
  screen_printf("%s", warning);
  return false;
}

// The recogniser's test of one copy of the boot area, on a scratch record so
// that the partition keeps what the search gave it.
bool boot_copy_valid(disk_handle *disk, const partition_rec *partition, const u8 *copy) {
  partition_rec scratch;
  partition_copy(&scratch, partition);
  switch (partition->upart_type) {
    case UP_FAT32:
      return test_FAT(disk, copy, &scratch, 0, 0) == 0 && scratch.upart_type == UP_FAT32;
    case UP_NTFS:
      return test_NTFS(disk, copy, &scratch, 0, 0) == 0;
    case UP_EXFAT:
      return test_exFAT(copy, &scratch) == 0;
    default:
      return false;
  }
}

// Bytes of the boot area the backup holds, by the backup's own sector size:
// FAT32 keeps boot sector, FSInfo and the third sector six sectors in, NTFS
// the boot sector in the volume's last sector, exFAT the twelve sectors of
// its boot region right after them. 0 when the copy's sector size is not
// one the formats allow.
u32 boot_area_size(const partition_rec *partition, const u8 *copy) {
  const u32 shift = partition->upart_type == UP_EXFAT ? copy[108] : 0;
  const u32 sector =
      partition->upart_type == UP_EXFAT ? (shift >= 9 && shift <= 12 ? 1U << shift : 0) : get_le16(copy + 11);
  if (!image_disk_sector_size_ok(sector))
    return 0;
  switch (partition->upart_type) {
    case UP_FAT32:
      return partition->boot_offset == 6ULL * sector ? 3 * sector : 0;
    case UP_NTFS:
      return sector;
    case UP_EXFAT:
      return partition->boot_offset == 12ULL * sector ? 12 * sector : 0;
    default:
      return 0;
  }
}

}  // namespace

int restore_boot_sector(disk_handle *disk, partition_rec *partition) {
  if (partition->upart_type == UP_EXT2 || partition->upart_type == UP_EXT3 || partition->upart_type == UP_EXT4)
    return restore_ext2_superblock(disk, partition);
  if (partition->boot_offset == 0 ||
      (partition->upart_type != UP_FAT32 && partition->upart_type != UP_NTFS && partition->upart_type != UP_EXFAT))
    return BOOT_RESTORE_UNSUPPORTED;
  u64 backup_at;
  if (!add_u64(partition->part_offset, partition->boot_offset, &backup_at))
    return BOOT_RESTORE_NO_BACKUP;
  u8 *primary = static_cast<u8 *>(alloc_or_die(12 * 4096));
  u8 *backup = static_cast<u8 *>(alloc_or_die(12 * 4096));
  int result = BOOT_RESTORE_NO_BACKUP;
  u32 size = 0;
  if (read_copy(disk, backup, 512, backup_at) && boot_copy_valid(disk, partition, backup))
    size = boot_area_size(partition, backup);
  if (size != 0 && read_copy(disk, backup, size, backup_at)) {
    // The free-cluster count and next free cluster of the FSInfo sector are
    // kept up to date in the primary copy only: the restored copy says
    // "unknown", which every FAT driver and checker then recounts.
    const u32 fsinfo = size / 3;
    if (partition->upart_type == UP_FAT32 && get_le32(backup + fsinfo) == 0x41615252 &&
        get_le32(backup + fsinfo + 484) == 0x61417272)
      memset(backup + fsinfo + 488, 0xFF, 8);
    if (read_copy(disk, primary, 512, partition->part_offset) && boot_copy_valid(disk, partition, primary)) {
      result = BOOT_RESTORE_NOT_NEEDED;
    } else {
      log_message(LVL_INFO, "restore_boot_sector: boot area restored from its backup\n");
      log_partition_size(disk, partition);
      // What counts is what the disk now holds.
      const bool reads_back = partition_write_checked(disk, partition, backup, size, 0, primary) &&
                              boot_copy_valid(disk, partition, primary);
      result = reads_back ? BOOT_RESTORED : BOOT_RESTORE_FAILED;
      if (reads_back)
        partition->boot_offset = 0;
    }
  }
  free(primary);
  free(backup);
  return result;
}

void dump_fat32_boot_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup,
                          u32 sector_size) {
  (void)disk;
  (void)partition;
  log_message(LVL_INFO, "Boot sector                        Backup boot sector\n");
  dump_hex_compare(primary, backup, 3 * sector_size);
  dump_fat_boot_compare(primary, backup, UP_FAT32, sector_size);
}

namespace {

// The sector size of the FAT32 volume in the partition: the one whose six
// sectors are the place the search found its backup at, else its boot
// sector's when valid, else that of a copy six of its own sectors in, else
// the disk's.
u32 fat32_own_sector_size(disk_handle *disk, const partition_rec *partition) {
  for (u32 size = 512; size <= 4096; size *= 2)
    if (partition->boot_offset == 6ULL * size)
      return size;
  u8 boot[512];
  if (disk_read_at(disk, boot, sizeof(boot), partition->part_offset) == read_status::ok &&
      get_le16(boot + 510) == 0xAA55 && image_disk_sector_size_ok(fat_sector_size(boot)))
    return fat_sector_size(boot);
  for (u32 size = 512; size <= 4096; size *= 2)
    if (partition->part_offset <= ~0ULL - 6ULL * size &&
        disk_read_at(disk, boot, sizeof(boot), partition->part_offset + 6ULL * size) == read_status::ok &&
        get_le16(boot + 510) == 0xAA55 && fat_sector_size(boot) == size)
      return size;
  return image_disk_sector_size_ok(disk->sector_size) ? disk->sector_size : 512;
}

}  // namespace

void dump_ntfs_boot_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup) {
  (void)disk;
  (void)partition;
  log_message(LVL_INFO, "Boot sector                        Backup boot sector\n");
  dump_hex_compare(primary, backup, 512);
}

void dump_hfs_header_pair(disk_handle *disk, const partition_rec *partition, const u8 *primary, const u8 *backup) {
  (void)disk;
  (void)partition;
  log_message(LVL_INFO, "Superblock                        Backup superblock\n");
  dump_hex_compare(primary, backup, 512);
}

int fat32_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, int dump_ind, int expert,
                      char **cmd_cursor) {
  static const screen_word words[] = {
      {"rebuildbs", 'R', false}, {"dump", 'D', false},       {"list", 'L', true},
      {"repairfat", 'C', true},  {"originalfat", 'O', true}, {"backupfat", 'B', true},
  };
  // Both copies are three of the volume's own sectors, the backup six of
  // them in.
  const u32 ss = fat32_own_sector_size(disk, partition);
  const u32 size = 3 * ss;
  u8 *primary = static_cast<u8 *>(alloc_or_die(size));
  u8 *backup = static_cast<u8 *>(alloc_or_die(size));
  for (;;) {
    char offered[8];
    screen_begin(disk, partition, "fat32_boot_sector");
    screen_printf("Boot sector\n");
    if (!read_copy(disk, primary, size, partition->part_offset))
      screen_printf("fat32_boot_sector: Can't read boot sector.\n");
    const bool primary_ok =
        fat_valid_copy(disk, primary, partition, verbose, "Warning: valid FAT bootsector but not a FAT32 one!");
    screen_printf("\nBackup boot sector\n");
    if (!read_copy(disk, backup, size, partition->part_offset + 6ULL * ss))
      screen_printf("fat32_boot_sector: Can't read backup boot sector.\n");
    const bool backup_ok =
        fat_valid_copy(disk, backup, partition, verbose, "Warning: valid FAT backup bootsector but not a FAT32 one!");
    screen_printf("\n");
    // Bytes 488 to 495 of the second sector are the FSInfo free-cluster
    // count and next free cluster, which a running system updates in one
    // copy only.
    const bool identical =
        memcmp(primary, backup, ss + 488) == 0 && memcmp(primary + ss + 496, backup + ss + 496, size - ss - 496) == 0;
    if (identical) {
      screen_printf("Sectors are identical.\n");
    } else {
      if (memcmp(primary, backup, 512) != 0)
        screen_printf("First sectors (Boot code and partition information) are not identical.\n");
      if (memcmp(primary + ss, backup + ss, 488) != 0 || memcmp(primary + ss + 496, backup + ss + 496, 16) != 0)
        screen_printf("Second sectors (cluster information) are not identical.\n");
      if (memcmp(primary + 2 * ss, backup + 2 * ss, 512) != 0)
        screen_printf("Third sectors (Second part of boot code) are not identical.\n");
    }
    screen_printf("\n");
    screen_printf("A valid FAT Boot sector must be present in order to access\n");
    screen_printf("any data; even if the partition is not bootable.\n");
    const bool choice = !identical && (primary_ok || backup_ok);
    if (!choice) {
      strcpy(offered, backup_ok ? "DRCL" : "DR");
    } else if (primary_ok && backup_ok) {
      strcpy(offered, "DOBRL");
    } else if (backup_ok) {
      strcpy(offered, "DBRL");
      partition->boot_offset = 6ULL * ss;
    } else {
      strcpy(offered, "DORL");
    }
    const char letter = finish_status(cmd_cursor, words, offered);
    if (letter == 0)
      break;
    switch (letter) {
      case 'D':
        dump_fat32_boot_pair(disk, partition, primary, backup, ss);
        break;
      case 'R':
        rebuild_FAT_BS(disk, partition, verbose, dump_ind, 1, expert, cmd_cursor);
        break;
      case 'C':
        repair_FAT_table(disk, partition, verbose);
        break;
      case 'L':
        list_with_valid_copy(disk, partition, offered, backup, size, cmd_cursor);
        break;
      case 'B':
        partition->boot_offset = 0;
        break;
      default:
        break;
    }
  }
  free(primary);
  free(backup);
  return 0;
}

int ntfs_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, int expert, char **cmd_cursor) {
  static const screen_word words[] = {
      {"rebuildbs", 'R', false}, {"dump", 'D', false},        {"list", 'L', false},
      {"repairmft", 'M', true},  {"originalntfs", 'O', true}, {"backupntfs", 'B', true},
  };
  u8 *primary = static_cast<u8 *>(alloc_or_die(512));
  u8 *backup = static_cast<u8 *>(alloc_or_die(512));
  const u64 backup_offset = partition->part_offset + partition->part_size - disk->sector_size;
  for (;;) {
    char offered[8];
    screen_begin(disk, partition, "ntfs_boot_sector");
    screen_printf("Boot sector\n");
    if (!read_copy(disk, primary, 512, partition->part_offset))
      screen_printf("ntfs_boot_sector: Can't read boot sector.\n");
    const bool primary_ok = test_NTFS(disk, primary, partition, verbose, 0) == 0;
    screen_printf(primary_ok ? "Status: OK\n" : "Status: Bad\n");
    screen_printf("\nBackup boot sector\n");
    // A partition smaller than a sector has no backup sector to read.
    if (partition->part_size < disk->sector_size || !read_copy(disk, backup, 512, backup_offset)) {
      memset(backup, 0, 512);
      screen_printf("ntfs_boot_sector: Can't read backup boot sector.\n");
    }
    const bool backup_ok = test_NTFS(disk, backup, partition, verbose, 0) == 0;
    screen_printf(backup_ok ? "Status: OK\n" : "Status: Bad\n");
    screen_printf("\n");
    const bool identical = memcmp(primary, backup, 512) == 0;
    if (!identical) {
      dump_ntfs_boot_compare(primary, backup);
      screen_printf("Sectors are not identical.\n");
    } else {
      dump_ntfs_boot(primary);
      screen_printf("Sectors are identical.\n");
    }
    screen_printf("\n");
    screen_printf("A valid NTFS Boot sector must be present in order to access\n");
    screen_printf("any data; even if the partition is not bootable.\n");
    if (primary_ok && backup_ok)
      strcpy(offered, identical ? "DRML" : "DOBRL");
    else if (backup_ok)
      strcpy(offered, expert ? "DBRML" : "DBRL");
    else if (primary_ok)
      strcpy(offered, "DORL");
    else
      strcpy(offered, "DR");
    const char letter = finish_status(cmd_cursor, words, offered);
    if (letter == 0)
      break;
    switch (letter) {
      case 'D':
        dump_ntfs_boot_pair(disk, partition, primary, backup);
        break;
      case 'R':
        rebuild_NTFS_BS(disk, partition, verbose, 1, expert, cmd_cursor);
        break;
      case 'M':
        repair_MFT(disk, partition, verbose, expert);
        break;
      case 'L':
        list_with_valid_copy(disk, partition, offered, backup, 512, cmd_cursor);
        break;
      default:
        break;
    }
  }
  free(primary);
  free(backup);
  return 0;
}

int HFS_HFSP_boot_sector(disk_handle *disk, partition_rec *partition, int verbose, char **cmd_cursor) {
  static const screen_word words[] = {
      {"dump", 'D', false},
      {"originalhfsp", 'O', true},
      {"backuphfsp", 'B', true},
  };
  u8 *primary = static_cast<u8 *>(alloc_or_die(512));
  u8 *backup = static_cast<u8 *>(alloc_or_die(512));
  char offered[8];
  screen_begin(disk, partition, "HFS_HFSP_boot_sector");
  screen_printf("Volume header\n");
  const bool primary_ok = hfs_copy_valid(disk, partition, primary, partition->part_offset + 1024, verbose,
                                         "Bad: can't read HFS/HFS+ volume header.\n");
  screen_printf("\nBackup volume header\n");
  // A partition smaller than 1024 bytes has no backup header to read.
  const bool backup_ok = partition->part_size >= 1024 &&
                         hfs_copy_valid(disk, partition, backup, partition->part_offset + partition->part_size - 1024,
                                        verbose, "Bad: can't read HFS/HFS+ backup volume header.\n");
  if (partition->part_size < 1024)
    screen_printf("Bad: can't read HFS/HFS+ backup volume header.\n");
  screen_printf("\n");
  const bool identical = memcmp(primary, backup, 512) == 0;
  screen_printf(identical ? "Sectors are identical.\n" : "Sectors are not identical.\n");
  if (identical || (!primary_ok && !backup_ok))
    strcpy(offered, "D");
  else if (primary_ok && backup_ok)
    strcpy(offered, "DOB");
  else if (backup_ok)
    strcpy(offered, "DB");
  else
    strcpy(offered, "DO");
  // The status is computed once; each command then runs on it.
  for (char letter = finish_status(cmd_cursor, words, offered); letter != 0;
       letter = take_command(cmd_cursor, words, offered))
    if (letter == 'D')
      dump_hfs_header_pair(disk, partition, primary, backup);
  free(primary);
  free(backup);
  return 0;
}
