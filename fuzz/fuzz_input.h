// Shared by the fuzz targets: a reader that takes numbers from the fuzz
// input (zeros once it is used up), and a check that stops the run with the
// failing condition.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/common/types.h"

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
