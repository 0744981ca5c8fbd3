// tar archives (GNU and POSIX): recognised by the "ustar" magic of their
// header blocks. An archive whose first header is whole (its checksum
// holds) is followed member by member: each header gives the size of the
// data behind it and so the place of the next header, and no other header
// is looked for meanwhile, so that a member (a picture, another archive)
// is not carved apart from its archive. The archive ends after the zero
// blocks that close it and the zeros that pad its last record, or where a
// header is due and none is there. An archive whose first header
// is not whole has no size of its own: it ends at the next header of
// another kind, at its size limit or at the end of the space.
#include <cstdint>
#include <cstring>

#include "carver/carver.h"

static const u8 tar_magic_posix[6] = {'u', 's', 't', 'a', 'r', 0};
static const u8 tar_magic_gnu[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};

enum : u32 {
  TAR_BLOCK = 512,
  TAR_MAGIC_OFFSET = 257,
  TAR_SIZE_OFFSET = 124,
  TAR_SIZE_LENGTH = 12,
  TAR_CHECKSUM_OFFSET = 148,
  TAR_CHECKSUM_LENGTH = 8,
  TAR_TYPE_OFFSET = 156,
  // tar writes archives in records of 20 blocks unless told otherwise.
  TAR_RECORD = 20 * TAR_BLOCK,
  TAR_END_BLOCKS = 2,
};

// Bits of file_recovery.flags while an archive is followed.
enum : u32 {
  TAR_CLOSING = 1,      // the end blocks have begun
  TAR_ZEROS_SHIFT = 8,  // zero blocks seen since then
};

void register_tar(kind_stats *stats) {
  sig_check_register(TAR_MAGIC_OFFSET, tar_magic_posix, sizeof(tar_magic_posix), header_check_tar, stats);
  sig_check_register(TAR_MAGIC_OFFSET, tar_magic_gnu, sizeof(tar_magic_gnu), header_check_tar, stats);
}

// An octal field (leading blanks, digits, then a NUL or blank), or false.
static bool tar_octal(const u8 *field, u32 length, u64 *value) {
  u32 i = 0;
  while (i < length && field[i] == ' ') i++;
  u64 v = 0;
  u32 digits = 0;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
    if (v > (UINT64_MAX >> 3)) return false;
    v = v << 3 | static_cast<u64>(field[i] - '0');
  }
  if (digits == 0 || (i < length && field[i] != 0 && field[i] != ' ')) return false;
  *value = v;
  return true;
}

// The size field: octal, or big-endian binary after a leading 0x80 (GNU,
// for members of 8 GiB and more).
static bool tar_size(const u8 *header, u64 *size) {
  const u8 *field = header + TAR_SIZE_OFFSET;
  if ((field[0] & 0x80) == 0) return tar_octal(field, TAR_SIZE_LENGTH, size);
  if (field[0] != 0x80) return false;
  u64 v = 0;
  for (u32 i = 1; i < TAR_SIZE_LENGTH; i++) {
    if (v > (UINT64_MAX >> 8)) return false;
    v = v << 8 | field[i];
  }
  *size = v;
  return true;
}

// A header block whose checksum holds (the sum of its bytes with the
// checksum field counted as blanks, unsigned or, as old tars wrote it,
// signed).
static bool tar_header_whole(const u8 *header) {
  u64 stored;
  if (!tar_octal(header + TAR_CHECKSUM_OFFSET, TAR_CHECKSUM_LENGTH, &stored)) return false;
  u64 sum = 0;
  s64 signed_sum = 0;
  for (u32 i = 0; i < TAR_BLOCK; i++) {
    const u8 c = i >= TAR_CHECKSUM_OFFSET && i < TAR_CHECKSUM_OFFSET + TAR_CHECKSUM_LENGTH ? ' ' : header[i];
    sum += c;
    signed_sum += static_cast<signed char>(c);
  }
  return stored == sum || static_cast<s64>(stored) == signed_sum;
}

static bool tar_block_is_zero(const u8 *block) {
  for (u32 i = 0; i < TAR_BLOCK; i++)
    if (block[i] != 0) return false;
  return true;
}

