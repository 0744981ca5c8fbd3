// TIFF files of both byte orders and the camera raw formats built on TIFF
// (cr2, dng, nef, pef, dcr, sr2, arw): the header check names them by their
// header or Make tag and dates them from the Exif tags; the file check walks
// the image file directories of the output file to find where the image
// data ends.
#include "carver/formats/tif.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 tif_sig_be[4] = {'M', 'M', 0x00, 0x2A};
static const u8 tif_sig_le[4] = {'I', 'I', 0x2A, 0x00};

enum {
  TIF_TAG_MAKE = 271,
  TIF_TAG_DATETIME = 306,
  TIF_TAG_DATETIME_ORIGINAL = 36867,
  TIF_TAG_DATETIME_DIGITIZED = 36868,
  TIF_TAG_DNG_VERSION = 50706,
  TIF_TAG_EXIF_IFD = 34665,
  TIF_TAG_VENDOR_IFD = 33424,
  TIF_TAG_SUB_IFDS = 330,
  TIF_TAG_STRIP_OFFSETS = 273,
  TIF_TAG_STRIP_BYTE_COUNTS = 279,
  TIF_TAG_JPEG_OFFSET = 513,
  TIF_TAG_JPEG_LENGTH = 514,
  TIF_TAG_IMAGE_OFFSET = 48320,
  TIF_TAG_IMAGE_BYTE_COUNT = 48321,
  TIF_TAG_ALPHA_OFFSET = 48322,
  TIF_TAG_ALPHA_BYTE_COUNT = 48323,
};

enum {
  TIF_ENTRY_SIZE = 12,
  TIF_READ_SIZE = 8192,
  TIF_MAX_DEPTH = 5,
  TIF_MAX_CHAIN = 16,
  TIF_MAX_SUB_IFDS = 32,
  // Directories read per file check: depth, chain and sub-directory limits
  // alone still allow an exponential number of walks on crafted data.
  TIF_MAX_IFD_READS = 1024,
  // Strips read per directory when their tables lie outside the entry.
  TIF_MAX_STRIPS = 65536,
};

// End of the image data found by the last file check.
static u64 tif_size_limit;
static u32 tif_ifd_reads_left;

static u32 tif_type_size(u32 type) {
  switch (type) {
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 1;
  }
}

static u16 tif_get16(const u8 *p, bool be) { return be ? get_be16(p) : get_le16(p); }
static u32 tif_get32(const u8 *p, bool be) { return be ? get_be32(p) : get_le32(p); }

// Scans the entries of the IFD at `ifd` (which lies at least 14 bytes before
// the end of the buffer). Returns the match, or null; `*next_at` receives the
// position just after the last entry scanned.
static const u8 *tif_scan_ifd(const u8 *buffer, u32 size, u32 ifd, u16 tag, bool be, const u8 **bad_entry, u32 *exif,
                              u32 *next_at) {
  const u32 count = tif_get16(buffer + ifd, be);
  u32 pos = ifd + 2;
  for (u32 i = 0; i < count && TIF_ENTRY_SIZE <= size - pos; i++, pos += TIF_ENTRY_SIZE) {
    const u8 *entry = buffer + pos;
    if (tif_get16(entry + 2, be) > 18 && bad_entry != nullptr && (*bad_entry == nullptr || entry + 3 < *bad_entry))
      *bad_entry = entry + 3;
    const u16 entry_tag = tif_get16(entry, be);
    if (entry_tag == tag)
      return buffer + tif_get32(entry + 8, be);
    if (entry_tag == TIF_TAG_EXIF_IFD && exif != nullptr)
      *exif = tif_get32(entry + 8, be);
  }
  if (next_at != nullptr)
    *next_at = pos;
  return nullptr;
}

