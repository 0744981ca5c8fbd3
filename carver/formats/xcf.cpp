// GIMP images: recognised by their opening text (the first version or a
// numbered one); no size of their own.
#include "carver/formats/recognisers.h"

static const u8 xcf_magic_1[13] = {'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' ', 'f', 'i', 'l', 'e'};
static const u8 xcf_magic_2[10] = {'g', 'i', 'm', 'p', ' ', 'x', 'c', 'f', ' ', 'v'};

void register_xcf(kind_stats *stats) {
  sig_check_register(0, xcf_magic_1, sizeof(xcf_magic_1), header_check_xcf, stats);
  sig_check_register(0, xcf_magic_2, sizeof(xcf_magic_2), header_check_xcf, stats);
}

int header_check_xcf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, xcf_magic_1, sizeof(xcf_magic_1)) &&
      !magic_at(buffer, buffer_size, 0, xcf_magic_2, sizeof(xcf_magic_2)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_xcf.extension;
  return 1;
}

const file_kind file_kind_xcf = {"xcf", "Gimp XCF File", 0, 1073741824ULL, 1, 1, register_xcf};
