// The EFI GPT scheme: the primary header and entry array read and checked
// strictly (signature, sizes, CRC-32s, positions), or else the backup header
// at the disk's last sector and its array, checked the same way; a fresh
// table of 128 entries written with its backup copy at the disk's end, and
// the protective or hybrid MBR written through the Intel writer.
#include "engine/partition/gpt.h"

#include <sys/random.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/partition/intel.h"
#include "engine/partition/scheme.h"

const gpt_type_row gpt_type_name[] = {
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"024DEE41-33E7-11D3-9D69-0008C781F39F", "MBR"},
    {"516E7CB4-6ECF-11D6-8FF8-00022D09712B", "FreeBSD"},
    {"516E7CB5-6ECF-11D6-8FF8-00022D09712B", "FreeBSD Swap"},
    {"516E7CB6-6ECF-11D6-8FF8-00022D09712B", "FreeBSD UFS"},
    {"516E7CB8-6ECF-11D6-8FF8-00022D09712B", "FreeBSD Vinum"},
    {"516E7CBA-6ECF-11D6-8FF8-00022D09712B", "FreeBSD ZFS"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "MS Reserved"},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "MS Data"},
    {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", "MS LDM MetaData"},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", "MS LDM Data"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux Raid"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux Data"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux Swap"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"8DA63339-0007-60C0-C436-083AC8230908", "Linux Reserved"},
    {"75894C1E-3AEB-11D3-B7C1-7B03A0000000", "HPUX Data"},
    {"E2A1E728-32E3-11D6-A682-7B03A0000000", "HPUX Service"},
    {"48465300-0000-11AA-AA11-00306543ECAC", "Mac HFS"},
    {"55465300-0000-11AA-AA11-00306543ECAC", "Mac UFS"},
    {"52414944-0000-11AA-AA11-00306543ECAC", "Mac Raid"},
    {"52414944-5F4F-11AA-AA11-00306543ECAC", "Mac Raid (Offline)"},
    {"426F6F74-0000-11AA-AA11-00306543ECAC", "Mac Boot"},
    {"4C616265-6C00-11AA-AA11-00306543ECAC", "Mac Label"},
    {"5265636F-7665-11AA-AA11-00306543ECAC", "Mac TV Recovery"},
    {"6A82CB45-1DD2-11B2-99A6-080020736631", "Solaris /boot"},
    {"6A85CF4D-1DD2-11B2-99A6-080020736631", "Solaris /"},
    {"6A87C46F-1DD2-11B2-99A6-080020736631", "Solaris Swap"},
    {"6A8B642B-1DD2-11B2-99A6-080020736631", "Solaris Backup"},
    {"6A898CC3-1DD2-11B2-99A6-080020736631", "Solaris /usr"},
    {"6A8EF2E9-1DD2-11B2-99A6-080020736631", "Solaris /var"},
    {"6A90BA39-1DD2-11B2-99A6-080020736631", "Solaris /home"},
    {"6A9283A5-1DD2-11B2-99A6-080020736631", "Solaris EFI Alt."},
    {"6A945A3B-1DD2-11B2-99A6-080020736631", "Solaris Reserved1"},
    {"6A9630D1-1DD2-11B2-99A6-080020736631", "Solaris Reserved2"},
    {"6A980767-1DD2-11B2-99A6-080020736631", "Solaris Reserved3"},
    {"6A96237F-1DD2-11B2-99A6-080020736631", "Solaris Reserved4"},
    {"6A8D2AC7-1DD2-11B2-99A6-080020736631", "Solaris Reserved5"},
    {nullptr, nullptr},
};

// An entry name is read whole into the record.
static_assert(sizeof(partition_rec::partition_name) > 3 * GPT_NAME_UNITS);

