// FAT boot-sector rebuild: the layout of a FAT12/16/32 partition is inferred
// from its FAT copies (or, failing that, from its directory clusters) and a
// new boot sector is built, compared with the disk's and, on command,
// written.
#include "engine/fs/fat_boot_rebuild.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/disk/redirect.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_locate.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/fat_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Boot code copied at offset 62 of the template, 29 bytes, so it ends at offset 91 where the
// message begins.
const u8 boot_code[29] = {0x0E, 0x1F, 0xBE, 0x5B, 0x7C, 0xAC, 0x22, 0xC0, 0x74, 0x0B, 0x56, 0xB4, 0x0E, 0xBB, 0x07,
                          0x00, 0xCD, 0x10, 0x5E, 0xEB, 0xF0, 0x32, 0xE4, 0xCD, 0x16, 0xCD, 0x19, 0xEB, 0xFE};
const char boot_message[] =
    "This is not a bootable disk.  Please insert a bootable floppy and\r\npress any key to try again ... \r\n";
// The message must be exactly 100 characters, so that copied at offset 91 it ends at 191, well
// before the signature at 510.
static_assert(sizeof(boot_message) - 1 == 100);

// Text for the three FAT kinds, nullptr for any other kind; create_fat_boot_sector exits on
// nullptr and rebuild_FAT_BS logs "No FAT found" or "?" instead.
const char *kind_name(u32 kind) {
  return kind == UP_FAT12 ? "12" : kind == UP_FAT16 ? "16" : kind == UP_FAT32 ? "32" : nullptr;
}

// Accepts the x86 short jump (EB xx 90) or the near jump (E9 xx xx) that a FAT boot sector starts
// with.
bool valid_jump(const u8 *image) { return (image[0] == 0xEB && image[2] == 0x90) || image[0] == 0xE9; }

// A label that is not a valid volume name becomes the text FAT keeps for a
// volume without a label: a zero first byte before stale bytes is refused
// by the FAT checkers.
void clear_invalid_label(u8 *label) {
  // is_valid_volume_name returns nonzero for a bad label; the 11 bytes are then overwritten with
  // "NO NAME" padded with blanks.
  if (is_valid_volume_name(reinterpret_cast<const char *>(label), 11) != 0)
    memcpy(label, "NO NAME    ", 11);
}

// Total sectors the rebuilt layout covers, capped by the partition.
u64 rebuilt_total(const disk_handle *disk, const partition_rec *partition, u32 kind, u32 reserved, u32 fats,
                  u32 fat_length, u32 dir_entries, u32 sectors_per_cluster) {
  // FAT32 entries take 4 bytes, FAT16 2 and FAT12 1.5, and the first two entries hold no cluster.
  // For example, FAT32 with 512-byte sectors, fat_length 1000, 2 FATs, 32 reserved and 8 sectors
  // per cluster gives 128000 entries and 32 + 2000 + 8 * 127998 = 1026016 sectors.
  const u64 ss = disk->sector_size;
  u64 total;
  if (kind == UP_FAT32) {
    const u64 entries = static_cast<u64>(fat_length) * ss / 4;
    total = reserved + static_cast<u64>(fat_length) * fats + (entries > 2 ? sectors_per_cluster * (entries - 2) : 0);
  } else {
    const u64 entries =
        kind == UP_FAT12 ? 2 * static_cast<u64>(fat_length) * ss / 3 : static_cast<u64>(fat_length) * ss / 2;
    total = reserved + static_cast<u64>(fats) * fat_length + static_cast<u64>(dir_entries) * 32 / ss +
            (entries > 2 ? sectors_per_cluster * (entries - 2) : 0);
  }
  const u64 part_sectors = partition->part_size / ss;
  // The partition caps the total only when it is smaller and its sector count fits in 32 bits;
  // otherwise the computed total is kept.
  if (part_sectors < total && part_sectors <= 0xFFFFFFFFu)
    total = part_sectors;
  return total;
}

