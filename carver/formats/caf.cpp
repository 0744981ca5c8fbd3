// Core Audio files: an 8-byte file header, then a chain of chunks with
// 64-bit sizes. A chunk of unknown size (a data chunk running to the end)
// leaves the file without a size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 caf_magic[12] = {'c', 'a', 'f', 'f', 0x00, 0x01, 0x00, 0x00, 'd', 'e', 's', 'c'};

enum { CAF_FILE_HEADER = 8, CAF_CHUNK_HEADER = 12 };

void register_caf(kind_stats *stats) { sig_check_register(0, caf_magic, sizeof(caf_magic), header_check_caf, stats); }

int header_check_caf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(caf_magic) || memcmp(buffer, caf_magic, sizeof(caf_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_caf.extension;
  found->calculated_file_size = CAF_FILE_HEADER;
  found->data_check = data_check_caf;
  found->file_check = file_check_calc_size;
  return 1;
}

static int caf_chunk(const u8 *header, file_recovery *rec) {
  // No chunk type starts with a zero byte: the file ended with the chunk
  // before, exactly here (stepping back a byte would cut its last byte).
  if (header[0] == 0) return CHAIN_STOP;
  const u64 size = get_be64(header + 4);
  if ((size >> 63) != 0) {
    rec->data_check = nullptr;
    rec->file_check = nullptr;
    return CHAIN_LEAVE;
  }
  rec->calculated_file_size += size + CAF_CHUNK_HEADER;
  return CHAIN_NEXT;
}

int data_check_caf(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, CAF_CHUNK_HEADER, caf_chunk);
}

const file_kind file_kind_caf = {
    "caf", "Core Audio Format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_caf,
};
