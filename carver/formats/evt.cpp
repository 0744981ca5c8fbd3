// Windows event logs (the pre-Vista format): a walk over the records, each
// a 32-bit size and the "LfLe" marker, or a part of the end-of-file record.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 { EVT_RECORD_HEADER = 8 };

static const u8 evt_magic[] = {0x30, 0x00, 0x00, 0x00, 'L', 'f', 'L', 'e'};

static bool evt_marker(const u8 *marker) {
  if (memcmp(marker, "LfLe", 4) == 0)
    return true;
  // The end-of-file record's fields 0x11111111 .. 0x44444444.
  const u8 b = marker[0];
  return (b == 0x11 || b == 0x22 || b == 0x33 || b == 0x44) && marker[1] == b && marker[2] == b && marker[3] == b;
}

int data_check_evt(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 index;
  while (walk_window_holds(rec, buffer_size, rec->calculated_file_size, EVT_RECORD_HEADER, &index)) {
    const u32 size = get_le32(buffer + index);
    if (!evt_marker(buffer + index + 4) || size < EVT_RECORD_HEADER)
      return 2;
    rec->calculated_file_size += size;
  }
  return 1;
}

int header_check_evt(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, evt_magic, sizeof(evt_magic)))
    return 0;
  sig_accept(found, file_kind_evt.extension);
  found->calculated_file_size = get_le32(buffer);
  found->data_check = data_check_evt;
  found->file_check = file_check_calc_size;
  return 1;
}

void register_evt(kind_stats *stats) {
  sig_check_register(0, evt_magic, sizeof(evt_magic), header_check_evt, stats);
}

const file_kind file_kind_evt = {
    "evt", "Windows Event Log", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_evt,
};
