// The block digest of the main pass's memories.
#include "carver/pass_memory.h"

#include "engine/common/byte_order.h"

// Each of the four lanes takes one little-endian 8-byte word of every 32-byte stride, then
// multiplies and folds it. The size and the lanes are then mixed into one value.
u64 block_hash(const u8 *bytes, u32 size) {
  constexpr u64 MUL = 0x9E3779B97F4A7C15ULL;
  u64 lane[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};
  u32 i = 0;
  for (; i + 32 <= size; i += 32)
    for (int k = 0; k < 4; k++) {
      const u64 mixed = (lane[k] ^ get_le64(bytes + i + 8 * k)) * MUL;
      lane[k] = mixed ^ (mixed >> 29);
    }
  u64 hash = size;
  for (int k = 0; k < 4; k++) {
    hash = (hash ^ lane[k]) * MUL;
    hash ^= hash >> 32;
  }
  // Bytes past the last full 32-byte stride are hashed one by one with the 64-bit FNV prime. A
  // 40-byte block puts its last 8 bytes here.
  for (; i < size; i++)
    hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash;
}
