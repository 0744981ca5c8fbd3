// The Linux check chain and the ext2/3/4 check. The order of the chain
// decides the kind of a partition that carries several signatures.
#include "engine/fs/linux_check.h"

#include <cstdlib>

#include "engine/fs/btrfs.h"
#include "engine/fs/cramfs.h"
#include "engine/fs/ext2.h"
#include "engine/fs/gfs2.h"
#include "engine/fs/jfs.h"
#include "engine/fs/luks.h"
#include "engine/fs/recogniser.h"
#include "engine/fs/reiserfs.h"
#include "engine/fs/xfs.h"

int check_linux(disk_handle *disk, partition_rec *partition, int verbose) {
  // || stops at the first acceptance, so that check's kind and texts stand and later checks never
  // read the disk; e.g. a partition with a JFS superblock and an ext2 one is reported as JFS.
  if (check_JFS(disk, partition) == 0 || check_rfs(disk, partition, verbose) == 0 ||
      check_EXT2(disk, partition, verbose) == 0 || check_cramfs(disk, partition, verbose) == 0 ||
      check_xfs(disk, partition, verbose) == 0 || check_LUKS(disk, partition) == 0 ||
      check_btrfs(disk, partition, verbose) == 0 || check_gfs2(disk, partition) == 0)
    return 0;
  return 1;
}

int check_EXT2(disk_handle *disk, partition_rec *partition, int verbose) {
  // check_block reads the superblock 1024 bytes in; texts are set only when test_EXT2 accepts, and
  // verbose reaches set_EXT2_info.
  return check_block(disk, partition, EXT2_SUPERBLOCK_OFFSET, EXT2_SUPERBLOCK_SIZE, verbose,
                     [](disk_handle *, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_EXT2(superblock, partition) != 0)
                         return 1;
                       set_EXT2_info(superblock, partition, verbose);
                       return 0;
                     });
}
