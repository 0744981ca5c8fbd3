// ReiserFS 3 (3.5, 3.6 and non-standard journal) and Reiser4 recognition.
#include "engine/fs/reiserfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets into the ReiserFS 3 superblock as read 64 KiB into the partition; every field here
// is read little-endian.
enum : u32 {
  SB_BLOCK_COUNT = 0,
  SB_FREE_BLOCKS = 4,
  SB_BLOCK_SIZE = 44,
  SB_OID_MAXSIZE = 46,
  SB_OID_CURSIZE = 48,
  SB_STATE = 50,
  SB_MAGIC = 52,
  SB_JOURNAL_VERSION = 72,
  SB_UUID = 84,
  SB_LABEL = 100,
};

// Offsets into the Reiser4 master superblock. R4_FORMAT_OFFSET reaches the 64-bit block count that
// recover_rfs reads from the same 4608-byte buffer.
enum : u32 {
  R4_MAGIC = 0,
  R4_BLOCK_SIZE = 18,
  R4_UUID = 20,
  R4_FORMAT_OFFSET = 4096,  // the format superblock, one 4096-byte block later
};

// Only these two state values pass test_rfs, and state 2 also adds ", need recovery" to the info
// text.
constexpr u16 STATE_VALID = 1;
constexpr u16 STATE_NEEDS_RECOVERY = 2;

// Magic texts compared with their terminating NUL.
constexpr char MAGIC_35[] = "ReIsErFs";
constexpr char MAGIC_36[] = "ReIsEr2Fs";
constexpr char MAGIC_JR[] = "ReIsEr3Fs";
constexpr char MAGIC_R4[] = "ReIsEr4";

}  // namespace

// The three magics are tried in order, and the first match picks UP_RFS, UP_RFS2 or UP_RFS3. The
// marker is logged before the sanity tests, so a verbose log can show a marker for a candidate
// that is then refused.
int test_rfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
  const u8 *magic = superblock + SB_MAGIC;
  if (memcmp(magic, MAGIC_35, sizeof(MAGIC_35)) == 0)
    partition->upart_type = UP_RFS;
  else if (memcmp(magic, MAGIC_36, sizeof(MAGIC_36)) == 0)
    partition->upart_type = UP_RFS2;
  else if (memcmp(magic, MAGIC_JR, sizeof(MAGIC_JR)) == 0)
    partition->upart_type = UP_RFS3;
  else
    return 1;
  if (verbose > 0)
    log_marker(disk, partition, "\nReiserFS Marker at %u/%u/%u\n");
  const u32 blocks = get_le32(superblock + SB_BLOCK_COUNT);
  const u16 state = get_le16(superblock + SB_STATE);
  const u16 oid_max = get_le16(superblock + SB_OID_MAXSIZE);
  const u16 block_size = get_le16(superblock + SB_BLOCK_SIZE);
  // Each sanity test refuses on its own. For example, 50 blocks fails the minimum of 100, state 3
  // fails the state test, an oid_max of 971 fails as odd, and a block size of 1024 fails the size
  // test.
  if (blocks < get_le32(superblock + SB_FREE_BLOCKS) || blocks < 100)
    return 1;
  if (state != STATE_VALID && state != STATE_NEEDS_RECOVERY)
    return 1;
  if ((oid_max % 2) != 0 || oid_max < get_le16(superblock + SB_OID_CURSIZE))
    return 1;
  if (block_size != 4096 && block_size != 8192)
    return 1;
  return 0;
}

// Only the magic, with its NUL, and a 4096-byte block size are checked. upart_type is set to
// UP_RFS4 before the size test.
int test_rfs4(disk_handle *disk, const u8 *master, partition_rec *partition, int verbose) {
  if (memcmp(master + R4_MAGIC, MAGIC_R4, sizeof(MAGIC_R4)) != 0)
    return 1;
  partition->upart_type = UP_RFS4;
  if (verbose > 0)
    log_marker(disk, partition, "\nReiserFS Marker at %u/%u/%u\n");
  if (get_le16(master + R4_BLOCK_SIZE) != 4096)
    return 1;
  return 0;
}

// The Reiser4 master superblock lies at the same 64 KiB offset, so one read serves both tests.
// ReiserFS 3 is tried first, and Reiser4 only when that refuses.
int check_rfs(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, REISERFS_SUPERBLOCK_OFFSET, REISERFS_READ_SIZE, verbose,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_rfs(disk, superblock, partition, verbose) == 0) {
                         set_rfs_info(superblock, partition);
                         return 0;
                       }
                       if (test_rfs4(disk, superblock, partition, verbose) != 0)
                         return 1;
                       set_rfs4_info(superblock, partition);
                       return 0;
                     });
}

