// The driver shared by the fuzz targets of one family of file kinds: the
// input picks one of the family's header checks, a block size and a file in
// progress; the header check gets a buffer of exactly the input's size (so
// that a read past it is caught); when it accepts, the rest of the input is
// fed to the file's data checks block by block, as the carving pass does,
// and the file check runs over it as the carved output file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/formats/jpg.h"
#include "carver/formats/recognisers.h"
#include "carver/formats/riff.h"
#include "fuzz/fuzz_scratch.h"

struct checked_kind {
  const file_kind *kind;
  header_check_fn check;
};

// The carved output of a target: one file of the carver's own name form in
// a scratch folder of its own, rewritten for every input.
inline const char *fuzz_output_path(const char *scratch_name) {
  static fuzz_scratch scratch(scratch_name);
  static const std::string path = scratch.dir + "/f0000001.jpg";
  return path.c_str();
}

// Follows the data checks over `data` with `block`-byte blocks, as the
// carving pass does, up to a stop or the end of the data.
inline void fuzz_data_checks(file_recovery *rec, const uint8_t *data, size_t size, u32 block) {
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  for (size_t at = 0; at < size && rec->data_check != nullptr; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    memcpy(window.data() + block, data + at, size - at < block ? size - at : block);
    const int result = rec->data_check(window.data(), 2 * block, rec);
    rec->file_size += block;
    if (result == 2)
      break;
  }
}

// One input through one of the `count` kinds; `output` is the carved file's
// path.
inline int fuzz_header_checks(const checked_kind *kinds, size_t count, const char *output, const uint8_t *data,
                              size_t size) {
  static const file_kind *const current_kinds[] = {nullptr, &file_kind_jpg, &file_kind_riff, &file_kind_indd};
  if (size < 4)
    return 0;
  const checked_kind &kind = kinds[data[0] % count];
  const file_kind *current_kind = current_kinds[data[1] & 3];
  const u32 block = 512u << (data[1] >> 2 & 3);
  const u32 current_size = static_cast<u32>(data[2]) << 6;
  const bool avi_walk = (data[3] & 1) != 0;
  data += 4;
  size -= 4;

  // The header check's buffer holds exactly buffer_size bytes, so that a read
  // past it is caught.
  const u32 buffer_size = static_cast<u32>(size < 70000 ? size : 70000);
  if (buffer_size == 0)
    return 0;
  std::vector<u8> buffer(data, data + buffer_size);
  kind_stats current_stats = {0, 0, current_kind};
  file_recovery current;
  file_recovery_reset(&current);
  current.stats = current_kind != nullptr ? &current_stats : nullptr;
  current.file_size = current_size;
  current.calculated_file_size = current_size / 3;
  if (avi_walk)
    current.data_check = data_check_avi_stream;

  file_recovery rec;
  file_recovery_reset(&rec);
  rec.blocksize = block;
  if (kind.check(buffer.data(), buffer_size, 0, &current, &rec) == 0)
    return 0;
  kind_stats stats = {0, 0, kind.kind};
  rec.stats = &stats;
  snprintf(rec.name, sizeof(rec.name), "%s", output);

  // The output holds the blocks carved: up to where a data check stopped,
  // else every block of the input.
  const u64 carved = (size + block - 1) / block * block;
  if (rec.data_check != nullptr)
    fuzz_data_checks(&rec, data, size, block);
  else
    rec.file_size = carved;
  if (rec.file_check == nullptr)
    return 0;
  FILE *out = fopen(output, "w+b");
  if (out == nullptr)
    return 0;
  std::vector<u8> blocks(rec.file_size, 0);
  memcpy(blocks.data(), data, size < rec.file_size ? size : rec.file_size);
  fwrite(blocks.data(), 1, blocks.size(), out);
  fflush(out);
  rec.handle = out;
  rec.file_check(&rec);
  fclose(out);
  return 0;
}
