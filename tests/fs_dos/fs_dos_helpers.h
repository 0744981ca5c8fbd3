// Helpers of the DOS-world file-system tests: making volumes with the real
// tools in a scratch folder, blank partition records, and boot-sector
// mutation tables.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "header_mutation.h"
#include "partition_records.h"
#include "scratch_dir.h"
#include "tests/support/disk_doubles.h"

// Standard output of a shell command; empty when it fails.
inline std::string command_output(const std::string &command) {
  int status = 0;
  const std::string out = pipe_output(command + " 2>/dev/null </dev/null", &status);
  return status == 0 ? out : std::string();
}

// One change to a good sector and the answer expected after it.
struct sector_mutation {
  const char *name;
  u32 offset;
  std::vector<u8> bytes;
  int expected;
};

inline std::vector<u8> mutated(const std::vector<u8> &sector, const sector_mutation &m) {
  return patched(sector, m.offset, m.bytes);
}

inline std::vector<u8> text_bytes(const char *text) { return std::vector<u8>(text, text + strlen(text)); }
inline std::vector<u8> le16_bytes(u32 v) { return {static_cast<u8>(v), static_cast<u8>(v >> 8)}; }
inline std::vector<u8> le32_bytes(u32 v) {
  return {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
}
inline std::vector<u8> le64_bytes(u64 v) {
  std::vector<u8> b = le32_bytes(static_cast<u32>(v));
  std::vector<u8> hi = le32_bytes(static_cast<u32>(v >> 32));
  b.insert(b.end(), hi.begin(), hi.end());
  return b;
}

// GBK bytes of "数据".
inline const char *const GBK_SHUJU = "\xca\xfd\xbe\xdd";

#define REQUIRE_TOOL(tool)                                           \
  do {                                                               \
    if (!have_tool(tool))                                            \
      GTEST_SKIP() << tool " is not installed (needed to make the volume)"; \
  } while (0)

inline u32 get_le16_at(const std::vector<u8> &b, size_t at) { return b[at] | b[at + 1] << 8; }
inline u32 get_le32_at(const std::vector<u8> &b, size_t at) {
  return get_le16_at(b, at) | static_cast<u32>(get_le16_at(b, at + 2)) << 16;
}
inline void put_at(std::vector<u8> &b, size_t at, const std::vector<u8> &bytes) {
  for (size_t i = 0; i < bytes.size(); i++)
    b[at + i] = bytes[i];
}

// `count` bytes of a file from `offset` (fewer at its end).
inline std::vector<u8> read_file_range(const std::string &path, u64 offset, size_t count) {
  std::vector<u8> bytes(count);
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return {};
  size_t n = 0;
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0)
    n = fread(bytes.data(), 1, count, f);
  fclose(f);
  bytes.resize(n);
  return bytes;
}

// Overwrites bytes of a file in place.
inline bool patch_file(const std::string &path, u64 offset, const std::vector<u8> &bytes) {
  FILE *f = fopen(path.c_str(), "r+b");
  if (f == nullptr)
    return false;
  bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}
