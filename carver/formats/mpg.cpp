// MPEG-1 and MPEG-2 program streams and elementary video streams: recognised
// by their pack, system, sequence or extension start codes and ended at the
// program end code.
#include "carver/formats/mpg.h"
#include "carver/formats/m2ts.h"

#include <cstring>

static const u8 mpg_sig[3] = {0x00, 0x00, 0x01};
static const u8 mpg_padded_end[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xB9};
static const u8 mpg_sequence_and_program_end[8] = {0x00, 0x00, 0x01, 0xB7, 0x00, 0x00, 0x01, 0xB9};

void register_mpg(kind_stats *stats) { sig_check_register(0, mpg_sig, sizeof(mpg_sig), header_check_mpg, stats); }

// A pack header whose clock is zero: the very start of a stream.
static bool mpg_is_stream_start(const u8 *b) {
  if (b[0] != 0x00 || b[1] != 0x00 || b[2] != 0x01 || b[3] != 0xBA) return false;
  if ((b[4] & 0xF1) == 0x21 && b[5] == 0x00 && b[6] == 0x01 && b[7] == 0x00 && b[8] == 0x01) return true;
  return b[4] == 0x44 && b[5] == 0x00 && b[6] == 0x04 && b[7] == 0x00 && (b[8] & 0xFC) == 0x04;
}

static bool mpg_is_start_code(const u8 *b) {
  switch (b[3]) {
    case 0xBA:
      // MPEG-1 or MPEG-2 pack header with its marker bits set.
      return ((b[4] & 0xF1) == 0x21 && (b[6] & 0x01) != 0 && (b[8] & 0x01) != 0) ||
             ((b[4] & 0xC4) == 0x44 && (b[6] & 0x04) != 0 && (b[8] & 0x04) != 0);
    case 0xBB:
      return (b[6] & 0x80) != 0 && (b[8] & 0x01) != 0;
    case 0xB3: {
      const u32 width = static_cast<u32>(b[4]) << 4 | b[5] >> 4;
      const u32 height = static_cast<u32>(b[5] & 0x0F) << 8 | b[6];
      const u32 aspect = b[7] >> 4;
      return width != 0 && height != 0 && aspect != 0 && aspect != 15;
    }
    case 0xB5:
      return (b[4] >> 4) == 8;
    default:
      return false;
  }
}

int header_check_mpg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (buffer_size < 9) return 0;
  // A transport stream carries start codes in its packets' payload.
  if (ts_packets_go_on(buffer, buffer_size, current)) return 0;
  if (!mpg_is_stream_start(buffer)) {
    // Inside a stream only its very start begins a new one.
    if (current->stats != nullptr && current->stats->kind == &file_kind_mpg) return 0;
    if (memcmp(buffer, mpg_sig, sizeof(mpg_sig)) != 0 || !mpg_is_start_code(buffer)) return 0;
  }
  file_recovery_reset(found);
  found->extension = file_kind_mpg.extension;
  found->data_check = data_check_mpg;
  found->file_check = file_check_calc_size;
  return 1;
}

int data_check_mpg(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  if (buffer_size >= 8 && half >= 4 && memcmp(buffer + half - 4, mpg_padded_end, sizeof(mpg_padded_end)) == 0) {
    rec->calculated_file_size = rec->file_size + 4;
    return 2;
  }
  if (buffer_size > 13) {
    for (u64 i = half - 7; i < buffer_size - 7; i++) {
      if (buffer[i] == 0x00 &&
          memcmp(buffer + i, mpg_sequence_and_program_end, sizeof(mpg_sequence_and_program_end)) == 0) {
        rec->calculated_file_size = rec->file_size + i - half + 8;
        return 2;
      }
    }
  }
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

const file_kind file_kind_mpg = {
    "mpg", "Moving Picture Experts Group video", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mpg,
};
