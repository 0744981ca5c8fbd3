// Standard MIDI files: the "MThd" chunk; the file ends after the last
// end-of-track event.
#include "carver/formats/recognisers.h"

static const u8 mid_magic[4] = {'M', 'T', 'h', 'd'};

static const u8 mid_footer[3] = {0xFF, '/', 0x00};

// A trailer length of 0 makes the file end right after the last end-of-track event that
// file_search_footer finds.
void file_check_mid(file_recovery *rec) { file_search_footer(rec, mid_footer, sizeof(mid_footer), 0); }

void register_mid(kind_stats *stats) {
  sig_check_register(0, mid_magic, sizeof(mid_magic), header_check_mid, stats);
}

int header_check_mid(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mid_magic, sizeof(mid_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mid.extension;
  // At least 21 bytes are required for a match to count as a file.
  found->min_filesize = 21;
  found->file_check = file_check_mid;
  return 1;
}

// The max size field is 52428800, which is 50 × 1024 × 1024.
const file_kind file_kind_mid = {"mid", "MIDI Musical Instrument Digital Interface", 0, 52428800, 1, 1, register_mid};
