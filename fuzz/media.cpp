// Fuzz target for the media recognisers (mov, mp3, png/mng/jng, psd, riff,
// tif and camera raw, mpg, ts/m2ts): the input picks a header check, a
// buffer size and a file in progress; the buffer (exactly that size, so any
// read past it is caught) goes to the header check; an accepted file is
// followed block by block by its data check over the rest of the input, and
// the carved bytes go through its file check from a memory stream. The TIFF
// tag search and date reader, the MusicMatch tag reader and the TIFF and
// RIFF file checks are also run on the raw input.
// Covers: carver/formats/m2ts.cpp carver/formats/mov.cpp carver/formats/mp3.cpp carver/formats/mpg.cpp
// Covers: carver/formats/png.cpp carver/formats/psd.cpp carver/formats/riff.cpp carver/formats/tif.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carver/formats/m2ts.h"
#include "carver/formats/mov.h"
#include "carver/formats/mp3.h"
#include "carver/formats/mpg.h"
#include "carver/formats/png.h"
#include "carver/formats/psd.h"
#include "carver/formats/riff.h"
#include "carver/formats/tif.h"
#include "engine/common/support.h"
#include "fuzz/fuzz_input.h"


namespace {


struct check_row {
  header_check_fn check;
  const file_kind *kind;
  const char *signature;  // put at `at` when the input asks for a template
  u32 signature_length;
  u32 at;
};

const check_row checks[] = {
    {header_check_mov, &file_kind_mov, "ftyp", 4, 4},
    {header_check_mov, &file_kind_mov, "mdat", 4, 4},
    {header_check_mp3_id3, &file_kind_mp3, "ID3\x04\x00", 5, 0},
    {header_check_mp3, &file_kind_mp3, "\xFF\xFB\x90", 3, 0},
    {header_check_png, &file_kind_png, "\x89PNG\r\n\x1A\n", 8, 0},
    {header_check_png, &file_kind_png, "\x8AMNG\r\n\x1A\n", 8, 0},
    {header_check_psd, &file_kind_psd, "8BPS\x00\x01", 6, 0},
    {header_check_riff, &file_kind_riff, "RIFF", 4, 0},
    {header_check_riff, &file_kind_riff, "RIFF\x00\x00\x00\x00" "AVI ", 12, 0},
    {header_check_tif, &file_kind_tif, "II*\x00", 4, 0},
    {header_check_tif, &file_kind_tif, "MM\x00*", 4, 0},
    {header_check_mpg, &file_kind_mpg, "\x00\x00\x01\xBA", 4, 0},
    {header_check_m2ts, &file_kind_m2ts, "G", 1, 4},
    {header_check_ts, &file_kind_ts, "G", 1, 0},
};
const u32 check_count = sizeof(checks) / sizeof(checks[0]);

// A file in progress for the continuation guards.
void make_current(file_recovery *current, kind_stats *stats, u32 choice, fuzz_input &in) {
  file_recovery_reset(current);
  if ((choice & 1) == 0) return;
  static const file_kind *const kinds[] = {&file_kind_mov, &file_kind_mp3, &file_kind_mkv, &file_kind_mpg,
                                           &file_kind_doc, &file_kind_ts,  &file_kind_m2ts, &file_kind_riff};
  static const data_check_fn data_checks[] = {nullptr, data_check_ts, data_check_m2ts, data_check_avi_stream};
  static const char *const extensions[] = {"mov", "sld", "sldprt", "ts"};
  stats->kind = kinds[(choice >> 1) % 8];
  current->stats = stats;
  current->data_check = data_checks[(choice >> 4) % 4];
  current->extension = extensions[(choice >> 6) % 4];
  current->file_size = 512ULL * in.byte();
  current->calculated_file_size = (in.byte() & 1) != 0 ? current->file_size : 512ULL * in.byte();
}

// The carving pass's treatment of an accepted file: data check block by
// block, then the file check on what was carved.
void follow(file_recovery *rec, const u8 *data, size_t size, u32 block) {
  std::vector<u8> carved;
  u8 *window = static_cast<u8 *>(calloc(2, block));
  const u32 max_blocks = 64;
  for (u32 b = 0; b < max_blocks; b++) {
    const size_t off = static_cast<size_t>(b) * block;
    memmove(window, window + block, block);
    for (u32 i = 0; i < block; i++) window[block + i] = off + i < size ? data[off + i] : 0;
    carved.insert(carved.end(), window + block, window + 2 * block);
    const int result = rec->data_check != nullptr ? rec->data_check(window, 2 * block, rec) : 1;
    FUZZ_CHECK(result == 1 || result == 2);
    rec->file_size += block;
    if (result == 2 || off + block >= size) break;
  }
  free(window);
  if (rec->file_check == nullptr) return;
  const u64 carved_size = rec->file_size;
  rec->handle = fmemopen(carved.data(), carved.size(), "rb");
  if (rec->handle == nullptr) return;
  rec->file_check(rec);
  fclose(rec->handle);
  rec->handle = nullptr;
  if (rec->file_check == file_check_calc_size || rec->file_check == file_check_cap_size)
    FUZZ_CHECK(rec->file_size <= carved_size);
}

void fuzz_header_check(fuzz_input &in) {
  const u32 choice = in.byte();
  const check_row &row = checks[choice % check_count];
  const bool templated = (choice & 0x80) != 0;
  const u32 size_choice = in.u16v();
  const u32 buffer_size = (size_choice & 0x8000) != 0 ? 65536 : size_choice;
  const u32 block = 512u << (in.byte() % 4);
  file_recovery current, found, untouched;
  kind_stats stats = {0, 0, nullptr};
  make_current(&current, &stats, in.byte(), in);

  u8 *buffer = fuzz_exact_copy(in.rest(), in.left(), buffer_size);
  if (templated && row.at <= buffer_size && row.signature_length <= buffer_size - row.at)
    memcpy(buffer + row.at, row.signature, row.signature_length);
  memset(&found, 0xA5, sizeof(found));
  untouched = found;
  const int accepted = row.check(buffer, buffer_size, 0, &current, &found);
  FUZZ_CHECK(accepted == 0 || accepted == 1);
  if (accepted == 0) {
    FUZZ_CHECK(memcmp(&found, &untouched, sizeof(found)) == 0);
  } else {
    FUZZ_CHECK(found.extension != nullptr);
    kind_stats found_stats = {0, 0, row.kind};
    found.stats = &found_stats;
    follow(&found, buffer, buffer_size, block);
  }
  free(buffer);
}

void fuzz_tiff(fuzz_input &in) {
  const u32 size = in.left() < 65536 ? static_cast<u32>(in.left()) : 65536;
  u8 *buffer = fuzz_exact_copy(in.rest(), in.left(), size);
  const u8 *bad = nullptr;
  const u8 *tag = tif_find_tag(buffer, size, static_cast<u16>(size > 2 ? buffer[size - 1] | 0x100 : 513), &bad);
  (void)tag;
  FUZZ_CHECK(bad == nullptr || (bad >= buffer && bad < buffer + size));
  tif_date(buffer, size);
  u8 *header = fuzz_exact_copy(buffer, size, size > 4096 ? 4096 : size);
  file_recovery current, found;
  file_recovery_reset(&current);
  header_check_tif(header, size > 4096 ? 4096 : size, 0, &current, &found);
  free(header);

  // File checks straight on the input, for every extension that changes them.
  static const char *const extensions[] = {"tif", "nef", "arw", "cr2", "wdp", "avi"};
  file_recovery rec;
  file_recovery_reset(&rec);
  rec.extension = extensions[size % 6];
  rec.handle = fmemopen(buffer, size > 0 ? size : 1, "rb");
  if (rec.handle != nullptr) {
    rec.file_size = size;
    if (size % 2 == 0)
      file_check_tif(&rec);
    else
      file_check_riff(&rec);
    fclose(rec.handle);
  }
  free(buffer);
}

void fuzz_mmt(fuzz_input &in) {
  const u32 size = in.left() < 20000 ? static_cast<u32>(in.left()) : 20000;
  const u32 i = in.u16v();
  u8 *buffer = fuzz_exact_copy(in.rest(), in.left(), size);
  const u64 length = mp3_find_mmt(buffer, i, size);
  FUZZ_CHECK(length == 0 || i + length <= static_cast<u64>(size) + 128);
  free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null();
  fuzz_input in(data, size);
  switch (in.byte() % 4) {
    case 0:
    case 1:
      fuzz_header_check(in);
      break;
    case 2:
      fuzz_tiff(in);
      break;
    default:
      fuzz_mmt(in);
      break;
  }
  return 0;
}
