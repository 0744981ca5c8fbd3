// ShadowProtect backup images: the image ends with the first 512-byte block
// that holds data only in its first 8 bytes.
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "engine/common/support.h"

static const u8 spf_magic[12] = {'S', 'P', 'F', 'I', 0x00, 0x02, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00};

// Reads take 16384 bytes, 32 blocks at a time.
enum { SPF_BLOCK = 512, SPF_READ = 16384 };

void register_spf(kind_stats *stats) {
  sig_check_register(0, spf_magic, sizeof(spf_magic), header_check_spf, stats);
}

// 1 for the closing block: a non-zero 8-byte head and 504 zero bytes.
static int spf_is_last_block(const u8 *block) {
  int head = 0;
  for (u32 i = 0; i < 8; i++) head |= block[i];
  // An all-zero head is no closing block, so runs of zero blocks are passed over.
  if (head == 0) return 0;
  for (u32 i = 8; i < SPF_BLOCK; i++)
    if (block[i] != 0) return 0;
  return 1;
}

void file_check_spf(file_recovery *rec) {
  // file_size stays 0 when the seek fails or no closing block turns up before the data runs out.
  rec->file_size = 0;
  if (fseeko(rec->handle, 0, SEEK_SET) != 0) return;
  u8 *piece = static_cast<u8 *>(alloc_or_die(SPF_READ));
  u64 size = 0;
  size_t got;
  // A read returning fewer than 512 bytes ends the walk.
  while ((got = fread(piece, 1, SPF_READ, rec->handle)) >= SPF_BLOCK) {
    for (size_t at = 0; at + SPF_BLOCK <= got; at += SPF_BLOCK) {
      // size counts the closing block too: if it is the third block, the image is 1536 bytes.
      size += SPF_BLOCK;
      if (spf_is_last_block(piece + at)) {
        rec->file_size = size;
        free(piece);
        return;
      }
    }
  }
  free(piece);
}

int header_check_spf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, spf_magic, sizeof(spf_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_spf.extension;
  found->file_check = file_check_spf;
  return 1;
}

const file_kind file_kind_spf = {"spf", "ShadowProtect", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_spf};
