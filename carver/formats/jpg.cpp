// JPEG pictures: the header check (which refuses the headers of pictures
// embedded in the file being carved), the data checks that follow the marker
// segments and then the entropy-coded scans, and the file check with its
// structure walk over the carved file, its Exif thumbnail and the decode
// checks of jpg_decode.cpp.
#include "carver/formats/jpg.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "carver/formats/riff.h"
#include "carver/formats/tif.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 jpg_magic_jfif[4] = {0xFF, 0xD8, 0xFF, 0xE0};
static const u8 jpg_magic_exif[4] = {0xFF, 0xD8, 0xFF, 0xE1};
static const u8 jpg_magic_ducky[4] = {0xFF, 0xD8, 0xFF, 0xEC};
static const u8 jpg_magic_comment[4] = {0xFF, 0xD8, 0xFF, 0xFE};
// The XMP namespace identifier up to the slash before its version: it opens
// the application segment of an embedded preview's metadata.
static const u8 jpg_xmp_namespace[24] = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd',
                                         'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/'};
// The opening of a motion-JPEG frame in a video.
static const u8 jpg_avi_frame[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1',
                                     0,    0,    0,    0,    0,    0,    0,   0,   0,   0};

enum : u32 {
  JPG_MARKER_SOF0 = 0xC0,
  JPG_MARKER_DHT = 0xC4,
  JPG_MARKER_DAC = 0xCC,
  JPG_MARKER_SOI = 0xD8,
  JPG_MARKER_EOI = 0xD9,
  JPG_MARKER_SOS = 0xDA,
  JPG_MARKER_DQT = 0xDB,
  JPG_MARKER_DNL = 0xDC,
  JPG_MARKER_DRI = 0xDD,
  JPG_MARKER_APP1 = 0xE1,
  JPG_MARKER_APP12 = 0xEC,
  JPG_MARKER_COM = 0xFE,
  JPG_HEADER_WALK_END = 3071,
  JPG_MIN_SIZE = 288,
  JPG_DUCKY_THUMB_LIMIT = 1024,
  JPG_JFIF_THUMB_LIMIT = 4096,
  JPG_THUMB_MAX_SIDE = 199,
  JPG_XMP_AT = 6,
  JPG_EXIF_TIFF_AT = 10,  // from the APP1 marker: length, "Exif" and two zeros
  JPG_STRUCTURE_READ = 327680,
  JPG_TAG_THUMB_OFFSET = 513,
  JPG_TAG_THUMB_LENGTH = 514,
};

static bool jpg_starts(const u8 *buffer, u32 size, const u8 *magic, u32 length) {
  return size >= length && memcmp(buffer, magic, length) == 0;
}

static u64 jpg_max(u64 a, u64 b) { return a > b ? a : b; }

static bool jpg_is_app(u8 marker) { return marker >= 0xE0 && marker <= 0xEF; }

// Segments known before the first scan (the frame headers, tables and
// application segments).
static bool jpg_is_header_segment(u8 marker) {
  return marker == JPG_MARKER_DQT || (marker >= 0xC0 && marker <= 0xCF) || marker == JPG_MARKER_DRI ||
         jpg_is_app(marker) || marker == JPG_MARKER_COM;
}

// Segments that may stand between two scans of one picture: a progressive
// or multi-scan picture puts new tables and the next scan header there.
static bool jpg_is_between_scans(u8 marker) {
  return marker == JPG_MARKER_DHT || marker == JPG_MARKER_DAC || marker == JPG_MARKER_SOS ||
         marker == JPG_MARKER_DQT || marker == JPG_MARKER_DNL || marker == JPG_MARKER_DRI || jpg_is_app(marker) ||
         marker == JPG_MARKER_COM;
}

void register_jpg(kind_stats *stats) {
  sig_check_register(0, jpg_magic_jfif, sizeof(jpg_magic_jfif), header_check_jpg, stats);
  sig_check_register(0, jpg_magic_exif, sizeof(jpg_magic_exif), header_check_jpg, stats);
  sig_check_register(0, jpg_magic_ducky, sizeof(jpg_magic_ducky), header_check_jpg, stats);
  sig_check_register(0, jpg_magic_comment, sizeof(jpg_magic_comment), header_check_jpg, stats);
}

void jpg_get_dimensions(const u8 *buffer, u32 size, u32 *height, u32 *width) {
  *height = 0;
  *width = 0;
  u64 pos = 2;
  while (pos + 9 <= size) {
    if (buffer[pos] != 0xFF) return;
    if (buffer[pos + 1] == JPG_MARKER_SOF0) {
      *height = get_be16(buffer + pos + 5);
      *width = get_be16(buffer + pos + 7);
      return;
    }
    pos += 2 + static_cast<u64>(get_be16(buffer + pos + 2));
  }
}

