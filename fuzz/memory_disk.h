// A disk held in a byte vector for the partition-table fuzz targets: reads
// stop at its end, a write outside it fails the run; a read-only disk ends
// the run at any write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/support.h"
#include "engine/common/types.h"
#include "engine/disk/disk.h"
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

inline int memory_refuse_write(disk_handle *, const void *, u32, u64) {
  abort();
}

inline int memory_close(disk_handle *disk) {
  free(disk->read_bounce);
  free(disk->write_bounce);
  disk->read_bounce = nullptr;
  disk->write_bounce = nullptr;
  return 0;
}

// A disk handle over `memory` of `real_size` bytes in sectors of
// `sector_size`, with the given heads and sectors per head and `scheme`;
// writable or not. Close it with disk->close, then free() it.
inline disk_handle *memory_disk_new(memory_disk *memory, u32 sector_size, u64 real_size, u32 heads,
                                    u32 sectors_per_head, const scheme_desc *scheme, bool writable) {
  const wrapper_ops ops = {memory_description,
                           memory_description,
                           memory_read_fast,
                           memory_pread,
                           writable ? memory_pwrite : memory_refuse_write,
                           no_flush,
                           memory_close};
  return fuzz_disk_new(memory, ops, sector_size, real_size, heads, sectors_per_head, scheme, writable);
}
