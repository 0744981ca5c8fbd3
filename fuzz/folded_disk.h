// Shared by the partition-table fuzz targets: a disk whose bytes are the
// fuzz input repeated over its whole size, so a small input stands for a
// large disk. Reading a table never writes: a write ends the run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "fuzz/fuzz_input.h"

namespace {

struct folded_disk {
  std::vector<uint8_t> bytes;
};

int folded_pread_bytes(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  const folded_disk *data = static_cast<const folded_disk *>(disk->private_data);
  uint8_t *out = static_cast<uint8_t *>(buffer);
  if (offset >= disk->real_size)
    return 0;
  const u64 available = disk->real_size - offset;
  const u32 n = available < count ? static_cast<u32>(available) : count;
  const size_t size = data->bytes.size();
  size_t at = static_cast<size_t>(offset % size);
  for (u32 done = 0; done < n;) {
    const size_t piece = std::min<size_t>(n - done, size - at);
    memcpy(out + done, data->bytes.data() + at, piece);
    done += static_cast<u32>(piece);
    at = 0;
  }
  return static_cast<int>(n);
}

int folded_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return aligned_pread(folded_pread_bytes, disk, buffer, count, offset);
}

const void *folded_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return folded_pread(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
}

int refuse_write(disk_handle *, const void *, u32, u64) {
  abort();
}

int no_flush(disk_handle *) {
  return 0;
}

int folded_close(disk_handle *disk) {
  free(disk->read_bounce);
  free(disk->write_bounce);
  disk->read_bounce = nullptr;
  disk->write_bounce = nullptr;
  return 0;
}

const char *folded_description(disk_handle *disk) {
  snprintf(disk->description_text, sizeof(disk->description_text), "fuzz disk");
  return disk->description_text;
}

// A read-only disk handle over `folded` of `real_size` bytes in sectors of
// `sector_size`, with the given heads and sectors per head and `scheme`.
// Close it with disk->close, then free() it.
disk_handle *folded_disk_new(folded_disk *folded, u32 sector_size, u64 real_size, u32 heads, u32 sectors_per_head,
                             const scheme_desc *scheme) {
  const wrapper_ops ops = {folded_description, folded_description, folded_read_fast, folded_pread,
                           refuse_write,       no_flush,           folded_close};
  return fuzz_disk_new(folded, ops, sector_size, real_size, heads, sectors_per_head, scheme, false);
}

}  // namespace
