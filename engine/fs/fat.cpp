// FAT12/16/32 boot-sector recognition: the boot-sector test with its layout
// arithmetic, the partition's names and type codes, the volume label (from
// the FAT32 root directory or the boot sector, decoded from code page 936),
// the FAT partition predicates and the field dumps.
#include "engine/fs/fat.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat_probe.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"
#include "engine/fs/type_guid.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

namespace {

// Boot-sector field offsets.
enum {
  FAT_JUMP = 0,
  FAT_SECTOR_SIZE = 11,
  FAT_CLUSTER_SIZE = 13,
  FAT_RESERVED = 14,
  FAT_FATS = 16,
  FAT_DIR_ENTRIES = 17,
  FAT_SECTORS = 19,
  FAT_MEDIA = 21,
  FAT_LENGTH = 22,
  FAT_SECS_TRACK = 24,
  FAT_HEADS = 26,
  FAT_HIDDEN = 28,
  FAT_TOTAL_SECT = 32,
  FAT32_LENGTH = 36,
  FAT32_FLAGS = 40,
  FAT32_VERSION = 42,
  FAT32_ROOT_CLUSTER = 44,
  FAT32_INFO_SECTOR = 48,
  FAT32_BACKUP_BOOT = 50,
  FAT16_EXT_SIGNATURE = 38,
  FAT16_LABEL = 43,
  FAT16_TYPE_TEXT = 54,
  FAT32_LABEL = 71,
  FAT32_TYPE_TEXT = 82,
  BOOT_SIGNATURE = 510,
  FSINFO_FREE_COUNT = 488,
  FSINFO_NEXT_FREE = 492,
};

// The layout a boot sector describes, in sectors.
struct fat_layout {
  u32 sector_size;
  u32 cluster_size;
  u32 reserved;
  u32 fats;
  u64 fat_length;    // L
  u64 sectors;       // S
  u64 root_sectors;  // R
  u64 data_start;    // D
  u32 clusters;      // N
};

void read_layout(const u8 *boot, fat_layout *l) {
  l->sector_size = get_le16(boot + FAT_SECTOR_SIZE);
  l->cluster_size = boot[FAT_CLUSTER_SIZE];
  l->reserved = get_le16(boot + FAT_RESERVED);
  l->fats = boot[FAT_FATS];
  const u32 fat16_length = get_le16(boot + FAT_LENGTH);
  l->fat_length = fat16_length != 0 ? fat16_length : get_le32(boot + FAT32_LENGTH);
  const u32 sectors16 = get_le16(boot + FAT_SECTORS);
  l->sectors = sectors16 != 0 ? sectors16 : get_le32(boot + FAT_TOTAL_SECT);
  const u64 dir_entries = get_le16(boot + FAT_DIR_ENTRIES);
  l->root_sectors = l->sector_size == 0 ? 0 : (dir_entries * 32 + l->sector_size - 1) / l->sector_size;
  l->data_start = l->reserved + l->fats * l->fat_length + l->root_sectors;
  l->clusters = 0;
  if (l->cluster_size != 0 && l->data_start <= l->sectors)
    l->clusters = static_cast<u32>((l->sectors - l->data_start) / l->cluster_size);
}

// Screen line and log line with the same text.
#define FAT_REPORT(level, ...)       \
  do {                               \
    screen_printf(__VA_ARGS__);      \
    log_message(level, __VA_ARGS__); \
  } while (0)

const char *kind_text(u32 kind) {
  switch (kind) {
    case UP_FAT12:
      return "FAT12";
    case UP_FAT16:
      return "FAT16";
    case UP_FAT32:
      return "FAT32";
    default:
      return nullptr;
  }
}

// Copies an 11-byte label, trims trailing blanks and keeps it only when it
// is a valid volume name; the kept bytes are decoded from code page 936.
void label_from_field(char *volume_name, const u8 *field) {
  char raw[12];
  copy_text_field_trim(raw, reinterpret_cast<const char *>(field), 11);
  if (is_valid_volume_name(raw, 11) != 0) {
    volume_name[0] = '\0';
    return;
  }
  text_from_cp936(volume_name, sizeof(partition_rec::volume_name), raw, strlen(raw));
}

// Whether the partition ends past what a CHS address reaches (cylinders 0
// to 1023), which asks for the LBA type.
bool beyond_chs(const disk_handle *disk, const partition_rec *partition) {
  const u64 last =
      partition->part_size == 0 ? partition->part_offset : partition->part_offset + partition->part_size - 1;
  return offset_cylinder(disk, last) > 1023;
}

bool is_intel(const partition_rec *partition) { return partition->scheme == &scheme_i386; }

bool is_mac(const partition_rec *partition) { return partition->scheme == &scheme_mac; }

// One dump line: a label and one value, or two side by side; `hex_digits`
// 0 prints decimal.
void dump_line(const char *label, unsigned int hex_digits, u32 a, const u32 *b) {
  char text[64];
  int used = snprintf(text, sizeof(text), "%s", label);
  for (int i = 0; i < (b != nullptr ? 2 : 1); i++) {
    const u32 v = i == 0 ? a : *b;
    const char *sep = i == 0 ? "" : " ";
    if (hex_digits != 0)
      used += snprintf(text + used, sizeof(text) - used, "%s%0*X", sep, static_cast<int>(hex_digits), v);
    else
      used += snprintf(text + used, sizeof(text) - used, "%s%u", sep, v);
  }
  log_message(LVL_INFO, "%s\n", text);
}

void dump_fsinfo_value(const char *label, u32 value) {
  if (value == 0xFFFFFFFF)
    log_message(LVL_INFO, "%s uninitialised\n", label);
  else
    log_message(LVL_INFO, "%s %lu\n", label, static_cast<unsigned long>(value));
}

// The field lines of one boot sector, or of two side by side.
void dump_fields(const u8 *boot, const u8 *backup, u32 kind, u32 sector_size) {
  const bool pair = backup != nullptr;
  const u8 *other = pair ? backup : boot;
  struct row {
    const char *label;
    unsigned int hex_digits;
    u32 offset;
    u32 width;
  };
  static const row common_rows[] = {
      {"sector_size  ", 0, FAT_SECTOR_SIZE, 2}, {"cluster_size ", 0, FAT_CLUSTER_SIZE, 1},
      {"reserved     ", 0, FAT_RESERVED, 2},    {"fats         ", 0, FAT_FATS, 1},
      {"dir_entries  ", 0, FAT_DIR_ENTRIES, 2}, {"sectors      ", 0, FAT_SECTORS, 2},
      {"media        ", 2, FAT_MEDIA, 1},       {"fat_length   ", 0, FAT_LENGTH, 2},
      {"secs_track   ", 0, FAT_SECS_TRACK, 2},  {"heads        ", 0, FAT_HEADS, 2},
      {"hidden       ", 0, FAT_HIDDEN, 4},      {"total_sect   ", 0, FAT_TOTAL_SECT, 4},
  };
  static const row fat32_rows[] = {
      {"fat32_length ", 0, FAT32_LENGTH, 4},
      {"flags        ", 4, FAT32_FLAGS, 2},
  };
  static const row fat32_rows_after[] = {
      {"root_cluster ", 0, FAT32_ROOT_CLUSTER, 4},
      {"info_sector  ", 0, FAT32_INFO_SECTOR, 2},
      {"backup_boot  ", 0, FAT32_BACKUP_BOOT, 2},
  };
  auto value = [](const u8 *b, const row &r) -> u32 {
    return r.width == 1 ? b[r.offset] : r.width == 2 ? get_le16(b + r.offset) : get_le32(b + r.offset);
  };
  for (const row &r : common_rows) {
    const u32 second = value(other, r);
    dump_line(r.label, r.hex_digits, value(boot, r), pair ? &second : nullptr);
  }
  if (kind != UP_FAT32)
    return;
  for (const row &r : fat32_rows) {
    const u32 second = value(other, r);
    dump_line(r.label, r.hex_digits, value(boot, r), pair ? &second : nullptr);
  }
  if (pair)
    log_message(LVL_INFO, "version      %u.%u %u.%u\n", boot[FAT32_VERSION], boot[FAT32_VERSION + 1],
                backup[FAT32_VERSION], backup[FAT32_VERSION + 1]);
  else
    log_message(LVL_INFO, "version      %u.%u\n", boot[FAT32_VERSION], boot[FAT32_VERSION + 1]);
  for (const row &r : fat32_rows_after) {
    const u32 second = value(other, r);
    dump_line(r.label, r.hex_digits, value(boot, r), pair ? &second : nullptr);
  }
  if (pair) {
    log_message(LVL_INFO, "free_count   %lu %lu\n", static_cast<unsigned long>(fsinfo_free_count(boot, sector_size)),
                static_cast<unsigned long>(fsinfo_free_count(backup, sector_size)));
    log_message(LVL_INFO, "next_free    %lu %lu\n", static_cast<unsigned long>(fsinfo_next_free(boot, sector_size)),
                static_cast<unsigned long>(fsinfo_next_free(backup, sector_size)));
  } else {
    dump_fsinfo_value("free_count  ", fsinfo_free_count(boot, sector_size));
    dump_fsinfo_value("next_free   ", fsinfo_next_free(boot, sector_size));
  }
}

}  // namespace