namespace {

// Header fields.
enum {
  HDR_REVISION = 8,
  HDR_SIZE = 12,
  HDR_CRC = 16,
  HDR_RESERVED = 20,
  HDR_LBA_SELF = 24,
  HDR_LBA_ALT = 32,
  HDR_LBA_START = 40,
  HDR_LBA_END = 48,
  HDR_DISK_GUID = 56,
  HDR_LBA_TABLE = 72,
  HDR_ENTRIES = 80,
  HDR_ENTRY_SIZE = 84,
  HDR_TABLE_CRC = 88,
};

// Entry fields.
enum {
  ENT_TYPE = 0,
  ENT_UNIQUE = 16,
  ENT_FIRST = 32,
  ENT_LAST = 40,
  ENT_ATTRIBUTES = 48,
  ENT_NAME = 56,
};

constexpr u32 REVISION_1_0 = 0x00010000;
constexpr u32 MAX_ENTRIES = 4096;
constexpr u32 MIN_ARRAY_BYTES = 16384;

void store_le64(void *p, u64 v) {
  put_le32(p, static_cast<u32>(v));
  put_le32(static_cast<unsigned char *>(p) + 4, static_cast<u32>(v >> 32));
}

u32 crc32_of(const void *buffer, unsigned int length) { return ~crc32_update(buffer, length, 0xFFFFFFFF); }

bool guid_is_zero(const u8 *guid) {
  for (int i = 0; i < 16; i++)
    if (guid[i] != 0)
      return false;
  return true;
}

bool guid_is(const u8 *guid, const char *text) {
  u8 other[16];
  return guid_from_text(text, other) == 0 && memcmp(guid, other, 16) == 0;
}

bool guid_is_named(const u8 *guid, const char *name) {
  for (const gpt_type_row *row = gpt_type_name; row->name != nullptr; row++)
    if (strcmp(row->name, name) == 0)
      return guid_is(guid, row->guid);
  return false;
}

// Random bytes for a new GUID, marked as a version 4 GUID.
void new_guid(u8 *guid) {
  static u64 counter;
  size_t got = 0;
  while (got < 16) {
    const ssize_t n = getrandom(guid + got, 16 - got, 0);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  if (got < 16) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    u64 seed = static_cast<u64>(now.tv_sec) * 1000000007u ^ static_cast<u64>(now.tv_nsec) ^ (++counter << 40);
    for (size_t i = got; i < 16; i++) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      guid[i] = static_cast<u8>(seed >> 56);
    }
  }
  guid[7] = static_cast<u8>((guid[7] & 0x0F) | 0x40);
  guid[8] = static_cast<u8>((guid[8] & 0x3F) | 0x80);
}

bool mul_fits(u64 a, u64 b, u64 *out) { return !__builtin_mul_overflow(a, b, out); }

