// Shared by the fuzz targets: a reader that takes numbers from the fuzz
// input (zeros once it is used up), a check that stops the run with the
// failing condition, the log sent to /dev/null, exact-size copies, and the
// common set-up of the fuzz targets' disk handles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <cstring>

#include "engine/common/support.h"
#include "engine/common/types.h"
#include "engine/disk/disk.h"
#include "engine/disk/wrapper.h"

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      fprintf(stderr, "%s: check failed at line %d: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                                        \
    }                                                                                 \
  } while (0)

class fuzz_input {
 public:
  fuzz_input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  u32 byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  u32 u16v() { return byte() | byte() << 8; }
  u32 u32v() { return u16v() | u16v() << 16; }
  u64 word64() { return u32v() | static_cast<u64>(u32v()) << 32; }
  const uint8_t *rest() const { return data_ + pos_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Sends the log to /dev/null, once per process. With `mask` (a log mask)
// every line of those levels is formatted, so that each message's arguments
// are checked; 0 keeps the log's own mask.
inline void fuzz_log_to_null(u32 mask = 0xFFFF) {
  static const bool attached = [mask] {
    log_attach(fopen("/dev/null", "w"));
    if (mask != 0)
      log_set_mask(mask);
    return true;
  }();
  (void)attached;
}

// A heap copy of exactly `n` bytes (at least one is allocated): the first
// of the `available` bytes at `bytes`, then zeros. free() it. A read past
// the copy's end is caught by the sanitizer.
inline u8 *fuzz_exact_copy(const u8 *bytes, size_t available, size_t n) {
  u8 *copy = static_cast<u8 *>(malloc(n > 0 ? n : 1));
  const size_t from_input = available < n ? available : n;
  if (from_input > 0)
    memcpy(copy, bytes, from_input);
  memset(copy + from_input, 0, n - from_input);
  return copy;
}

// A disk handle (reset) of `real_size` bytes in sectors of `sector_size`,
// with the given heads and sectors per head and `scheme`, reading through
// `data` with the given operations. disk_fix_geometry has run. Close it with
// disk->close, then free() it.
inline disk_handle *fuzz_disk_new(void *data, const wrapper_ops &ops, u32 sector_size, u64 real_size, u32 heads,
                                  u32 sectors_per_head, const scheme_desc *scheme, bool writable) {
  disk_handle *disk = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  disk_reset(disk);
  disk->sector_size = sector_size;
  disk->real_size = real_size;
  disk->geom.heads_per_cylinder = heads;
  disk->geom.sectors_per_head = sectors_per_head;
  wrapper_stand_in(disk, disk, data, ops);
  disk->scheme = scheme;
  disk->access_mode = writable ? DISK_RW : 0;
  disk_fix_geometry(disk);
  return disk;
}