void warn_boot_geometry(const disk_handle *disk, u32 heads, u32 secs_track, const char *family) {
  if (heads != disk->geom.heads_per_cylinder) {
    screen_printf("Warning: Incorrect number of heads/cylinder %u (%s) != %u (HD)\n", heads, family,
                  disk->geom.heads_per_cylinder);
    log_message(LVL_WARNING, "heads/cylinder %u (%s) != %u (HD)\n", heads, family, disk->geom.heads_per_cylinder);
  }
  if (secs_track != disk->geom.sectors_per_head) {
    screen_printf("Warning: Incorrect number of sectors per track %u (%s) != %u (HD)\n", secs_track, family,
                  disk->geom.sectors_per_head);
    log_message(LVL_WARNING, "sect/track %u (%s) != %u (HD)\n", secs_track, family, disk->geom.sectors_per_head);
  }
}

/* Field readers */

u16 fat_sector_size(const u8 *boot) { return get_le16(boot + FAT_SECTOR_SIZE); }
u16 fat_dir_entries(const u8 *boot) { return get_le16(boot + FAT_DIR_ENTRIES); }
u16 fat_sectors16(const u8 *boot) { return get_le16(boot + FAT_SECTORS); }
u32 fsinfo_free_count(const u8 *boot, u32 sector_size) { return get_le32(boot + sector_size + FSINFO_FREE_COUNT); }
u32 fsinfo_next_free(const u8 *boot, u32 sector_size) { return get_le32(boot + sector_size + FSINFO_NEXT_FREE); }

