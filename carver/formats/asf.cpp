// ASF containers (WMA, WMV): the file size is in the File Properties
// object among the header objects.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 asf_magic[4] = {0x30, 0x26, 0xB2, 0x75};
static const u8 asf_header_guid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
static const u8 asf_file_properties_guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

enum { ASF_FIRST_OBJECT = 30, ASF_OBJECT_WINDOW = 56, ASF_MAX_OBJECT = 1048576 };

void register_asf(kind_stats *stats) { sig_check_register(0, asf_magic, sizeof(asf_magic), header_check_asf, stats); }

int header_check_asf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Thirty bytes cover the header GUID and the 32-bit object count at offset 24; the objects start
  // at offset 30.
  if (buffer_size < ASF_FIRST_OBJECT || memcmp(buffer, asf_magic, sizeof(asf_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_asf.extension;
  // A match on the first four bytes alone is still accepted, but without a size, because only the
  // full header GUID leads on to the object walk.
  if (memcmp(buffer, asf_header_guid, sizeof(asf_header_guid)) != 0) return 1;
  const u32 count = get_le32(buffer + 24);
  u64 offset = ASF_FIRST_OBJECT;
  // The walk stops at the declared count or when an object's 56 bytes would reach the buffer end.
  // It reads only the GUID, the size at +16 and the field at +40.
  for (u32 i = 0; i < count && offset + ASF_OBJECT_WINDOW < buffer_size; i++) {
    const u8 *object = buffer + offset;
    if (memcmp(object, asf_file_properties_guid, sizeof(asf_file_properties_guid)) == 0) {
      // The 64-bit value at +40 of the File Properties object becomes the size rule.
      set_size_rule(found, get_le64(object + 40));
      return 1;
    }
    const u64 size = get_le64(object + 16);
    // A zero size would loop on the same object. Either that or a size above 1 MiB ends the walk
    // with the file accepted but without a size rule.
    if (size == 0 || size > ASF_MAX_OBJECT) return 1;
    offset += size;
  }
  return 1;
}

const file_kind file_kind_asf = {
    "asf",        "ASF, WMA, WMV: Advanced Streaming Format used for Audio/Video", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1,
    register_asf,
};
