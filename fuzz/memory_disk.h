// A disk held in a byte vector for the partition-table fuzz targets: reads
// stop at its end, a write outside it fails the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/types.h"
#include "fuzz/fuzz_input.h"

struct memory_disk {
  std::vector<uint8_t> bytes;
};

inline int memory_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  const memory_disk *data = static_cast<const memory_disk *>(disk->private_data);
  const u64 size = data->bytes.size();
  if (offset >= size)
    return 0;
  const u32 n = size - offset < count ? static_cast<u32>(size - offset) : count;
  memcpy(buffer, data->bytes.data() + offset, n);
  return static_cast<int>(n);
}

inline const void *memory_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return memory_pread(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
}

inline int memory_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  memory_disk *data = static_cast<memory_disk *>(disk->private_data);
  const u64 size = data->bytes.size();
  FUZZ_CHECK(offset < size && count <= size - offset);
  memcpy(data->bytes.data() + offset, buffer, count);
  return static_cast<int>(count);
}

inline int no_flush(disk_handle *) { return 0; }

inline const char *memory_description(disk_handle *disk) {
  snprintf(disk->description_text, sizeof(disk->description_text), "fuzz disk");
  return disk->description_text;
}