/* Recognition */

int check_FAT(disk_handle *disk, partition_rec *partition, int verbose) {
  const u32 size = 3 * disk->sector_size;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size));
  if (disk_read_at(disk, buffer, size, partition->part_offset) != read_status::ok) {
    FAT_REPORT(LVL_ERROR, "check_FAT: can't read FAT boot sector\n");
    free(buffer);
    return 1;
  }
  if (test_FAT(disk, buffer, partition, verbose, 0) == 0) {
    set_FAT_info(disk, buffer, partition);
    free(buffer);
    return 0;
  }
  if (verbose > 0) {
    log_message(LVL_ERROR, "\n\ntest_FAT()\n");
    log_partition_size(disk, partition);
    // The FSInfo sector follows the boot sector in the volume's own sector
    // size, when the buffer holds it.
    const u32 own = fat_sector_size(buffer);
    const bool own_fits = image_disk_sector_size_ok(own) && own <= size - 512;
    dump_fat_boot(buffer, partition->upart_type, own_fits ? own : disk->sector_size);
  }
  free(buffer);
  return 1;
}

int test_FAT(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump) {
  if (get_le16(boot + BOOT_SIGNATURE) != 0xAA55 || (boot[FAT_JUMP] != 0xEB && boot[FAT_JUMP] != 0xE9) ||
      (boot[FAT_FATS] != 1 && boot[FAT_FATS] != 2))
    return 1;
  if (verbose > 1 || dump != 0) {
    log_message(LVL_TRACE, "test_FAT\n");
    log_partition_size(disk, partition);
  }
  if (dump != 0)
    dump_hex(boot, 512);
  if (!((boot[FAT_JUMP] == 0xEB && boot[2] == 0x90) || boot[FAT_JUMP] == 0xE9)) {
    FAT_REPORT(LVL_ERROR, "check_FAT: Bad jump in FAT partition\n");
    return 1;
  }
  fat_layout l;
  read_layout(boot, &l);
  if (!is_cluster_sectors(l.cluster_size)) {
    FAT_REPORT(LVL_ERROR, "check_FAT: Bad number of sectors per cluster\n");
    return 1;
  }
  if (l.fats == 1)
    FAT_REPORT(LVL_WARNING, "check_FAT: Unusual, only one FAT\n");
  const u32 media = boot[FAT_MEDIA];
  if (media != 0xF0 && media < 0xF8) {
    FAT_REPORT(LVL_ERROR, "check_FAT: Bad media descriptor (0x%2x!=0xf8)\n", media);
    return 1;
  }
  if (media != 0xF8)
    FAT_REPORT(LVL_WARNING, "check_FAT: Unusual media descriptor (0x%2x!=0xf8)\n", media);
  // The volume is read in its own sectors, whatever the disk's: a volume
  // made on a disk of 4096-byte sectors stays readable from an image read
  // in 512-byte ones.
  if (!image_disk_sector_size_ok(l.sector_size)) {
    FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect number of bytes per sector %u (FAT) != %u (HD)\n", l.sector_size,
               disk->sector_size);
    return 1;
  }
  if (l.sector_size != disk->sector_size)
    FAT_REPORT(LVL_WARNING, "check_FAT: Incorrect number of bytes per sector %u (FAT) != %u (HD)\n", l.sector_size,
               disk->sector_size);
  // A data area starting past the end of the volume leaves no cluster count
  // to classify by.
  if (l.data_start > l.sectors) {
    FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect size of partition\n");
    return 1;
  }
  const u64 n = l.clusters;
  if (verbose > 1)
    log_message(LVL_INFO, "number of cluster = %lu\n", static_cast<unsigned long>(n));
  const u32 kind = fat_kind_of_boot(boot, n);
  if (verbose > 0)
    log_message(LVL_INFO, "%s at %u/%u/%u\n", kind_text(kind),
                static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
                offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
  const u32 sectors16 = get_le16(boot + FAT_SECTORS);
  const u32 dir_entries = get_le16(boot + FAT_DIR_ENTRIES);
  const u32 fat16_length = get_le16(boot + FAT_LENGTH);
  const u64 ss = l.sector_size;
  // Minimum FAT length for N clusters (64-bit, so that no count wraps).
  u64 min_fat_length;
  if (kind == UP_FAT12) {
    if (sectors16 == 0)
      FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect size of partition\n");
    if (l.reserved != 1)
      FAT_REPORT(LVL_WARNING, "check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", l.reserved);
    if (dir_entries == 0 || (dir_entries & 0xF) != 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Bad number of entries in root dir\n");
      return 1;
    }
    // No upper bound of its own: a FAT longer than its clusters need is
    // legal (mformat makes FAT12 volumes of 4,084 clusters with a FAT of
    // 688 sectors); it must hold every cluster (checked below) and fit the
    // volume, which the data area's start within it already says.
    if (fat16_length == 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect number of sectors per FAT\n");
      return 1;
    }
    min_fat_length = ((n + (2 * ss) / 3 + 1) * 3 / 2) / ss;
  } else if (kind == UP_FAT16) {
    if (l.reserved != 1)
      FAT_REPORT(LVL_WARNING, "check_FAT: Unusual number of reserved sectors %u (FAT), should be 1.\n", l.reserved);
    if (fat16_length == 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect number of sectors per FAT\n");
      return 1;
    }
    if (dir_entries == 0 || (dir_entries & 0xF) != 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Bad number of entries in root dir\n");
      return 1;
    }
    min_fat_length = ((n + ss / 2 + 1) * 2) / ss;
  } else {
    // mkfs.fat keeps the count in the 16-bit field whenever it fits, FAT32
    // too (4096-byte sectors under 256 MiB), and leaves the 32-bit one 0;
    // only two counts that both claim the volume contradict each other.
    if (sectors16 != 0 && get_le32(boot + FAT_TOTAL_SECT) != 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Incorrect size of partition\n");
      return 1;
    }
    if (dir_entries != 0) {
      FAT_REPORT(LVL_ERROR, "check_FAT: Bad number of entries in root dir\n");
      return 1;
    }
    if (boot[FAT32_VERSION] != 0 || boot[FAT32_VERSION + 1] != 0)
      FAT_REPORT(LVL_ERROR, "check_FAT: Bad FAT32 version, should be 0.0\n");
    const u64 root_cluster = get_le32(boot + FAT32_ROOT_CLUSTER);
    if (root_cluster <= 1 || root_cluster >= n + 2) {
      FAT_REPORT(LVL_ERROR, "Bad root_cluster\n");
      return 1;
    }
    min_fat_length = ((n + ss / 4 + 1) * 4) / ss;
  }
  partition->upart_type = kind;
  static const char *const type_texts[] = {"FAT12   ", "FAT16   ", "FAT32   "};
  const char *wanted = type_texts[kind - UP_FAT12];
  const u32 type_offset = kind == UP_FAT32 ? FAT32_TYPE_TEXT : FAT16_TYPE_TEXT;
  if (memcmp(boot + type_offset, wanted, 8) != 0)
    FAT_REPORT(LVL_WARNING, "Should be marked as %.5s\n", wanted);
  if (partition->part_size != 0) {
    // Compared in the volume's sectors: the partition must hold them all.
    const u64 part_sectors = partition->part_size / ss;
    if (part_sectors < l.sectors) {
      screen_printf("Error: size boot_sector %lu > partition %lu\n", static_cast<unsigned long>(l.sectors),
                    static_cast<unsigned long>(part_sectors));
      log_message(LVL_ERROR, "test_FAT size boot_sector %lu > partition %lu\n", static_cast<unsigned long>(l.sectors),
                  static_cast<unsigned long>(part_sectors));
      return 1;
    }
  }
  const u64 fat2_start = l.fats >= 2 ? l.reserved + l.fat_length : l.reserved;
  if (verbose > 0) {
    const u64 root_start = kind == UP_FAT32
                               ? l.data_start + (get_le32(boot + FAT32_ROOT_CLUSTER) - 2ULL) * l.cluster_size
                               : l.reserved + l.fat_length + (l.fats >= 2 ? l.fat_length : 0);
    log_message(LVL_INFO, "FAT1 : %lu-%lu\n", static_cast<unsigned long>(l.reserved),
                static_cast<unsigned long>(l.reserved + l.fat_length - 1));
    log_message(LVL_INFO, "FAT2 : %lu-%lu\n", static_cast<unsigned long>(fat2_start),
                static_cast<unsigned long>(fat2_start + l.fat_length - 1));
    log_message(LVL_INFO, "start_rootdir : %lu", static_cast<unsigned long>(root_start));
    if (kind == UP_FAT32)
      log_message(LVL_INFO, " root cluster : %u", get_le32(boot + FAT32_ROOT_CLUSTER));
    log_message(LVL_INFO, "\nData : %lu-%lu\n", static_cast<unsigned long>(l.data_start),
                static_cast<unsigned long>(l.data_start + n * l.cluster_size - 1));
    log_message(LVL_INFO, "sectors : %lu\n", static_cast<unsigned long>(l.sectors));
    log_message(LVL_INFO, "cluster_size : %u\n", l.cluster_size);
    log_message(LVL_INFO, "no_of_cluster : %lu (2 - %lu)\n", static_cast<unsigned long>(n),
                static_cast<unsigned long>(n + 1));
    log_message(LVL_INFO, "fat_length %lu calculated %lu\n", static_cast<unsigned long>(l.fat_length),
                static_cast<unsigned long>(min_fat_length));
  }
  if (l.fat_length < min_fat_length) {
    screen_printf("check_FAT: Incorrect number of sectors per FAT\n");
    return 1;
  }
  if (l.fats > 1)
    comp_FAT(disk, partition, l.fat_length, l.reserved, l.sector_size);
  warn_boot_geometry(disk, get_le16(boot + FAT_HEADS), get_le16(boot + FAT_SECS_TRACK), "FAT");
  return 0;
}

