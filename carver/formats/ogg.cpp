// Ogg streams (Vorbis audio, Theora video): followed page by page; the
// file ends before the first block position that holds no page.
#include "carver/formats/recognisers.h"

static const u8 ogg_magic[4] = {'O', 'g', 'g', 'S'};
static const u8 ogg_theora[7] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};

// A page header is 27 bytes and a segment table of at most 255 entries.
enum { OGG_PAGE_HEADER = 27, OGG_LOOKAHEAD = 27 + 255 };

void register_ogg(kind_stats *stats) {
  sig_check_register(0, ogg_magic, sizeof(ogg_magic), header_check_ogg, stats);
}

int header_check_ogg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ogg_magic, sizeof(ogg_magic))) return 0;
  // Every page starts with the signature: the next page of the stream in
  // progress is not a new file.
  if (current->stats != nullptr && current->stats->kind == &file_kind_ogg &&
      current->calculated_file_size == current->file_size)
    return 0;
  file_recovery_reset(found);
  found->extension = magic_at(buffer, buffer_size, 28, ogg_theora, sizeof(ogg_theora)) ? "ogm" : file_kind_ogg.extension;
  found->calculated_file_size = 0;
  found->data_check = data_check_ogg;
  found->file_check = file_check_calc_size;
  return 1;
}

int data_check_ogg(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 i;
  while (record_in_window(rec, buffer_size, OGG_LOOKAHEAD, &i)) {
    const u8 *page = buffer + i;
    if (memcmp(page, ogg_magic, sizeof(ogg_magic)) != 0) return 2;
    const u32 segments = page[26];
    u64 length = OGG_PAGE_HEADER + segments;
    for (u32 s = 0; s < segments; s++) length += page[OGG_PAGE_HEADER + s];
    rec->calculated_file_size += length;
  }
  return 1;
}

const file_kind file_kind_ogg = {"ogg", "OGG audio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ogg};