int jpg_check_dht(const u8 *buffer, u32 size, u32 position, u32 length) {
  if (length <= 17) return 2;
  const u64 p = position;
  if (p + 4 >= size) return 0;
  if ((buffer[p + 4] & 0x0F) > 3) return 2;
  u32 codes = 0;
  for (u64 i = p + 5; i < p + 21 && i < size; i++) codes += buffer[i];
  if (codes > 255) return 2;
  // The segment must hold its first table: marker, length, class and
  // identifier, the 16 counts and the symbols.
  if (length < codes + 21) return 2;
  return 0;
}

// The refusals that keep the pictures embedded in the file being carved
// (thumbnails, previews, video frames) from starting files of their own.
static bool jpg_embedded_in_current(const u8 *buffer, u32 buffer_size, const file_recovery *current) {
  if (current->stats == nullptr) return false;
  const file_kind *kind = current->stats->kind;
  if (kind == &file_kind_indd) return true;
  if (kind == &file_kind_jpg) {
    if (current->file_size <= JPG_DUCKY_THUMB_LIMIT && jpg_starts(buffer, buffer_size, jpg_magic_ducky, 4)) {
      log_message(LVL_INFO, "jpg %llu %llu\n", static_cast<unsigned long long>(current->calculated_file_size),
                  static_cast<unsigned long long>(current->file_size));
      return true;
    }
    if (current->file_size <= JPG_JFIF_THUMB_LIMIT && jpg_starts(buffer, buffer_size, jpg_magic_jfif, 4)) {
      u32 height;
      u32 width;
      jpg_get_dimensions(buffer, buffer_size, &height, &width);
      if (width >= 1 && width <= JPG_THUMB_MAX_SIDE && height >= 1 && height <= JPG_THUMB_MAX_SIDE) return true;
    }
    if (jpg_starts(buffer, buffer_size, jpg_magic_exif, 4) && buffer_size >= JPG_XMP_AT + sizeof(jpg_xmp_namespace) &&
        memcmp(buffer + JPG_XMP_AT, jpg_xmp_namespace, sizeof(jpg_xmp_namespace)) == 0)
      return true;
  }
  if (kind == &file_kind_riff) {
    if (jpg_starts(buffer, buffer_size, jpg_avi_frame, sizeof(jpg_avi_frame))) return true;
    if (current->data_check == data_check_avi_stream) return true;
  }
  return false;
}

int header_check_jpg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (buffer_size < 4) return 0;
  if (jpg_embedded_in_current(buffer, buffer_size, current)) return 0;
  if (buffer[0] != 0xFF || buffer[1] != JPG_MARKER_SOI) return 0;
  time_t date = 0;
  u64 pos = 2;
  u64 min_size = 0;
  bool frame_seen = false;
  while (pos <= JPG_HEADER_WALK_END && pos + 4 < buffer_size) {
    if (buffer[pos] != 0xFF) return 0;
    const u8 marker = buffer[pos + 1];
    const u32 length = get_be16(buffer + pos + 2);
    if (marker == JPG_MARKER_APP1 && pos + JPG_EXIF_TIFF_AT < buffer_size && length > 8) {
      const u64 room = buffer_size - pos - JPG_EXIF_TIFF_AT;
      const u32 tiff_size = static_cast<u32>(length - 8 < room ? length - 8 : room);
      // A later application segment 1 (XMP) holds no date: the Exif date
      // found first stays.
      const time_t exif_date = tif_date(buffer + pos + JPG_EXIF_TIFF_AT, tiff_size);
      if (exif_date != 0) date = exif_date;
    }
    if (!jpg_is_app(marker) && marker != JPG_MARKER_COM && marker != JPG_MARKER_DQT) {
      min_size = jpg_max(pos, JPG_MIN_SIZE);
      frame_seen = true;
      break;
    }
    pos += static_cast<u64>(length) + 2;
  }
  if (!frame_seen) min_size = pos;
  file_recovery_reset(found);
  found->extension = file_kind_jpg.extension;
  found->file_check = file_check_jpg;
  found->min_filesize = min_size;
  found->calculated_file_size = 2;
  found->data_check = data_check_jpg;
  found->time = date;
  return 1;
}

// --- Data checks ------------------------------------------------------------

