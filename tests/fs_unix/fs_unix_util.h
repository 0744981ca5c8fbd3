// Helpers of the Unix recogniser tests: a clean partition record, disks and
// images holding structures, and the output of the tools that make or read
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/types.h"
#include "engine/disk/disk.h"
#include "fs_unix/builders.h"
#include "partition_records.h"
#include "scratch_dir.h"

namespace fs_unix {

using bytes = std::vector<u8>;
using fs_build::put_be;
using fs_build::put_le;
using fs_build::put_text;

// A disk holding `content` at `offset` of `size` zero bytes.
inline disk_ptr disk_with(u64 size, u64 offset, const bytes &content, u32 sector_size = 512) {
  disk_ptr disk(mem_disk_new(size, sector_size));
  mem_disk_poke(disk.get(), offset, content);
  return disk;
}

// Standard output of a shell command (standard error discarded).
inline std::string command_output(const std::string &command) {
  std::string out = pipe_output(command + " 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// Writes `content` at `offset` of a sparse image of `size` bytes.
inline bool write_image(const std::string &path, u64 size, u64 offset, const bytes &content) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr)
    return false;
  bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
            fwrite(content.data(), 1, content.size(), f) == content.size();
  ok = fclose(f) == 0 && ok;
  return ok && truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

}  // namespace fs_unix
