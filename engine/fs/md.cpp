// Linux md RAID member recognition: version 0.90 and 1.x superblocks in both
// byte orders, their positions in a member, the describing texts and the
// partition a superblock gives.
#include "engine/fs/md.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// These two offsets are shared by every version. The magic decides the byte order and the major
// version decides which field layout applies.
enum : u32 {
  SB_MAGIC = 0,
  SB_MAJOR = 4,
};

// Version 0.90 fields.
enum : u32 {
  SB0_MINOR = 8,
  SB0_PATCH = 12,
  SB0_SET_UUID0 = 20,
  SB0_LEVEL = 28,
  SB0_SIZE_KIB = 32,
  SB0_MD_MINOR = 44,
  SB0_SET_UUID1 = 52,  // words 1 to 3
  SB0_CHUNK_SIZE = 260,
  // SB0_DISKS starts 27 descriptors of 128 bytes each. Word 0 is printed as the disk number and
  // words 1 and 2 are its major and minor. SB0_THIS_DISK is the member's own descriptor in the
  // same layout.
  SB0_DISKS = 512,
  SB0_DISK_BYTES = 128,
  SB0_DISK_COUNT = 27,
  SB0_THIS_DISK = 3968,
};

// Version 1.x fields.
enum : u32 {
  SB1_SET_UUID = 16,
  SB1_SET_NAME = 32,
  SB1_LEVEL = 72,
  SB1_DATA_SIZE = 80,
  SB1_SUPER_OFFSET = 144,
  SB1_DEV_NUMBER = 160,
  SB1_MAX_DEV = 220,
  // SB1_DEV_ROLES starts 16-bit role entries, one per slot; SB1_MAX_DEV gives how many slots there
  // are.
  SB1_DEV_ROLES = 256,
};

// The same constant is checked in both byte orders; md_view decides whether it is read little- or
// big-endian.
constexpr u32 MD_MAGIC = 0xA92B4EFC;
// Role slots beyond this are not listed; it also keeps the roles inside the
// 4096 bytes of the superblock.
constexpr u32 MD_MAX_LISTED_SLOTS = 384;
constexpr u16 ROLE_EMPTY = 0xFFFF;
constexpr u16 ROLE_FAILED = 0xFFFE;

// The superblock's fields in the byte order of its magic.
struct md_view {
  // Points at the caller's buffer; the view neither copies nor frees it.
  const u8 *sb;
  // True means every field is read big-endian.
  bool be;
  u16 u16_at(u32 off) const { return be ? get_be16(sb + off) : get_le16(sb + off); }
  u32 u32_at(u32 off) const { return be ? get_be32(sb + off) : get_le32(sb + off); }
  u64 u64_at(u32 off) const { return be ? get_be64(sb + off) : get_le64(sb + off); }
};

