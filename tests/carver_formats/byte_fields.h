// Byte helpers of the recogniser tests: fields written into a growing buffer.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/types.h"

namespace byte_fields {

using bytes = std::vector<u8>;

// Grows b with zero bytes first when the write would pass its end, so fields may be written in any
// order and gaps read as zero. For example, writing at 12 into an 8-byte buffer leaves 8..11 zero
// and makes it 16 long.
inline void put(bytes &b, size_t at, const bytes &v) {
  if (b.size() < at + v.size()) b.resize(at + v.size(), 0);
  std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(at));
}
inline void put_text(bytes &b, size_t at, const std::string &t) { put(b, at, bytes(t.begin(), t.end())); }
inline bytes text(const std::string &t) { return bytes(t.begin(), t.end()); }
// Keeps only the low 16 bits of the u32, least significant byte first; be16 and be32 give the most
// significant byte first.
inline bytes le16(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
inline bytes le32(u32 v) {
  return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
// Puts the low 32 bits first and the high 32 bits at offset 4, so all 8 bytes are little-endian.
inline bytes le64(u64 v) {
  bytes b = le32(static_cast<u32>(v));
  put(b, 4, le32(static_cast<u32>(v >> 32)));
  return b;
}
inline bytes be16(u32 v) { return {static_cast<u8>(v >> 8), static_cast<u8>(v)}; }
inline bytes be32(u32 v) {
  return {static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
}

}  // namespace byte_fields
