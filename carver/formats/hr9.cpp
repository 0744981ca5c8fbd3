// Heredis genealogy files: the file ends a fixed distance after the last
// copy of the magic.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 hr9_magic[17] = {0xC0, 0xDE, 0xCA, 0xFE, 0, 0, 0, 0, 'H', 'e', 'r', 'e', 'd', 'i', 's', 0x99, 0x20};
// The footer is the magic's first four bytes, so the header itself is one copy of it.
static const u8 hr9_footer[4] = {0xC0, 0xDE, 0xCA, 0xFE};

// Bytes kept after the footer when the end is placed.
enum { HR9_FOOTER_EXTRA = 76 };

void register_hr9(kind_stats *stats) { sig_check_register(0, hr9_magic, sizeof(hr9_magic), header_check_hr9, stats); }

// Hands the footer and the 76-byte tail to file_search_footer.
void file_check_hr9(file_recovery *rec) { file_search_footer(rec, hr9_footer, sizeof(hr9_footer), HR9_FOOTER_EXTRA); }

int header_check_hr9(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // All 17 bytes must match, including the four zero bytes between the two runs.
  if (buffer_size < sizeof(hr9_magic) || memcmp(buffer, hr9_magic, sizeof(hr9_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_hr9.extension;
  found->file_check = file_check_hr9;
  return 1;
}

const file_kind file_kind_hr9 = {"hr9", "Heredis - Genealogy", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_hr9};
