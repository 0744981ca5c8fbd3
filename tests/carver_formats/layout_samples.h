// Builders of small files of several kinds from their formats' layouts
// (fonts, exchange and spectra files, models, modules, audio streams),
// shared by the header tables, the checks and the scan tests.
#pragma once

#include <string>
#include <vector>

#include "byte_fields.h"
#include "engine/common/types.h"

namespace layout_samples {

using namespace byte_fields;

inline std::vector<u8> utf16(const std::string &text) {
  std::vector<u8> out;
  for (char c : text) {
    out.push_back(static_cast<u8>(c));
    out.push_back(0);
  }
  return out;
}
// Bytes of a pattern that no recogniser of these kinds takes for a header.
inline void fill(std::vector<u8> &b, size_t from, size_t to, u8 seed) {
  if (b.size() < to) b.resize(to, 0);
  for (size_t i = from; i < to; i++) b[i] = static_cast<u8>(0x41 + (i * 7 + seed) % 23);
}

// A font directory of `tables` tables with consistent search fields; the
// last table ends at `last_end`.
inline std::vector<u8> ttf(u32 tables, u32 last_end) {
  std::vector<u8> b;
  put(b, 0, {0x00, 0x01, 0x00, 0x00});
  u32 selector = 0;
  for (u32 n = tables; n > 1; n >>= 1) selector++;
  put(b, 4, be16(tables));
  put(b, 6, be16(16u << selector));
  put(b, 8, be16(selector));
  put(b, 10, be16(tables * 16 - (16u << selector)));
  const u32 first = 12 + tables * 16;
  for (u32 t = 0; t < tables; t++) {
    const u32 at = 12 + t * 16;
    put(b, at, {'t', 'a', 'b', static_cast<u8>('0' + t)});
    const u32 offset = t + 1 == tables ? last_end - 20 : first + t * 4;
    put(b, at + 8, be32(offset));
    put(b, at + 12, be32(t + 1 == tables ? 20 : 4));
  }
  return b;
}

// A CTG exchange file dated 31 December 2011 whose furthest block ends at
// `end` (offset + length); `size` bytes in all.
inline std::vector<u8> sp3(u32 end, size_t size) {
  std::vector<u8> b;
  fill(b, 0, size, 3);
  put(b, 0, {0x03, 0x01, 0, 0, 0, 0, 0, 0});
  put(b, 8, le16(2011));
  put(b, 10, {12, 31, 23, 59, 58});
  for (u32 k = 0; k < 31; k++) put(b, 700 + 20 * k, le32(0)), put(b, 704 + 20 * k, le32(0));
  put(b, 700 + 20 * 5, le32(end - 1000));
  put(b, 704 + 20 * 5, le32(1000));
  return b;
}

// A WinSpec image of x by y pixels and `frames` frames of 2-byte data.
inline std::vector<u8> spe(u32 x, u32 y, u32 frames, u32 datatype) {
  std::vector<u8> b;
  fill(b, 0, 4100, 5);
  put(b, 42, le16(x));
  put(b, 108, le16(datatype));
  put(b, 656, le16(y));
  put(b, 1446, le32(frames));
  put(b, 2996, {0x67, 0x45, 0x23, 0x01});
  put(b, 4098, le16(0x5555));
  fill(b, 4100, 4100 + static_cast<size_t>(x) * y * frames * (datatype > 1 ? 2 : 4), 6);
  return b;
}

inline std::vector<u8> stl(u32 triangles) {
  std::vector<u8> b;
  put_text(b, 0, "solid model made by hand");
  put_text(b, 64, std::string(16, ' '));
  put(b, 80, le32(triangles));
  fill(b, 84, 84 + 50 * static_cast<size_t>(triangles), 7);
  return b;
}

// An extended module of one empty pattern and one instrument with two
// samples of `first` and `second` bytes.
inline std::vector<u8> xm(u32 first, u32 second) {
  std::vector<u8> b;
  put_text(b, 0, "Extended Module: hand made song   ");
  fill(b, 37, 60, 1);
  put(b, 60, le32(276));
  put(b, 64, le16(1));
  put(b, 68, le16(4));
  put(b, 70, le16(1));
  put(b, 72, le16(1));
  put(b, 336, le32(9));
  put(b, 340, {0, 64, 0});
  put(b, 343, le16(20));
  fill(b, 345, 365, 2);
  const size_t ins = 365;
  put(b, ins, le32(263));
  put_text(b, ins + 4, "instrument one");
  put(b, ins + 27, le16(2));
  fill(b, ins + 29, ins + 263, 4);
  put(b, ins + 29, le32(40));
  const size_t h1 = ins + 263, h2 = h1 + 40;
  put(b, h1, le32(first));
  fill(b, h1 + 4, h1 + 40, 8);
  put(b, h2, le32(second));
  fill(b, h2 + 4, h2 + 40, 9);
  fill(b, h2 + 40, h2 + 40 + first + second, 10);
  return b;
}

// A WavPack stream of `blocks` blocks of `block_size` bytes, then an APE tag
// (with its header) and an ID3v1 tag.
inline std::vector<u8> wv(u32 blocks, u32 block_size) {
  std::vector<u8> b;
  for (u32 i = 0; i < blocks; i++) {
    const size_t at = b.size();
    fill(b, at, at + block_size, static_cast<u8>(i));
    put_text(b, at, "wvpk");
    put(b, at + 4, le32(block_size - 8));
    put(b, at + 8, le16(0x410));
    put(b, at + 16, le32(i * 1000));
  }
  size_t at = b.size();
  put_text(b, at, "APETAGEX");
  put(b, at + 8, le32(2000));
  put(b, at + 12, le32(64));
  fill(b, at + 16, at + 32, 11);
  at += 32;
  fill(b, at, at + 32, 12);
  put_text(b, at + 32, "APETAGEX");
  put(b, at + 40, le32(2000));
  put(b, at + 44, le32(64));
  at += 64;
  fill(b, at, at + 128, 13);
  put_text(b, at, "TAG");
  return b;
}

}  // namespace layout_samples