// Bytes from a header to the next one: the header and its data in whole
// blocks; links, devices, folders and pipes have no data. 0 when the
// header's size cannot be used.
static u64 tar_member_span(const u8 *header) {
  switch (header[TAR_TYPE_OFFSET]) {
    case '1': case '2': case '3': case '4': case '5': case '6':
      return TAR_BLOCK;
    default:
      break;
  }
  u64 size;
  if (!tar_size(header, &size) || size > UINT64_MAX - 2 * TAR_BLOCK) return 0;
  return TAR_BLOCK + (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
}

// Follows the archive over the new block of the window. calculated_file_size
// is the position of the next block the walk has to look at.
static int data_check_tar(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  if (half < TAR_BLOCK) {
    // Blocks smaller than a tar block cannot be followed: the archive runs
    // on as one whose first header is not whole.
    rec->data_check = nullptr;
    rec->file_check = nullptr;
    rec->header_search_from = 0;
    return 1;
  }
  const u64 window_end = rec->file_size + half;
  while (rec->calculated_file_size <= window_end - TAR_BLOCK && rec->calculated_file_size + half >= rec->file_size) {
    const u64 at = rec->calculated_file_size;
    const u8 *block = buffer + (at + half - rec->file_size);
    if ((rec->flags & TAR_CLOSING) != 0) {
      // The end blocks are followed by zeros up to the end of the record,
      // whose size the archive does not say: the zeros up to the next data
      // belong to it, and zeros that go on for more than a record of the
      // usual size end it at the first such record's end.
      if (!tar_block_is_zero(block)) return 2;
      const u32 zeros = (rec->flags >> TAR_ZEROS_SHIFT) + 1;
      rec->flags = TAR_CLOSING | zeros << TAR_ZEROS_SHIFT;
      rec->calculated_file_size += TAR_BLOCK;
      if (zeros > TAR_RECORD / TAR_BLOCK + TAR_END_BLOCKS) {
        const u64 end_blocks = rec->calculated_file_size - static_cast<u64>(zeros) * TAR_BLOCK + TAR_END_BLOCKS * TAR_BLOCK;
        rec->calculated_file_size = (end_blocks + TAR_RECORD - 1) / TAR_RECORD * TAR_RECORD;
        return 2;
      }
      continue;
    }
    if (tar_block_is_zero(block)) {
      rec->flags = TAR_CLOSING | 1u << TAR_ZEROS_SHIFT;
      rec->calculated_file_size += TAR_BLOCK;
      continue;
    }
    const u64 span = tar_member_span(block);
    // A header is due here and none is: the archive ends before it.
    if (!tar_header_whole(block) || span == 0 || span > UINT64_MAX - at) return 2;
    rec->calculated_file_size = at + span;
  }
  // The walk is behind the window only when a block was skipped.
  return rec->calculated_file_size + half < rec->file_size ? 2 : 1;
}

// A followed archive ends where its walk ended; one cut short by the end of
// the space or its size limit keeps what was carved.
static void file_check_tar(file_recovery *rec) {
  if (rec->file_size > rec->calculated_file_size) rec->file_size = rec->calculated_file_size;
}

int header_check_tar(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current,
                     file_recovery *found) {
  // Every member of an archive has its own header: they must not cut the
  // archive in progress into pieces.
  if (current->stats != nullptr && current->stats->kind == &file_kind_tar) return 0;
  if (buffer_size < TAR_MAGIC_OFFSET + sizeof(tar_magic_gnu)) return 0;
  if (memcmp(buffer + TAR_MAGIC_OFFSET, tar_magic_posix, sizeof(tar_magic_posix)) != 0 &&
      memcmp(buffer + TAR_MAGIC_OFFSET, tar_magic_gnu, sizeof(tar_magic_gnu)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tar.extension;
  if (buffer_size >= TAR_BLOCK && tar_header_whole(buffer)) {
    found->data_check = data_check_tar;
    found->file_check = file_check_tar;
    found->calculated_file_size = 0;
    found->header_search_from = UINT64_MAX;
  }
  return 1;
}

const file_kind file_kind_tar = {
    "tar", "tar archive", 512, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tar,
};
