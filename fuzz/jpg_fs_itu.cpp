// Fuzz target for the JPEG recogniser and the recognisers fs to itu: the
// input is handed to one header check with a random buffer size and a
// random file in progress; when the check accepts, the rest of the input is
// fed to the file's data checks block by block and the file check runs over
// it as the carved output file (for JPEG: the structure walk, the thumbnail
// and the decode checks with their damage analysis). A first byte of 0xFF
// runs the damage analysis alone over rows made of the input.
// Covers: carver/formats/jpg.cpp carver/formats/jpg_decode.cpp carver/formats/fs.cpp carver/formats/gam.cpp
// Covers: carver/formats/gct.cpp carver/formats/gho.cpp carver/formats/gif.cpp carver/formats/gm6.cpp
// Covers: carver/formats/gp5.cpp carver/formats/gpg.cpp carver/formats/gz.cpp carver/formats/hdf.cpp
// Covers: carver/formats/hds.cpp carver/formats/hr9.cpp carver/formats/icc.cpp carver/formats/ico.cpp
// Covers: carver/formats/ifo.cpp carver/formats/imb.cpp carver/formats/indd.cpp carver/formats/iso.cpp
// Covers: carver/formats/it.cpp carver/formats/itu.cpp
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/formats/jpg.h"
#include "carver/formats/recognisers.h"
#include "carver/formats/riff.h"
#include "fuzz/fuzz_scratch.h"

namespace {

struct checked_kind {
  const file_kind *kind;
  header_check_fn check;
};

const checked_kind kinds[] = {
    {&file_kind_jpg, header_check_jpg}, {&file_kind_jpg, header_check_jpg},   {&file_kind_jpg, header_check_jpg},
    {&file_kind_fs, header_check_fs},   {&file_kind_gam, header_check_gam},   {&file_kind_gct, header_check_gct},
    {&file_kind_gho, header_check_gho}, {&file_kind_gif, header_check_gif},   {&file_kind_gm6, header_check_gm6},
    {&file_kind_gp5, header_check_gp5}, {&file_kind_gpg, header_check_gpg},   {&file_kind_gz, header_check_gz},
    {&file_kind_hdf, header_check_hdf}, {&file_kind_hds, header_check_hds},   {&file_kind_hr9, header_check_hr9},
    {&file_kind_icc, header_check_icc}, {&file_kind_ico, header_check_ico},   {&file_kind_ifo, header_check_ifo},
    {&file_kind_imb, header_check_imb}, {&file_kind_indd, header_check_indd}, {&file_kind_iso, header_check_iso},
    {&file_kind_it, header_check_it},   {&file_kind_itu, header_check_itu},
};
const size_t kind_count = sizeof(kinds) / sizeof(kinds[0]);

const file_kind *const current_kinds[] = {nullptr, &file_kind_jpg, &file_kind_riff, &file_kind_indd};

// The carved output: one file in the scratch folder, rewritten for every input.
const char *output_path() {
  static fuzz_scratch scratch("fuzz-jpg");
  static const std::string path = scratch.dir + "/f0000001.jpg";
  return path.c_str();
}

// Follows the data checks over `data` with `block`-byte blocks, as the
// carving pass does, up to a stop or the end of the data.
void run_data_checks(file_recovery *rec, const uint8_t *data, size_t size, u32 block) {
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
  FILE *out = fopen(output_path(), "w+b");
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
  const checked_kind &kind = kinds[data[0] % kind_count];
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
  snprintf(rec.name, sizeof(rec.name), "%s", output_path());

  // The output holds the blocks carved: up to where a data check stopped,
  // else every block of the input.
  const u64 carved = (size + block - 1) / block * block;
  if (rec.data_check != nullptr)
    run_data_checks(&rec, data, size, block);
  else
    rec.file_size = carved;
  if (rec.file_check == nullptr)
    return 0;
  FILE *out = fopen(output_path(), "w+b");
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
