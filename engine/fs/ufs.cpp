// UFS1/UFS2 recognition in both byte orders: size, last mount point, and the
// Solaris types a mount point suggests.
#include "engine/fs/ufs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets inside the superblock buffer. SB_MAGIC at 1372 plus its four bytes ends at 1376,
// which is UFS_SUPERBLOCK_SIZE, so every read here stays inside that span and inside the 2048
// bytes check_ufs reads. SB_SIZE holds UFS1's 32-bit size and SB_SIZE2 holds UFS2's 64-bit size.
enum : u32 {
  SB_SBLKNO = 8,
  SB_SIZE = 36,
  SB_FSIZE = 52,
  SB_FSMNT = 212,
  SB_SBLOCKLOC = 1000,
  SB_SIZE2 = 1080,
  SB_MAGIC = 1372,
};

// The magic as read little-endian, for each variant.
constexpr u32 UFS1_LE = 0x00011954;
// Each _BE value is its _LE partner with the four bytes reversed (0x00011954 becomes 0x54190100).
// That is what the little-endian read at SB_MAGIC returns on a big-endian volume, so one read
// tells both the variant and the byte order.
constexpr u32 UFS1_BE = 0x54190100;
constexpr u32 UFS2_LE = 0x19540119;
constexpr u32 UFS2_BE = 0x19015419;

// Only these four sizes pass. Zero and any other value refuse the superblock, so the fragment size
// that recover_ufs multiplies by is never 0.
bool fragment_size_ok(u32 size) { return size == 512 || size == 1024 || size == 2048 || size == 4096; }

// The variant's fields in its own byte order.
struct ufs_fields {
  // Selects the 64-bit size at SB_SIZE2 instead of the 32-bit size at SB_SIZE.
  bool ufs2;
  // Used only to choose the reads. fsize and size are already converted to host order.
  bool big_endian;
  u32 fsize;
  // Counted in fragments; recover_ufs multiplies it by fsize to get bytes.
  u64 size;
};

// Returns false when none of the four magics match, and leaves *out unwritten in that case.
// Otherwise it fills every field in the byte order that the magic showed.
bool ufs_read_fields(const u8 *sb, ufs_fields *out) {
  const u32 magic = get_le32(sb + SB_MAGIC);
  const bool be = magic == UFS1_BE || magic == UFS2_BE;
  if (magic != UFS1_LE && magic != UFS1_BE && magic != UFS2_LE && magic != UFS2_BE)
    return false;
  out->big_endian = be;
  out->ufs2 = magic == UFS2_LE || magic == UFS2_BE;
  out->fsize = be ? get_be32(sb + SB_FSIZE) : get_le32(sb + SB_FSIZE);
  // A UFS1 size is widened from 32 bits, so both variants reach callers as the same u64.
  if (out->ufs2)
    out->size = be ? get_be64(sb + SB_SIZE2) : get_le64(sb + SB_SIZE2);
  else
    out->size = be ? get_be32(sb + SB_SIZE) : get_le32(sb + SB_SIZE);
  return true;
}

}  // namespace

// Accepts only a known magic, a nonzero size and one of the four fragment sizes. upart_type is
// written only on acceptance. For example, a big-endian UFS1 whose fsize bytes are 00 00 08 00
// reads as 2048 and passes.
int test_ufs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
  ufs_fields f;
  if (!ufs_read_fields(superblock, &f) || f.size == 0 || !fragment_size_ok(f.fsize))
    return 1;
  partition->upart_type = f.ufs2 ? UP_UFS2 : UP_UFS;
  if (verbose > 1)
    log_marker(disk, partition, f.ufs2 ? "\nUFS2 Marker at %u/%u/%u\n" : "\nUFS Marker at %u/%u/%u\n");
  return 0;
}

// check_block reads UFS_CHECK_SIZE bytes at UFS_CHECK_OFFSET and hands them to the lambda.
// set_ufs_info runs only after test_ufs has set upart_type, which it needs to choose its text.
int check_ufs(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, UFS_CHECK_OFFSET, UFS_CHECK_SIZE, verbose,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_ufs(disk, superblock, partition, verbose) != 0)
                         return 1;
                       set_ufs_info(superblock, partition);
                       return 0;
                     });
}

// Copies at most 79 bytes of the recorded mount point into volume_name. upart_type UP_UFS2 gives
// "UFS2" and every other value gives "UFS1".
int set_ufs_info(const u8 *superblock, partition_rec *partition) {
  partition->info_text[0] = '\0';
  copy_name_field(partition->volume_name, superblock + SB_FSMNT, 79);
  strcpy(partition->info_text, partition->upart_type == UP_UFS2 ? "UFS2" : "UFS1");
  return 0;
}

int recover_ufs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_ufs(disk, superblock, partition, verbose) != 0)
    return 1;
  if (dump) {
    log_message(LVL_INFO, "recover_ufs\n");
    dump_hex(superblock, UFS_SUPERBLOCK_SIZE);
  }
  ufs_fields f;
  u64 size;
  // mul_u64 refuses a product that does not fit in 64 bits. For example, 262144 fragments of 2048
  // bytes give part_size 536870912.
  if (!ufs_read_fields(superblock, &f) || !mul_u64(f.size, f.fsize, &size))
    return 1;
  partition->part_size = size;
  if (verbose > 1) {
    log_message(LVL_INFO, "fs_size %lu, fs_fsize %lu\n", static_cast<unsigned long>(f.size),
                static_cast<unsigned long>(f.fsize));
    // The superblock location fields are logged only for little-endian volumes.
    if (!f.big_endian) {
      log_message(LVL_INFO, "fs_sblkno %lu\n", static_cast<unsigned long>(get_le32(superblock + SB_SBLKNO)));
      if (f.ufs2)
        log_message(LVL_INFO, "fs_sblockloc %llu\n",
                    static_cast<unsigned long long>(get_le64(superblock + SB_SBLOCKLOC)));
    }
  }
  // This has to come before the comparisons below, which read the volume_name it fills.
  set_ufs_info(superblock, partition);
  const char *mount = partition->volume_name;
  // The mount point chooses sun_type and the type GUID. Any name not listed, the empty one
  // included, gets sun_type 2 with the home GUID.
  if (strcmp(mount, "/") == 0) {
    partition->sun_type = 2;
    guid_copy(partition->type_guid, GUID_SOLARIS_ROOT);
  } else if (strcmp(mount, "/var") == 0) {
    partition->sun_type = 7;
    guid_copy(partition->type_guid, GUID_SOLARIS_VAR);
  } else if (strcmp(mount, "/usr") == 0) {
    partition->sun_type = 4;
    guid_copy(partition->type_guid, GUID_SOLARIS_USR);
  } else if (strcmp(mount, "/export/home") == 0) {
    partition->sun_type = 8;
    guid_copy(partition->type_guid, GUID_SOLARIS_HOME);
  } else {
    partition->sun_type = 2;
    guid_copy(partition->type_guid, GUID_SOLARIS_HOME);
  }
  return 0;
}

// The name, both kinds that test_ufs can assign, and the check that recognises either one.
const fs_descriptor fs_desc_ufs = {
    "UFS",
    {UP_UFS, UP_UFS2},
    check_ufs,
};
