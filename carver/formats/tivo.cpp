// TiVo recordings: an XML part after the header, and an MPEG stream that
// ends with its sequence and program end codes.
#include "carver/formats/recognisers.h"

static const u8 tivo_magic[7] = {'T', 'i', 'V', 'o', 0x00, 0x04, 0x00};
static const u8 tivo_xml[6] = {'<', '?', 'x', 'm', 'l', ' '};
static const u8 tivo_footer[8] = {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB9};

void register_tivo(kind_stats *stats) {
  sig_check_register(0, tivo_magic, sizeof(tivo_magic), header_check_tivo, stats);
}

void file_check_tivo(file_recovery *rec) { file_search_footer(rec, tivo_footer, sizeof(tivo_footer), 0); }

int header_check_tivo(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, tivo_magic, sizeof(tivo_magic)) ||
      !magic_at(buffer, buffer_size, 28, tivo_xml, sizeof(tivo_xml)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tivo.extension;
  found->file_check = file_check_tivo;
  return 1;
}

const file_kind file_kind_tivo = {"TiVo", "TiVo video record", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tivo};