int set_FAT_info(disk_handle *disk, const u8 *boot, partition_rec *partition) {
  partition->volume_name[0] = '\0';
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
      copy_text_field(partition->info_text, kind_text(partition->upart_type), sizeof(partition->info_text) - 1);
      if (boot[FAT16_EXT_SIGNATURE] == 0x29)
        label_from_field(partition->volume_name, boot + FAT16_LABEL);
      return 0;
    case UP_FAT32:
      copy_text_field(partition->info_text, "FAT32", sizeof(partition->info_text) - 1);
      fat32_set_part_name(disk, partition, boot);
      return 0;
    default:
      log_message(LVL_CRITICAL, "set_FAT_info unknown upart_type\n");
      return 1;
  }
}

int fat32_set_part_name(disk_handle *disk, partition_rec *partition, const u8 *boot) {
  partition->volume_name[0] = '\0';
  const u32 cluster_size = boot[FAT_CLUSTER_SIZE];
  const u32 root_cluster = get_le32(boot + FAT32_ROOT_CLUSTER);
  const u32 ss = fat_sector_size(boot);
  if (cluster_size >= 1 && cluster_size <= 128 && root_cluster >= 2 && image_disk_sector_size_ok(ss)) {
    const u64 sector = get_le16(boot + FAT_RESERVED) +
                       boot[FAT_FATS] * static_cast<u64>(get_le32(boot + FAT32_LENGTH)) +
                       (root_cluster - 2ULL) * cluster_size;
    const u32 bytes = cluster_size * ss;
    u8 *buffer = static_cast<u8 *>(alloc_or_die(bytes));
    // sector < 2^42 and ss <= 2^12, so only the partition offset can overflow.
    const u64 rel = sector * ss;
    if (rel > ~0ULL - partition->part_offset ||
        disk_read_at(disk, buffer, bytes, partition->part_offset + rel) != read_status::ok) {
      log_message(LVL_ERROR, "fat32_set_part_name() cannot read FAT32 root cluster.\n");
    } else {
      u32 entries = cluster_size * 16;
      if (entries > bytes / 32)
        entries = bytes / 32;
      for (u32 i = 0; i < entries; i++) {
        u8 entry[32];
        memcpy(entry, buffer + 32 * i, 32);
        const u8 attr = entry[11];
        if ((attr & 0x08) != 0 && (attr & 0x0F) != 0x0F && entry[0] != 0xE5) {
          // A name that starts with byte 0xE5 is stored as 0x05, since 0xE5
          // marks a deleted entry; 0xE5 is a lead byte of code page 936.
          if (entry[0] == 0x05)
            entry[0] = 0xE5;
          label_from_field(partition->volume_name, entry);
        }
        if (entry[0] == 0)
          break;
      }
    }
    free(buffer);
  }
  if (partition->volume_name[0] == '\0') {
    log_message(LVL_INFO, "set_FAT_info: name from BS used\n");
    label_from_field(partition->volume_name, boot + FAT32_LABEL);
  }
  return 0;
}

