// Digital Speech Standard recordings (version 1): a fixed header that holds
// the recording date as text.
#include "carver/formats/recognisers.h"

// The date is 12 ASCII digits starting at byte 38, read as six two-digit fields: year, month, day,
// hour, minute and second.
enum { DSS_DATE_OFFSET = 38, DSS_DATE_DIGITS = 12, DSS_MIN_SIZE = 898 };

static const u8 dss_magic[] = {0x02, 'd', 's', 's'};

// Returns 0 when the buffer is too short, a character is not a digit, or mktime fails, so callers
// get 0 rather than an error.
time_t dss_header_time(const u8 *buffer, u32 buffer_size) {
  if (buffer_size < DSS_DATE_OFFSET + DSS_DATE_DIGITS)
    return 0;
  int field[6];
  // For example, "240315093000" gives year 24 (tm_year 124), month 3 (tm_mon 2), day 15 and
  // 09:30:00.
  for (int i = 0; i < 6; i++) {
    const u8 hi = buffer[DSS_DATE_OFFSET + 2 * i];
    const u8 lo = buffer[DSS_DATE_OFFSET + 2 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
      return 0;
    field[i] = (hi - '0') * 10 + (lo - '0');
  }
  struct tm tm = {};
  // Two-digit years below 80 are taken as 20xx and the rest as 19xx, because tm_year counts from
  // 1900.
  tm.tm_year = field[0] < 80 ? field[0] + 100 : field[0];
  tm.tm_mon = field[1] - 1;
  tm.tm_mday = field[2];
  tm.tm_hour = field[3];
  tm.tm_min = field[4];
  tm.tm_sec = field[5];
  // A value of -1 leaves mktime to decide daylight saving time from the local time zone.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

// ds2 shares this function: only the magic, the kind and the minimum size differ, and the magic is
// always 4 bytes.
int dss_header_accept(const u8 *buffer, u32 buffer_size, const u8 *magic, const file_kind *kind, u64 min_size,
                      file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, magic, 4))
    return 0;
  // An unreadable date does not reject the header; it only leaves the time at 0.
  const time_t date = dss_header_time(buffer, buffer_size);
  sig_accept(found, kind->extension);
  // This is set after sig_accept, so it replaces whatever minimum sig_accept left.
  found->min_filesize = min_size;
  found->time = date;
  return 1;
}

int header_check_dss(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  return dss_header_accept(buffer, buffer_size, dss_magic, &file_kind_dss, DSS_MIN_SIZE, found);
}

void register_dss(kind_stats *stats) {
  sig_check_register(0, dss_magic, sizeof(dss_magic), header_check_dss, stats);
}

const file_kind file_kind_dss = {
    "dss", "Digital Speech Standard", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dss,
};
