// gzip files: the header check inflates the start of the stream to tell
// what it holds (tar, XML, HTML and a few applications' files); the file
// check inflates the whole stream to end the file after its trailer; the
// rename takes the stored file name.
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 gz_magic[3] = {0x1F, 0x8B, 0x08};

enum : u32 {
  GZ_FTEXT_MASK_LIMIT = 32,  // flags at or above this use reserved bits
  GZ_FHCRC = 2,
  GZ_FEXTRA = 4,
  GZ_FNAME = 8,
  GZ_FCOMMENT = 16,
  GZ_FIXED_HEADER = 10,
  GZ_PEEK = 512,
  GZ_MIN_SIZE = 22,
  GZ_TRAILER = 8,
  GZ_READ_CHUNK = 65536,
};

void register_gz(kind_stats *stats) { sig_check_register(0, gz_magic, sizeof(gz_magic), header_check_gz, stats); }

// Length of the member header in `bytes`, or 0 when it does not end within
// `size` bytes (nor within GZ_PEEK).
static u32 gz_header_length(const u8 *bytes, u32 size) {
  const u8 flags = bytes[3];
  u64 h = GZ_FIXED_HEADER;
  if ((flags & GZ_FEXTRA) != 0) {
    if (h + 2 > size)
      return 0;
    h += 2 + static_cast<u64>(get_le16(bytes + h));
  }
  static const u32 texts[2] = {GZ_FNAME, GZ_FCOMMENT};
  for (const u32 flag : texts) {
    if ((flags & flag) == 0)
      continue;
    while (h < size && h < GZ_PEEK && bytes[h] != 0)
      h++;
    h++;
  }
  if ((flags & GZ_FHCRC) != 0)
    h += 2;
  if (h >= size || h >= GZ_PEEK)
    return 0;
  return static_cast<u32>(h);
}

// Inflates raw deflate data one byte in and one byte out at a time, so that
// a damaged stream is caught early; false when zlib reports an error.
static bool gz_peek(const u8 *input, u32 input_size, u8 *output, u32 *output_size) {
  z_stream z;
  memset(&z, 0, sizeof(z));
  if (inflateInit2(&z, -15) != Z_OK)
    return false;
  z.next_in = const_cast<Bytef *>(input);
  z.next_out = output;
  bool ok = true;
  const u32 output_limit = GZ_PEEK - 1;
  while (z.total_out < output_limit && z.total_in < input_size) {
    z.avail_in = 1;
    z.avail_out = 1;
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END)
      break;
    if (result != Z_OK) {
      ok = false;
      break;
    }
  }
  *output_size = static_cast<u32>(z.total_out);
  if (inflateEnd(&z) != Z_OK)
    ok = false;
  output[*output_size] = 0;
  return ok;
}

static bool gz_starts_with(const u8 *text, u32 size, const char *prefix, u32 length) {
  return size >= length && memcmp(text, prefix, length) == 0;
}

static bool gz_contains(const u8 *text, u32 size, const char *needle) {
  const u32 length = static_cast<u32>(strlen(needle));
  for (u32 i = 0; length <= size && i <= size - length; i++)
    if (memcmp(text + i, needle, length) == 0)
      return true;
  return false;
}

static bool gz_has_html(const u8 *text, u32 size) {
  static const char tag[] = "<html";
  const u32 length = sizeof(tag) - 1;
  for (u32 i = 0; i < 256 && length <= size && i <= size - length; i++) {
    u32 k = 0;
    while (k < length && tolower(text[i + k]) == tag[k])
      k++;
    if (k == length)
      return true;
  }
  return false;
}