int is_valid_volume_name(const char *name, unsigned int length) {
  unsigned int i = 0;
  bool high = false;
  for (; i < length && name[i] != '\0'; i++) {
    const u8 c = static_cast<u8>(name[i]);
    if (c < 0x20 || strchr("\"*/:<>?\\|", c) != nullptr)
      return 1;
    high = high || c >= 0x80;
  }
  // Bytes from 0x80 up are code page 936 characters; they must decode.
  if (high && !cp936_is_valid(name, i))
    return 1;
  return 0;
}

u64 fat_volume_bytes(const u8 *boot) {
  fat_layout l;
  read_layout(boot, &l);
  if (get_le16(boot + 510) != 0xAA55 || !image_disk_sector_size_ok(l.sector_size))
    return 0;
  return static_cast<u64>(l.sectors) * l.sector_size;
}

u32 fat_kind_of_boot(const u8 *boot, u64 clusters) {
  // A FAT kept only in the 32-bit length field is a FAT32 one, whatever its
  // cluster count: mkfs.fat -F 32 makes such volumes of fewer than 65,525
  // clusters, and the Linux driver reads them so.
  if (get_le16(boot + FAT_LENGTH) == 0 && get_le32(boot + FAT32_LENGTH) != 0)
    return UP_FAT32;
  return fat_type_from_clusters(clusters);
}