// Results of one walk: wait for the next block, stop the file, or go on in
// the other walk.
enum jpg_walk_result { JPG_WAIT = 1, JPG_STOP = 2, JPG_TO_SCAN, JPG_TO_MARKERS };

// A block that begins a new picture where no marker is expected ends the
// file. The file's first block is its own header, and a picture the header
// check refuses as embedded in this one (a thumbnail inside the Exif
// segment) does not end it either.
static bool jpg_block_starts_picture(const u8 *buffer, u32 buffer_size, const file_recovery *rec) {
  const u32 half = buffer_size / 2;
  if (rec->file_size == 0 || half + 1 >= buffer_size || buffer[half] != 0xFF || buffer[half + 1] != JPG_MARKER_SOI ||
      rec->calculated_file_size == rec->file_size)
    return false;
  return !jpg_embedded_in_current(buffer + half, buffer_size - half, rec);
}

static jpg_walk_result jpg_marker_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  if (rec->calculated_file_size == 0) rec->calculated_file_size = 2;
  for (;;) {
    const u64 at = rec->calculated_file_size;
    if (at + half < rec->file_size || at + 4 >= rec->file_size + half) return JPG_WAIT;
    const u64 i = at + half - rec->file_size;
    if (buffer[i] == 0xFF && buffer[i + 1] == 0xFF) {
      rec->calculated_file_size++;
      continue;
    }
    if (buffer[i] != 0xFF) return JPG_STOP;
    const u8 marker = buffer[i + 1];
    const u32 length = get_be16(buffer + i + 2);
    rec->calculated_file_size += static_cast<u64>(length) + 2;
    if (marker == JPG_MARKER_DHT && jpg_check_dht(buffer, buffer_size, static_cast<u32>(i), length + 2) == 2)
      return JPG_STOP;
    if (marker == JPG_MARKER_SOS) return JPG_TO_SCAN;
  }
}

static jpg_walk_result jpg_scan_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  if (rec->calculated_file_size < 2) return JPG_TO_MARKERS;
  while (rec->file_size < rec->calculated_file_size + half && rec->calculated_file_size < rec->file_size + half) {
    const u64 i = rec->calculated_file_size + half - rec->file_size;
    if (buffer[i - 1] == 0xFF) {
      const u8 code = buffer[i];
      if (code == JPG_MARKER_EOI) {
        rec->calculated_file_size++;
        return JPG_STOP;
      }
      if (jpg_is_between_scans(code)) {
        rec->calculated_file_size--;
        return JPG_TO_MARKERS;
      }
      // Restart markers, stuffed zeros and fill bytes belong to the scan.
      if (!(code >= 0xD0 && code <= 0xD7) && code != 0x00 && code != 0xFF) {
        rec->offset_error = rec->calculated_file_size;
        return JPG_STOP;
      }
    }
    rec->calculated_file_size++;
  }
  return JPG_WAIT;
}

// Runs the walk the record is in, switching between the marker walk and the
// scan walk until the window is used up or the file ends.
static int jpg_follow(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  for (;;) {
    const jpg_walk_result result = rec->data_check == data_check_jpg_scan ? jpg_scan_walk(buffer, buffer_size, rec)
                                                                         : jpg_marker_walk(buffer, buffer_size, rec);
    if (result == JPG_TO_SCAN)
      rec->data_check = data_check_jpg_scan;
    else if (result == JPG_TO_MARKERS)
      rec->data_check = data_check_jpg;
    else
      return result;
  }
}

int data_check_jpg(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  if (jpg_block_starts_picture(buffer, buffer_size, rec)) {
    log_message(LVL_INFO, "data_check_jpg ffd8\n");
    return 2;
  }
  rec->data_check = data_check_jpg;
  return jpg_follow(buffer, buffer_size, rec);
}

int data_check_jpg_scan(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  if (rec->calculated_file_size < 2) return data_check_jpg(buffer, buffer_size, rec);
  if (jpg_block_starts_picture(buffer, buffer_size, rec)) return 2;
  return jpg_follow(buffer, buffer_size, rec);
}

// --- Structure check ----------------------------------------------------------

// A marker that may begin a segment or a picture.
static bool jpg_is_plausible_marker(u8 code) {
  return code == JPG_MARKER_SOI || code == JPG_MARKER_DQT || (code >= 0xC0 && code <= 0xCF) ||
         code == JPG_MARKER_SOS || code == JPG_MARKER_DRI || jpg_is_app(code) || code == JPG_MARKER_COM;
}

