// Runs of the data and file checks as the carving pass makes them: block
// by block over a two-block window, and over an output file holding the
// carved bytes; shared by the family checks tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "scratch_dir.h"

namespace check_runs {

using byte_fields::bytes;

inline file_recovery fresh() {
  file_recovery rec;
  file_recovery_reset(&rec);
  return rec;
}

// Runs `check` over `file` as the carving pass does, with 512-byte blocks;
// returns the file_size reached when it answered 2 (or the whole length).
inline u64 walk(data_check_fn check, file_recovery *rec, const bytes &file) {
  const u32 block = 512;
  bytes window(2 * block, 0);
  for (size_t at = 0; at < file.size() + 4 * block; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    if (at < file.size()) memcpy(window.data() + block, file.data() + at, std::min<size_t>(block, file.size() - at));
    const int result = check(window.data(), 2 * block, rec);
    rec->file_size += block;
    if (result == 2) return rec->file_size;
  }
  return 0;
}

// The file check over an output file holding `file`, with file_size = its length.
inline void judge(file_check_fn check, file_recovery *rec, const bytes &file) {
  rec->handle = tmpfile();
  ASSERT_NE(rec->handle, nullptr);
  fwrite(file.data(), 1, file.size(), rec->handle);
  fflush(rec->handle);
  rec->file_size = file.size();
  check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
}

// Feeds `bytes` to the data check block by block as the main pass does and
// returns the file size at which it asked to stop (or the whole carved size).
inline u64 walk(file_recovery *rec, const std::vector<u8> &bytes, u32 block) {
  std::vector<u8> window(2 * block, 0);
  for (size_t at = 0; at < bytes.size() + 2 * block; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    for (size_t i = 0; i < block && at + i < bytes.size(); i++) window[block + i] = bytes[at + i];
    u8 *exact = static_cast<u8 *>(malloc(window.size()));
    memcpy(exact, window.data(), window.size());
    const int result = rec->data_check(exact, 2 * block, rec);
    free(exact);
    rec->file_size += block;
    if (result == 2) return rec->file_size;
  }
  return rec->file_size;
}

// Runs the file check over `bytes` as the carved output file.
inline u64 judge(file_recovery *rec, const std::vector<u8> &bytes) {
  ScratchDir scratch;
  const std::string path = scratch.file("carved.bin");
  EXPECT_TRUE(write_file(path, bytes));
  rec->handle = fopen(path.c_str(), "rb");
  EXPECT_NE(rec->handle, nullptr);
  rec->file_size = bytes.size();
  rec->file_check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
  return rec->file_size;
}

inline file_recovery accepted(header_check_fn check, const std::vector<u8> &bytes) {
  std::vector<u8> buffer = bytes;
  buffer.resize(65536 > bytes.size() ? 65536 : bytes.size(), 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  file_recovery_reset(&found);
  EXPECT_EQ(check(buffer.data(), 65536, 0, &current, &found), 1);
  return found;
}

}  // namespace check_runs