// Both texts are cleared first, so a type that is not a ReiserFS 3 kind returns 1 with them empty.
// Only the 3.6 and non-standard-journal kinds get the 16-byte label.
int set_rfs_info(const u8 *superblock, partition_rec *partition) {
  partition->info_text[0] = '\0';
  partition->volume_name[0] = '\0';
  switch (partition->upart_type) {
    case UP_RFS:
      strcpy(partition->info_text, "ReiserFS 3.5 with standard journal");
      break;
    case UP_RFS2:
      strcpy(partition->info_text, "ReiserFS 3.6 with standard journal");
      copy_name_field(partition->volume_name, superblock + SB_LABEL, 16);
      break;
    case UP_RFS3: {
      // The journal version picks the text: 1 shows 3.5, 2 shows 3.6, and any other value shows
      // "?".
      const u16 journal = get_le16(superblock + SB_JOURNAL_VERSION);
      strcpy(partition->info_text, journal == 1   ? "ReiserFS 3.5 with non standard journal"
                                   : journal == 2 ? "ReiserFS 3.6 with non standard journal"
                                                  : "ReiserFS ? with non standard journal");
      copy_name_field(partition->volume_name, superblock + SB_LABEL, 16);
      break;
    }
    default:
      return 1;
  }
  // The state is read from the superblock rather than taken from upart_type, so the recovery note
  // can apply to all three kinds.
  if (get_le16(superblock + SB_STATE) == STATE_NEEDS_RECOVERY)
    strcat(partition->info_text, ", need recovery");
  return 0;
}

// The master superblock is not read. Only the type decides the text, and the label stays empty.
int set_rfs4_info(const u8 *master, partition_rec *partition) {
  (void)master;
  partition->info_text[0] = '\0';
  partition->volume_name[0] = '\0';
  if (partition->upart_type != UP_RFS4)
    return 1;
  strcpy(partition->info_text, "ReiserFS 4");
  return 0;
}

int recover_rfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_rfs(disk, superblock, partition, verbose) == 0) {
    const u32 blocks = get_le32(superblock + SB_BLOCK_COUNT);
    const u16 block_size = get_le16(superblock + SB_BLOCK_SIZE);
    if (verbose > 0 || dump) {
      log_message(LVL_INFO, "\nrecover_rfs\n");
      log_message(LVL_INFO, "block_count=%u\n", blocks);
      log_message(LVL_INFO, "block_size=%u\n", block_size);
      if (dump)
        dump_hex(superblock, 512);
    }
    // A 32-bit count times a 16-bit size always fits in 64 bits, so no check is needed: 262144
    // blocks × 4096 gives 1073741824 bytes.
    partition->part_size = static_cast<u64>(blocks) * block_size;
    set_linux_marking(partition);
    copy_uuid16(partition->unique_guid, superblock + SB_UUID);
    set_rfs_info(superblock, partition);
    return 0;
  }
  if (test_rfs4(disk, superblock, partition, verbose) != 0)
    return 1;
  // The Reiser4 count is 64 bits, so the product can overflow; mul_u64 refuses the candidate
  // instead of storing a wrapped size.
  const u64 blocks = get_le64(superblock + R4_FORMAT_OFFSET);
  const u16 block_size = get_le16(superblock + R4_BLOCK_SIZE);
  if (verbose > 0 || dump) {
    log_message(LVL_INFO, "\nrecover_rfs\n");
    log_message(LVL_INFO, "block_count=%lu\n", static_cast<unsigned long>(blocks));
    log_message(LVL_INFO, "block_size=%u\n", block_size);
    if (dump)
      dump_hex(superblock, 512);
  }
  u64 size;
  if (!mul_u64(blocks, block_size, &size))
    return 1;
  partition->part_size = size;
  set_linux_marking(partition);
  // Both kinds copy the file system's 16-byte UUID into unique_guid, each from its own offset.
  copy_uuid16(partition->unique_guid, superblock + R4_UUID);
  set_rfs4_info(superblock, partition);
  return 0;
}

// Ties the display name and the four ReiserFS kinds to check_rfs.
const fs_descriptor fs_desc_reiserfs = {
    "ReiserFS",
    {UP_RFS, UP_RFS2, UP_RFS3, UP_RFS4},
    check_rfs,
};