// Checks the header in `header` (one sector), read at LBA `self` (1 for the
// primary, the last LBA for the backup), and returns the array's size in
// bytes, or 0 after showing why it is refused.
u32 check_header(const disk_handle *disk, unsigned char *header, int verbose, u64 self) {
  const u32 ss = disk->sector_size;
  if (memcmp(header, "EFI PART", 8) != 0) {
    screen_printf("Bad GPT partition, invalid signature.\n");
    return 0;
  }
  const u32 hdr_size = get_le32(header + HDR_SIZE);
  const u64 lba_self = get_le64(header + HDR_LBA_SELF);
  const u64 lba_start = get_le64(header + HDR_LBA_START);
  const u64 lba_end = get_le64(header + HDR_LBA_END);
  const u64 lba_table = get_le64(header + HDR_LBA_TABLE);
  const u32 entries = get_le32(header + HDR_ENTRIES);
  const u32 entry_size = get_le32(header + HDR_ENTRY_SIZE);
  if (verbose > 0) {
    log_message(LVL_INFO, "hdr_size=%llu\n", static_cast<unsigned long long>(hdr_size));
    log_message(LVL_INFO, "hdr_lba_self=%llu\n", static_cast<unsigned long long>(lba_self));
    log_message(LVL_INFO, "hdr_lba_alt=%llu (expected %llu)\n",
                static_cast<unsigned long long>(get_le64(header + HDR_LBA_ALT)),
                static_cast<unsigned long long>(disk->disk_size == 0 ? 0 : (disk->disk_size - 1) / ss));
    log_message(LVL_INFO, "hdr_lba_start=%llu\n", static_cast<unsigned long long>(lba_start));
    log_message(LVL_INFO, "hdr_lba_end=%llu\n", static_cast<unsigned long long>(lba_end));
    log_message(LVL_INFO, "hdr_lba_table=%llu\n", static_cast<unsigned long long>(lba_table));
    log_message(LVL_INFO, "hdr_entries=%llu\n", static_cast<unsigned long long>(entries));
    log_message(LVL_INFO, "hdr_entsz=%llu\n", static_cast<unsigned long long>(entry_size));
  }
  if (hdr_size < GPT_HEADER_SIZE || hdr_size > ss) {
    screen_printf("GPT: invalid header size.\n");
    return 0;
  }
  const u32 stored_crc = get_le32(header + HDR_CRC);
  put_le32(header + HDR_CRC, 0);
  const u32 computed_crc = crc32_of(header, hdr_size);
  put_le32(header + HDR_CRC, stored_crc);
  if (computed_crc != stored_crc) {
    screen_printf("Bad GPT partition, invalid header checksum.\n");
    return 0;
  }
  if (lba_self != self) {
    screen_printf("Bad GPT partition, invalid LBA self location.\n");
    return 0;
  }
  if (lba_start >= lba_end) {
    screen_printf("Bad GPT partition, invalid LBA start/end location.\n");
    return 0;
  }
  if (get_le32(header + HDR_REVISION) != REVISION_1_0)
    screen_printf("GPT: Warning - not revision 1.0\n");
  if (get_le32(header + HDR_RESERVED) != 0)
    screen_printf("GPT: Warning - __reserved!=0\n");
  if (entries < 1 || entries > MAX_ENTRIES) {
    screen_printf("GPT: invalid number (%u) of partition entries.\n", entries);
    return 0;
  }
  if (entry_size % 8 != 0 || entry_size < GPT_ENTRY_SIZE || entry_size > 4096) {
    screen_printf("GPT: invalid partition entry size.\n");
    return 0;
  }
  const u32 array_size = entries * entry_size;
  if (array_size < MIN_ARRAY_BYTES) {
    screen_printf("GPT: A minimum of 16,384 bytes of space must be reserved for the GUID Partition Entry array.\n");
    return 0;
  }
  // The primary array follows its header and ends before the first usable
  // LBA; the backup array follows the last usable LBA and ends before its
  // header.
  u64 array_first = 0, start_first = 0, end_first = 0, header_first = 0;
  bool placed = mul_fits(lba_table, ss, &array_first) && mul_fits(lba_start, ss, &start_first) &&
                mul_fits(lba_self, ss, &header_first) && array_first + array_size - 1 >= array_first;
  const u64 array_last = array_first + array_size - 1;
  if (placed && self == 1)
    placed = array_first > header_first + hdr_size - 1 && array_last < start_first;
  else if (placed)
    placed = mul_fits(lba_end, ss, &end_first) && end_first <= ~0ULL - ss && array_first >= end_first + ss &&
             array_last < header_first;
  if (!placed) {
    if (self == 1)
      screen_printf(
          "GPT: The primary GUID Partition Entry array must be located after the primary GUID Partition "
          "Table Header and end before the FirstUsableLBA.\n");
    else
      screen_printf(
          "GPT: The backup GUID Partition Entry array must be located after the LastUsableLBA and end before "
          "the backup GUID Partition Table Header.\n");
    return 0;
  }
  return array_size;
}

// A protective or hybrid MBR entry copied from a GPT partition.
partition_rec *mbr_copy(const partition_rec *partition, u32 order) {
  partition_rec *copy = partition_new(&scheme_i386);
  partition_copy(copy, partition);
  copy->scheme = &scheme_i386;
  copy->status = STATUS_PRIM;
  copy->order = order;
  return copy;
}

// Whether an MBR entry can hold the partition's start and size.
bool fits_mbr(const disk_handle *disk, const partition_rec *partition) {
  const u64 limit = 0xFFFFFFFFull;
  return partition->part_offset / disk->sector_size <= limit && partition->part_size / disk->sector_size <= limit;
}

struct gpt_layout {
  u64 last_lba;
  u64 first_usable;
  u64 last_usable;
  u64 backup_array_lba;
};

