// Fuzz target for the image recognisers (JPEG, GIF, Windows icons, colour
// profiles) through the family driver (fuzz/header_driver.h); for JPEG the
// file check is the structure walk, the thumbnail and the decode checks with
// their damage analysis. A first byte of 0xFF runs the damage analysis alone
// over rows made of the input.
// Covers: carver/formats/jpg.cpp carver/formats/jpg_decode.cpp carver/formats/gif.cpp carver/formats/icc.cpp
// Covers: carver/formats/ico.cpp
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/header_driver.h"

namespace {

const checked_kind kinds[] = {
    {&file_kind_jpg, header_check_jpg}, {&file_kind_jpg, header_check_jpg}, {&file_kind_jpg, header_check_jpg},
    {&file_kind_gif, header_check_gif}, {&file_kind_icc, header_check_icc}, {&file_kind_ico, header_check_ico},
};

// The damage analysis of the JPEG decode checks over rows taken from the
// input, with the input as the carved file for the trials that narrow the
// damage down.
void run_damage_analysis(const uint8_t *data, size_t size) {
  if (size < 3)
    return;
  const u32 width = 8 + data[0] % 57;
  const u32 components = 1 + data[1] % 3;
  const u32 height = 17 + data[2] % 64;
  data += 3;
  size -= 3;
  const size_t row_bytes = static_cast<size_t>(width) * components;
  std::vector<u8> rows((height + 1) * row_bytes, 128);
  for (size_t i = 0; i < height * row_bytes && size > 0; i++)
    rows[i] = data[i % size];
  std::vector<u32> offsets(JPG_TABLE_BANDS, 0);
  u32 position = 0;
  for (u32 band = 0; band <= height / 8 + 1; band++) {
    position += size > 0 ? data[band % size] * 4u : 64u;
    offsets[band] = position;
  }
  FILE *out = fopen(fuzz_output_path("fuzz-images"), "w+b");
  if (out == nullptr)
    return;
  fwrite(data, 1, size, out);
  fflush(out);
  jpg_find_damage(out, height, width, components, rows.data(), offsets.data(), size > 0 ? data[0] : 0);
  fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  if (data[0] == 0xFF) {
    run_damage_analysis(data + 1, size - 1);
    return 0;
  }
  return fuzz_header_checks(kinds, sizeof(kinds) / sizeof(kinds[0]), fuzz_output_path("fuzz-images"), data, size);
}
