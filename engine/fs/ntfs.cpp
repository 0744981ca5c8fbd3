// NTFS boot-sector recognition (also through the backup boot sector in the
// volume's last sector), the volume name from the $Volume record of the MFT,
// and the MFT-record and attribute walker, bounded by the buffer it is given.
#include "engine/fs/ntfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/type_guid.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

namespace {

// Byte offsets of the boot sector fields.
enum {
  NTFS_SECTOR_SIZE = 11,
  NTFS_SECTORS_PER_CLUSTER = 13,
  NTFS_RESERVED = 14,
  NTFS_FATS = 16,
  NTFS_DIR_ENTRIES = 17,
  NTFS_SECTORS16 = 19,
  NTFS_FAT_LENGTH = 22,
  NTFS_SECS_TRACK = 24,
  NTFS_HEADS = 26,
  NTFS_SECTORS32 = 32,
  NTFS_SECTORS_NBR = 40,
  NTFS_MFT_LCN = 48,
  NTFS_MFTMIRR_LCN = 56,
  NTFS_CLUSTERS_PER_MFT_RECORD = 64,
  NTFS_CLUSTERS_PER_INDEX_RECORD = 68,
};

enum { ATTR_FILE_NAME = 0x30, ATTR_VOLUME_NAME = 0x60, ATTR_DATA = 0x80, ATTR_INDEX_ROOT = 0x90 };

// MFT records of more than 64 KiB do not exist; a larger claim is damage.
constexpr u64 MAX_MFT_RECORD_SIZE = 65536;

// Sends the same message to both the screen and the log.
#define NTFS_REPORT(level, ...)      \
  do {                               \
    screen_printf(__VA_ARGS__);      \
    log_message(level, __VA_ARGS__); \
  } while (0)

// v & (v - 1) clears the lowest set bit: 128 & 127 = 0 passes, while 96 & 95 = 64 fails. A low
// bound of 1 or more keeps 0 out.
bool power_of_two_between(u64 v, u64 low, u64 high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

// Volume size in bytes, 0 when the fields give none that fits 64 bits.
u64 volume_size(const u8 *boot) {
  const u64 sectors = get_le64(boot + NTFS_SECTORS_NBR);
  const u64 ss = get_le16(boot + NTFS_SECTOR_SIZE);
  // The field holds the sector count minus one, so 1 is added back. For example, 2097151 with
  // 512-byte sectors gives 1 GiB. All-ones, which would wrap, and products past 64 bits give 0.
  if (sectors == ~0ULL || ss == 0 || sectors + 1 > ~0ULL / ss)
    return 0;
  return (sectors + 1) * ss;
}

// MFT record size in bytes, 0 when the boot sector gives no usable one.
u64 mft_record_size(const u8 *boot) {
  // The signed byte is a cluster count when positive; when it is negative, -n means 2^n bytes. So
  // -10 gives 1024 bytes, and 2 with 8 sectors per cluster of 512 bytes gives 8192.
  const int field = static_cast<signed char>(boot[NTFS_CLUSTERS_PER_MFT_RECORD]);
  u64 size;
  if (field > 0)
    size = static_cast<u64>(field) * boot[NTFS_SECTORS_PER_CLUSTER] * get_le16(boot + NTFS_SECTOR_SIZE);
  else if (-field <= 16)
    size = 1ULL << -field;
  else
    size = 0;
  return size > MAX_MFT_RECORD_SIZE ? 0 : size;
}

// Signed little-endian integer of `n` bytes (1 to 8).
s64 get_signed(const u8 *p, unsigned int n) {
  u64 v = 0;
  for (unsigned int i = 0; i < n; i++)
    v |= static_cast<u64>(p[i]) << (8 * i);
  // The top bit of the last byte is sign-extended through the higher bytes, so a 1-byte 0xFF gives
  // -1 and the 2 bytes 0x00 0x80 give -32768.
  if (n < 8 && (p[n - 1] & 0x80) != 0)
    v |= ~0ULL << (8 * n);
  return static_cast<s64>(v);
}

// First run of a non-resident data attribute that lies whole inside the
// buffer: the cluster number, or the walk's code as ntfs_get_attr gives it.
// `next` is set when the walk goes on with the next attribute.
int first_data_run(const u8 *attr, u32 attr_len, int verbose, bool *next) {
  *next = false;
  if (attr_len < 34) {
    log_message(LVL_ERROR, "Attribut AT_DATA: bad size\n");
    return 0;
  }
  const u32 mp = get_le16(attr + 32);
  if (mp >= attr_len) {
    log_message(LVL_ERROR, "Attribut AT_DATA: bad size\n");
    return 0;
  }
  // The low nibble is the size of the run's length field and the high nibble the size of its LCN
  // field; 0x31 means a 1-byte length and a 3-byte LCN.
  const u8 header = attr[mp];
  const unsigned int length_size = header & 0x0F;
  const unsigned int offset_size = header >> 4;
  if (length_size == 0) {
    log_message(LVL_ERROR, "Missing length entry in mapping pairs array.\n");
    *next = true;
    return 0;
  }
  // Each field size is checked against the bytes left after the header byte, so the reads below
  // stay inside the attribute.
  if (length_size > 8 || length_size > attr_len - mp - 1) {
    log_message(LVL_ERROR, "Attribut AT_DATA: bad size\n");
    return 0;
  }
  if (get_signed(attr + mp + 1, length_size) < 0) {
    log_message(LVL_ERROR, "Invalid length in mapping pairs array.\n");
    *next = true;
    return 0;
  }
  if (offset_size == 0) {
    log_message(LVL_INFO, "LCN_HOLE\n");
    *next = true;
    return 0;
  }
  if (offset_size > 8 || offset_size > attr_len - mp - 1 - length_size) {
    log_message(LVL_ERROR, "Attribut AT_DATA: bad size\n");
    return 0;
  }
  // Only the low 32 bits are kept, as a signed value. -1 is allowed through, and the result is
  // returned as an int.
  const s64 lcn = static_cast<int32_t>(get_signed(attr + mp + 1 + length_size, offset_size));
  if (lcn < -1) {
    log_message(LVL_ERROR, "Invalid LCN < -1 in mapping pairs array.");
    return 0;
  }
  if (verbose > 1)
    log_message(LVL_VERBOSE, "LCN %ld\n", static_cast<long>(lcn));
  return static_cast<int>(lcn);
}

}  // namespace

u16 ntfs_sector_size(const u8 *boot) { return get_le16(boot + NTFS_SECTOR_SIZE); }

// Fixed boot-sector fields are checked first, then bytes per sector and the volume size. Geometry
// or sector-size mismatches after that only warn and do not refuse.
int test_NTFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump) {
  const u32 bps = get_le16(boot + NTFS_SECTOR_SIZE);
  if (memcmp(boot + 3, "NTFS", 4) != 0 || get_le16(boot + 510) != 0xAA55 ||
      !power_of_two_between(boot[NTFS_SECTORS_PER_CLUSTER], 1, 128) || get_le16(boot + NTFS_RESERVED) != 0 ||
      boot[NTFS_FATS] != 0 || boot[NTFS_DIR_ENTRIES] != 0 || boot[NTFS_DIR_ENTRIES + 1] != 0 ||
      boot[NTFS_SECTORS16] != 0 || boot[NTFS_SECTORS16 + 1] != 0 || get_le16(boot + NTFS_FAT_LENGTH) != 0 ||
      get_le32(boot + NTFS_SECTORS32) != 0 || get_le64(boot + NTFS_SECTORS_NBR) == 0)
    return 1;
  // Every size below derives from bytes per sector: only the sizes NTFS
  // allows are taken, and a volume size must fit 64 bits.
  if (!power_of_two_between(bps, 256, 4096) || volume_size(boot) == 0)
    return 1;
  if (verbose > 0 || dump != 0)
    log_message(LVL_INFO, "NTFS at %u/%u/%u\n", static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
                offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
  warn_boot_geometry(disk, get_le16(boot + NTFS_HEADS), get_le16(boot + NTFS_SECS_TRACK), "NTFS");
  // A bytes-per-sector value that differs from the disk's is reported but still accepted.
  if (bps != disk->sector_size)
    NTFS_REPORT(LVL_WARNING, "Warning: Incorrect number of bytes per sector %u (NTFS) != %u (HD)\n", bps,
                disk->sector_size);
  // The field stores the sector count minus one.
  const u64 fs_sectors = get_le64(boot + NTFS_SECTORS_NBR) + 1;
  if (partition->part_size != 0) {
    const u64 part_sectors = partition->part_size / disk->sector_size;
    // Sizes are compared in bytes: a volume larger than the partition refuses, while a smaller one
    // is only logged.
    if (volume_size(boot) > partition->part_size) {
      NTFS_REPORT(LVL_ERROR, "Error: size boot_sector %lu > partition %lu\n", static_cast<unsigned long>(fs_sectors),
                  static_cast<unsigned long>(part_sectors));
      return 1;
    }
    if (verbose > 0 && fs_sectors != part_sectors)
      log_message(LVL_INFO, "Info: size boot_sector %lu, partition %lu\n", static_cast<unsigned long>(fs_sectors),
                  static_cast<unsigned long>(part_sectors));
  }
  partition->upart_type = UP_NTFS;
  return 0;
}

int check_NTFS(disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  u8 *buffer = static_cast<u8 *>(alloc_or_die(512));
  int result = 1;
  if (disk_read_at(disk, buffer, 512, partition->part_offset) == read_status::ok &&
      test_NTFS(disk, buffer, partition, verbose, dump) == 0) {
    set_NTFS_info(disk, buffer, partition, verbose);
    result = 0;
  }
  free(buffer);
  return result;
}

// This asks for the full 8-byte "NTFS    " with its spaces and a valid sector size, but none of
// test_NTFS's other checks. 0 means no size could be taken.
u64 ntfs_volume_bytes(const u8 *boot) {
  if (memcmp(boot + 3, "NTFS    ", 8) != 0 || !power_of_two_between(get_le16(boot + NTFS_SECTOR_SIZE), 256, 4096))
    return 0;
  return volume_size(boot);
}

int recover_NTFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump, int backup) {
  if (test_NTFS(disk, boot, partition, verbose, dump) != 0)
    return 1;
  if (verbose > 0)
    dump_ntfs_boot(boot);
  const u64 size = volume_size(boot);
  partition->boot_origin = 0;
  partition->boot_size = 512;
  // With a backup, boot came from the volume's last sector, and part_offset is where that sector
  // was found.
  if (backup > 0) {
    // The backup lies in the volume's last sector, of the volume's own size:
    // the volume starts size - sector bytes before it, which must not be
    // before the disk.
    const u64 sector = ntfs_sector_size(boot);
    // For example, a volume of 1073741824 bytes with 512-byte sectors found at part_offset
    // 2000000000 starts at 2000000000 - 1073741312 = 926258688. A start below zero is refused.
    if (size - sector > partition->part_offset) {
      log_message(LVL_WARNING, "NTFS part_offset=%llu, part_size=%llu, sector_size=%u\n",
                  static_cast<unsigned long long>(partition->part_offset), static_cast<unsigned long long>(size),
                  disk->sector_size);
      log_message(LVL_WARNING, "NTFS partition cannot be added (part_offset<part_size).\n");
      return 1;
    }
    if (verbose > 1)
      log_message(LVL_INFO, "NTFS part_offset=%llu, part_size=%llu, sector_size=%u\n",
                  static_cast<unsigned long long>(partition->part_offset), static_cast<unsigned long long>(size),
                  disk->sector_size);
    // boot_offset keeps where the boot sector lies inside the volume; set_NTFS_info reads a
    // nonzero value as a backup find.
    partition->boot_offset = size - sector;
    partition->part_offset -= partition->boot_offset;
    if (verbose > 1)
      log_message(LVL_INFO, "part_offset=%llu\n", static_cast<unsigned long long>(partition->part_offset));
  }
  partition->part_size = size;
  partition->mbr_type = 0x07;
  memcpy(partition->type_guid, GUID_MS_DATA, 16);
  set_NTFS_info(disk, boot, partition, verbose);
  return 0;
}

