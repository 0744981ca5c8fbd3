// Small media files built from the formats' own layouts, for the cases no
// tool makes: TIFF directories of any shape, a Canon raw header, an AVI whose
// frames follow an empty movie list, a "NUND" RIFF form; and a feeder that
// runs a data check block by block the way the carving pass does.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"

namespace media_samples {

inline void put_text(std::vector<u8> &b, size_t at, const char *text) {
  const size_t n = strlen(text);
  if (b.size() < at + n) b.resize(at + n);
  memcpy(b.data() + at, text, n);
}

inline void put16(std::vector<u8> &b, size_t at, unsigned v, bool be) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at + (be ? 0 : 1)] = static_cast<u8>(v >> 8);
  b[at + (be ? 1 : 0)] = static_cast<u8>(v);
}

inline void put32(std::vector<u8> &b, size_t at, u32 v, bool be) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; i++) b[at + (be ? 3 - i : i)] = static_cast<u8>(v >> (8 * i));
}

struct tif_entry {
  unsigned tag;
  unsigned type;
  u32 count;
  u32 value;
};

// A TIFF file grown by appending pieces; IFD0's offset is set with set_ifd0.
class tiff_writer {
 public:
  explicit tiff_writer(bool be) : be_(be) {
    put_text(bytes, 0, be ? "MM" : "II");
    put16(bytes, 2, 42, be);
    put32(bytes, 4, 0, be);
  }
  void set_ifd0(u32 offset) { put32(bytes, 4, offset, be_); }
  u32 append(const std::vector<u8> &data) {
    const u32 at = static_cast<u32>(bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }
  u32 append_fill(size_t n, u8 value) { return append(std::vector<u8>(n, value)); }
  u32 append_offsets(const std::vector<u32> &values) {
    const u32 at = static_cast<u32>(bytes.size());
    for (size_t i = 0; i < values.size(); i++) put32(bytes, at + 4 * i, values[i], be_);
    return at;
  }
  // A one-element short sits in the first two bytes of the value field.
  u32 add_ifd(const std::vector<tif_entry> &entries, u32 next = 0) {
    const u32 at = static_cast<u32>(bytes.size());
    put16(bytes, at, static_cast<unsigned>(entries.size()), be_);
    size_t pos = at + 2;
    for (const tif_entry &e : entries) {
      put16(bytes, pos, e.tag, be_);
      put16(bytes, pos + 2, e.type, be_);
      put32(bytes, pos + 4, e.count, be_);
      if (e.type == 3 && e.count == 1) {
        put32(bytes, pos + 8, 0, be_);
        put16(bytes, pos + 8, e.value, be_);
      } else {
        put32(bytes, pos + 8, e.value, be_);
      }
      pos += 12;
    }
    put32(bytes, pos, next, be_);
    return at;
  }
  void set_next(u32 ifd, u32 next) {
    const unsigned n = be_ ? (bytes[ifd] << 8 | bytes[ifd + 1]) : (bytes[ifd + 1] << 8 | bytes[ifd]);
    put32(bytes, ifd + 2 + 12 * n, next, be_);
  }
  std::vector<u8> bytes;

 private:
  bool be_;
};

// Canon raw: "CR" 2 at byte 8, one strip of `data_length` bytes at the end.
inline std::vector<u8> canon_raw(u32 data_length) {
  tiff_writer w(false);
  put_text(w.bytes, 8, "CR");
  w.bytes.push_back(2);
  w.bytes.resize(16, 0);
  w.set_ifd0(16);
  const u32 ifd_size = 2 + 5 * 12 + 4;
  const u32 make_at = 16 + ifd_size;
  const u32 data_at = make_at + 10;
  w.add_ifd({{256, 3, 1, 64}, {257, 3, 1, 48}, {271, 2, 10, make_at}, {273, 4, 1, data_at}, {279, 4, 1, data_length}});
  put_text(w.bytes, make_at, "Canon EOS");
  w.bytes.push_back(0);
  for (u32 i = 0; i < data_length; i++) w.bytes.push_back(static_cast<u8>(0x30 + i % 37));
  return w.bytes;
}

// An AVI whose first RIFF chunk ends with the empty movie list, followed by
// `frames` "00db" chunks of `frame_length` bytes.
inline std::vector<u8> avi_db_stream(int frames, u32 frame_length) {
  std::vector<u8> b;
  put_text(b, 0, "RIFF");
  put32(b, 4, 4 + 28 + 12, false);
  put_text(b, 8, "AVI JUNK");
  put32(b, 16, 20, false);
  b.resize(40, 0);
  put_text(b, 40, "LIST");
  put32(b, 44, 4, false);
  put_text(b, 48, "movi");
  for (int f = 0; f < frames; f++) {
    const size_t at = b.size();
    put_text(b, at, "00db");
    put32(b, at + 4, frame_length, false);
    for (u32 i = 0; i < frame_length; i++) b.push_back(static_cast<u8>(0x20 + (i + f) % 50));
  }
  return b;
}

// A "NUND" form: its size is big-endian and counts 12 bytes less.
inline std::vector<u8> nund(u32 payload) {
  std::vector<u8> b;
  put_text(b, 0, "RIFF");
  put32(b, 4, payload, true);
  put_text(b, 8, "NUND");
  for (u32 i = 0; i < payload; i++) b.push_back(static_cast<u8>(0x41 + i % 23));
  return b;
}

// Runs rec's data check over `data` block by block, as the carving pass
// does (the window holds the previous and the new block; the block before
// the file is zeros), and adds each block to file_size. Stops when the check
// ends the file or `limit` bytes were taken; true when the check ended it.
inline bool feed_blocks(file_recovery *rec, const std::vector<u8> &data, u32 block, u64 limit) {
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  for (u64 off = 0; off < limit; off += block) {
    memmove(window.data(), window.data() + block, block);
    for (u32 i = 0; i < block; i++) window[block + i] = off + i < data.size() ? data[off + i] : 0;
    const int result = rec->data_check != nullptr ? rec->data_check(window.data(), 2 * block, rec) : 1;
    rec->file_size += block;
    if (result == 2) return true;
  }
  return false;
}

// Writes the first `size` bytes of `data` (zeros past its end) to `path` and
// runs rec's file check on it with file_size = size; returns the new size.
inline u64 run_file_check(file_recovery *rec, const std::vector<u8> &data, u64 size, const std::string &path) {
  std::vector<u8> out(data.begin(), data.begin() + static_cast<long>(std::min<u64>(size, data.size())));
  out.resize(size, 0);
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return ~0ULL;
  fwrite(out.data(), 1, out.size(), f);
  fclose(f);
  rec->handle = fopen(path.c_str(), "rb");
  if (rec->handle == nullptr) return ~0ULL;
  rec->file_size = size;
  rec->file_check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
  return rec->file_size;
}

}  // namespace media_samples
