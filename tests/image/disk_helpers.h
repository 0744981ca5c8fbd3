// Helpers for the image tests: pattern data, closing a disk opened by a test,
// and reading a whole disk through its pread in uneven pieces.
#pragma once

#include <cstdlib>
#include <random>
#include <vector>

#include "engine/common/types.h"

inline std::vector<unsigned char> pattern_bytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char &b : bytes)
    b = static_cast<unsigned char>(gen());
  return bytes;
}

inline void close_disk(disk_handle *disk) {
  if (!disk)
    return;
  disk->close(disk);
  free(disk->device_path);
  free(disk->model);
  free(disk);
}

// Reads [0, size) with requests of changing length and alignment, so both
// the pass-through and the bounce-buffer paths are used.
inline std::vector<unsigned char> read_all_uneven(disk_handle *disk, u64 size) {
  std::vector<unsigned char> out(size);
  static const u32 steps[] = {512, 100, 4096, 65536 + 7, 3, 131072, 511, 1000};
  u64 pos = 0;
  for (unsigned i = 0; pos < size; i++) {
    u32 n = steps[i % (sizeof(steps) / sizeof(steps[0]))];
    if (n > size - pos)
      n = static_cast<u32>(size - pos);
    if (disk->pread(disk, out.data() + pos, n, pos) != static_cast<int>(n))
      return {};
    pos += n;
  }
  return out;
}