// Reads words from the command text one at a time until one is not recognised. A write happens
// only when both "noconfirm" and a "write" (given while the sectors differ) were seen, with
// "noconfirm" coming before "write".
void fat_write_rebuilt_boot(disk_handle *disk, partition_rec *partition, int verbose, u32 kind, const u8 *current,
                            const u8 *rebuilt, int bad_values, char **cmd_cursor) {
  (void)verbose;
  const u32 ss = disk->sector_size;
  const bool differ = memcmp(current, rebuilt, 512) != 0;
  bool no_confirm = false;
  bool write = false;
  for (;;) {
    // Repeated before each word while the sectors differ and a field could not hold its value.
    if (differ && bad_values)
      log_message(LVL_ERROR, "Warning: Extrapolated boot sector have incorrect values.\n");
    if (cmd_take_word(cmd_cursor, "noconfirm")) {
      no_confirm = true;
    } else if (cmd_take_word(cmd_cursor, "dump")) {
      fat_rebuild_compare(disk, partition, kind, current, rebuilt);
    } else if (cmd_take_word(cmd_cursor, "list")) {
      // The partition keeps this kind after the loop, whatever the outcome of the listing.
      partition->upart_type = kind;
      // For the listing, reads of the first three sectors of the partition see the rebuilt image;
      // the redirection is removed afterwards so later reads see the disk again.
      if (io_redir_add_redir(disk, partition->part_offset, 3 * ss, 0, rebuilt) == 0) {
        list_partition_files(disk, partition, verbose, cmd_cursor);
        io_redir_del_redir(disk, partition->part_offset);
      } else {
        log_message(LVL_ERROR, "Can't redirect the boot sector to the rebuilt one\n");
      }
    } else if (cmd_take_word(cmd_cursor, "write")) {
      // Writing is offered only when the rebuilt sector differs.
      if (differ) {
        write = true;
        break;
      }
    } else {
      break;
    }
  }
  if (!write || !no_confirm) {
    log_message(LVL_INFO, "Don't write new boot!\n");
    return;
  }
  log_message(LVL_INFO, "Write new boot!\n");
  // FAT32 writes the boot sector, the FSInfo sector and the third sector; FAT12/16 write only the
  // first 512 bytes.
  const u32 size = kind == UP_FAT32 ? 3 * ss : 512;
  bool written = partition_write_at(disk, partition, rebuilt, size, 0);
  if (written && kind == UP_FAT32)
    written = partition_write_at(disk, partition, rebuilt, size, static_cast<u64>(get_le16(rebuilt + 50)) * ss);
  // A failed flush counts as a failed write.
  if (written && disk->flush(disk) != 0)
    written = false;
  if (!written) {
    log_text("Write error: Can't write new FAT boot sector\n");
    return;
  }
  // Only after a full success does the partition record its boot sector at offset 0.
  partition->boot_offset = 0;
}

}  // namespace

// FAT16 template: 512-byte sectors, 8 sectors per cluster, 1 reserved sector, 2 FATs, 512 root
// entries, media F8, 204 sectors per FAT, 63 sectors per track, 255 heads, and the extended
// signature 0x29 with serial, label and type text.
void fat_boot_template(u8 *image) {
  memset(image, 0, 512);
  const u8 head[] = {0xEB, 0x3C, 0x90, 'm', 'k', 'd', 'o', 's', 'f', 's', 0x00};
  memcpy(image, head, sizeof(head));
  put_le16(image + 11, 512);
  image[13] = 8;
  put_le16(image + 14, 1);
  image[16] = 2;
  put_le16(image + 17, 512);
  image[21] = 0xF8;
  put_le16(image + 22, 204);
  put_le16(image + 24, 63);
  put_le16(image + 26, 255);
  image[38] = 0x29;
  const u8 serial[] = {0xF8, 0x3F, 0x7C, 0x3E};
  memcpy(image + 39, serial, sizeof(serial));
  memcpy(image + 43, "DORVIKON   ", 11);
  memcpy(image + 54, "FAT16   ", 8);
  memcpy(image + 62, boot_code, sizeof(boot_code));
  memcpy(image + 91, boot_message, sizeof(boot_message) - 1);
  image[510] = 0x55;
  image[511] = 0xAA;
}

