// FileVault encrypted disk images.
#include "carver/formats/recognisers.h"

static const u8 sparseimage_magic[] = {'e', 'n', 'c', 'r', 'c', 'd', 's', 'a'};

// The test repeats the registered signature at offset 0; a miss returns 0.
int header_check_sparseimage(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sparseimage_magic, sizeof(sparseimage_magic)))
    return 0;
  // Acceptance goes through sig_accept with the kind's extension; no size or checks are set here.
  return sig_accept(found, file_kind_sparseimage.extension);
}

void register_sparseimage(kind_stats *stats) {
  sig_check_register(0, sparseimage_magic, sizeof(sparseimage_magic), header_check_sparseimage, stats);
}

const file_kind file_kind_sparseimage = {
    "sparseimage", "Filevault", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sparseimage,
};