int set_NTFS_info(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose) {
  partition->volume_name[0] = '\0';
  // The text is chosen from boot_offset, so recover_NTFS sets it before calling here.
  copy_text_field(partition->info_text, partition->boot_offset != 0 ? "NTFS found using backup sector!" : "NTFS",
                  sizeof(partition->info_text) - 1);
  return ntfs_volume_name(disk, partition, boot, ATTR_VOLUME_NAME, verbose);
}

int ntfs_volume_name(disk_handle *disk, partition_rec *partition, const u8 *boot, u32 attr_type, int verbose) {
  const u64 record_size = mft_record_size(boot);
  const u64 bps = get_le16(boot + NTFS_SECTOR_SIZE);
  const u64 spc = boot[NTFS_SECTORS_PER_CLUSTER];
  if (record_size == 0 || bps == 0 || spc == 0) {
    log_message(LVL_ERROR, "Invalid MFT record size or NTFS sector size\n");
    return 1;
  }
  const u64 reserved = get_le16(boot + NTFS_RESERVED);
  const u64 cluster = spc * bps;  // at most 128 * 65535
  // The buffer holds four records; record_size is at most 65536, so 4 * record_size (262144 at
  // most) fits in u32.
  const u32 size = static_cast<u32>(4 * record_size);
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size));
  // The first four records, from the MFT or, where it cannot be read, from
  // their copy in $MFTMirr. Position = part_offset + (reserved + lcn * spc)
  // * bps, checked for overflow at each step.
  bool read = false;
  for (const u32 field : {NTFS_MFT_LCN, NTFS_MFTMIRR_LCN}) {
    const u64 lcn = get_le64(boot + field);
    // Each sum and product is checked against 64 bits before it is formed; cluster is at least 1
    // because bps and spc are nonzero.
    const bool fits = lcn <= (~0ULL - reserved * bps) / cluster &&
                      lcn * cluster + reserved * bps <= ~0ULL - partition->part_offset;
    if (fits && disk_read_at(disk, buffer, size, partition->part_offset + reserved * bps + lcn * cluster) ==
                    read_status::ok) {
      read = true;
      break;
    }
  }
  if (!read) {
    log_message(LVL_ERROR, "NTFS: Can't read MFT\n");
    free(buffer);
    return 1;
  }
  int result = 0;
  const u8 *end = buffer + size;
  u32 pos = 0;
  // Records are walked by the allocated size stored at offset 28. The walk stops on the first
  // positive result, or when that size is under 48 or runs past the buffer. A result of 0 moves on
  // to the next record.
  while (size - pos >= 48) {
    const u8 *record = buffer + pos;
    const int r = ntfs_check_mft_record(record, attr_type, partition, end, verbose, nullptr);
    if (r > 0) {
      result = r;
      break;
    }
    const u32 allocated = get_le32(record + 28);
    if (allocated < 48 || allocated > size - pos)
      break;
    pos += allocated;
  }
  free(buffer);
  return result;
}

