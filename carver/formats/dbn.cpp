// DriftBox logs: text starting "File created on " with a "[HEADER]" section
// in the first 512 bytes.
#include "carver/formats/recognisers.h"

static const u8 dbn_magic[16] = {'F', 'i', 'l', 'e', ' ', 'c', 'r', 'e', 'a', 't', 'e', 'd', ' ', 'o', 'n', ' '};

// Only this many leading bytes are searched for the section marker.
static const u32 DBN_HEADER_AREA = 512;

void register_dbn(kind_stats *stats) { sig_check_register(0, dbn_magic, sizeof(dbn_magic), header_check_dbn, stats); }

int header_check_dbn(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(dbn_magic) || memcmp(buffer, dbn_magic, sizeof(dbn_magic)) != 0) return 0;
  // A buffer shorter than 512 bytes is searched only up to buffer_size, so the search never reads
  // past its end.
  const u32 area = buffer_size < DBN_HEADER_AREA ? buffer_size : DBN_HEADER_AREA;
  // find_bytes gives a negative result when the eight-byte marker is absent, and the header is
  // then rejected.
  if (find_bytes(buffer, area, "[HEADER]", 8) < 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dbn.extension;
  return 1;
}

const file_kind file_kind_dbn = {
    "dbn", "DriftBox", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dbn,
};
