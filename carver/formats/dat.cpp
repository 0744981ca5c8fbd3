// History and accounting data files: Internet Explorer cache indexes (whose
// header gives the size), Glavna Knjiga data and "0~" data files.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The two characters are padded with six zero bytes, and all eight must match.
static const u8 dat_magic[8] = {'0', '~', 0, 0, 0, 0, 0, 0};
static const u8 dat_ie_magic[28] = {'C', 'l', 'i', 'e', 'n', 't', ' ', 'U', 'r', 'l', 'C', 'a', 'c', 'h',
                                    'e', ' ', 'M', 'M', 'F', ' ', 'V', 'e', 'r', ' ', '5', '.', '2', 0};
static const u8 dat_nfpk_magic[8] = {'N', 'F', 'P', 'K', 'D', 'D', 'A', 'T'};

void register_dat(kind_stats *stats) {
  sig_check_register(0, dat_magic, sizeof(dat_magic), header_check_dat, stats);
  // The cache-index signature ends in a zero byte, so the match covers all 28 bytes including that
  // zero.
  sig_check_register(0, dat_ie_magic, sizeof(dat_ie_magic), header_check_dat_ie, stats);
  // Registered at offset 4 because the signature follows four leading bytes; header_check_dat_nfpk
  // compares buffer + 4 to match.
  sig_check_register(4, dat_nfpk_magic, sizeof(dat_nfpk_magic), header_check_dat_nfpk, stats);
}

int header_check_dat(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The length check and the comparison are joined, so a buffer shorter than eight bytes is
  // rejected before it is read.
  if (buffer_size < sizeof(dat_magic) || memcmp(buffer, dat_magic, sizeof(dat_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dat.extension;
  return 1;
}

int header_check_dat_ie(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 32 bytes reach past the 28-byte signature to the size field at offset 28.
  if (buffer_size < 32 || memcmp(buffer, dat_ie_magic, sizeof(dat_ie_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dat.extension;
  // min_filesize is set to 32, the number of bytes this check relied on.
  found->min_filesize = 32;
  // Unlike chm and d2s, the size here is taken unsigned, so 0x80000000 stays 2147483648.
  set_size_rule(found, get_le32(buffer + 28));
  return 1;
}

int header_check_dat_nfpk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 12 bytes are needed: four leading bytes and the eight-byte signature.
  if (buffer_size < 4 + sizeof(dat_nfpk_magic) || memcmp(buffer + 4, dat_nfpk_magic, sizeof(dat_nfpk_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dat.extension;
  return 1;
}

// The limit is 2097152 bytes (2 MiB), shared by all three variants.
const file_kind file_kind_dat = {
    "dat", "IE History, Glavna Knjiga account data", 0, 2097152ULL, 1, 1, register_dat,
};