// Appends to an 80-character text field, cutting what would pass 79
// characters.
void text_append(char *text, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Nothing is added once 79 characters are present. vsnprintf with 80 - len keeps the terminator
// inside the 80 bytes, so at len 70 at most 9 more characters fit.
void text_append(char *text, const char *format, ...) {
  const size_t len = strlen(text);
  if (len >= 79)
    return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(text + len, 80 - len, format, ap);
  va_end(ap);
}

// A wrong magic refuses without logging. For any other block the marker and apparent size are
// logged first, so majors other than 0 and 1 are refused after logging.
int test_md_view(disk_handle *disk, const md_view &v, partition_rec *partition, int dump) {
  if (v.u32_at(SB_MAGIC) != MD_MAGIC)
    return 1;
  log_marker(disk, partition, "\nRaid magic value at %u/%u/%u\n");
  // SB0_SIZE_KIB counts KiB; doubling it gives 512-byte sectors, so 1048576 KiB logs 2097152
  // sectors.
  log_message(LVL_INFO, "Raid apparent size: %llu sectors\n",
              static_cast<unsigned long long>(v.u32_at(SB0_SIZE_KIB)) * 2);
  switch (v.u32_at(SB_MAJOR)) {
    case 0:
      log_message(LVL_INFO, "Raid chunk size: %llu bytes\n",
                  static_cast<unsigned long long>(v.u32_at(SB0_CHUNK_SIZE)));
      partition->upart_type = UP_MD;
      break;
    case 1:
      partition->upart_type = UP_MD1;
      break;
    default:
      return 1;
  }
  if (dump)
    dump_hex(v.sb, 512);
  return 0;
}

// volume_name and info_text are rebuilt from scratch on each call, never appended to an earlier
// result.
void set_md_info_view(const md_view &v, partition_rec *partition, int verbose) {
  char *text = partition->info_text;
  text[0] = '\0';
  if (v.u32_at(SB_MAJOR) == 0) {
    snprintf(partition->volume_name, sizeof(partition->volume_name), "md%u", v.u32_at(SB0_MD_MINOR));
    text_append(text, "md %u.%u.%u Raid %u: devices", v.u32_at(SB_MAJOR), v.u32_at(SB0_MINOR),
                v.u32_at(SB0_PATCH), v.u32_at(SB0_LEVEL));
    const u32 this_major = v.u32_at(SB0_THIS_DISK + 4);
    const u32 this_minor = v.u32_at(SB0_THIS_DISK + 8);
    // No new device is started once the text is longer than 53 characters; text_append cuts
    // whatever would still pass 79.
    for (u32 i = 0; i < SB0_DISK_COUNT && strlen(text) <= 53; i++) {
      const u32 disk = SB0_DISKS + SB0_DISK_BYTES * i;
      const u32 major = v.u32_at(disk + 4);
      const u32 minor = v.u32_at(disk + 8);
      // A descriptor with a zero major or minor is treated as unused and left out of the list.
      if (major == 0 || minor == 0)
        continue;
      text_append(text, " %u(%u,%u)", v.u32_at(disk), major, minor);
      // The member's own entry is marked with "*" when its major and minor equal those in
      // SB0_THIS_DISK.
      if (major == this_major && minor == this_minor)
        text_append(text, "*");
    }
  } else {
    copy_name_field(partition->volume_name, v.sb + SB1_SET_NAME, 32);
    text_append(text, "md %u.x Raid %u - Array Slot : %lu", v.u32_at(SB_MAJOR), v.u32_at(SB1_LEVEL),
                static_cast<unsigned long>(v.u32_at(SB1_DEV_NUMBER)));
    u32 slots = v.u32_at(SB1_MAX_DEV);
    if (slots <= MD_MAX_LISTED_SLOTS) {
      // Trailing empty roles are dropped so that the list ends at the last used slot. For example,
      // roles 0, 1, empty, empty with SB1_MAX_DEV 4 list as "(0, 1)".
      while (slots > 0 && v.u16_at(SB1_DEV_ROLES + 2 * (slots - 1)) == ROLE_EMPTY)
        slots--;
      text_append(text, " (");
      // The list stops once the text passes 72 characters. The closing ")" is still appended, but
      // it is cut if no room is left.
      for (u32 i = 0; i < slots && strlen(text) <= 72; i++) {
        if (i > 0)
          text_append(text, ", ");
        const u16 role = v.u16_at(SB1_DEV_ROLES + 2 * i);
        if (role == ROLE_EMPTY)
          text_append(text, "empty");
        else if (role == ROLE_FAILED)
          text_append(text, "failed");
        else
          text_append(text, "%d", static_cast<int>(role));
      }
      text_append(text, ")");
    }
  }
  if (verbose > 0)
    log_message(LVL_INFO, "%s %s\n", partition->volume_name, partition->info_text);
}

// True when the superblock's magic, major version and own sector offset
// (-1: any) fit in either byte order and the test accepts it; the accepted
// order is left in *be.
bool md_matches(disk_handle *disk, partition_rec *partition, const u8 *sb, u32 major, s64 sector_offset,
                bool *be) {
  // Little-endian (order 0) is tried before big-endian, and the first order whose test accepts
  // wins.
  for (int order = 0; order < 2; order++) {
    const md_view v{sb, order == 1};
    if (v.u32_at(SB_MAGIC) != MD_MAGIC || v.u32_at(SB_MAJOR) != major)
      continue;
    // A version 1.x superblock records its own sector, so a mismatch means this block sits where
    // its version does not keep one.
    if (sector_offset >= 0 && v.u64_at(SB1_SUPER_OFFSET) != static_cast<u64>(sector_offset))
      continue;
    // The test also writes upart_type on the partition.
    const int accepted = order == 0 ? test_MD(disk, sb, partition, 0) : test_MD_be(disk, sb, partition, 0);
    if (accepted == 0) {
      *be = order == 1;
      return true;
    }
  }
  return false;
}

}  // namespace