bool gpt_layout_of(const disk_handle *disk, gpt_layout *layout) {
  const u32 ss = disk->sector_size;
  if (ss == 0 || disk->disk_size <= GPT_ARRAY_BYTES + 1)
    return false;
  layout->last_lba = (disk->disk_size - 1) / ss;
  layout->backup_array_lba = (disk->disk_size - GPT_ARRAY_BYTES - 1) / ss;
  layout->first_usable = GPT_ARRAY_BYTES / ss + 2;
  if (layout->backup_array_lba == 0)
    return false;
  layout->last_usable = layout->backup_array_lba - 1;
  return layout->first_usable < layout->last_usable;
}

bool written_entry(const partition_rec *partition) {
  return partition->order >= 1 && partition->order <= GPT_ENTRY_COUNT;
}

// Refuses a list whose partitions cannot all go into the table as given.
bool list_fits(const disk_handle *disk, const partition_node *list, const gpt_layout &layout) {
  const u32 ss = disk->sector_size;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    if (!written_entry(partition)) {
      if (partition->status != STATUS_DELETED && !guid_is_zero(partition->type_guid) &&
          partition->order > GPT_ENTRY_COUNT) {
        log_message(LVL_ERROR, "write_table_gpt: partition order %u above the %u entries, table not written\n",
                    partition->order, static_cast<unsigned>(GPT_ENTRY_COUNT));
        return false;
      }
      continue;
    }
    const u64 first = partition->part_offset / ss;
    if (partition->part_size == 0 || partition->part_offset + partition->part_size - 1 < partition->part_offset) {
      log_message(LVL_ERROR, "write_table_gpt: partition %u has no valid size, table not written\n", partition->order);
      return false;
    }
    const u64 last = (partition->part_offset + partition->part_size - 1) / ss;
    if (first < layout.first_usable || last > layout.last_usable) {
      log_message(LVL_ERROR,
                  "write_table_gpt: partition %u (%llu-%llu) outside the usable sectors %llu-%llu, "
                  "table not written\n",
                  partition->order, static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                  static_cast<unsigned long long>(layout.first_usable),
                  static_cast<unsigned long long>(layout.last_usable));
      return false;
    }
  }
  return true;
}

// The file-system test per type GUID, by the names of gpt_type_name.
struct gpt_check_row {
  const char *type_names[2];
  const fs_descriptor *tests[5];
  const char *failure_line;
};

const gpt_check_row gpt_checks[] = {
    {{"MS Data", "MS Reserved"},
     {&fs_desc_fat, &fs_desc_exfat, &fs_desc_ntfs, &fs_desc_linux},
     "No FAT, NTFS, ext2, JFS, Reiser, cramfs or XFS marker\n"},
    {{"Linux Raid"}, {&fs_desc_md}, "Invalid RAID superblock\n"},
    {{"Linux LVM"}, {&fs_desc_lvm, &fs_desc_lvm2}, "No LVM or LVM2 structure\n"},
    {{"Mac HFS"}, {&fs_desc_hfs, &fs_desc_hfsp}, "No HFS or HFS+ structure\n"},
};

const gpt_check_row *gpt_check_row_for(const u8 *type) {
  for (const gpt_check_row &row : gpt_checks)
    for (const char *name : row.type_names)
      if (name != nullptr && guid_is_named(type, name))
        return &row;
  return nullptr;
}

}  // namespace

int guid_from_text(const char *text, u8 *guid) {
  u8 raw[16];
  unsigned int n = 0;
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '-')
      continue;
    int value;
    if (*p >= '0' && *p <= '9')
      value = *p - '0';
    else if (*p >= 'A' && *p <= 'F')
      value = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f')
      value = *p - 'a' + 10;
    else
      return 1;
    if (n >= 32)
      return 1;
    if (n % 2 == 0)
      raw[n / 2] = static_cast<u8>(value << 4);
    else
      raw[n / 2] = static_cast<u8>(raw[n / 2] | value);
    n++;
  }
  if (n != 32)
    return 1;
  const unsigned int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; i++)
    guid[i] = raw[order[i]];
  return 0;
}