static const char *gz_extension_of(const u8 *text, u32 size) {
  static const char xournal[] = "<?xml version=\"1.0\" standalone=\"no\"?>\n<xournal";
  static const char tar_magic[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', 0};
  if (gz_starts_with(text, size, "PVP ", 4))
    return "pvp";
  if (gz_starts_with(text, size, xournal, sizeof(xournal) - 1))
    return "xoj";
  if (gz_contains(text, size, "<!DOCTYPE KMYMONEY-FILE>"))
    return "kmy";
  if (gz_starts_with(text, size, "RDX2", 4))
    return "RData";
  if (gz_starts_with(text, size, "<?xml version=", 14))
    return "xml.gz";
  if (gz_has_html(text, size))
    return "html.gz";
  if (size >= 273 && memcmp(text + 257, tar_magic, sizeof(tar_magic)) == 0)
    return "tar.gz";
  return file_kind_gz.extension;
}

int header_check_gz(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < GZ_FIXED_HEADER || memcmp(buffer, gz_magic, sizeof(gz_magic)) != 0)
    return 0;
  if (buffer[3] >= GZ_FTEXT_MASK_LIMIT)
    return 0;
  const u32 h = gz_header_length(buffer, buffer_size);
  if (h == 0)
    return 0;
  const u32 input_end = buffer_size < GZ_PEEK ? buffer_size : GZ_PEEK;
  u8 text[GZ_PEEK];
  u32 text_size = 0;
  if (!gz_peek(buffer + h, input_end - h, text, &text_size))
    return 0;
  file_recovery_reset(found);
  found->extension = gz_extension_of(text, text_size);
  found->min_filesize = GZ_MIN_SIZE;
  found->time = static_cast<time_t>(get_le32(buffer + 4));
  found->file_check = file_check_gz;
  found->rename = rename_gz;
  return 1;
}

// Inflates the member from the carved output to find where its deflate
// stream ends; the CRC and length trailer follow it. A stream that cannot be
// followed to its end leaves the carved size.
void file_check_gz(file_recovery *rec) {
  if (rec->handle == nullptr || rec->file_size < GZ_MIN_SIZE)
    return;
  if (fseeko(rec->handle, 0, SEEK_SET) != 0)
    return;
  u8 *input = static_cast<u8 *>(alloc_or_die(GZ_READ_CHUNK));
  u8 *output = static_cast<u8 *>(alloc_or_die(GZ_READ_CHUNK));
  size_t got = fread(input, 1, GZ_PEEK, rec->handle);
  const u32 h = got >= GZ_FIXED_HEADER ? gz_header_length(input, static_cast<u32>(got)) : 0;
  z_stream z;
  memset(&z, 0, sizeof(z));
  if (h != 0 && inflateInit2(&z, -15) == Z_OK) {
    u64 consumed = h;
    z.next_in = input + h;
    z.avail_in = static_cast<uInt>(got - h);
    int result = Z_OK;
    while (result == Z_OK && consumed < rec->file_size) {
      if (z.avail_in == 0) {
        got = fread(input, 1, GZ_READ_CHUNK, rec->handle);
        if (got == 0)
          break;
        z.next_in = input;
        z.avail_in = static_cast<uInt>(got);
      }
      const uInt before = z.avail_in;
      z.next_out = output;
      z.avail_out = GZ_READ_CHUNK;
      result = inflate(&z, Z_NO_FLUSH);
      consumed += before - z.avail_in;
      if (result == Z_BUF_ERROR && z.avail_in == 0)
        result = Z_OK;
    }
    if (result == Z_STREAM_END && consumed + GZ_TRAILER <= rec->file_size)
      rec->file_size = consumed + GZ_TRAILER;
    inflateEnd(&z);
  }
  free(output);
  free(input);
}

void rename_gz(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    return;
  u8 bytes[GZ_PEEK];
  const size_t got = fread(bytes, 1, sizeof(bytes), file);
  fclose(file);
  if (got < GZ_FIXED_HEADER || memcmp(bytes, gz_magic, sizeof(gz_magic)) != 0)
    return;
  const u8 flags = bytes[3];
  if (flags >= GZ_FTEXT_MASK_LIMIT || (flags & GZ_FNAME) == 0)
    return;
  u32 name_at = GZ_FIXED_HEADER;
  if ((flags & GZ_FEXTRA) != 0) {
    if (got < GZ_FIXED_HEADER + 2)
      return;
    name_at = GZ_FIXED_HEADER + 2 + get_le16(bytes + GZ_FIXED_HEADER);
  }
  rename_from_content(path, bytes, static_cast<int>(got), static_cast<int>(name_at), nullptr, 1);
}

const file_kind file_kind_gz = {"gz", "gzip compressed data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gz};
