// DIF digital video streams: a run of frames that each begin with the
// header block of their first DIF sequence. A stream ends before the first
// frame that does not.
#include "carver/formats/recognisers.h"

enum : u32 {
  DV_HEADER_NEED = 8,
  // A frame holds 10 DIF sequences in 525-line (60 Hz) systems and 12 in
  // 625-line (50 Hz) systems, 150 blocks of 80 bytes each.
  DV_FRAME_525 = 120000,
  DV_FRAME_625 = 144000,
  DV_FLAG_625 = 1,
};

static const u8 dv_magic[] = {0x1F, 0x07, 0x00};

// The header block of a frame's first sequence: section header, sequence 0,
// block 0, and the same application id (IEC 61834 or SMPTE 314M) in the
// three track bytes.
static bool dv_frame_header(const u8 *block) {
  return block[0] == 0x1F && block[1] == 0x07 && block[2] == 0x00 && (block[5] == 0x78 || block[5] == 0x79) &&
         block[6] == block[5] && block[7] == block[5];
}

int data_check_dv(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 frame = (rec->flags & DV_FLAG_625) != 0 ? DV_FRAME_625 : DV_FRAME_525;
  u32 index;
  while (walk_window_holds(rec, buffer_size, rec->calculated_file_size, DV_HEADER_NEED, &index)) {
    if (!dv_frame_header(buffer + index))
      return 2;
    rec->calculated_file_size += frame;
  }
  return 1;
}

int header_check_dv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  // Every frame starts with the header: it does not start a second stream.
  if (carving_kind(current, &file_kind_dv))
    return 0;
  if (buffer_size < DV_HEADER_NEED || !dv_frame_header(buffer))
    return 0;
  const bool lines_625 = (buffer[3] & 0x80) != 0;
  sig_accept(found, file_kind_dv.extension);
  found->flags = lines_625 ? static_cast<u32>(DV_FLAG_625) : 0U;
  found->data_check = data_check_dv;
  found->file_check = file_check_calc_size;
  return 1;
}

void register_dv(kind_stats *stats) {
  sig_check_register(0, dv_magic, sizeof(dv_magic), header_check_dv, stats);
}

const file_kind file_kind_dv = {
    "dv", "DIF Digital Video", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dv,
};