namespace {

// An entry array as a header describes it, and that header's disk GUID
// (zeros for an array no header vouches for).
struct entry_array {
  std::vector<unsigned char> bytes;
  u32 entries = 0;
  u32 entry_size = 0;
  u8 disk_guid[16] = {};
};

// Reads the header at LBA `self` and the entry array it describes into
// `*array`; false when either cannot be read or is refused. A backup header
// without the signature is refused without a line: most disks have none.
bool read_array_at(disk_handle *disk, u64 self, int verbose, entry_array *array) {
  const u32 ss = disk->sector_size;
  std::vector<unsigned char> header(ss);
  if (disk_read_at(disk, header.data(), ss, self * ss) != read_status::ok ||
      (self != 1 && memcmp(header.data(), "EFI PART", 8) != 0))
    return false;
  const u32 array_size = check_header(disk, header.data(), verbose, self);
  if (array_size == 0)
    return false;
  const u64 array_first = get_le64(header.data() + HDR_LBA_TABLE) * ss;
  memcpy(array->disk_guid, header.data() + HDR_DISK_GUID, 16);
  array->entries = get_le32(header.data() + HDR_ENTRIES);
  array->entry_size = get_le32(header.data() + HDR_ENTRY_SIZE);
  array->bytes.resize(array_size);
  if (disk_read_at(disk, array->bytes.data(), array_size, array_first) != read_status::ok)
    return false;
  if (crc32_of(array->bytes.data(), array_size) != get_le32(header.data() + HDR_TABLE_CRC)) {
    screen_printf("Bad GPT partition entries, invalid checksum.\n");
    return false;
  }
  return true;
}

// The backup header's LBA, as the reader looks for it: the disk's last
// whole sector; 0 when the disk has no room for a table.
u64 backup_header_lba(const disk_handle *disk) {
  const u64 sectors = disk->disk_size / disk->sector_size;
  return sectors >= 3 ? sectors - 1 : 0;
}

// Reads the header at LBA `self` and its entry array into `*list`; false,
// with nothing listed, when either cannot be read or is refused.
bool read_table_at(disk_handle *disk, u64 self, int verbose, partition_node **list) {
  const u32 ss = disk->sector_size;
  *list = nullptr;
  entry_array array;
  if (!read_array_at(disk, self, verbose, &array))
    return false;
  for (u32 i = 0; i < array.entries; i++) {
    const unsigned char *entry = array.bytes.data() + static_cast<size_t>(i) * array.entry_size;
    if (guid_is_zero(entry + ENT_TYPE))
      continue;
    const u64 first = get_le64(entry + ENT_FIRST);
    const u64 last = get_le64(entry + ENT_LAST);
    if (first >= last)
      continue;
    u64 offset, size;
    if (!mul_fits(first, ss, &offset) || !mul_fits(last - first + 1, ss, &size) || offset + size < offset)
      continue;
    partition_rec *partition = partition_new(&scheme_gpt);
    partition->order = i + 1;
    memcpy(partition->unique_guid, entry + ENT_UNIQUE, 16);
    memcpy(partition->type_guid, entry + ENT_TYPE, 16);
    partition->part_offset = offset;
    partition->part_size = size;
    partition->status = STATUS_PRIM;
    text_from_utf16le(partition->partition_name, sizeof(partition->partition_name), entry + ENT_NAME, GPT_NAME_UNITS);
    check_part_gpt(disk, verbose, partition);
    screen_part_line(3, disk, partition);
    *list = part_list_insert_or_free(*list, partition);
  }
  return true;
}

}  // namespace

partition_node *read_table_gpt(disk_handle *disk, int verbose) {
  screen_clear();
  const u32 ss = disk->sector_size;
  if (ss < 512)
    return nullptr;
  partition_node *list = nullptr;
  if (read_table_at(disk, 1, verbose, &list))
    return list;
  // A primary table that cannot be read or is refused leaves its backup,
  // whose header is the disk's last sector, as every GPT reader takes it.
  const u64 backup = backup_header_lba(disk);
  if (backup == 0)
    return nullptr;
  if (read_table_at(disk, backup, verbose, &list))
    log_message(LVL_INFO, "read_table_gpt: primary table unusable, backup header at LBA %llu read\n",
                static_cast<unsigned long long>(backup));
  return list;
}

