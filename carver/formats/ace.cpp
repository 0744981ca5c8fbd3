// ACE archives: the main header carries "**ACE**"; the final check walks the
// archive's header blocks, each guarded by the low half of a CRC-32.
#include <cstdio>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 ace_magic[7] = {'*', '*', 'A', 'C', 'E', '*', '*'};

static const u32 ACE_CRC_PIECE = 4096;

void register_ace(kind_stats *stats) { sig_check_register(7, ace_magic, sizeof(ace_magic), header_check_ace, stats); }

int header_check_ace(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 14) return 0;
  if (memcmp(buffer + 7, ace_magic, sizeof(ace_magic)) != 0 || buffer[4] != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ace.extension;
  found->min_filesize = 30;
  found->file_check = file_check_ace;
  return 1;
}

// CRC-32 register over the next `length` bytes of the stream; false on a
// short read.
static bool ace_header_crc(FILE *handle, u32 length, u32 *crc) {
  u8 piece[ACE_CRC_PIECE];
  u32 value = 0xFFFFFFFF;
  while (length > 0) {
    const u32 n = length < ACE_CRC_PIECE ? length : ACE_CRC_PIECE;
    if (fread(piece, 1, n, handle) != n) return false;
    value = crc32_update(piece, n, value);
    length -= n;
  }
  *crc = value;
  return true;
}

void file_check_ace(file_recovery *rec) {
  FILE *handle = rec->handle;
  const u64 carved = rec->file_size;
  rec->offset_error = 0;
  rec->offset_ok = 0;
  rec->file_size = 0;
  if (fseeko(handle, 0, SEEK_SET) != 0) return;
  u64 size = 0;
  // Every block adds at least 7 bytes, so the walk ends within the carved
  // bytes; the bound is a second stop.
  for (u64 guard = 0; guard <= carved; guard++) {
    u8 head[11];
    const size_t got = fread(head, 1, sizeof(head), handle);
    // The end of the output ends the archive where the last block ended.
    if (got == 0 && feof(handle)) break;
    if (got != sizeof(head) || fseeko(handle, -7, SEEK_CUR) != 0) {
      rec->offset_error = size;
      return;
    }
    const u32 crc_field = get_le16(head);
    const u32 header_size = get_le16(head + 2);
    const u32 type = head[4];
    const u32 flags = get_le16(head + 5);
    const u32 added = get_le32(head + 7);
    if (type == 0 && header_size == 0) break;
    u32 crc = 0;
    if ((type != 0 && type != 1 && type != 2 && type != 5) || header_size <= 2 ||
        !ace_header_crc(handle, header_size, &crc) || (crc & 0xFFFF) != crc_field) {
      rec->offset_error = size;
      return;
    }
    u64 next = size + header_size + 4;
    if ((flags & 1) != 0) next += added;
    // A block whose data runs past the carved bytes is not whole.
    if (next > carved || ((flags & 1) != 0 && fseeko(handle, static_cast<off_t>(next), SEEK_SET) != 0)) {
      rec->offset_error = size;
      return;
    }
    size = next;
  }
  rec->file_size = size;
}

const file_kind file_kind_ace = {
    "ace", "ACE archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ace,
};
