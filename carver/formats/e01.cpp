// EnCase (EWF) image segments: the segment number names the extension
// (E01 .. E99, F00 .. Z99); a segment ends with its "next" or, the last
// one, its "done" section descriptor.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 {
  E01_SEGMENT_OFFSET = 9,
  // Segment numbers that the letters E to Z can name.
  E01_NAMED_SEGMENTS = 22 * 100,
  // A section descriptor: a 16-byte type, then 60 bytes to its end.
  E01_SECTION_TYPE_SIZE = 16,
  E01_SECTION_REST = 60,
};

static const u8 e01_magic[] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00, 0x01};
static const u8 e01_section_next[E01_SECTION_TYPE_SIZE] = {'n', 'e', 'x', 't'};
static const u8 e01_section_done[E01_SECTION_TYPE_SIZE] = {'d', 'o', 'n', 'e'};

struct e01_extension_table {
  char text[E01_NAMED_SEGMENTS][4];
};

static constexpr e01_extension_table e01_make_extensions() {
  e01_extension_table table = {};
  for (u32 n = 0; n < E01_NAMED_SEGMENTS; n++) {
    table.text[n][0] = static_cast<char>('E' + n / 100);
    table.text[n][1] = static_cast<char>('0' + n % 100 / 10);
    table.text[n][2] = static_cast<char>('0' + n % 10);
    table.text[n][3] = '\0';
  }
  return table;
}

// One text per segment number, so that every carved segment keeps its own.
static constexpr e01_extension_table e01_extensions = e01_make_extensions();

void file_check_e01(file_recovery *rec) {
  const u64 carved = rec->file_size;
  file_search_footer(rec, e01_section_next, sizeof(e01_section_next), E01_SECTION_REST);
  if (rec->file_size != 0)
    return;
  rec->file_size = carved;
  file_search_footer(rec, e01_section_done, sizeof(e01_section_done), E01_SECTION_REST);
}

int header_check_e01(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, e01_magic, sizeof(e01_magic)) || buffer_size < E01_SEGMENT_OFFSET + 2)
    return 0;
  const u16 segment = get_le16(buffer + E01_SEGMENT_OFFSET);
  // Past Z99 the letters run out: such a segment keeps the kind's extension.
  sig_accept(found, segment < E01_NAMED_SEGMENTS ? e01_extensions.text[segment] : file_kind_e01.extension);
  found->file_check = file_check_e01;
  return 1;
}

void register_e01(kind_stats *stats) {
  sig_check_register(0, e01_magic, sizeof(e01_magic), header_check_e01, stats);
}

const file_kind file_kind_e01 = {
    "e01", "Encase", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_e01,
};
