// QuickBooks files: backups (sized by their header, kept whole when more
// follows) and company files (sized by their page count, or without size
// for the Sybase-based ones).
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 qbb_magic_qbb[10] = {0x45, 0x86, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x01, 0x00};
static const u8 qbb_magic_qbw[4] = {0x56, 0x00, 0x00, 0x00};
static const u8 qbb_magic_sybase[4] = {0x5E, 0xBA, 0x7A, 0xDA};

enum { QBB_SLACK = 512 };

void register_qbb(kind_stats *stats) {
  sig_check_register(0, qbb_magic_qbb, sizeof(qbb_magic_qbb), header_check_qbb, stats);
  sig_check_register(4, qbb_magic_qbw, sizeof(qbb_magic_qbw), header_check_qbb, stats);
  sig_check_register(20, qbb_magic_sybase, sizeof(qbb_magic_sybase), header_check_qbb, stats);
}

int header_check_qbb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (magic_at(buffer, buffer_size, 0, qbb_magic_qbb, sizeof(qbb_magic_qbb))) {
    if (buffer_size < 59) return 0;
    file_recovery_reset(found);
    found->extension = file_kind_qbb.extension;
    // The backup's expected size from the header is used both to stop the data check and to drop
    // short results.
    found->calculated_file_size = get_le32(buffer + 55);
    found->data_check = data_check_qbb;
    found->file_check = file_check_qbb;
    return 1;
  }
  // Company files need both the 4-byte mark at 4 and "MAUI" at 96; only the first is part of the
  // registered signature.
  if (magic_at(buffer, buffer_size, 4, qbb_magic_qbw, sizeof(qbb_magic_qbw)) &&
      magic_at(buffer, buffer_size, 96, "MAUI", 4)) {
    file_recovery_reset(found);
    found->extension = "qbw";
    // The page count at 52 plus one, times 1024 bytes; e.g. a count of 9 gives 10240 bytes.
    set_size_rule(found, (static_cast<u64>(get_le32(buffer + 52)) + 1) * 1024);
    return 1;
  }
  if (magic_at(buffer, buffer_size, 20, qbb_magic_sybase, sizeof(qbb_magic_sybase)) &&
      magic_at(buffer, buffer_size, 2170, "Sybase", 6)) {
    file_recovery_reset(found);
    found->extension = "qbw";
    return 1;
  }
  return 0;
}

int data_check_qbb(const u8 *, u32, file_recovery *rec) {
  // Returns 1 while the file is at most 512 bytes past its calculated size and 2 after that; e.g.
  // a size of 4096 lets reading go on up to 4608.
  return rec->file_size <= rec->calculated_file_size + QBB_SLACK ? 1 : 2;
}

void file_check_qbb(file_recovery *rec) {
  // A result shorter than the header's size is dropped by setting file_size to 0; a longer one is
  // kept.
  if (rec->file_size < rec->calculated_file_size) rec->file_size = 0;
}

const file_kind file_kind_qbb = {"qbb", "Quickbooks (qbb/qbw)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_qbb};