bool md_sb090_position(u64 member_size, u64 *position) {
  // The member's sector count is rounded down to a multiple of 128 (64 KiB), and the last
  // 128-sector block is used. For 1000000 bytes: 1953 sectors, rounded to 1920, giving (1920 -
  // 128) * 512 = 917504.
  const u64 sectors = (member_size / 512) & ~127ULL;
  if (sectors < 128)
    return false;
  *position = (sectors - 128) * 512;
  return true;
}

// The position is 16 sectors before the end, rounded down to a multiple of 8 sectors. For 1000000
// bytes: 1953 - 16 = 1937, rounded to 1936, giving 991232.
bool md_sb10_position(u64 member_size, u64 *position) {
  if (member_size <= 8192)
    return false;
  *position = ((member_size / 512 - 16) & ~7ULL) * 512;
  return true;
}

int test_MD(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  return test_md_view(disk, md_view{superblock, false}, partition, dump);
}

int test_MD_be(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  return test_md_view(disk, md_view{superblock, true}, partition, dump);
}

void set_MD_info(const u8 *superblock, partition_rec *partition, int verbose) {
  set_md_info_view(md_view{superblock, false}, partition, verbose);
}

void set_MD_info_be(const u8 *superblock, partition_rec *partition, int verbose) {
  set_md_info_view(md_view{superblock, true}, partition, verbose);
}

// The fixed places at the start are tried first, then the end places the partition's size allows.
// The first superblock that matches fills the info and ends the search.
int check_MD(disk_handle *disk, partition_rec *partition, int verbose) {
  // Where each version keeps its superblock, and the sector offset it must
  // record there (-1: version 0.90 records none).
  struct place {
    const char *name;
    u64 position;
    u32 major;
    s64 sector_offset;
  };
  // The array holds four entries at most: the two fixed places plus up to two at the end.
  place places[4] = {{"1.1", 0, 1, 0}, {"1.2", 4096, 1, 8}};
  int count = 2;
  u64 position;
  if (md_sb090_position(partition->part_size, &position))
    places[count++] = {"0.90", position, 0, -1};
  if (md_sb10_position(partition->part_size, &position))
    places[count++] = {"1.0", position, 1, static_cast<s64>(position / 512)};
  for (int i = 0; i < count; i++) {
    const place &p = places[i];
    // Only the end places are logged, because only their offsets depend on the partition's size.
    if (verbose > 1 && i >= 2)
      log_message(LVL_VERBOSE, "Raid md %s offset %llu\n", p.name, static_cast<unsigned long long>(p.position / 512));
    u8 *sb = read_part_block(disk, partition, p.position, MD_SUPERBLOCK_SIZE);
    if (sb == nullptr)
      continue;
    bool be = false;
    const bool found = md_matches(disk, partition, sb, p.major, p.sector_offset, &be);
    if (found) {
      log_message(LVL_INFO, "check_MD %s%s\n", p.name, be ? " (BigEndian)" : "");
      set_md_info_view(md_view{sb, be}, partition, verbose);
    }
    // The buffer is freed before any return; found is kept so that the return can come after the
    // free.
    free(sb);
    if (found)
      return 0;
  }
  return 1;
}

