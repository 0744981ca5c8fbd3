// Didson sonar data files (versions 3 and 4); a recording time text in the
// header dates the recovered file.
#include "carver/formats/recognisers.h"

static const u8 ddf_magic_v3[4] = {'D', 'D', 'F', 0x03};
static const u8 ddf_magic_v4[4] = {'D', 'D', 'F', 0x04};

enum { DDF_TIME_TEXT = 63 };

void register_ddf(kind_stats *stats) {
  sig_check_register(0, ddf_magic_v3, sizeof(ddf_magic_v3), header_check_ddf, stats);
  sig_check_register(0, ddf_magic_v4, sizeof(ddf_magic_v4), header_check_ddf, stats);
}

// Digits taken as their code minus '0', unchecked, as the recorder wrote
// them.
static int ddf_number(const u8 *text, int digits) {
  int value = 0;
  for (int i = 0; i < digits; i++) value = value * 10 + (text[i] - '0');
  return value;
}

int header_check_ddf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < DDF_TIME_TEXT + 17) return 0;
  if (memcmp(buffer, ddf_magic_v3, 4) != 0 && memcmp(buffer, ddf_magic_v4, 4) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ddf.extension;
  // YYYY-MM-DD_hhmmss
  const u8 *text = buffer + DDF_TIME_TEXT;
  if (text[4] == '-' && text[7] == '-' && text[10] == '_') {
    struct tm when = {};
    when.tm_year = ddf_number(text, 4) - 1900;
    when.tm_mon = ddf_number(text + 5, 2) - 1;
    when.tm_mday = ddf_number(text + 8, 2);
    when.tm_hour = ddf_number(text + 11, 2);
    when.tm_min = ddf_number(text + 13, 2);
    when.tm_sec = ddf_number(text + 15, 2);
    when.tm_isdst = -1;
    found->time = mktime(&when);
  }
  return 1;
}

const file_kind file_kind_ddf = {
    "ddf", "Didson Data File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ddf,
};