bool gpt_primary_table_usable(disk_handle *disk) {
  if (disk == nullptr || disk->sector_size < 512)
    return false;
  entry_array array;
  return read_array_at(disk, 1, 0, &array);
}

int check_part_gpt(disk_handle *disk, int verbose, partition_rec *partition) {
  const gpt_check_row *row = gpt_check_row_for(partition->type_guid);
  if (row == nullptr)
    return 0;
  const int old_mask = log_set_mask(0);
  const int result = fs_check_first(row->tests, std::size(row->tests), disk, partition, verbose);
  log_set_mask(old_mask);
  if (result == 0)
    return 0;
  screen_printf("%s", row->failure_line);
  log_message(LVL_ERROR, "check_part_gpt failed for partition\n");
  log_partition_size(disk, partition);
  return check_part_failed(disk, partition, result);
}

void gpt_entry_from_partition(unsigned char *entry, const partition_rec *partition, const disk_handle *disk) {
  const u32 ss = disk->sector_size;
  memset(entry, 0, GPT_ENTRY_SIZE);
  memcpy(entry + ENT_TYPE, partition->type_guid, 16);
  if (guid_is_zero(partition->unique_guid))
    new_guid(entry + ENT_UNIQUE);
  else
    memcpy(entry + ENT_UNIQUE, partition->unique_guid, 16);
  store_le64(entry + ENT_FIRST, partition->part_offset / ss);
  store_le64(entry + ENT_LAST, (partition->part_offset + partition->part_size - 1) / ss);
  store_le64(entry + ENT_ATTRIBUTES, 0);
  text_to_utf16le(entry + ENT_NAME, GPT_NAME_UNITS, partition->partition_name);
}

namespace {

// The entry array of the table the disk holds, whole: the one the primary
// header's checksum vouches for, else the backup's; with neither header
// usable, the two copies where a table of 128 entries keeps them, when they
// agree byte for byte (copies written together that still agree are
// whole). False when there is none.
bool surviving_array(disk_handle *disk, const gpt_layout &layout, entry_array *array) {
  const u64 backup = backup_header_lba(disk);
  if (read_array_at(disk, 1, 0, array) || (backup != 0 && read_array_at(disk, backup, 0, array)))
    return true;
  const u32 ss = disk->sector_size;
  std::vector<unsigned char> primary(GPT_ARRAY_BYTES), copy(GPT_ARRAY_BYTES);
  if (disk_read_at(disk, primary.data(), GPT_ARRAY_BYTES, 2ull * ss) != read_status::ok ||
      disk_read_at(disk, copy.data(), GPT_ARRAY_BYTES, layout.backup_array_lba * ss) != read_status::ok ||
      primary != copy)
    return false;
  array->bytes = std::move(primary);
  array->entries = GPT_ENTRY_COUNT;
  array->entry_size = GPT_ENTRY_SIZE;
  return true;
}

// A partition found where an entry of the table the disk holds has it,
// from its first to its last sector, is that entry's partition: its entry
// in `array` (the new one) takes the old entry's type, unique GUID,
// attributes and name, so that what finds it by them still does. The disk
// GUID of the header that vouches for that table goes to `disk_guid`
// (zeros when none does).
void keep_surviving_entries(disk_handle *disk, const gpt_layout &layout, const partition_node *list,
                            unsigned char *array, u8 *disk_guid) {
  memset(disk_guid, 0, 16);
  entry_array old;
  if (!surviving_array(disk, layout, &old))
    return;
  memcpy(disk_guid, old.disk_guid, 16);
  const u32 ss = disk->sector_size;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    if (!written_entry(partition))
      continue;
    const u64 first = partition->part_offset / ss;
    const u64 last = (partition->part_offset + partition->part_size - 1) / ss;
    for (u32 i = 0; i < old.entries; i++) {
      const unsigned char *entry = old.bytes.data() + static_cast<size_t>(i) * old.entry_size;
      if (guid_is_zero(entry + ENT_TYPE) || guid_is_zero(entry + ENT_UNIQUE) || get_le64(entry + ENT_FIRST) != first ||
          get_le64(entry + ENT_LAST) != last)
        continue;
      unsigned char *kept = array + static_cast<size_t>(partition->order - 1) * GPT_ENTRY_SIZE;
      memcpy(kept + ENT_TYPE, entry + ENT_TYPE, 16);
      memcpy(kept + ENT_UNIQUE, entry + ENT_UNIQUE, 16);
      memcpy(kept + ENT_ATTRIBUTES, entry + ENT_ATTRIBUTES, 8 + 2 * GPT_NAME_UNITS);
      break;
    }
  }
}

