// Decoding of names and labels read from disks into UTF-8 through iconv,
// and the conversions back for names written to disk.
#include "engine/common/charset.h"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"

namespace {

// One converter per pair of encodings and thread, opened on first use.
struct converter {
  const char *to;
  const char *from;
  iconv_t handle = reinterpret_cast<iconv_t>(-1);
  bool tried = false;

  converter(const char *to_encoding, const char *from_encoding) : to(to_encoding), from(from_encoding) {}
  ~converter() {
    if (handle != reinterpret_cast<iconv_t>(-1))
      iconv_close(handle);
  }
  iconv_t get() {
    if (!tried) {
      tried = true;
      handle = iconv_open(to, from);
    }
    if (handle != reinterpret_cast<iconv_t>(-1))
      iconv(handle, nullptr, nullptr, nullptr, nullptr);
    return handle;
  }
};

thread_local converter cp936_converter("UTF-8", "CP936");
thread_local converter utf16le_converter("UTF-8", "UTF-16LE");

// Converts `len` bytes made of `unit`-byte units. An undecodable unit, or an
// incomplete sequence at the end, becomes '?' and decoding goes on after it.
// Without a converter only ASCII passes.
unsigned int convert(converter &conv, size_t unit, char *dst, size_t dst_size, const u8 *src, size_t len) {
  if (dst_size == 0)
    return 0;
  char *out = dst;
  size_t out_left = dst_size - 1;
  unsigned int replaced = 0;
  iconv_t cd = conv.get();
  while (len > 0 && out_left > 0) {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      const unsigned int c = unit == 2 ? (src[0] | src[1] << 8) : src[0];
      if (c >= 0x80)
        replaced++;
      *out++ = c < 0x80 ? static_cast<char>(c) : '?';
      out_left--;
      src += unit;
      len -= unit;
      continue;
    }
    char *in = reinterpret_cast<char *>(const_cast<u8 *>(src));
    size_t in_left = len;
    const size_t r = iconv(cd, &in, &in_left, &out, &out_left);
    const int err = errno;
    src = reinterpret_cast<const u8 *>(in);
    len = in_left;
    if (r != static_cast<size_t>(-1) || err == E2BIG || out_left == 0)
      break;
    // EILSEQ or EINVAL: skip one unit in place of the bad sequence.
    *out++ = '?';
    out_left--;
    replaced++;
    src += unit;
    len -= unit;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  *out = '\0';
  return replaced;
}

size_t length_to_zero(const u8 *src, size_t count, size_t unit) {
  size_t i = 0;
  for (; i < count; i++) {
    bool zero = true;
    for (size_t b = 0; b < unit; b++)
      zero = zero && src[i * unit + b] == 0;
    if (zero)
      break;
  }
  return i;
}

void store_unit(u8 *dst, size_t index, u32 unit) {
  dst[2 * index] = static_cast<u8>(unit);
  dst[2 * index + 1] = static_cast<u8>(unit >> 8);
}

}  // namespace

// Length of the valid UTF-8 sequence at `s` (at most `left` bytes), 0 when
// none starts there.
size_t utf8_sequence(const u8 *s, size_t left) {
  const u8 c = s[0];
  if (c < 0x80)
    return 1;
  size_t n;
  u32 cp;
  u32 min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n > left)
    return 0;
  for (size_t i = 1; i < n; i++) {
    if ((s[i] & 0xC0) != 0x80)
      return 0;
    cp = cp << 6 | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// The code point of the valid `n`-byte UTF-8 sequence at `s`.
u32 utf8_code_point(const u8 *s, size_t n) {
  static const u8 lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  u32 cp = s[0] & lead_mask[n];
  for (size_t i = 1; i < n; i++)
    cp = cp << 6 | (s[i] & 0x3F);
  return cp;
}

unsigned int text_from_cp936(char *dst, size_t dst_size, const void *src, size_t src_len) {
  const u8 *bytes = static_cast<const u8 *>(src);
  return convert(cp936_converter, 1, dst, dst_size, bytes, length_to_zero(bytes, src_len, 1));
}

unsigned int text_from_utf16le(char *dst, size_t dst_size, const void *src, size_t src_units) {
  const u8 *bytes = static_cast<const u8 *>(src);
  return convert(utf16le_converter, 2, dst, dst_size, bytes, 2 * length_to_zero(bytes, src_units, 2));
}

unsigned int text_to_utf16le(void *dst, size_t dst_units, const char *src) {
  u8 *out = static_cast<u8 *>(dst);
  const u8 *bytes = reinterpret_cast<const u8 *>(src);
  const size_t len = strlen(src);
  size_t units = 0;
  unsigned int replaced = 0;
  for (size_t i = 0; i < len && units < dst_units;) {
    const size_t n = utf8_sequence(bytes + i, len - i);
    if (n == 0) {
      store_unit(out, units++, '?');
      replaced++;
      i++;
      continue;
    }
    const u32 cp = utf8_code_point(bytes + i, n);
    if (cp < 0x10000) {
      store_unit(out, units++, cp);
    } else {
      if (dst_units - units < 2)
        break;
      store_unit(out, units++, 0xD800 | (cp - 0x10000) >> 10);
      store_unit(out, units++, 0xDC00 | (cp & 0x3FF));
    }
    i += n;
  }
  if (units < dst_units)
    store_unit(out, units, 0);
  return replaced;
}

unsigned int text_from_utf8(char *dst, size_t dst_size, const void *src, size_t src_len) {
  if (dst_size == 0)
    return 0;
  const u8 *bytes = static_cast<const u8 *>(src);
  const size_t len = length_to_zero(bytes, src_len, 1);
  size_t out = 0;
  unsigned int replaced = 0;
  for (size_t i = 0; i < len;) {
    size_t n = utf8_sequence(bytes + i, len - i);
    if (n == 0) {
      if (out + 1 > dst_size - 1)
        break;
      dst[out++] = '?';
      replaced++;
      i++;
      continue;
    }
    if (out + n > dst_size - 1)
      break;
    memcpy(dst + out, bytes + i, n);
    out += n;
    i += n;
  }
  dst[out] = '\0';
  return replaced;
}

int cp936_is_valid(const void *src, size_t len) {
  const size_t n = length_to_zero(static_cast<const u8 *>(src), len, 1);
  if (n == 0)
    return 1;
  // Each byte grows to at most three bytes of UTF-8, so nothing is cut.
  char *scratch = static_cast<char *>(alloc_or_die(3 * n + 1));
  const unsigned int replaced = text_from_cp936(scratch, 3 * n + 1, src, n);
  free(scratch);
  return replaced == 0;
}
