// Flexible Image Transport System files: 80-character header cards in
// 2880-byte records; the axis lengths and the pixel size give the data that
// follows the header, and an optional creation date dates the file.
#include "carver/formats/recognisers.h"

enum : u32 { FITS_CARD = 80, FITS_RECORD = 2880, FITS_DATE_QUOTE_LIMIT = 60, FITS_DATE_SIZE = 19 };

static const u8 fits_magic[] = {'S', 'I', 'M', 'P', 'L', 'E', ' ', ' ', '='};

static bool fits_card_is(const u8 *card, const char *keyword) {
  return memcmp(card, keyword, strlen(keyword)) == 0;
}

// Index of the first digit after the '=' of a card and the spaces behind it
// (FITS_CARD when there is no '=').
static u32 fits_value_start(const u8 *card) {
  u32 i = 0;
  while (i < FITS_CARD && card[i] != '=')
    i++;
  if (i < FITS_CARD)
    i++;
  while (i < FITS_CARD && card[i] == ' ')
    i++;
  return i;
}

u64 fits_card_value(const u8 *card) {
  u64 value = 0;
  for (u32 i = fits_value_start(card); i < FITS_CARD && card[i] >= '0' && card[i] <= '9'; i++) {
    if (value > (UINT64_MAX - 9) / 10)
      return 0;
    value = value * 10 + static_cast<u64>(card[i] - '0');
  }
  return value;
}

// Bytes per data value: |BITPIX| / 8 (negative values are floating point).
static u64 fits_value_bytes(const u8 *card) {
  u32 i = fits_value_start(card);
  if (i < FITS_CARD && card[i] == '-')
    i++;
  u64 bits = 0;
  for (; i < FITS_CARD && card[i] >= '0' && card[i] <= '9' && bits < 1000; i++)
    bits = bits * 10 + static_cast<u64>(card[i] - '0');
  return bits == 8 || bits == 16 || bits == 32 || bits == 64 ? bits / 8 : 1;
}

static int fits_two_digits(const u8 *text) {
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// CREA_DAT= 'yyyy-mm-ddThh:mm:ss' as local time, or 0.
static time_t fits_card_date(const u8 *card) {
  u32 quote = 0;
  while (quote < FITS_CARD && card[quote] != '\'')
    quote++;
  if (quote >= FITS_DATE_QUOTE_LIMIT)
    return 0;
  const u8 *date = card + quote + 1;
  struct tm tm = {};
  tm.tm_year = fits_two_digits(date) * 100 + fits_two_digits(date + 2) - 1900;
  tm.tm_mon = fits_two_digits(date + 5) - 1;
  tm.tm_mday = fits_two_digits(date + 8);
  tm.tm_hour = fits_two_digits(date + 11);
  tm.tm_min = fits_two_digits(date + 14);
  tm.tm_sec = fits_two_digits(date + 17);
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

static bool fits_multiply(u64 *product, u64 factor) {
  if (factor != 0 && *product > UINT64_MAX / factor)
    return false;
  *product *= factor;
  return true;
}

int header_check_fits(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fits_magic, sizeof(fits_magic)))
    return 0;
  u64 p = 0;
  u64 largest = 0;
  time_t date = 0;
  for (;;) {
    u64 values = 1;
    u64 value_bytes = 1;
    for (; buffer_size >= FITS_CARD && p <= buffer_size - FITS_CARD && !fits_card_is(buffer + p, "END ");
         p += FITS_CARD) {
      const u8 *card = buffer + p;
      if (fits_card_is(card, "NAXIS ")) {
        // The axis count: the axis cards themselves follow.
      } else if (fits_card_is(card, "NAXIS")) {
        const u64 length = fits_card_value(card);
        if (length != 0 && !fits_multiply(&values, length))
          return 0;
      } else if (fits_card_is(card, "BITPIX")) {
        value_bytes = fits_value_bytes(card);
      } else if (fits_card_is(card, "CREA_DAT=")) {
        date = fits_card_date(card);
      }
    }
    p = p / FITS_RECORD * FITS_RECORD + FITS_RECORD;
    u64 data = values;
    if (!fits_multiply(&data, value_bytes))
      return 0;
    if (values > 1 && data > largest)
      largest = data;
    if (p > buffer_size - 8 || memcmp(buffer + p, "XTENSION", 8) != 0)
      break;
  }
  const u64 records = largest / FITS_RECORD + (largest % FITS_RECORD != 0 ? 1 : 0);
  if (records > (UINT64_MAX - p) / FITS_RECORD)
    return 0;
  sig_accept(found, file_kind_fits.extension);
  found->min_filesize = FITS_RECORD;
  found->time = date;
  set_size_rule(found, p + records * FITS_RECORD);
  return 1;
}

void register_fits(kind_stats *stats) {
  sig_check_register(0, fits_magic, sizeof(fits_magic), header_check_fits, stats);
}

const file_kind file_kind_fits = {
    "fits", "Flexible Image Transport System", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fits,
};
