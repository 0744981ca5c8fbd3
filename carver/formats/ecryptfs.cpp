// eCryptfs encrypted files: a 64-bit size of the plain file, then a marker
// whose two halves XOR to a fixed value.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 { ECRYPTFS_MARKER = 0x3C81B7F5, ECRYPTFS_SLACK = 1048576 };

static const u8 ecryptfs_magic[] = {0x00, 0x00};

// The encrypted file holds the plain size plus its headers and padding:
// it is kept up to 1 MiB beyond that size.
void file_check_ecryptfs(file_recovery *rec) { file_check_size_slack(rec, ECRYPTFS_SLACK); }

int header_check_ecryptfs(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ecryptfs_magic, sizeof(ecryptfs_magic)) || buffer_size < 16)
    return 0;
  if ((get_be32(buffer + 8) ^ get_be32(buffer + 12)) != ECRYPTFS_MARKER)
    return 0;
  const u64 plain_size = get_be64(buffer);
  sig_accept(found, file_kind_ecryptfs.extension);
  found->min_filesize = plain_size;
  found->calculated_file_size = plain_size;
  found->file_check = file_check_ecryptfs;
  return 1;
}

void register_ecryptfs(kind_stats *stats) {
  sig_check_register(0, ecryptfs_magic, sizeof(ecryptfs_magic), header_check_ecryptfs, stats);
}

const file_kind file_kind_ecryptfs = {
    "eCryptfs", "Encrypted file by eCryptfs", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ecryptfs,
};
