// Freeway 5 Pro documents: the product name at offset 16.
#include "carver/formats/recognisers.h"

// Sixteen bytes that must lie at file offsets 16 to 31. The bytes before offset 16 are never
// tested.
static const u8 freeway_magic[] = {0x13, 'F', 'r', 'e', 'e', 'w', 'a', 'y', ' ', '5', ' ', 'P', 'r', 'o', ' ', '5'};

int header_check_freeway(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The offset 16 used here must agree with the one passed in register_freeway. Otherwise a file
  // found through the signature would fail this check.
  if (!magic_at(buffer, buffer_size, 16, freeway_magic, sizeof(freeway_magic)))
    return 0;
  return sig_accept(found, file_kind_freeway.extension);
}

void register_freeway(kind_stats *stats) {
  sig_check_register(16, freeway_magic, sizeof(freeway_magic), header_check_freeway, stats);
}

const file_kind file_kind_freeway = {
    "freeway", "Freeway 5 Pro", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_freeway,
};
