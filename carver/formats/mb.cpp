// Maya scenes: IFF-style "FOR4" forms of Maya binary files, sized by the
// form header; Maya plug-in files have no size.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 mb_magic_maya[8] = {'M', 'a', 'y', 'a', 'F', 'O', 'R', '4'};
static const u8 mb_magic_maya_upper[8] = {'M', 'A', 'Y', 'A', 'F', 'O', 'R', '4'};
static const u8 mb_magic_mple[8] = {'M', 'P', 'L', 'E', 'F', 'O', 'R', '4'};

void register_mb(kind_stats *stats) {
  sig_check_register(8, mb_magic_maya, sizeof(mb_magic_maya), header_check_mb, stats);
  sig_check_register(8, mb_magic_maya_upper, sizeof(mb_magic_maya_upper), header_check_mb, stats);
  sig_check_register(8, mb_magic_mple, sizeof(mb_magic_mple), header_check_mb, stats);
}

int header_check_mb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (magic_at(buffer, buffer_size, 8, mb_magic_mple, sizeof(mb_magic_mple))) {
    file_recovery_reset(found);
    found->extension = "mp";
    found->min_filesize = 8;
    return 1;
  }
  if (!magic_at(buffer, buffer_size, 8, mb_magic_maya, sizeof(mb_magic_maya)) &&
      !magic_at(buffer, buffer_size, 8, mb_magic_maya_upper, sizeof(mb_magic_maya_upper)))
    return 0;
  // The form size is signed: a negative one is no size.
  const int32_t size = static_cast<int32_t>(get_be32(buffer + 4));
  if (size < 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mb.extension;
  found->min_filesize = 8;
  set_size_rule(found, static_cast<u64>(size) + 8);
  return 1;
}

const file_kind file_kind_mb = {"mb", "Maya", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mb};
