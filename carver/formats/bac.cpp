// Bacula volumes: a chain of "BB02" blocks, each giving its own length.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 bac_magic[8] = {0x00, 0x00, 0x00, 0x00, 'B', 'B', '0', '2'};

enum { BAC_BLOCK_HEADER = 24 };

// The signature is registered at offset 8 because the four zero bytes and "BB02" sit at bytes 8 to
// 15 of the first block.
void register_bac(kind_stats *stats) { sig_check_register(8, bac_magic, sizeof(bac_magic), header_check_bac, stats); }

int header_check_bac(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 8 + sizeof(bac_magic) || memcmp(buffer + 8, bac_magic, sizeof(bac_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_bac.extension;
  // The walk starts at file offset 0, so the first block's own header is the first one
  // data_check_bac reads.
  found->calculated_file_size = 0;
  found->data_check = data_check_bac;
  found->file_check = file_check_calc_size;
  return 1;
}

static int bac_block(const u8 *header, file_recovery *rec) {
  // The big-endian length at +4 covers the whole block, header included; a length of 64512, for
  // example, puts the next header 64512 bytes on.
  const u32 length = get_be32(header + 4);
  // A length under 24 would not move past its own header, so it is refused together with a missing
  // "BB02", and the file ends at this block's start.
  if (memcmp(header + 12, "BB02", 4) != 0 || length < BAC_BLOCK_HEADER) {
    log_message(LVL_ERROR, "file_bac: Invalid block at %llu\n",
                static_cast<unsigned long long>(rec->calculated_file_size));
    return CHAIN_STOP;
  }
  rec->calculated_file_size += length;
  return CHAIN_NEXT;
}

int data_check_bac(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, BAC_BLOCK_HEADER, bac_block);
}

const file_kind file_kind_bac = {
    "bac", "Bacula backup", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_bac,
};
