// Mutation tables of the header-check and boot-sector tests: a good buffer,
// and cases that each write a few bytes into a copy of it and say what the
// check must answer on the copy. A header check runs over an exact-size heap
// copy of its buffer (so the sanitizer catches a read past its end), with
// the found record filled with a pattern first, so that a refusal that
// changed the record shows.
//
//   const header_answer a = run_header_check(header_check_x, bad.data(), size);
//   EXPECT_EQ(a.result, 0);
//   EXPECT_TRUE(a.untouched) << "a refusal changed the record";
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "carver/carver.h"

// Bytes written at an offset of a buffer.
struct byte_patch {
  size_t at;
  std::vector<u8> bytes;
};

// Writes `bytes` at `at` of `buffer`, growing it with zeros when they reach
// past its end.
inline void write_bytes(std::vector<u8> &buffer, size_t at, const std::vector<u8> &bytes) {
  if (buffer.size() < at + bytes.size()) buffer.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<long>(at));
}

// A copy of `good` with `bytes` written at `at` (grown as write_bytes does).
inline std::vector<u8> patched(std::vector<u8> good, size_t at, const std::vector<u8> &bytes) {
  write_bytes(good, at, bytes);
  return good;
}

inline std::vector<u8> patched(std::vector<u8> good, const byte_patch &patch) {
  return patched(std::move(good), patch.at, patch.bytes);
}

// What a header check answered.
struct header_answer {
  int result;
  file_recovery found;
  bool untouched;  // the found record is byte for byte as before the check
};

// Runs `check` over the first `size` bytes at `buffer`, copied to a heap
// block of exactly that size, with `current` as the file in progress (none
// when null) and the found record filled with 0x5A bytes first.
inline header_answer run_header_check(header_check_fn check, const u8 *buffer, u32 size,
                                      const file_recovery *current = nullptr) {
  file_recovery none;
  memset(&none, 0, sizeof(none));
  file_recovery_reset(&none);
  header_answer answer;
  memset(&answer.found, 0x5A, sizeof(answer.found));
  file_recovery before;
  memcpy(&before, &answer.found, sizeof(before));
  u8 *exact = static_cast<u8 *>(malloc(size != 0 ? size : 1));
  if (size != 0) memcpy(exact, buffer, size);
  answer.result = check(exact, size, 0, current != nullptr ? current : &none, &answer.found);
  free(exact);
  answer.untouched = memcmp(&answer.found, &before, sizeof(before)) == 0;
  return answer;
}