// The search of tif_find_tag in one byte order, over a buffer that holds at
// least the 8-byte header.
static const u8 *tif_find_tag_order(const u8 *buffer, u32 size, u16 tag, const u8 **bad_entry, bool be) {
  const u32 ifd0 = tif_get32(buffer + 4, be);
  if (ifd0 > size || size - ifd0 < 14)
    return nullptr;
  u32 exif = 0;
  u32 next_at = 0;
  const u8 *found = tif_scan_ifd(buffer, size, ifd0, tag, be, bad_entry, &exif, &next_at);
  if (found != nullptr)
    return found;
  if (exif > 0 && exif <= size && size - exif >= 14) {
    found = tif_scan_ifd(buffer, size, exif, tag, be, bad_entry, nullptr, nullptr);
    if (found != nullptr)
      return found;
  }
  if (next_at > size || size - next_at < 4)
    return nullptr;
  const u32 ifd1 = tif_get32(buffer + next_at, be);
  if (ifd1 == 0 || ifd1 > size || size - ifd1 < 14)
    return nullptr;
  return tif_scan_ifd(buffer, size, ifd1, tag, be, bad_entry, nullptr, nullptr);
}

const u8 *tif_find_tag(const u8 *buffer, u32 size, u16 tag, const u8 **bad_entry) {
  if (buffer == nullptr || size <= 7)
    return nullptr;
  bool be;
  if (buffer[0] == 'M' && buffer[1] == 'M')
    be = true;
  else if (buffer[0] == 'I' && buffer[1] == 'I')
    be = false;
  else
    return nullptr;
  return tif_find_tag_order(buffer, size, tag, bad_entry, be);
}

// The date text of `tag` when its 19 characters lie wholly in the buffer.
static const u8 *tif_date_text(const u8 *buffer, u32 size, u16 tag) {
  const u8 *text = tif_find_tag(buffer, size, tag, nullptr);
  if (text == nullptr || text < buffer)
    return nullptr;
  const u64 at = static_cast<u64>(text - buffer);
  if (at >= size || size - at < 19)
    return nullptr;
  return text;
}

static int tif_date_field(const u8 *text, u32 length) {
  int value = 0;
  for (u32 i = 0; i < length && text[i] >= '0' && text[i] <= '9'; i++)
    value = value * 10 + (text[i] - '0');
  return value;
}

time_t tif_date(const u8 *buffer, u32 size) {
  const u8 *text = tif_date_text(buffer, size, TIF_TAG_DATETIME_ORIGINAL);
  if (text == nullptr)
    text = tif_date_text(buffer, size, TIF_TAG_DATETIME_DIGITIZED);
  if (text == nullptr)
    text = tif_date_text(buffer, size, TIF_TAG_DATETIME);
  if (text == nullptr)
    return 0;
  struct tm tm_date;
  memset(&tm_date, 0, sizeof(tm_date));
  tm_date.tm_year = tif_date_field(text, 4) - 1900;
  tm_date.tm_mon = tif_date_field(text + 5, 2) - 1;
  tm_date.tm_mday = tif_date_field(text + 8, 2);
  tm_date.tm_hour = tif_date_field(text + 11, 2);
  tm_date.tm_min = tif_date_field(text + 14, 2);
  tm_date.tm_sec = tif_date_field(text + 17, 2);
  tm_date.tm_isdst = -1;
  return mktime(&tm_date);
}

void register_tif(kind_stats *stats) {
  sig_check_register(0, tif_sig_be, sizeof(tif_sig_be), header_check_tif, stats);
  sig_check_register(0, tif_sig_le, sizeof(tif_sig_le), header_check_tif, stats);
}

struct tif_make_name {
  const char *make;
  const char *extension;
};

static const tif_make_name tif_make_names[] = {
    {"PENTAX Corporation ", "pef"},
    {"PENTAX             ", "pef"},
    {"NIKON CORPORATION", "nef"},
    {"Kodak", "dcr"},
    {"SONY", "sr2"},
};

static const char *tif_extension_of_make(const u8 *make) {
  for (const tif_make_name &m : tif_make_names)
    if (memcmp(make, m.make, strlen(m.make) + 1) == 0)
      return m.extension;
  if (memcmp(make, "SONY ", 5) == 0)
    return "arw";
  return nullptr;
}

// Starts a TIFF file with `extension`, dated from its directories.
static int tif_found(const u8 *buffer, u32 buffer_size, const char *extension, file_recovery *found) {
  const time_t date = tif_date(buffer, buffer_size);
  file_recovery_reset(found);
  found->extension = extension;
  found->time = date;
  found->file_check = file_check_tif;
  return 1;
}

int tif_variant_header(const u8 *buffer, u32 buffer_size, const u8 *magic, const file_kind &kind,
                       file_recovery *found) {
  if (buffer_size < 4 || memcmp(buffer, magic, 4) != 0)
    return 0;
  return tif_found(buffer, buffer_size, kind.extension, found);
}

