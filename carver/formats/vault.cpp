// Encrypted volumes of McAfee Anti-Theft and FileVault: the volume ends
// after a key of dash-separated groups closed by a zero byte.
#include "carver/formats/recognisers.h"

static const u8 vault_magic[18] = {'S', 'a', 'f', 'e', 'B', 'o', 'o', 't', 'E',
                                   'n', 'c', 'V', 'o', 'l', '1', 0x00, 0x01, 0x01};

void register_vault(kind_stats *stats) {
  sig_check_register(0, vault_magic, sizeof(vault_magic), header_check_vault, stats);
}

int data_check_vault(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  if (buffer_size > 8) {
    // From 28 bytes before the new block, so that a key across the two
    // blocks is seen; never before the file's first byte.
    u32 start = half >= 28 ? half - 28 : 0;
    if (rec->file_size < half && start < half - rec->file_size) start = static_cast<u32>(half - rec->file_size);
    for (u32 i = start; i + 28 < buffer_size; i++) {
      if (buffer[i] == '-' && buffer[i + 5] == '-' && buffer[i + 10] == '-' && buffer[i + 15] == '-' &&
          buffer[i + 28] == 0) {
        rec->calculated_file_size = rec->file_size + i - half + 29;
        return 2;
      }
    }
  }
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

int header_check_vault(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, vault_magic, sizeof(vault_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_vault.extension;
  found->data_check = data_check_vault;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_vault = {
    "vault", "McAfee Anti-Theft/FileVault", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_vault,
};
