// DVD video manager and title set information files, sized by the last
// sector number their header gives.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ifo_vmg_magic[12] = {'D', 'V', 'D', 'V', 'I', 'D', 'E', 'O', '-', 'V', 'M', 'G'};
static const u8 ifo_vts_magic[12] = {'D', 'V', 'D', 'V', 'I', 'D', 'E', 'O', '-', 'V', 'T', 'S'};

// Offset of the 32-bit big-endian last-sector field, and the sector size.
enum { IFO_LAST_SECTOR_OFFSET = 28, IFO_SECTOR_SIZE = 2048 };

void register_ifo(kind_stats *stats) {
  // The two magics differ only in their last three bytes. Both share one header check.
  sig_check_register(0, ifo_vmg_magic, sizeof(ifo_vmg_magic), header_check_ifo, stats);
  sig_check_register(0, ifo_vts_magic, sizeof(ifo_vts_magic), header_check_ifo, stats);
}

int header_check_ifo(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 32 bytes are needed so the 4-byte field at 28 lies inside the buffer.
  if (buffer_size < IFO_LAST_SECTOR_OFFSET + 4)
    return 0;
  if (memcmp(buffer, ifo_vmg_magic, sizeof(ifo_vmg_magic)) != 0 &&
      memcmp(buffer, ifo_vts_magic, sizeof(ifo_vts_magic)) != 0)
    return 0;
  // The sector number counts from zero, so the size is one sector more. A last sector of 9 gives
  // 10 × 2048 = 20480 bytes. Widening to 64 bits first keeps 0xFFFFFFFF + 1 from wrapping.
  const u64 last_sector = get_be32(buffer + IFO_LAST_SECTOR_OFFSET);
  file_recovery_reset(found);
  found->extension = file_kind_ifo.extension;
  found->calculated_file_size = (last_sector + 1) * IFO_SECTOR_SIZE;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_ifo = {
    "ifo", "DVD Video manager or title set", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ifo,
};
