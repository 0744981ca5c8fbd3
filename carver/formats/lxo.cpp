// Modo and LightWave 3D models: IFF forms of type "LXO"/"LWO", sized by
// their form header.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 lxo_magic[4] = {'F', 'O', 'R', 'M'};

void register_lxo(kind_stats *stats) {
  sig_check_register(0, lxo_magic, sizeof(lxo_magic), header_check_lxo, stats);
}

int header_check_lxo(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, lxo_magic, sizeof(lxo_magic)) || buffer_size < 11) return 0;
  const char *extension;
  if (memcmp(buffer + 8, "LXO", 3) == 0)
    extension = file_kind_lxo.extension;
  else if (memcmp(buffer + 8, "LWO", 3) == 0)
    extension = "lwo";
  else
    return 0;
  // The form size is signed: a negative one is no size.
  const int32_t size = static_cast<int32_t>(get_be32(buffer + 4));
  if (size < 0) return 0;
  file_recovery_reset(found);
  found->extension = extension;
  set_size_rule(found, static_cast<u64>(size) + 8);
  return 1;
}

const file_kind file_kind_lxo = {"lxo", "lxo/lwo 3d model", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_lxo};