int ntfs_check_mft_record(const u8 *record, u32 attr_type, partition_rec *partition, const u8 *end, int verbose,
                          const char *name) {
  // 2 means a malformed record; the attribute walk uses the same code.
  if (end <= record || end - record < 24 || memcmp(record, "FILE", 4) != 0)
    return 2;
  const u32 attrs_offset = get_le16(record + 20);
  // The first attribute must start 8-byte aligned, at least 42 bytes in, and inside the buffer.
  if (attrs_offset % 8 != 0 || attrs_offset < 42 || attrs_offset >= static_cast<size_t>(end - record))
    return 2;
  return ntfs_get_attr(record + attrs_offset, attr_type, partition, end, verbose, name);
}

int ntfs_get_attr(const u8 *attr, u32 attr_type, partition_rec *partition, const u8 *end, int verbose,
                  const char *name) {
  // The walk ends with 0 at the 0xFFFFFFFF end marker, with 2 on damage, or with a value from the
  // wanted attribute.
  while (true) {
    if (attr >= end || end - attr <= 24) {
      if (verbose > 1)
        log_message(LVL_ERROR, "ntfs_get_attr attr_record+0x18>=end\n");
      return 2;
    }
    const size_t left = static_cast<size_t>(end - attr);
    const u32 type = get_le32(attr);
    if (type == 0xFFFFFFFF)
      return 0;
    const u32 len = get_le16(attr + 4);
    if (len % 8 != 0 || len < 24) {
      if (verbose > 1)
        log_message(LVL_ERROR, "ntfs_get_attr attr_type=%x attr_len=%u (attr_len%%8!0)||(attr_len<0x18)\n", type, len);
      return 2;
    }
    // Non-resident attributes other than the wanted data attribute are stepped over by their
    // length.
    const bool resident = attr[8] == 0;
    if (verbose > 1) {
      log_message(LVL_INFO, "attr_type=%x %s\n", type, resident ? "resident" : "non resident");
      dump_hex(attr, len < left ? len : static_cast<unsigned int>(left));
    }
    if (resident) {
      const u32 value_len = get_le32(attr + 16);
      const u32 value_offset = get_le16(attr + 20);
      // The value must lie inside the attribute's own length.
      if (value_offset % 8 != 0 || value_offset > len || value_len > len - value_offset)
        return 2;
      // The value needs 26 bytes, and the attribute's length counted from
      // the value, before the end of the buffer.
      if (value_offset >= left || left - value_offset <= 26 || left - value_offset <= len)
        return 2;
      const u8 *value = attr + value_offset;
      const size_t value_left = left - value_offset;
      // A value offset of 0 never counts as a match.
      if (type == attr_type && value_offset != 0) {
        if (type == ATTR_VOLUME_NAME) {
          // value_len is in bytes, so it is halved to give the count of UTF-16 units.
          text_from_utf16le(partition->volume_name, sizeof(partition->volume_name), value, value_len / 2);
          return 1;
        }
        // For the index root, the 32-bit field 8 bytes into the value is returned as the result.
        if (type == ATTR_INDEX_ROOT)
          return static_cast<int>(get_le32(value + 8));
        if (type == ATTR_FILE_NAME) {
          // For a file name, the name's length in units sits at byte 64 and the name itself starts
          // at byte 66.
          if (value_left <= 66)
            return 2;
          const size_t name_units = value[64];
          if (value_left <= 66 + 2 * name_units)
            return 2;
          char file_name[3 * 256 + 1];
          text_from_utf16le(file_name, sizeof(file_name), value + 66, name_units);
          if (verbose > 1)
            log_message(LVL_VERBOSE, "file_name=%s\n", file_name);
          // When a name is given, the first file-name attribute decides the result: 1 on a match,
          // 2 otherwise. Without a name, the name is printed and the walk goes on.
          if (name != nullptr)
            return strcmp(file_name, name) == 0 ? 1 : 2;
          screen_printf("%s\n", file_name);
        }
      }
    } else if (type == attr_type && type == ATTR_DATA) {
      // The mapping pairs are read only when the attribute lies whole
      // inside the buffer.
      if (len > left) {
        log_message(LVL_ERROR, "Attribut AT_DATA: bad size\n");
        return 0;
      }
      bool next;
      // next is set when the run does not decide the result, and the walk then moves on to the
      // following attribute.
      const int lcn = first_data_run(attr, len, verbose, &next);
      if (!next)
        return lcn;
    }
    // The step is capped at the bytes left, so attr lands on end at most, and the next pass then
    // returns 2.
    attr += len < left ? len : left;
  }
}

