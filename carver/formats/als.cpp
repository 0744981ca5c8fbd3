// Ableton Live sets: the file ends a few bytes after a fixed closing pattern.
#include "carver/formats/recognisers.h"

static const u8 als_magic[5] = {0xAB, 0x1E, 0x56, 0x78, 0x03};
static const u8 als_document[13] = {0x0C, 'L', 'i', 'v', 'e', 'D', 'o', 'c', 'u', 'm', 'e', 'n', 't'};
static const u8 als_footer[22] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                  0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x01};

void register_als(kind_stats *stats) { sig_check_register(0, als_magic, sizeof(als_magic), header_check_als, stats); }

int header_check_als(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The document tag starts at offset 11, so 24 bytes are needed; bytes 5 to 10 are not checked.
  if (buffer_size < 11 + sizeof(als_document)) return 0;
  if (memcmp(buffer, als_magic, sizeof(als_magic)) != 0 || memcmp(buffer + 11, als_document, sizeof(als_document)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_als.extension;
  // The header check sets no size; the end is settled only in the final check.
  found->file_check = file_check_als;
  return 1;
}

// The 22-byte closing pattern and the count of 7 are handed to file_search_footer, which finds
// where the file ends.
void file_check_als(file_recovery *rec) { file_search_footer(rec, als_footer, sizeof(als_footer), 7); }

// Carving is capped at 104857600 bytes, 100 MiB, instead of the default maximum.
const file_kind file_kind_als = {
    "als", "Ableton Live Sets", 0, 104857600ULL, 1, 1, register_als,
};