void fat_rebuild_compare(disk_handle *disk, const partition_rec *partition, u32 kind, const u8 *current,
                         const u8 *rebuilt) {
  (void)partition;
  log_message(LVL_INFO, "     Rebuild Boot sector           Boot sector\n");
  // Rebuilt image on the left, disk on the right; three sectors for FAT32, one otherwise.
  dump_hex_compare(rebuilt, current, kind == UP_FAT32 ? 3 * disk->sector_size : 512);
}

void create_fat_boot_sector(disk_handle *disk, partition_rec *partition, u32 reserved, int verbose, u32 dir_entries,
                            u32 root_cluster, u32 sectors_per_cluster, u32 fat_length, int ask_write, u32 kind,
                            u32 fats, char **cmd_cursor) {
  // An unsupported kind closes the log and ends the process.
  if (kind_name(kind) == nullptr) {
    log_message(LVL_CRITICAL, "create_fat_boot_sector: severe error\n");
    log_close();
    exit(1);
  }
  const u32 ss = disk->sector_size;
  const u32 size = 3 * ss;
  u8 *current = static_cast<u8 *>(alloc_or_die(size));
  u8 *rebuilt = static_cast<u8 *>(alloc_or_die(size));
  // A failed read leaves `current` zeroed, so the rebuilt image starts from the template and every
  // field shows as different.
  if (disk_read_at(disk, current, size, partition->part_offset) != read_status::ok) {
    log_message(LVL_ERROR, "create_fat_boot_sector: Can't read old boot sector\n");
    memset(current, 0, size);
  }
  memcpy(rebuilt, current, size);
  // Without the 55 AA signature or a valid jump, only the first sector is replaced by the
  // template; the other two sectors keep the disk's bytes.
  if (get_le16(rebuilt + 510) != 0xAA55 || !valid_jump(rebuilt)) {
    memset(rebuilt, 0, ss);
    fat_boot_template(rebuilt);
  }
  if (!valid_jump(rebuilt)) {
    rebuilt[0] = 0xEB;
    rebuilt[2] = 0x90;
  }
  // Any OEM name other than these three becomes "MSWIN4.1".
  if (memcmp(rebuilt + 3, "MSDOS5.0", 8) != 0 && memcmp(rebuilt + 3, "MSWIN4.0", 8) != 0 &&
      memcmp(rebuilt + 3, "MSWIN4.1", 8) != 0)
    memcpy(rebuilt + 3, "MSWIN4.1", 8);
  const u64 total = rebuilt_total(disk, partition, kind, reserved, fats, fat_length, dir_entries, sectors_per_cluster);
  put_le16(rebuilt + 11, static_cast<u16>(ss));
  rebuilt[13] = static_cast<u8>(sectors_per_cluster);
  put_le16(rebuilt + 14, static_cast<u16>(reserved));
  rebuilt[16] = static_cast<u8>(fats);
  put_le16(rebuilt + 17, kind == UP_FAT32 ? 0 : static_cast<u16>(dir_entries));
  // Totals below 0x10000 go in the 16-bit field with 0 in the 32-bit one; larger totals go in the
  // 32-bit field, clamped to 0xFFFFFFFF.
  put_le16(rebuilt + 19, total < 0x10000 ? static_cast<u16>(total) : 0);
  rebuilt[21] = 0xF8;
  put_le16(rebuilt + 22, kind == UP_FAT32 ? 0 : static_cast<u16>(fat_length));
  put_le16(rebuilt + 24, static_cast<u16>(disk->geom.sectors_per_head));
  put_le16(rebuilt + 26, static_cast<u16>(disk->geom.heads_per_cylinder));
  // Hidden sectors: the partition start in sectors, truncated to 32 bits.
  put_le32(rebuilt + 28, static_cast<u32>(partition->part_offset / ss));
  put_le32(rebuilt + 32, total < 0x10000 ? 0 : total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(total));
  // Values the 16-bit fields of a FAT12/16 sector cannot hold count as bad.
  int bad_values = fat_length == 0;
  if (kind != UP_FAT32) {
    // For example, dir_entries 70000 or fat_length 70000 would be truncated by the 16-bit fields
    // written above.
    bad_values = bad_values || dir_entries == 0 || dir_entries > 0xFFFF || fat_length > 0xFFFF;
    // A drive number between 0x80 and 0x88 is kept; any other becomes 0x80.
    if (rebuilt[36] < 0x80 || rebuilt[36] > 0x88)
      rebuilt[36] = 0x80;
    rebuilt[37] = 0;
    rebuilt[38] = 0x29;
    clear_invalid_label(rebuilt + 43);
    memcpy(rebuilt + 54, kind == UP_FAT12 ? "FAT12   " : "FAT16   ", 8);
    // Text left at the FAT32 type position by a former FAT32 sector is blanked.
    if (memcmp(rebuilt + 82, "FAT32", 5) == 0)
      memset(rebuilt + 82, ' ', 8);
  } else {
    bad_values = bad_values || root_cluster == 0;
    // A stale FAT12/16 type text in the reserved bytes becomes blanks.
    const bool stale_type = memcmp(rebuilt + 54, "FAT12", 5) == 0 || memcmp(rebuilt + 54, "FAT16", 5) == 0;
    // FAT32 fields: 32-bit FAT length, flags and version 0, root cluster, FSInfo in sector 1,
    // backup boot sector at sector 6.
    put_le32(rebuilt + 36, fat_length);
    put_le16(rebuilt + 40, 0);
    put_le16(rebuilt + 42, 0);
    put_le32(rebuilt + 44, root_cluster);
    put_le16(rebuilt + 48, 1);
    put_le16(rebuilt + 50, 6);
    memset(rebuilt + 52, 0, 12);
    if (stale_type)
      memset(rebuilt + 54, ' ', 8);
    if (rebuilt[64] < 0x80 || rebuilt[64] > 0x87)
      rebuilt[64] = 0x80;
    rebuilt[65] = 0;
    rebuilt[66] = 0x29;
    clear_invalid_label(rebuilt + 71);
    memcpy(rebuilt + 82, "FAT32   ", 8);
    put_le16(rebuilt + 508, 0);
    // FSInfo sector (free count and next free cluster unknown) and the
    // third sector of the boot area.
    u8 *info = rebuilt + ss;
    // FSInfo: lead signature at 0, structure signature at 484, free count and next free set to
    // 0xFFFFFFFF at 488 to 495. The third sector is zero except for its 55 AA tail.
    memset(info, 0, 2 * ss);
    memcpy(info, "RRaA", 4);
    memcpy(info + 484, "rrAa", 4);
    memset(info + 488, 0xFF, 8);
    const u8 tail[4] = {0x00, 0x00, 0x55, 0xAA};
    memcpy(info + 508, tail, 4);
    memcpy(info + ss + 508, tail, 4);
  }
  rebuilt[510] = 0x55;
  rebuilt[511] = 0xAA;
  // Only the first 512 bytes are compared, here and in the write loop, so FSInfo differences alone
  // report the sectors as identical.
  if (memcmp(rebuilt, current, 512) != 0) {
    log_message(LVL_WARNING, "             New / Current boot sector");
    dump_fat_boot_compare(rebuilt, current, kind, ss);
    log_message(LVL_WARNING, "Extrapolated boot sector and current boot sector are different.\n");
  } else {
    log_message(LVL_INFO, "Extrapolated boot sector and current boot sector are identical.\n");
  }
  if (ask_write)
    fat_write_rebuilt_boot(disk, partition, verbose, kind, current, rebuilt, bad_values, cmd_cursor);
  free(current);
  free(rebuilt);
}

