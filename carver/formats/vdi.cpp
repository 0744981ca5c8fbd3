// VirtualBox disk images of header version 1.1; a fixed image is sized by
// its data offset and its blocks.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 vdi_magic[4] = {0x7F, 0x10, 0xDA, 0xBE};

enum { VDI_MAGIC_AT = 64, VDI_HEADER_SIZE = 388, VDI_TYPE_FIXED = 2 };

void register_vdi(kind_stats *stats) {
  sig_check_register(VDI_MAGIC_AT, vdi_magic, sizeof(vdi_magic), header_check_vdi, stats);
}

int header_check_vdi(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, VDI_MAGIC_AT, vdi_magic, sizeof(vdi_magic)) || buffer_size < VDI_HEADER_SIZE)
    return 0;
  if (get_le32(buffer + 68) != 0x00010001) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_vdi.extension;
  if (get_le32(buffer + 76) == VDI_TYPE_FIXED) {
    // In 64 bits: a fixed image of 4 GiB or more keeps all its blocks.
    const u64 data_size = static_cast<u64>(get_le32(buffer + 384)) * get_le32(buffer + 376);
    set_size_rule(found, get_le32(buffer + 344) + data_size);
  }
  return 1;
}

const file_kind file_kind_vdi = {
    "vdi", "Virtual desktop infrastructure 1.1", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_vdi,
};
