// tar archives (GNU and POSIX): recognised by the "ustar" magic of their
// header blocks. A tar has no size of its own here: it ends at the next
// header of another kind, at its size limit or at the end of the space.
#include <cstring>

#include "carver/carver.h"

static const u8 tar_magic_posix[6] = {'u', 's', 't', 'a', 'r', 0};
static const u8 tar_magic_gnu[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};

enum { TAR_MAGIC_OFFSET = 257 };

void register_tar(kind_stats *stats) {
  sig_check_register(TAR_MAGIC_OFFSET, tar_magic_posix, sizeof(tar_magic_posix), header_check_tar, stats);
  sig_check_register(TAR_MAGIC_OFFSET, tar_magic_gnu, sizeof(tar_magic_gnu), header_check_tar, stats);
}

int header_check_tar(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current,
                     file_recovery *found) {
  // Every member of an archive has its own header: they must not cut the
  // archive in progress into pieces.
  if (current->stats != nullptr && current->stats->kind == &file_kind_tar) return 0;
  if (buffer_size < TAR_MAGIC_OFFSET + sizeof(tar_magic_gnu)) return 0;
  if (memcmp(buffer + TAR_MAGIC_OFFSET, tar_magic_posix, sizeof(tar_magic_posix)) != 0 &&
      memcmp(buffer + TAR_MAGIC_OFFSET, tar_magic_gnu, sizeof(tar_magic_gnu)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tar.extension;
  return 1;
}

const file_kind file_kind_tar = {
    "tar", "tar archive", 512, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tar,
};