int header_check_tif(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 8)
    return 0;
  if (memcmp(buffer, tif_sig_be, sizeof(tif_sig_be)) != 0 && memcmp(buffer, tif_sig_le, sizeof(tif_sig_le)) != 0)
    return 0;
  const char *extension = file_kind_tif.extension;
  if (buffer_size >= 11 && buffer[8] == 0x43 && buffer[9] == 0x52 && buffer[10] == 0x02) {
    extension = "cr2";
  } else if (tif_find_tag(buffer, buffer_size, TIF_TAG_DNG_VERSION, nullptr) != nullptr) {
    extension = "dng";
  } else {
    const u8 *make = tif_find_tag(buffer, buffer_size, TIF_TAG_MAKE, nullptr);
    // The longest Make compared takes 20 bytes with its terminator.
    if (make != nullptr && buffer_size > 20 && static_cast<u64>(make - buffer) < buffer_size - 20) {
      const char *by_make = tif_extension_of_make(make);
      if (by_make != nullptr)
        extension = by_make;
    }
  }
  return tif_found(buffer, buffer_size, extension, found);
}

static bool tif_read_at(FILE *handle, u64 offset, u8 *bytes, size_t length) {
  return fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(bytes, 1, length, handle) == length;
}

// The value of a one-element entry: a short sits in the first two bytes of
// the value field.
static u32 tif_entry_value(const u8 *entry, bool be) {
  if (tif_get16(entry + 2, be) == 3)
    return tif_get16(entry + 8, be);
  return tif_get32(entry + 8, be);
}

// Strip positions and byte counts of an IFD, as their entries give them.
struct tif_strips {
  const u8 *offsets;  // entry of StripOffsets, or null
  const u8 *counts;   // entry of StripByteCounts, or null
};

static u64 tif_strips_table_end(FILE *handle, const tif_strips &strips, bool be) {
  const u32 n = tif_get32(strips.offsets + 4, be);
  const u32 offset_size = tif_type_size(tif_get16(strips.offsets + 2, be));
  const u32 count_size = tif_type_size(tif_get16(strips.counts + 2, be));
  if (n > TIF_MAX_STRIPS || (offset_size != 2 && offset_size != 4) || (count_size != 2 && count_size != 4))
    return 0;
  const size_t offsets_bytes = static_cast<size_t>(n) * offset_size;
  const size_t counts_bytes = static_cast<size_t>(n) * count_size;
  u8 *offsets = static_cast<u8 *>(alloc_or_die(offsets_bytes + counts_bytes));
  u8 *counts = offsets + offsets_bytes;
  u64 end = 0;
  bool ok = true;
  // Tables of 4 bytes or less sit in the entry itself.
  if (offsets_bytes <= 4)
    memcpy(offsets, strips.offsets + 8, offsets_bytes);
  else
    ok = tif_read_at(handle, tif_get32(strips.offsets + 8, be), offsets, offsets_bytes);
  if (ok && counts_bytes <= 4)
    memcpy(counts, strips.counts + 8, counts_bytes);
  else if (ok)
    ok = tif_read_at(handle, tif_get32(strips.counts + 8, be), counts, counts_bytes);
  for (u32 i = 0; ok && i < n; i++) {
    const u64 offset = offset_size == 2 ? tif_get16(offsets + 2 * i, be) : tif_get32(offsets + 4 * i, be);
    const u64 count = count_size == 2 ? tif_get16(counts + 2 * i, be) : tif_get32(counts + 4 * i, be);
    if (count != 0 && offset != 0xFFFFFFFF && offset + count > end)
      end = offset + count;
  }
  free(offsets);
  return end;
}

// End of the strips: the entries hold the values themselves for a single
// strip, and point at tables of them for several.
static u64 tif_strips_end(FILE *handle, const tif_strips &strips, bool be) {
  if (strips.offsets == nullptr || strips.counts == nullptr)
    return 0;
  const u32 n = tif_get32(strips.offsets + 4, be);
  if (n != tif_get32(strips.counts + 4, be) || n == 0)
    return 0;
  if (n == 1) {
    const u32 offset = tif_entry_value(strips.offsets, be);
    const u32 count = tif_entry_value(strips.counts, be);
    if (count == 0 || offset == 0xFFFFFFFF)
      return 0;
    return static_cast<u64>(offset) + count;
  }
  return tif_strips_table_end(handle, strips, be);
}