// Logs the boot-sector fields; the filesystem size is the stored count plus one.
int dump_ntfs_boot(const u8 *boot) {
  log_message(LVL_INFO, "filesystem size           %llu\n",
              static_cast<unsigned long long>(get_le64(boot + NTFS_SECTORS_NBR) + 1));
  log_message(LVL_INFO, "sectors_per_cluster       %u\n", boot[NTFS_SECTORS_PER_CLUSTER]);
  log_message(LVL_INFO, "mft_lcn                   %lu\n", static_cast<unsigned long>(get_le64(boot + NTFS_MFT_LCN)));
  log_message(LVL_INFO, "mftmirr_lcn               %lu\n",
              static_cast<unsigned long>(get_le64(boot + NTFS_MFTMIRR_LCN)));
  log_message(LVL_INFO, "clusters_per_mft_record   %d\n", static_cast<signed char>(boot[NTFS_CLUSTERS_PER_MFT_RECORD]));
  log_message(LVL_INFO, "clusters_per_index_record %d\n",
              static_cast<signed char>(boot[NTFS_CLUSTERS_PER_INDEX_RECORD]));
  return 0;
}

int is_ntfs_type(const partition_rec *partition) {
  // True only for the i386 scheme with MBR type 0x07 or 0x17.
  return partition->scheme == &scheme_i386 && (partition->mbr_type == 0x07 || partition->mbr_type == 0x17);
}

int is_part_ntfs(const partition_rec *partition) { return is_ntfs_type(partition) || partition->upart_type == UP_NTFS; }

namespace {
// These adapters drop the dump argument to fit the descriptor's signatures, always passing 0.
int check_ntfs_entry(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_NTFS(disk, partition, verbose, 0);
}

int search_ntfs_backup_entry(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose) {
  return search_NTFS_backup(buffer, disk, partition, verbose, 0);
}
}  // namespace

// The backup boot sector is the partition's last sector.
const fs_descriptor fs_desc_ntfs = {
    "NTFS",
    {UP_NTFS, UP_UNK},
    check_ntfs_entry,
    "Invalid NTFS boot\n",
    false,
    {fs_backup::last_sector, 0, search_ntfs_backup_entry},
};