void jpg_search_marker(file_recovery *rec) {
  const u32 block = rec->blocksize;
  if (block == 0 || rec->handle == nullptr) return;
  u8 *chunk = static_cast<u8 *>(alloc_or_die(JPG_STRUCTURE_READ + 1));
  u64 candidate = rec->offset_error;
  for (u64 chunk_at = rec->offset_error / block * block;; chunk_at += JPG_STRUCTURE_READ) {
    if (fseeko(rec->handle, static_cast<off_t>(chunk_at), SEEK_SET) != 0) break;
    // One byte more than the step, for a marker whose code opens the next
    // chunk.
    const size_t got = fread(chunk, 1, JPG_STRUCTURE_READ + 1, rec->handle);
    if (got == 0) break;
    for (; candidate + 1 < chunk_at + got; candidate += block) {
      const u64 i = candidate - chunk_at;
      if (chunk[i] == 0xFF && jpg_is_plausible_marker(chunk[i + 1])) {
        rec->extra = candidate - rec->offset_error;
        free(chunk);
        return;
      }
    }
    if (got <= JPG_STRUCTURE_READ) break;
  }
  free(chunk);
}

// Distance of `p` from `base`; pointers of the tag search may lie past the
// data.
static u64 jpg_distance(const u8 *p, const u8 *base) {
  return static_cast<u64>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base));
}

// Saves the thumbnail at t beside the picture: the output name with its
// leading 'f' turned into a 't'.
static void jpg_save_thumbnail(const file_recovery *rec, const u8 *data, u64 t, u64 length) {
  char path[sizeof(rec->name)];
  memcpy(path, rec->name, sizeof(path));
  path[sizeof(path) - 1] = '\0';
  char *slash = strrchr(path, '/');
  char *first = slash != nullptr ? slash + 1 : path;
  if (*first != 'f') return;
  *first = 't';
  FILE *out = fopen(path, "wb");
  if (out == nullptr) {
    log_message(LVL_ERROR, "fopen %s failed\n", path);
    return;
  }
  if (fwrite(data + t, 1, length, out) != length) log_message(LVL_ERROR, "Can't write to %s: %s\n", path, strerror(errno));
  fclose(out);
}

// Checks the Exif thumbnail at t: its header segments up to its scan. False
// when it is broken (offset_error then set); *scan_seen tells whether its
// scan header was reached.
static bool jpg_check_thumbnail(file_recovery *rec, const u8 *data, u64 size, u64 t, bool *scan_seen) {
  *scan_seen = false;
  if (data[t] != 0xFF) {
    rec->offset_error = t;
    jpg_search_marker(rec);
    return false;
  }
  if (data[t + 1] != JPG_MARKER_SOI) {
    rec->offset_error = t + 1;
    return false;
  }
  u64 pos = t + 2;
  while (pos + 4 < size && !*scan_seen) {
    if (data[pos] != 0xFF) {
      rec->offset_error = pos;
      jpg_search_marker(rec);
      return false;
    }
    const u8 marker = data[pos + 1];
    if (marker == 0xFF) {
      pos++;
      continue;
    }
    const u32 length = get_be16(data + pos + 2);
    if (marker == JPG_MARKER_SOS) {
      *scan_seen = true;
    } else if (marker == JPG_MARKER_DHT && jpg_check_dht(data, static_cast<u32>(size), static_cast<u32>(pos), length + 2) == 2) {
      rec->offset_error = pos + 2;
      return false;
    } else if (!jpg_is_header_segment(marker)) {
      log_message(LVL_INFO, "%s thumb unknown marker 0x%02x at 0x%x\n", rec->name, marker, static_cast<unsigned>(pos));
      rec->offset_error = pos;
      return false;
    }
    rec->offset_ok = jpg_max(rec->offset_ok, pos);
    pos += static_cast<u64>(length) + 2;
  }
  return true;
}

