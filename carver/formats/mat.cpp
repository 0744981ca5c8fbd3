// MATLAB 5 data files: the text opening and the version word with its
// byte-order mark at 124.
#include "carver/formats/recognisers.h"

static const u8 mat_magic[7] = {'M', 'A', 'T', 'L', 'A', 'B', ' '};

void register_mat(kind_stats *stats) {
  sig_check_register(0, mat_magic, sizeof(mat_magic), header_check_mat, stats);
}

int header_check_mat(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  static const u8 little_endian[4] = {0x00, 0x01, 'I', 'M'};
  static const u8 big_endian[4] = {0x01, 0x00, 'M', 'I'};
  if (!magic_at(buffer, buffer_size, 0, mat_magic, sizeof(mat_magic))) return 0;
  // Either byte order is accepted: the 4 bytes at 124 must match one of the two arrays above, in
  // which the version word and the two letters swap places.
  if (!magic_at(buffer, buffer_size, 124, little_endian, 4) && !magic_at(buffer, buffer_size, 124, big_endian, 4))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mat.extension;
  return 1;
}

// The fourth field, where the other kinds put FILE_KIND_DEFAULT_MAX_SIZE, is 10485760 here, which
// is 10 × 1024 × 1024.
const file_kind file_kind_mat = {"mat", "Matlab", 0, 10485760ULL, 1, 1, register_mat};
