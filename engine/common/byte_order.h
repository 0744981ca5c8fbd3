// Little- and big-endian fields read from byte arrays of any alignment, for
// on-disk structures.
#pragma once

#include "engine/common/types.h"

// Reads integers from on-disk bytes, and writes little-endian ones, one byte at a time with
// shifts, so neither the alignment nor the host's own byte order matters; the 64-bit readers join
// two 32-bit halves.
inline u16 get_le16(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u16>(b[0] | b[1] << 8);
}
inline u32 get_le32(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  // Each byte becomes u32 before its shift, because b[3] << 24 on a promoted int would overflow
  // when b[3] is 0x80 or more.
  return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
         static_cast<u32>(b[3]) << 24;
}
inline u64 get_le64(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u64>(get_le32(b)) | static_cast<u64>(get_le32(b + 4)) << 32;
}
inline u16 get_be16(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u16>(b[0] << 8 | b[1]);
}
inline u32 get_be32(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  return static_cast<u32>(b[0]) << 24 | static_cast<u32>(b[1]) << 16 | static_cast<u32>(b[2]) << 8 |
         static_cast<u32>(b[3]);
}
inline u64 get_be64(const void *p) {
  const u8 *b = static_cast<const u8 *>(p);
  // The first four bytes are the high half: 00 00 00 01 00 00 00 02 gives 0x0000000100000002.
  return static_cast<u64>(get_be32(b)) << 32 | get_be32(b + 4);
}
inline void put_le16(void *p, u16 v) {
  u8 *b = static_cast<u8 *>(p);
  b[0] = static_cast<u8>(v);
  b[1] = static_cast<u8>(v >> 8);
}
inline void put_le32(void *p, u32 v) {
  u8 *b = static_cast<u8 *>(p);
  // Byte i takes bits 8i to 8i+7, so 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; i++)
    b[i] = static_cast<u8>(v >> (8 * i));
}