bool fat_structure_start(const u8 *sector) {
  // A FAT32 table: entry 0 is the media byte with the other 20 bits of the
  // entry set and its top 4 clear, as formatters write it; entry 1 the
  // end-of-chain mark, whose clean-shutdown and hard-error bits may be
  // clear. Fixed disks and cards have media byte F8, some cards F0. A run
  // of set bits after one byte F8 (a bitmap) has the top bits set.
  const u32 first = get_le32(sector);
  const u32 second = get_le32(sector + 4);
  if ((sector[0] == 0xF8 || sector[0] == 0xF0) && first == (0x0FFFFF00u | sector[0]) &&
      (second & 0x03FFFFFF) == 0x03FFFFFF)
    return true;
  // A folder's first cluster: the entries "." and "..", both folders.
  constexpr u8 ATTR_DIRECTORY = 0x10;
  return memcmp(sector, ".          ", 11) == 0 && (sector[11] & ATTR_DIRECTORY) != 0 &&
         memcmp(sector + 32, "..         ", 11) == 0 && (sector[43] & ATTR_DIRECTORY) != 0;
}

int recover_FAT(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump, int backup) {
  if (test_FAT(disk, boot, partition, verbose, dump) != 0)
    return 1;
  fat_layout l;
  read_layout(boot, &l);
  // With the backup flag a FAT32 boot sector lies six of its own sectors
  // into its partition; one found nearer the disk's start describes no
  // partition.
  const bool from_backup = backup != 0 && partition->upart_type == UP_FAT32;
  const u64 backup_offset = 6 * static_cast<u64>(l.sector_size);
  if (from_backup && partition->part_offset < backup_offset)
    return 1;
  partition->part_size = l.sectors * l.sector_size;
  partition->boot_origin = 0;
  partition->boot_offset = 0;
  partition->boot_size = 512;
  if (from_backup) {
    // Move to the partition's start first, so that the label is read from
    // its root directory.
    partition->boot_offset = backup_offset;
    partition->part_offset -= backup_offset;
  }
  set_FAT_info(disk, boot, partition);
  const bool log_kind = verbose > 0 || dump != 0;
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
      if (partition->upart_type == UP_FAT12)
        partition->mbr_type = 0x01;
      else if (get_le16(boot + FAT_SECTORS) != 0)
        partition->mbr_type = 0x04;
      else
        partition->mbr_type = beyond_chs(disk, partition) ? 0x0E : 0x06;
      memcpy(partition->type_guid, GUID_MS_DATA, 16);
      break;
    case UP_FAT32:
      partition->mbr_type = beyond_chs(disk, partition) ? 0x0C : 0x0B;
      partition->mac_type = 0x0D;
      memcpy(partition->type_guid, strcmp(partition->volume_name, "EFI") == 0 ? GUID_EFI_SYSTEM : GUID_MS_DATA, 16);
      break;
    default:
      log_message(LVL_CRITICAL, "recover_FAT unknown FAT type\n");
      return 1;
  }
  if (log_kind)
    log_message(LVL_INFO, "\n%s at %u/%u/%u\n", kind_text(partition->upart_type),
                static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
                offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
  return 0;
}

