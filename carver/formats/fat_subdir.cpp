// FAT subdirectories: a cluster that starts with the "." and ".." entries.
// Such a "file" is never written: it ends after its first block, and closing
// it takes that block out of the search space.
#include <cstring>

#include "carver/carver.h"
#include "engine/fs/fat_dir.h"

static const u8 fatdir_dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
static const u8 fatdir_dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

enum { FAT_DIR_ENTRY_SIZE = 32 };
// The smallest cluster: one sector.
constexpr u32 FAT_DIR_SECTOR = 512;

void register_fatdir(kind_stats *stats) {
  sig_check_register(0, fatdir_dot, sizeof(fatdir_dot), header_check_fatdir, stats);
}

int header_check_fatdir(const u8 *buffer, u32 buffer_size, u32, const file_recovery *,
                        file_recovery *found) {
  if (buffer_size < FAT_DIR_ENTRY_SIZE + sizeof(fatdir_dotdot)) return 0;
  if (memcmp(buffer, fatdir_dot, sizeof(fatdir_dot)) != 0 ||
      memcmp(buffer + FAT_DIR_ENTRY_SIZE, fatdir_dotdot, sizeof(fatdir_dotdot)) != 0)
    return 0;
  // The volume is not known here: the first sector of the cluster must be
  // a folder's within the format's limits, judged entry by entry.
  const u32 judged = buffer_size < FAT_DIR_SECTOR ? buffer_size : FAT_DIR_SECTOR;
  if (!fat_folder_start_sound(buffer, judged, fat_format_limits(0)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_fatdir.extension;
  return 1;
}

const file_kind file_kind_fatdir = {
    "", "FAT subdirectory", 0, 1, 0, 1, register_fatdir,
};
