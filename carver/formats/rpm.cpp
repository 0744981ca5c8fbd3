// RPM packages: recognised by the lead's magic and major version 3; no size
// of their own.
#include "carver/formats/recognisers.h"

static const u8 rpm_magic[5] = {0xED, 0xAB, 0xEE, 0xDB, 0x03};

void register_rpm(kind_stats *stats) {
  sig_check_register(0, rpm_magic, sizeof(rpm_magic), header_check_rpm, stats);
}

int header_check_rpm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, rpm_magic, sizeof(rpm_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_rpm.extension;
  found->min_filesize = 128;
  return 1;
}

const file_kind file_kind_rpm = {"rpm", "RPM package", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rpm};