/* Predicates */

int is_fat12_type(const partition_rec *partition) {
  return is_intel(partition) && (partition->mbr_type == 0x01 || partition->mbr_type == 0x11);
}

int is_fat16_type(const partition_rec *partition) {
  if (!is_intel(partition))
    return 0;
  switch (partition->mbr_type) {
    case 0x04:
    case 0x06:
    case 0x0E:
    case 0x14:
    case 0x16:
    case 0x1E:
      return 1;
    default:
      return 0;
  }
}

int is_fat32_type(const partition_rec *partition) {
  if (is_intel(partition)) {
    switch (partition->mbr_type) {
      case 0x0B:
      case 0x0C:
      case 0x1B:
      case 0x1C:
        return 1;
      default:
        return 0;
    }
  }
  return is_mac(partition) && partition->mac_type == 0x0D;
}

int is_fat_type(const partition_rec *partition) {
  return is_fat12_type(partition) || is_fat16_type(partition) || is_fat32_type(partition);
}

int is_part_fat12(const partition_rec *partition) {
  return is_fat12_type(partition) || partition->upart_type == UP_FAT12;
}

int is_part_fat16(const partition_rec *partition) {
  return is_fat16_type(partition) || partition->upart_type == UP_FAT16;
}

int is_part_fat32(const partition_rec *partition) {
  return is_fat32_type(partition) || partition->upart_type == UP_FAT32;
}

int is_part_fat(const partition_rec *partition) {
  return is_part_fat12(partition) || is_part_fat16(partition) || is_part_fat32(partition);
}

/* Dumps */

int dump_fat_boot(const u8 *boot, u32 kind, u32 sector_size) {
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return 0;
  dump_fields(boot, nullptr, kind, sector_size);
  return 0;
}

int dump_fat_boot_compare(const u8 *boot, const u8 *backup, u32 kind, u32 sector_size) {
  const char *text = kind_text(kind);
  if (text == nullptr)
    return 1;
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return 0;
  log_message(LVL_INFO, "\n%s\n", text);
  dump_fields(boot, backup, kind, sector_size);
  return 0;
}

namespace {
int search_fat_backup_entry(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose) {
  return search_FAT_backup(buffer, disk, partition, verbose, 0);
}
}  // namespace

// Only FAT32 keeps a backup boot sector, six sectors in.
const fs_descriptor fs_desc_fat = {
    "FAT",
    {UP_FAT12, UP_FAT16, UP_FAT32, UP_UNK},
    check_FAT,
    nullptr,
    false,
    {fs_backup::sectors_in, 6, search_fat_backup_entry},
};