static u64 tif_walk(file_recovery *rec, u64 ifd, u32 depth, u32 chain, bool be);

// Walks the directory (or the table of directories) an IFD-pointer entry
// names. False when a directory it names is broken.
static bool tif_walk_sub_ifds(file_recovery *rec, const u8 *entry, u32 depth, bool be, u64 *limit) {
  const u32 count = tif_get32(entry + 4, be);
  const u64 size = static_cast<u64>(count) * tif_type_size(tif_get16(entry + 2, be));
  const u32 value = tif_get32(entry + 8, be);
  if (size < 4)
    return true;
  if (size == 4) {
    const u64 end = tif_walk(rec, value, depth + 1, 0, be);
    if (end == 0)
      return false;
    if (end > *limit)
      *limit = end;
    return true;
  }
  const u32 n = count < static_cast<u32>(TIF_MAX_SUB_IFDS) ? count : static_cast<u32>(TIF_MAX_SUB_IFDS);
  u8 offsets[4 * TIF_MAX_SUB_IFDS];
  if (!tif_read_at(rec->handle, value, offsets, 4 * static_cast<size_t>(n)))
    return false;
  for (u32 i = 0; i < n; i++) {
    const u64 end = tif_walk(rec, tif_get32(offsets + 4 * i, be), depth + 1, 0, be);
    if (end == 0)
      return false;
    if (end > *limit)
      *limit = end;
  }
  return true;
}

static void tif_take_max(u64 *limit, u64 offset, u64 length) {
  if (length != 0 && offset + length > *limit)
    *limit = offset + length;
}

// One directory: the end of the data its entries and sub-directories reach,
// or 0 when broken. `*next` receives the next directory's offset.
static u64 tif_walk_one(file_recovery *rec, u64 ifd, u32 depth, bool be, u64 *next) {
  *next = 0;
  if (ifd == 0 || tif_ifd_reads_left == 0)
    return 0;
  tif_ifd_reads_left--;
  if (fseeko(rec->handle, static_cast<off_t>(ifd), SEEK_SET) != 0)
    return 0;
  u8 *bytes = static_cast<u8 *>(alloc_or_die(TIF_READ_SIZE));
  const size_t got = fread(bytes, 1, TIF_READ_SIZE, rec->handle);
  u32 n = got > 1 ? tif_get16(bytes, be) : 0;
  if (got > 1 && n > (got - 2) / TIF_ENTRY_SIZE)
    n = static_cast<u32>((got - 2) / TIF_ENTRY_SIZE);
  if (n == 0) {
    free(bytes);
    return 0;
  }
  const bool arw = rec->extension != nullptr && strcmp(rec->extension, "arw") == 0;
  u64 limit = 0;
  u32 jpeg_offset = 0, jpeg_length = 0, image_offset = 0, image_count = 0, alpha_offset = 0, alpha_count = 0;
  tif_strips strips = {nullptr, nullptr};
  bool ok = true;
  for (u32 i = 0; ok && i < n; i++) {
    const u8 *entry = bytes + 2 + TIF_ENTRY_SIZE * i;
    const u16 tag = tif_get16(entry, be);
    const u64 size = static_cast<u64>(tif_get32(entry + 4, be)) * tif_type_size(tif_get16(entry + 2, be));
    const u32 value = tif_get32(entry + 8, be);
    if (size > 4)
      tif_take_max(&limit, value, size);
    switch (tag) {
      case TIF_TAG_STRIP_OFFSETS:
        strips.offsets = entry;
        break;
      case TIF_TAG_STRIP_BYTE_COUNTS:
        strips.counts = entry;
        break;
      case TIF_TAG_JPEG_OFFSET:
        jpeg_offset = value;
        break;
      case TIF_TAG_JPEG_LENGTH:
        jpeg_length = value;
        break;
      case TIF_TAG_IMAGE_OFFSET:
        image_offset = value;
        break;
      case TIF_TAG_IMAGE_BYTE_COUNT:
        image_count = value;
        break;
      case TIF_TAG_ALPHA_OFFSET:
        alpha_offset = value;
        break;
      case TIF_TAG_ALPHA_BYTE_COUNT:
        alpha_count = value;
        break;
      case TIF_TAG_SUB_IFDS:
        // A Sony raw's sub-directory holds the raw data itself.
        if (arw && !be) {
          if (size == 4 && value > limit)
            limit = value;
          break;
        }
        ok = tif_walk_sub_ifds(rec, entry, depth, be, &limit);
        break;
      case TIF_TAG_VENDOR_IFD:
      case TIF_TAG_EXIF_IFD:
        ok = tif_walk_sub_ifds(rec, entry, depth, be, &limit);
        break;
      default:
        break;
    }
  }
  if (ok) {
    // The directory itself lies inside the file, often behind the image
    // data: its entries and the next offset count too.
    const u64 directory = 2 + static_cast<u64>(TIF_ENTRY_SIZE) * n + 4;
    tif_take_max(&limit, ifd, directory < got ? directory : got);
    tif_take_max(&limit, alpha_offset, alpha_count);
    tif_take_max(&limit, image_offset, image_count);
    tif_take_max(&limit, jpeg_offset, jpeg_length);
    const u64 strips_end = tif_strips_end(rec->handle, strips, be);
    if (strips_end > limit)
      limit = strips_end;
    const size_t next_at = 2 + static_cast<size_t>(TIF_ENTRY_SIZE) * n;
    // The next offset lies past the bytes read when the count was cut to
    // fit them: then there is no next directory.
    if (next_at + 4 <= got)
      *next = tif_get32(bytes + next_at, be);
  }
  free(bytes);
  return ok ? limit : 0;
}

