// Builds small compound documents for the tests: a header, the allocation
// table, a directory of named streams, the mini stream for short streams,
// and a summary-information property set with a title, a creating
// application and a last-saved time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ole_test {

typedef std::vector<unsigned char> bytes;

struct stream {
  // Names are written as UTF-16LE by placing each ASCII byte at even offsets, capped at 31
  // characters.
  std::string name;  // ASCII; "\x05SummaryInformation" for the property set
  bytes data;
};

struct layout {
  unsigned shift = 9;              // sector shift: 9 or 12
  // build writes this value to offset 0x28 of the header unchanged.
  unsigned dir_sectors_field = 0;  // header field at 0x28
  std::vector<stream> streams;
};

inline void put16(bytes &b, size_t at, unsigned v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put64(bytes &b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// These are the allocation table markers for the end of a chain, a free sector and a sector that
// holds the table itself.
const uint32_t END_OF_CHAIN = 0xFFFFFFFE, FREE_SECT = 0xFFFFFFFF, FAT_SECT = 0xFFFFFFFD;
// Streams with data shorter than this go into the mini stream, and the value is also written to
// header offset 0x38.
const uint32_t MINI_CUTOFF = 4096;

// A summary-information stream. `filetime` 0 leaves the time out.
inline bytes summary(const std::string &title, const std::string &app, uint64_t filetime) {
  struct prop {
    uint32_t id;
    bytes value;
  };
  std::vector<prop> props;
  auto text = [](const std::string &s) {
    // A text value is type 30, an LE32 length that includes the NUL, then the characters, padded
    // to a multiple of 4. "Sales" has length 6, and 8 + 9 - 9 % 4 = 16 bytes.
    bytes v(8 + s.size() + 1 + 3 - (s.size() + 1 + 3) % 4, 0);
    put32(v, 0, 30);
    put32(v, 4, static_cast<uint32_t>(s.size() + 1));
    for (size_t i = 0; i < s.size(); i++) v[8 + i] = static_cast<unsigned char>(s[i]);
    return v;
  };
  // The title uses id 2 and the application id 18. The optional time uses id 13 with type 64 and
  // an LE64 value.
  props.push_back({2, text(title)});
  props.push_back({18, text(app)});
  if (filetime != 0) {
    bytes v(12, 0);
    put32(v, 0, 64);
    put64(v, 4, filetime);
    props.push_back({13, v});
  }
  // The 48-byte set header holds FE FF, a section count of 1 at 24, the format id at 28 and the
  // section offset 48 at 44.
  bytes out(48, 0);
  out[0] = 0xFE;
  out[1] = 0xFF;
  put32(out, 24, 1);
  const unsigned char fmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                   0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  for (int i = 0; i < 16; i++) out[28 + i] = fmtid[i];
  put32(out, 44, 48);
  const size_t section = out.size();
  // The section starts with its size and count, then one id and offset pair per property. Each
  // offset is relative to the section start and is taken from sec.size() before that value is
  // appended.
  size_t value_at = 8 + 8 * props.size();
  bytes sec(value_at, 0);
  put32(sec, 4, static_cast<uint32_t>(props.size()));
  for (size_t i = 0; i < props.size(); i++) {
    put32(sec, 8 + 8 * i, props[i].id);
    put32(sec, 12 + 8 * i, static_cast<uint32_t>(sec.size()));
    sec.insert(sec.end(), props[i].value.begin(), props[i].value.end());
  }
  // The section size is written last, once all values are appended.
  put32(sec, 0, static_cast<uint32_t>(sec.size()));
  out.resize(section);
  out.insert(out.end(), sec.begin(), sec.end());
  return out;
}

// FILETIME of a time in seconds since 1970.
inline uint64_t filetime_of(int64_t unix_seconds) {
  // The shift moves the 1970 epoch to FILETIME's 1601 epoch, and the product turns seconds into
  // 100-ns ticks.
  return static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
}

// The compound file: header sector, FAT, directory, mini FAT, mini stream,
// then the large streams.
inline bytes build(const layout &l) {
  // ss is the sector size, 512 or 4096. per is the number of 4-byte table entries in one sector,
  // 128 or 1024.
  const size_t ss = size_t(1) << l.shift;
  const size_t per = ss / 4;
  // Short streams live in the mini stream, 64-byte pieces.
  bytes ministream;
  std::vector<uint32_t> minifat;
  struct placed {
    uint32_t first = END_OF_CHAIN;
    bool mini = false;
  };
  std::vector<placed> where(l.streams.size());
  for (size_t i = 0; i < l.streams.size(); i++) {
    const bytes &d = l.streams[i].data;
    // Empty streams get no storage. Streams of 4096 bytes or more get whole sectors later.
    if (d.empty() || d.size() >= MINI_CUTOFF) continue;
    where[i].mini = true;
    // A 700-byte stream takes 11 pieces, the last zero-padded. Its mini table entries link each
    // piece to the next and end in END_OF_CHAIN.
    const size_t pieces = (d.size() + 63) / 64;
    where[i].first = static_cast<uint32_t>(minifat.size());
    for (size_t p = 0; p < pieces; p++) {
      minifat.push_back(p + 1 < pieces ? static_cast<uint32_t>(minifat.size() + 1) : END_OF_CHAIN);
      bytes piece(64, 0);
      for (size_t k = 0; k < 64 && p * 64 + k < d.size(); k++) piece[k] = d[p * 64 + k];
      ministream.insert(ministream.end(), piece.begin(), piece.end());
    }
  }
  // Each of these entries takes 128 bytes. The extra entry is the root, so with three streams and
  // 512-byte sectors the directory needs one sector.
  const size_t entries = 1 + l.streams.size();
  const size_t dir_count = (entries * 128 + ss - 1) / ss;
  const size_t minifat_count = (minifat.size() * 4 + ss - 1) / ss;
  const size_t mini_count = (ministream.size() + ss - 1) / ss;
  size_t big_count = 0;
  for (size_t i = 0; i < l.streams.size(); i++)
    if (!where[i].mini) big_count += (l.streams[i].data.size() + ss - 1) / ss;
  const size_t body = dir_count + minifat_count + mini_count + big_count;
  // The table must also map its own sectors. With body 20 and 512-byte sectors, 1 × 128 ≥ 21, so
  // one table sector suffices.
  size_t fat_count = 1;
  while (fat_count * per < fat_count + body) fat_count++;
  const size_t total = fat_count + body;
  std::vector<uint32_t> fat(fat_count * per, FREE_SECT);
  size_t next = 0;
  // chain hands out count consecutive sectors starting at next and links each to the following
  // one. A count of 0 reserves nothing and returns END_OF_CHAIN.
  auto chain = [&](size_t count) {
    const uint32_t first = static_cast<uint32_t>(next);
    for (size_t i = 0; i < count; i++, next++)
      fat[next] = i + 1 < count ? static_cast<uint32_t>(next + 1) : END_OF_CHAIN;
    return count == 0 ? END_OF_CHAIN : first;
  };
  // The table sectors take sector numbers 0..fat_count-1. This matches the table sector list
  // written at 0x4C.
  for (size_t i = 0; i < fat_count; i++) fat[next++] = FAT_SECT;
  const uint32_t dir_first = chain(dir_count);
  const uint32_t minifat_first = chain(minifat_count);
  const uint32_t mini_first = chain(mini_count);
  for (size_t i = 0; i < l.streams.size(); i++)
    if (!where[i].mini) where[i].first = chain((l.streams[i].data.size() + ss - 1) / ss);

  // The header takes the first ss bytes, so sector n begins at (n + 1) × ss, as sector_at
  // computes.
  bytes out((1 + total) * ss, 0);
  const unsigned char magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (int i = 0; i < 8; i++) out[i] = magic[i];
  // These fields are minor version 0x3E, major version 3 or 4 by sector size, byte order FFFE, the
  // sector shift, and a mini sector shift of 6, giving 64-byte pieces.
  put16(out, 0x18, 0x3E);
  put16(out, 0x1A, l.shift == 12 ? 4 : 3);
  put16(out, 0x1C, 0xFFFE);
  put16(out, 0x1E, l.shift);
  put16(out, 0x20, 6);
  put32(out, 0x28, l.dir_sectors_field);
  put32(out, 0x2C, static_cast<uint32_t>(fat_count));
  put32(out, 0x30, dir_first);
  put32(out, 0x38, MINI_CUTOFF);
  put32(out, 0x3C, minifat_count ? minifat_first : END_OF_CHAIN);
  put32(out, 0x40, static_cast<uint32_t>(minifat_count));
  // There are no extra table-list sectors. The header list holds at most 109 table sector numbers,
  // and its unused slots are FREE_SECT.
  put32(out, 0x44, END_OF_CHAIN);
  put32(out, 0x48, 0);
  for (size_t i = 0; i < 109; i++) put32(out, 0x4C + 4 * i, i < fat_count ? static_cast<uint32_t>(i) : FREE_SECT);
  auto sector_at = [&](size_t n) { return (n + 1) * ss; };
  for (size_t i = 0; i < fat.size(); i++) put32(out, sector_at(i / per) + 4 * (i % per), fat[i]);
  // Directory: the root entry, then one entry per stream.
  auto entry = [&](size_t index, const std::string &name, int type, uint32_t first, uint64_t size) {
    // The directory sectors are consecutive because chain allocates them that way. Entry index
    // therefore lies index × 128 / ss sectors past dir_first.
    const size_t at = sector_at(dir_first + index * 128 / ss) + index * 128 % ss;
    for (size_t k = 0; k < name.size() && k < 31; k++) out[at + 2 * k] = static_cast<unsigned char>(name[k]);
    // The name length counts bytes in UTF-16, including the terminating NUL: "Workbook" gives 18.
    put16(out, at + 0x40, static_cast<unsigned>(2 * (name.size() + 1)));
    out[at + 0x42] = static_cast<unsigned char>(type);
    out[at + 0x43] = 1;
    put32(out, at + 0x44, FREE_SECT);
    // Every entry, the root included, names the next index as its right sibling, and the last gets
    // FREE_SECT. The streams thus form one sibling chain.
    put32(out, at + 0x48, index + 1 < entries ? static_cast<uint32_t>(index + 1) : FREE_SECT);
    put32(out, at + 0x4C, FREE_SECT);
    put32(out, at + 0x74, first);
    put64(out, at + 0x78, size);
  };
  entry(0, "Root Entry", 5, mini_count ? mini_first : END_OF_CHAIN, ministream.size());
  // The root's child field at 0x4C points at entry 1, the head of that chain.
  if (entries > 1) put32(out, sector_at(dir_first) + 0x4C, 1);
  for (size_t i = 0; i < l.streams.size(); i++) {
    const stream &s = l.streams[i];
    entry(i + 1, s.name, 2, s.data.empty() ? 0 : where[i].first, s.data.size());
    if (s.data.empty() || where[i].mini) continue;
    // A large stream's sectors are consecutive, so its data is copied in one run from its first
    // sector.
    for (size_t k = 0; k < s.data.size(); k++) out[sector_at(where[i].first) + k] = s.data[k];
  }
  for (size_t i = 0; i < minifat.size(); i++)
    put32(out, sector_at(minifat_first + i / per) + 4 * (i % per), minifat[i]);
  for (size_t i = 0; i < ministream.size(); i++) out[sector_at(mini_first) + i] = ministream[i];
  // Unused mini FAT entries are free.
  for (size_t i = minifat.size(); i < minifat_count * per; i++)
    put32(out, sector_at(minifat_first + i / per) + 4 * (i % per), FREE_SECT);
  return out;
}

}  // namespace ole_test
