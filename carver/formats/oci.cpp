// OpenCanvas images: a chain of records, each a four-letter tag starting
// with "O" and a 32-bit length; the file ends where the chain breaks.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 oci_magic[8] = {'O', 'P', 'I', 'M', '0', 0x00, 0x00, 0x00};

// Each record starts with a four-byte tag and a 32-bit little-endian length of the data after this
// header.
enum { OCI_RECORD_HEADER = 8 };

void register_oci(kind_stats *stats) {
  sig_check_register(0, oci_magic, sizeof(oci_magic), header_check_oci, stats);
}

int header_check_oci(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, oci_magic, sizeof(oci_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_oci.extension;
  found->data_check = data_check_oci;
  found->file_check = file_check_calc_size;
  return 1;
}

static bool oci_is_upper(u8 c) { return c >= 'A' && c <= 'Z'; }

// Takes each record header that lies fully in the window. The tag must be 'O' and three uppercase
// letters, and the length plus the 8-byte header moves the offset to the next record; a length of
// 100 moves it by 108.
int data_check_oci(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 i;
  while (record_in_window(rec, buffer_size, OCI_RECORD_HEADER, &i)) {
    const u8 *record = buffer + i;
    if (record[0] != 'O' || !oci_is_upper(record[1]) || !oci_is_upper(record[2]) || !oci_is_upper(record[3]))
      return 2;
    // A failed advance ends the chain the same way a bad tag does.
    if (!record_advance(rec, static_cast<u64>(get_le32(record + 4)) + OCI_RECORD_HEADER)) return 2;
  }
  // Out of window, 1 lets the next block continue the chain.
  return 1;
}

const file_kind file_kind_oci = {"oci", "OpenCanvas Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_oci};