// The chain of directories from `ifd`: a broken directory ends the chain
// and, when it is the first one walked, the whole walk.
static u64 tif_walk(file_recovery *rec, u64 ifd, u32 depth, u32 chain, bool be) {
  if (depth >= TIF_MAX_DEPTH)
    return 0;
  u64 limit = 0;
  for (bool first = true; chain <= TIF_MAX_CHAIN; chain++, first = false) {
    u64 next = 0;
    const u64 end = tif_walk_one(rec, ifd, depth, be, &next);
    if (end == 0)
      return first ? 0 : limit;
    if (end > limit)
      limit = end;
    ifd = next;
  }
  return limit;
}

// Walks from outside start with a full count of directory reads.
u64 tif_walk_le(file_recovery *rec, u64 ifd, u32 depth, u32 chain) {
  tif_ifd_reads_left = TIF_MAX_IFD_READS;
  return tif_walk(rec, ifd, depth, chain, false);
}

u64 tif_walk_be(file_recovery *rec, u64 ifd, u32 depth, u32 chain) {
  tif_ifd_reads_left = TIF_MAX_IFD_READS;
  return tif_walk(rec, ifd, depth, chain, true);
}

void file_check_tif(file_recovery *rec) {
  tif_size_limit = 0;
  u8 header[8];
  if (rec->handle == nullptr || fseeko(rec->handle, 0, SEEK_SET) != 0 ||
      fread(header, 1, sizeof(header), rec->handle) != sizeof(header)) {
    rec->file_size = 0;
    return;
  }
  if (header[0] == 'I' && header[1] == 'I')
    tif_size_limit = tif_walk_le(rec, get_le32(header + 4), 0, 0);
  else if (header[0] == 'M' && header[1] == 'M')
    tif_size_limit = tif_walk_be(rec, get_be32(header + 4), 0, 0);
  if (rec->file_size < tif_size_limit) {
    rec->file_size = 0;
    return;
  }
  const char *ext = rec->extension != nullptr ? rec->extension : "";
  if (strcmp(ext, "cr2") == 0 || strcmp(ext, "dcr") == 0 || strcmp(ext, "nef") == 0 || strcmp(ext, "pef") == 0 ||
      strcmp(ext, "sr2") == 0 || strcmp(ext, "wdp") == 0 || (strcmp(ext, "tif") == 0 && tif_size_limit > 0))
    rec->file_size = tif_size_limit;
}

const file_kind file_kind_tif = {
    "tif",
    "Tag Image File Format and some raw file formats (pef/nef/dcr/sr2/cr2)",
    0,
    FILE_KIND_DEFAULT_MAX_SIZE,
    1,
    1,
    register_tif,
};
