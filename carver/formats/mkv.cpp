// Matroska and WebM files (and other EBML documents): the EBML header,
// whose DocType names the extension, then the segment, whose size, when
// known, gives the file's size.
#include "carver/formats/recognisers.h"

static const u8 mkv_magic[4] = {0x1A, 0x45, 0xDF, 0xA3};
static const u8 mkv_segment[4] = {0x18, 0x53, 0x80, 0x67};
static const u8 mkv_doctype[2] = {0x42, 0x82};

void register_mkv(kind_stats *stats) {
  sig_check_register(0, mkv_magic, sizeof(mkv_magic), header_check_mkv, stats);
}

bool mkv_read_number(const u8 *bytes, u64 available, u64 *value, u32 *length) {
  if (available == 0 || bytes[0] == 0) return false;
  u32 n = 1;
  while ((bytes[0] & (0x80 >> (n - 1))) == 0) n++;
  if (n > available) return false;
  u64 v = bytes[0] & (0xFF >> n);
  for (u32 i = 1; i < n; i++) v = v << 8 | bytes[i];
  *value = v;
  *length = n;
  return true;
}

// Offset of the first `id` inside data[0, size), or -1.
static long mkv_find_id(const u8 *data, u64 size, const u8 *id, u32 id_length) {
  for (u64 i = 0; id_length <= size && i <= size - id_length; i++)
    if (memcmp(data + i, id, id_length) == 0) return static_cast<long>(i);
  return -1;
}

// The extension the DocType string at data[0, size) (an EBML length, then
// the text, which ends early at a NUL) names; null when it does not fit.
static const char *mkv_extension_of(const u8 *data, u64 size) {
  u64 length;
  u32 n;
  if (!mkv_read_number(data, size, &length, &n) || length > size - n) return nullptr;
  const char *text = reinterpret_cast<const char *>(data + n);
  const u64 text_length = strnlen(text, length);
  if (text_length == 8 && memcmp(text, "matroska", 8) == 0) return file_kind_mkv.extension;
  if (text_length == 4 && memcmp(text, "webm", 4) == 0) return "webm";
  return "ebml";
}

int header_check_mkv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mkv_magic, sizeof(mkv_magic))) return 0;
  u64 header_size;
  u32 n;
  if (!mkv_read_number(buffer + 4, buffer_size - 4, &header_size, &n)) return 0;
  const u64 h = 4 + n;
  if (header_size >= buffer_size - h) return 0;
  const u64 s = h + header_size;
  if (s + 4 >= buffer_size || memcmp(buffer + s, mkv_segment, sizeof(mkv_segment)) != 0) return 0;
  u64 segment_size;
  if (!mkv_read_number(buffer + s + 4, buffer_size - s - 4, &segment_size, &n)) return 0;
  const u64 c = s + 4 + n;
  // All value bits set: the size is unknown (a live stream).
  if (segment_size == (1ULL << (7 * n)) - 1) segment_size = 0;
  const long id = mkv_find_id(buffer + h, header_size, mkv_doctype, sizeof(mkv_doctype));
  if (id < 0) return 0;
  const u64 text_at = static_cast<u64>(id) + sizeof(mkv_doctype);
  if (text_at == header_size) return 0;
  const char *extension = mkv_extension_of(buffer + h + text_at, header_size - text_at);
  if (extension == nullptr) return 0;
  file_recovery_reset(found);
  found->extension = extension;
  if (segment_size != 0) set_size_rule(found, c + segment_size);
  return 1;
}

const file_kind file_kind_mkv = {"mkv", "Matroska", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mkv};