// The protective (or hybrid) MBR's list for `list`, as a temporary Intel
// partition list the caller frees.
partition_node *gpt_mbr_list(const disk_handle *disk, const partition_node *list) {
  const partition_rec *hfs = nullptr, *linux_part = nullptr, *ntfs = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *partition = node->part;
    // A hybrid entry must fit the MBR's 32-bit sector numbers.
    if (!fits_mbr(disk, partition))
      continue;
    if (partition->mbr_type == 0xAF) {
      if (hfs == nullptr)
        hfs = partition;
    } else if (partition->mbr_type == 0x83) {
      if (linux_part == nullptr)
        linux_part = partition;
    } else if (partition->mbr_type == 0x07) {
      if (ntfs == nullptr)
        ntfs = partition;
    }
  }
  const u32 ss = disk->sector_size;
  partition_node *mbr_list = nullptr;
  partition_rec *protective = partition_new(&scheme_i386);
  protective->mbr_type = 0xEE;
  protective->order = 1;
  protective->status = STATUS_PRIM;
  protective->part_offset = ss;
  if (hfs != nullptr && (linux_part != nullptr || ntfs != nullptr)) {
    const partition_rec *found[3] = {hfs, linux_part, ntfs};
    u64 lowest = hfs->part_offset;
    for (u32 i = 0; i < 3; i++) {
      if (found[i] == nullptr)
        continue;
      mbr_list = part_list_insert_or_free(mbr_list, mbr_copy(found[i], i + 2));
      if (found[i]->part_offset < lowest)
        lowest = found[i]->part_offset;
    }
    protective->part_size = lowest > ss ? lowest - ss : 0;
  } else {
    protective->part_size = disk->disk_size > ss ? disk->disk_size - ss : 0;
    // A disk beyond 32-bit sector counts is covered as far as the entry
    // reaches, as the protective MBR's convention has it.
    const u64 limit = 0xFFFFFFFFull * ss;
    if (protective->part_size > limit)
      protective->part_size = limit;
  }
  return part_list_insert_or_free(mbr_list, protective);
}

}  // namespace

