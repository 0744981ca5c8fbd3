// Windows enhanced metafiles: a walk over the records (32-bit type and
// size) from the header record on, up to the end-of-file record.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 { EMF_RECORD_HEADER = 8, EMF_MAX_RECORD = 1048576, EMF_RECORD_EOF = 14, EMF_MAGIC_OFFSET = 40 };

static const u8 emf_magic[] = {' ', 'E', 'M', 'F'};

int data_check_emf(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 index;
  while (walk_window_holds(rec, buffer_size, rec->calculated_file_size, EMF_RECORD_HEADER, &index)) {
    const u32 type = get_le32(buffer + index);
    const u32 size = get_le32(buffer + index + 4);
    // A bad record stops the walk but not the file: the size stays at the
    // record, where the file check then cuts the file.
    if (size < EMF_RECORD_HEADER || size % 4 != 0 || size > EMF_MAX_RECORD)
      return 0;
    rec->calculated_file_size += size;
    if (type == EMF_RECORD_EOF)
      return 2;
  }
  return 1;
}

int header_check_emf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, EMF_MAGIC_OFFSET, emf_magic, sizeof(emf_magic)) || get_le32(buffer) != 1)
    return 0;
  const u32 header_size = get_le32(buffer + 4);
  sig_accept(found, file_kind_emf.extension);
  found->calculated_file_size = header_size;
  found->data_check = data_check_emf;
  found->file_check = file_check_calc_size;
  return 1;
}

void register_emf(kind_stats *stats) {
  sig_check_register(EMF_MAGIC_OFFSET, emf_magic, sizeof(emf_magic), header_check_emf, stats);
}

const file_kind file_kind_emf = {
    "emf", "Windows Enhanced MetaFile", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_emf,
};
