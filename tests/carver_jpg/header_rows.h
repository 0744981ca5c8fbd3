// The header tables of the recogniser tests: one good header per kind with
// the mutations each must accept or refuse, and the check of a table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "carver/formats/recognisers.h"
#include "family_samples.h"
#include "header_mutation.h"

struct header_row {
  const char *name;
  header_check_fn check;
  std::function<family_samples::bytes_t()> good;
  std::vector<byte_patch> patches;
  int accepted;
  const char *extension;
  u64 calculated;
};

// Every row's header, patched and padded to a 64 KiB window, through its
// check: an accepted one sets the extension and size rule, a refused one
// leaves the found record untouched.
template <size_t N>
void check_header_rows(const header_row (&rows)[N]) {
  for (const header_row &r : rows) {
    SCOPED_TRACE(r.name);
    family_samples::bytes_t window = r.good();
    for (const byte_patch &p : r.patches)
      write_bytes(window, p.at, p.bytes);
    window.resize(std::max<size_t>(window.size(), 65536), 0);
    file_recovery current;
    file_recovery_reset(&current);
    file_recovery found;
    file_recovery_reset(&found);
    found.offset_ok = 99;
    ASSERT_EQ(r.check(window.data(), static_cast<u32>(window.size()), 0, &current, &found), r.accepted);
    if (r.accepted) {
      EXPECT_STREQ(found.extension, r.extension);
      EXPECT_EQ(found.calculated_file_size, r.calculated);
      EXPECT_EQ(found.offset_ok, 0u);
    } else {
      EXPECT_EQ(found.offset_ok, 99u) << "a refusal leaves the record untouched";
    }
  }
}