// The Exif segment at pos (length field `length`): finds the thumbnail,
// checks it and saves it when asked. Returns false when the structure is
// broken (offset_error set); *thumbnail gets the thumbnail's offset.
static bool jpg_check_exif(file_recovery *rec, const u8 *data, u64 size, u64 pos, u32 length, int extract,
                           u64 *thumbnail) {
  if (!(pos + JPG_EXIF_TIFF_AT < size && length > 8)) return true;
  const u8 *tiff = data + pos + JPG_EXIF_TIFF_AT;
  const u64 room = size - pos - JPG_EXIF_TIFF_AT;
  const u32 tiff_size = static_cast<u32>(length - 8 < room ? length - 8 : room);
  const u8 *bad = nullptr;
  u64 thumb_length = 0;
  const u8 *thumb = tif_find_tag(tiff, tiff_size, JPG_TAG_THUMB_OFFSET, &bad);
  if (thumb != nullptr) {
    *thumbnail = jpg_distance(thumb, data);
    const u8 *thumb_end = tif_find_tag(tiff, tiff_size, JPG_TAG_THUMB_LENGTH, &bad);
    if (thumb_end != nullptr) thumb_length = jpg_distance(thumb_end, tiff);
  }
  if (bad != nullptr) {
    rec->offset_error = jpg_distance(bad, data);
    *thumbnail = 0;
    return false;
  }
  rec->offset_ok = jpg_max(rec->offset_ok, pos);
  const u64 t = *thumbnail;
  if (t == 0 || thumb_length == 0 || t >= size - 1) return true;
  bool scan_seen;
  if (!jpg_check_thumbnail(rec, data, size, t, &scan_seen)) {
    *thumbnail = 0;
    return false;
  }
  const u64 next = pos + length + 2;
  if (scan_seen && extract != 0 && next < size && data[next] == 0xFF && t + thumb_length < size)
    jpg_save_thumbnail(rec, data, t, thumb_length);
  return true;
}

u64 jpg_check_structure(file_recovery *rec, int extract_thumbnail) {
  rec->extra = 0;
  if (rec->handle == nullptr || fseeko(rec->handle, 0, SEEK_SET) != 0) return 0;
  u8 *data = static_cast<u8 *>(alloc_or_die(JPG_STRUCTURE_READ));
  const u64 size = fread(data, 1, JPG_STRUCTURE_READ, rec->handle);
  if (size == 0) {
    free(data);
    return 0;
  }
  rec->offset_error = 0;
  // Another picture's header at a block start: this file ends before it.
  for (u64 b = rec->blocksize; rec->blocksize > 0 && b + 4 <= size; b += rec->blocksize) {
    if (data[b] == 0xFF && data[b + 1] == JPG_MARKER_SOI && data[b + 2] == 0xFF &&
        (data[b + 3] == JPG_MARKER_APP1 || data[b + 3] == JPG_MARKER_APP12)) {
      rec->offset_error = b;
      break;
    }
  }
  u64 thumbnail = 0;
  u64 pos = 2;
  while (pos + 4 < size && (rec->offset_error == 0 || pos < rec->offset_error)) {
    if (data[pos] != 0xFF) {
      rec->offset_error = pos;
      jpg_search_marker(rec);
      break;
    }
    const u8 marker = data[pos + 1];
    if (marker == 0xFF) {
      pos++;
      continue;
    }
    const u32 length = get_be16(data + pos + 2);
    const u64 next = pos + length + 2;
    if (marker == JPG_MARKER_SOS) {
      rec->offset_ok = pos + 1;
      free(data);
      return thumbnail;
    }
    if (marker == JPG_MARKER_DHT && jpg_check_dht(data, static_cast<u32>(size), static_cast<u32>(pos), length + 2) == 2) {
      rec->offset_error = pos + 2;
      break;
    }
    if (marker == JPG_MARKER_APP1) {
      if (!jpg_check_exif(rec, data, size, pos, length, extract_thumbnail, &thumbnail)) break;
    } else if (jpg_is_header_segment(marker)) {
      rec->offset_ok = jpg_max(rec->offset_ok, pos + 1);
    } else {
      log_message(LVL_INFO, "%s unknown marker 0x%02x at 0x%x\n", rec->name, marker, static_cast<unsigned>(pos + 1));
      rec->offset_error = pos + 1;
      break;
    }
    pos = next;
  }
  // The file ends inside a header segment.
  if (rec->offset_error == 0 && pos > size && size < JPG_STRUCTURE_READ) rec->offset_error = size;
  free(data);
  return thumbnail;
}

void file_check_jpg(file_recovery *rec) {
  rec->flags = 1;
  rec->file_size = 0;
  if (rec->calculated_file_size == 0) rec->offset_error = 0;
  if (rec->offset_error != 0) return;
  const u64 thumbnail = jpg_check_structure(rec, 1);
  if (thumbnail != 0 && (rec->offset_error == 0 || rec->offset_error > thumbnail)) {
    const u64 bad = jpg_check_thumbnail_decode(rec->handle, thumbnail, rec->blocksize, rec->flags);
    if (bad != 0 && (rec->offset_error == 0 || bad < rec->offset_error)) rec->offset_error = bad;
  }
  if (rec->offset_error == 0) jpg_check_decode(rec);
}

const file_kind file_kind_jpg = {"jpg", "JPG picture", 0, 52428800ULL, 1, 1, register_jpg};
