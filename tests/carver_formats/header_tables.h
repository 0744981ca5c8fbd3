// The header tables of the recogniser tests, one pair per family of kinds:
// rows of good headers with the patches each must refuse, and rows of
// signatures with the mutations each must answer; the fixture of the
// generated per-row tests and the builders of the rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "header_mutation.h"

namespace header_tables {

using byte_fields::put;

// Bytes written at an offset of a zero buffer.
using patch = byte_patch;

struct header_row {
  const char *name;
  const file_kind *kind;
  header_check_fn check;
  std::vector<patch> good;       // over 4096 zero bytes
  const char *extension;         // what the good header gets
  u64 calculated_file_size;
  u64 min_filesize;
  std::vector<patch> refused;    // each applied alone to the good header
};

struct mutation {
  const char *what;
  size_t at;
  std::vector<u8> bytes;          // written at `at`; empty = the byte at `at` is inverted, unless
                                  // the case only shortens the buffer
  const char *extension;          // null = refused
  u64 calculated_file_size = 0;
  u32 buffer_size = 0;            // 0 = the good header's buffer size
};

struct kind_row {
  const char *key;
  const file_kind *kind;
  header_check_fn check;
  std::vector<u8> good;  // grown with zeros to `buffer_size`
  const char *extension;
  u64 calculated_file_size;
  std::vector<mutation> mutations;
  u64 min_filesize = 0;
  u32 buffer_size = 8192;
};

inline void PrintTo(const kind_row &c, std::ostream *out) { *out << c.key; }

inline std::vector<u8> at(size_t offset, const std::vector<u8> &bytes) {
  std::vector<u8> b;
  put(b, offset, bytes);
  return b;
}
inline std::vector<u8> text_at(size_t offset, const std::string &text) {
  return at(offset, std::vector<u8>(text.begin(), text.end()));
}
inline std::vector<u8> merge(std::vector<u8> a, const std::vector<u8> &b) {
  if (a.size() < b.size()) a.resize(b.size(), 0);
  for (size_t i = 0; i < b.size(); i++)
    if (b[i] != 0) a[i] = b[i];
  return a;
}
inline std::vector<u8> str(const std::string &t) { return std::vector<u8>(t.begin(), t.end()); }
inline std::vector<u8> cat(std::vector<u8> a, const std::vector<u8> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The signature's first and last bytes changed, and a buffer that ends one
// byte inside the signature: all refused.
inline std::vector<mutation> sig_mutations(size_t first, size_t last, std::vector<mutation> more = {}) {
  std::vector<mutation> m = {{"first signature byte", first, {}, nullptr},
                             {"last signature byte", last, {}, nullptr},
                             {"buffer ends inside the signature", 0, {}, nullptr, 0, static_cast<u32>(last)}};
  if (last == 0) m.pop_back();
  m.insert(m.end(), more.begin(), more.end());
  return m;
}

class KindRow : public testing::TestWithParam<kind_row> {};

// Generated tests are named by their row's key.
inline std::string kind_row_name(const testing::TestParamInfo<kind_row> &info) { return std::string(info.param.key); }

// Each family's rows, defined in the family's header test.
const std::vector<header_row> &images_header_rows();
const std::vector<header_row> &music_video_header_rows();
const std::vector<header_row> &documents_header_rows();
const std::vector<header_row> &disk_images_archives_header_rows();
const std::vector<header_row> &app_data_header_rows();
const std::vector<kind_row> &images_kind_rows();
const std::vector<kind_row> &music_video_kind_rows();
const std::vector<kind_row> &documents_kind_rows();
const std::vector<kind_row> &disk_images_archives_kind_rows();
const std::vector<kind_row> &app_data_kind_rows();

}  // namespace header_tables