int write_table_gpt(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                    table_write_report *report) {
  const u32 ss = disk->sector_size;
  gpt_layout layout;
  if (ss < 512 || !gpt_layout_of(disk, &layout)) {
    log_message(LVL_ERROR, "write_table_gpt: disk too small for a GPT, table not written\n");
    return 1;
  }
  if (!list_fits(disk, list, layout))
    return 1;
  // A dry run only answers whether the list can be written, unless it is
  // asked which of the sectors to be written cannot be read.
  if (read_only && report == nullptr)
    return 0;
  std::vector<unsigned char> array(GPT_ARRAY_BYTES, 0);
  for (const partition_node *node = list; node != nullptr; node = node->next)
    if (written_entry(node->part))
      gpt_entry_from_partition(array.data() + (node->part->order - 1) * GPT_ENTRY_SIZE, node->part, disk);
  // The disk keeps its GUID where a header still holds it: what names the
  // disk by it still finds it.
  u8 disk_guid[16];
  keep_surviving_entries(disk, layout, list, array.data(), disk_guid);

  std::vector<unsigned char> header(ss, 0);
  unsigned char *h = header.data();
  memcpy(h, "EFI PART", 8);
  put_le32(h + HDR_REVISION, REVISION_1_0);
  put_le32(h + HDR_SIZE, GPT_HEADER_SIZE);
  store_le64(h + HDR_LBA_SELF, 1);
  store_le64(h + HDR_LBA_ALT, layout.last_lba);
  store_le64(h + HDR_LBA_START, layout.first_usable);
  store_le64(h + HDR_LBA_END, layout.last_usable);
  if (guid_is_zero(disk_guid))
    new_guid(h + HDR_DISK_GUID);
  else
    memcpy(h + HDR_DISK_GUID, disk_guid, 16);
  store_le64(h + HDR_LBA_TABLE, 2);
  put_le32(h + HDR_ENTRIES, GPT_ENTRY_COUNT);
  put_le32(h + HDR_ENTRY_SIZE, GPT_ENTRY_SIZE);
  put_le32(h + HDR_TABLE_CRC, crc32_of(array.data(), GPT_ARRAY_BYTES));
  put_le32(h + HDR_CRC, crc32_of(h, GPT_HEADER_SIZE));
  if (verbose > 1)
    log_message(LVL_INFO, "write_table_gpt: first usable %llu, last usable %llu\n",
                static_cast<unsigned long long>(layout.first_usable),
                static_cast<unsigned long long>(layout.last_usable));

  std::vector<unsigned char> backup = header;
  unsigned char *b = backup.data();
  store_le64(b + HDR_LBA_SELF, layout.last_lba);
  store_le64(b + HDR_LBA_ALT, 1);
  store_le64(b + HDR_LBA_TABLE, layout.backup_array_lba);
  put_le32(b + HDR_CRC, 0);
  put_le32(b + HDR_CRC, crc32_of(b, GPT_HEADER_SIZE));

  // The primary array and header, their backup copies, then the
  // protective MBR.
  table_plan plan;
  plan.push_back({2ull * ss, TABLE_GPT_ENTRIES, array});
  plan.push_back({1ull * ss, TABLE_GPT_HEADER, std::move(header)});
  plan.push_back({layout.backup_array_lba * ss, TABLE_GPT_BACKUP_ENTRIES, std::move(array)});
  plan.push_back({layout.last_lba * ss, TABLE_GPT_BACKUP_HEADER, std::move(backup)});
  partition_node *mbr_list = gpt_mbr_list(disk, list);
  const int mbr_refused = plan_table_i386(disk, mbr_list, read_only, 0, TABLE_GPT_MBR, &plan);
  part_list_free(mbr_list);
  if (mbr_refused != 0) {
    log_message(LVL_ERROR, "write_table_gpt: protective MBR refused, table not written\n");
    return 1;
  }
  return table_plan_write(disk, plan, read_only, report);
}

partition_node *init_order_gpt(const disk_handle *, partition_node *list) {
  u32 order = 1;
  for (partition_node *node = list; node != nullptr; node = node->next)
    if (node->part->part_size != 0 && !guid_is_zero(node->part->type_guid))
      node->part->order = order++;
  return list;
}

const char *type_name_gpt(const partition_rec *partition) {
  for (const gpt_type_row *row = gpt_type_name; row->name != nullptr; row++)
    if (guid_is(partition->type_guid, row->guid))
      return row->name;
  return nullptr;
}

int type_is_known_gpt(const partition_rec *partition) { return guid_is_zero(partition->type_guid) ? 0 : 1; }

const scheme_desc scheme_gpt = {
    .name = "EFI GPT",
    .option_name = "partition_gpt",
    .help_text = "                P=Primary  D=Deleted",
    .read_table = read_table_gpt,
    .write_table = write_table_gpt,
    .init_order = init_order_gpt,
    .geometry_from_boot = nullptr,
    .check_part = check_part_gpt,
    .write_boot_code = nullptr,
    .status_prev = single_level_status_toggle,
    .status_next = single_level_status_toggle,
    .test_structure = single_level_test_structure,
    .get_type = nullptr,
    .set_type = nullptr,
    .init_structure = single_level_init_structure,
    .erase_table = nullptr,
    .type_name = type_name_gpt,
    .type_is_known = type_is_known_gpt,
    .writes_table = 1,
};