int rebuild_FAT_BS(disk_handle *disk, partition_rec *partition, int verbose, int dump_ind, int ask_write, int expert,
                   char **cmd_cursor) {
  const u32 ss = disk->sector_size;
  const u32 fats = 2;
  const u64 part_sectors = partition->part_size / ss;
  int p_fat12 = 0;
  int p_fat16 = 0;
  int p_fat32 = 0;
  // Above 2148532224 bytes only FAT32 is tried; above 16823295 bytes FAT16 or FAT32; smaller
  // partitions FAT12 or FAT16.
  if (partition->part_size > 2148532224ULL) {
    p_fat32 = 1;
  } else if (partition->part_size > 16823295ULL) {
    p_fat16 = 1;
    p_fat32 = 1;
  } else {
    p_fat12 = 1;
    p_fat16 = 1;
  }
  if (verbose) {
    log_message(LVL_INFO, "\n");
    log_partition_size(disk, partition);
    log_message(LVL_INFO, "rebuild_FAT_BS p_fat12 %d, p_fat16 %d, p_fat32 %d\n", p_fat12, p_fat16, p_fat32);
  }
  // The largest FAT the partition could need, in bytes.
  u64 fat_max;
  u64 cluster_min = ss;
  // FAT32 assumes one 4-byte entry per sector. FAT12/16 double the cluster from one sector until
  // the cluster count fits the limit. For example, 10000000 bytes with 512-byte sectors gives
  // 19531 clusters, fat_max 39062 bytes, rounded down to 38912.
  if (p_fat32) {
    fat_max = 4 * part_sectors;
  } else {
    const u64 limit = p_fat16 ? 65536 : 4096;
    while (partition->part_size / cluster_min > limit)
      cluster_min *= 2;
    const u64 clusters = partition->part_size / cluster_min;
    fat_max = p_fat16 ? 2 * clusters : 3 * clusters / 2;
  }
  fat_max -= fat_max % ss;
  if (verbose > 1) {
    log_message(LVL_VERBOSE, "sectors_per_cluster_min %u sectors\n", static_cast<u32>(cluster_min / ss));
    log_message(LVL_VERBOSE, "fat_length_max %lu sectors\n", static_cast<unsigned long>(fat_max / ss));
  }
  u32 reserved = 0;
  u32 fat_length = 0;
  // The FAT copies are searched within 64 sectors plus the largest FAT; the kind is returned, and
  // reserved and fat_length are filled.
  u32 kind = fat_find_info(disk, &reserved, &fat_length, partition, 64ULL * ss + fat_max, p_fat12, p_fat16, p_fat32,
                           verbose, dump_ind, ask_write);
  if (verbose > 0) {
    if (kind_name(kind) != nullptr)
      log_message(LVL_INFO, "FAT : %s", kind_name(kind));
    else
      log_message(LVL_INFO, "No FAT found");
    log_message(LVL_INFO, ", reserved=%u, fat_length=%u\n", reserved, fat_length);
  }
  u32 voted_cluster = 0;
  u32 dir_entries = 0;
  // When any of kind, fat_length or reserved is missing, the layout is rebuilt from the voted
  // cluster size and the sector where cluster 2 starts.
  if (kind == 0 || fat_length == 0 || reserved == 0) {
    u64 cluster2 = 0;
    if (find_sectors_per_cluster(disk, partition, verbose, dump_ind, ask_write, &voted_cluster, &cluster2) == 0 ||
        voted_cluster == 0 || cluster2 == 0 || cluster2 >= part_sectors) {
      log_text("Can't find cluster size\n");
      return 0;
    }
    // The kind follows from the number of clusters after cluster 2.
    kind = fat_type_from_clusters((part_sectors - cluster2) / voted_cluster);
    // A null text must never reach "%s", whatever kind came back.
    const char *name = kind_name(kind);
    log_message(LVL_INFO, "FAT : %s\n", name != nullptr ? name : "?");
    u64 length = 0;
    if (kind != UP_FAT32) {
      reserved = 1;
      // The root folder search gets the last sector before cluster 2.
      dir_entries = find_dir_entries(disk, partition, cluster2 - 1, verbose);
      if (dir_entries == 0) {
        dir_entries = 512;
        log_message(LVL_WARNING, "dir_entries not found, should be 512\n");
      } else if (dir_entries != 512) {
        log_message(LVL_WARNING, "dir_entries: %u (unusual value)\n", dir_entries);
      } else if (verbose) {
        log_message(LVL_INFO, "dir_entries: %u\n", dir_entries);
      }
      // Sixteen 32-byte entries per sector are assumed. For example, 512 entries take 32 sectors,
      // so used is 33, and cluster2 at 273 gives (273 - 33) / 2 = 120 sectors per FAT.
      const u64 used = reserved + (static_cast<u64>(dir_entries) - 1) / 16 + 1;
      length = cluster2 > used ? (cluster2 - used) / fats : 0;
    } else {
      // The data area of a FAT32 made by the usual tools starts on an even
      // sector, after 32 reserved sectors; one more when cluster 2 is odd.
      reserved = (cluster2 & 1) != 0 ? 33 : 32;
      length = cluster2 > reserved ? (cluster2 - reserved) / fats : 0;
    }
    // A length that does not fit in 32 bits becomes 0, which ends the rebuild below.
    fat_length = length <= 0xFFFFFFFFu ? static_cast<u32>(length) : 0;
    if (verbose > 0)
      log_message(LVL_INFO, "fat_length %u\n", fat_length);
  }
  if (kind == 0 || fat_length <= 1)
    return 0;
  u64 data_start = static_cast<u64>(fats) * fat_length + reserved;
  if (kind != UP_FAT32) {
    const u32 remembered = dir_entries;
    // The end of the root folder is searched from the first sector after the FATs, then checked
    // against the layout.
    dir_entries = find_dir_entries_end(disk, partition, data_start, verbose);
    log_message(LVL_INFO, "dir_entries %u\n", dir_entries);
    dir_entries = confirm_dir_entries(disk, partition, reserved, fat_length, verbose, dir_entries, kind, fats);
    log_message(LVL_INFO, "dir_entries %u\n", dir_entries);
    // A confirmation of 0 after the earlier search found entries clears fat_length.
    if (dir_entries == 0 && remembered > 0)
      fat_length = 0;
    // Root folder sectors are rounded up: with 512-byte sectors, 16 entries per sector, so 512
    // entries take 32 sectors.
    const u32 eps = ss / 32;
    data_start += (dir_entries + eps - 1) / eps;
  }
  if (data_start >= part_sectors) {
    log_message(LVL_ERROR, "Error part_size=%lu <= start_data=%lu\n", static_cast<unsigned long>(part_sectors),
                static_cast<unsigned long>(data_start));
    return 0;
  }
  u32 sectors_per_cluster = calcul_sectors_per_cluster(kind, part_sectors - data_start, fat_length, ss);
  if (verbose > 0)
    log_message(LVL_INFO, "sectors_per_cluster %u\n", sectors_per_cluster);
  // A count of 0 or above 128 falls back to the voted size, which only the fallback path above
  // sets.
  if (sectors_per_cluster == 0 || sectors_per_cluster > 128) {
    if (voted_cluster > 0) {
      log_message(LVL_INFO, "Assumes previous cluster size was good\n");
      sectors_per_cluster = voted_cluster;
    } else {
      sectors_per_cluster = 0;
    }
  }
  if (expert && !is_cluster_sectors(sectors_per_cluster))
    sectors_per_cluster = 0;
  if (sectors_per_cluster == 0) {
    log_text("Can't get cluster size\n");
    return 0;
  }
  u32 root_cluster = 0;
  if (kind == UP_FAT32) {
    // The count is taken before the 0x0FFFFFF5 cap, then capped.
    u64 clusters = (part_sectors - data_start) / sectors_per_cluster;
    // FAT32 numbers at most 0x0FFFFFF5 clusters.
    if (clusters > 0x0FFFFFF5u)
      clusters = 0x0FFFFFF5u;
    u32 next_free = 0;
    u32 free_count = 0;
    // The FSInfo next-free cluster is handed to the root cluster search.
    fat32_free_info(disk, partition, reserved, static_cast<u32>(clusters), &next_free, &free_count);
    root_cluster = fat32_find_root_cluster(disk, partition, sectors_per_cluster, clusters, reserved, fat_length,
                                           ask_write, verbose, static_cast<u32>(expert), next_free, fats);
    if (expert && verbose > 1)
      log_message(LVL_VERBOSE, "root_cluster=%lu (new)\n", static_cast<unsigned long>(root_cluster));
  }
  create_fat_boot_sector(disk, partition, reserved, verbose, dir_entries, root_cluster, sectors_per_cluster, fat_length,
                         ask_write, kind, fats, cmd_cursor);
  if (verbose) {
    log_message(LVL_INFO, "\n");
    log_partition_size(disk, partition);
  }
  // Returns 0 here too, as on every path that gives up.
  return 0;
}