// 0.90 is tried first through recover_MD, which replaces part_size with the size the superblock
// gives. Only then is 1.0 tried at the end position.
int check_MD_at_end(disk_handle *disk, partition_rec *partition, int verbose) {
  u64 position;
  if (md_sb090_position(partition->part_size, &position)) {
    u8 *sb = read_part_block(disk, partition, position, MD_SUPERBLOCK_SIZE);
    if (sb != nullptr) {
      const int result = recover_MD(disk, sb, partition, verbose, 0);
      free(sb);
      if (result == 0)
        return 0;
    }
  }
  if (!md_sb10_position(partition->part_size, &position))
    return 1;
  u8 *sb = read_part_block(disk, partition, position, MD_SUPERBLOCK_SIZE);
  if (sb == nullptr)
    return 1;
  // A 1.0 superblock names its own sector from the member's start, in the
  // byte order of its magic; one that would put the start before the
  // partition does not belong to it.
  const md_view v{sb, get_le32(sb + SB_MAGIC) != MD_MAGIC};
  // If neither byte order holds the magic, recover_MD refuses below, so the order guessed here
  // does not matter in that case.
  const u64 sector_offset = v.u64_at(SB1_SUPER_OFFSET);
  int result = 1;
  // The member starts position - sector_offset * 512 bytes into the partition. A superblock at
  // byte 991232 that records sector 1900 moves part_offset forward by 18432 bytes; if it records
  // 1936, part_offset stays where it is.
  if (v.u32_at(SB_MAJOR) == 1 && sector_offset <= position / 512 &&
      recover_MD(disk, sb, partition, verbose, 0) == 0) {
    partition->part_offset += position - sector_offset * 512;
    result = 0;
  }
  free(sb);
  return result;
}

int recover_MD(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  bool be = false;
  // Big-endian is tried only when the little-endian test refuses.
  if (test_MD(disk, superblock, partition, dump) != 0) {
    if (test_MD_be(disk, superblock, partition, dump) != 0)
      return 1;
    be = true;
  }
  const md_view v{superblock, be};
  // md counts sizes in 512-byte sectors whatever the disk's sector size.
  u64 size;
  // For 0.90: KiB times 2 gives sectors, times 512 gives bytes, plus 64 KiB for the superblock
  // area, so 1048576 KiB gives 1073807360. For 1.x: data sectors times 512 plus 4096, refused if
  // either step overflows 64 bits.
  if (v.u32_at(SB_MAJOR) == 0) {
    size = static_cast<u64>(v.u32_at(SB0_SIZE_KIB)) * 2 * 512 + 65536;
  } else if (!mul_u64(v.u64_at(SB1_DATA_SIZE), 512, &size) || !add_u64(size, 4096, &size)) {
    return 1;
  }
  set_md_info_view(v, partition, verbose);
  partition->mbr_type = 0xFD;
  partition->sun_type = 0xFD;
  guid_copy(partition->type_guid, GUID_LINUX_RAID);
  partition->part_size = size;
  if (v.u32_at(SB_MAJOR) == 0) {
    // The 0.90 set UUID is split, with word 0 at 20 and words 1 to 3 at 52. Its bytes are copied
    // as stored, without swapping for byte order.
    memcpy(partition->unique_guid, superblock + SB0_SET_UUID0, 4);
    memcpy(partition->unique_guid + 4, superblock + SB0_SET_UUID1, 12);
  } else {
    copy_uuid16(partition->unique_guid, superblock + SB1_SET_UUID);
  }
  return 0;
}

const fs_descriptor fs_desc_md = {
    "Linux md RAID",
    {UP_MD, UP_MD1},
    check_MD,
    "Invalid RAID superblock\n",
};
