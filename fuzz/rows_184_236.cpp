// Fuzz target for the recognisers of the kinds "rm" to "tph" and "ttf" to
// "xv": the input picks a header check, a buffer size, a block size and a
// file in progress; the check runs over a buffer of exactly that size and a
// refusal must leave the found record untouched; an accepted header is then
// followed block by block through its data check and judged by its file
// check with the input as the carved output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carver/formats/recognisers.h"
#include "fuzz/fuzz_input.h"

namespace {

struct fuzz_kind {
  const file_kind *kind;
  header_check_fn check;
};

const fuzz_kind kinds[] = {
    {&file_kind_rm, header_check_rm},           {&file_kind_rns, header_check_rns},
    {&file_kind_rpm, header_check_rpm},         {&file_kind_rw2, header_check_rw2},
    {&file_kind_save, header_check_save},       {&file_kind_ses, header_check_ses},
    {&file_kind_sib, header_check_sib},         {&file_kind_mikron, header_check_mikron},
    {&file_kind_skd, header_check_skd},         {&file_kind_skp, header_check_skp},
    {&file_kind_sp3, header_check_sp3},         {&file_kind_spe, header_check_spe},
    {&file_kind_spf, header_check_spf},         {&file_kind_sav, header_check_sav},
    {&file_kind_sqlite, header_check_sqlite},   {&file_kind_sqm, header_check_sqm},
    {&file_kind_stl, header_check_stl},         {&file_kind_sit, header_check_sit},
    {&file_kind_swf, header_check_swf},         {&file_kind_tax, header_check_tax},
    {&file_kind_tib, header_check_tib},         {&file_kind_tivo, header_check_tivo},
    {&file_kind_torrent, header_check_torrent}, {&file_kind_tph, header_check_tph},
    {&file_kind_ttf, header_check_ttf},         {&file_kind_tz, header_check_tz},
    {&file_kind_vault, header_check_vault},     {&file_kind_vfb, header_check_vfb},
    {&file_kind_vdi, header_check_vdi},         {&file_kind_veg, header_check_veg},
    {&file_kind_vmdk, header_check_vmdk},       {&file_kind_vmg, header_check_vmg},
    {&file_kind_wdp, header_check_wdp},         {&file_kind_win, header_check_win},
    {&file_kind_wks, header_check_wks},         {&file_kind_wks, header_check_wks_wk4},
    {&file_kind_wmf, header_check_wmf},         {&file_kind_wnk, header_check_wnk},
    {&file_kind_wpb, header_check_wpb},         {&file_kind_wpd, header_check_wpd},
    {&file_kind_wtv, header_check_wtv},         {&file_kind_wv, header_check_wv},
    {&file_kind_x3f, header_check_x3f},         {&file_kind_xcf, header_check_xcf},
    {&file_kind_xfi, header_check_xfi},         {&file_kind_xm, header_check_xm},
    {&file_kind_xsv, header_check_xsv},         {&file_kind_xpt, header_check_xpt},
    {&file_kind_xv, header_check_xv},
};
constexpr size_t kind_count = sizeof(kinds) / sizeof(kinds[0]);

// Follows the file through its data check in blocks of `block` bytes, each
// call over an exact copy of the two-block window, then runs its file check
// with the input as the carved output.
void follow(file_recovery *rec, const uint8_t *data, size_t size, u32 block) {
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  size_t carved = 0;
  while (carved < size && rec->data_check != nullptr) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    const size_t n = size - carved < block ? size - carved : block;
    memcpy(window.data() + block, data + carved, n);
    u8 *exact = static_cast<u8 *>(malloc(window.size()));
    memcpy(exact, window.data(), window.size());
    const int result = rec->data_check(exact, static_cast<u32>(window.size()), rec);
    free(exact);
    rec->file_size += block;
    carved += block;
    if (result == 2) break;
  }
  if (rec->file_check == nullptr || size == 0) return;
  FILE *out = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (out == nullptr) return;
  const u64 kept = carved < size ? carved : size;
  rec->handle = out;
  rec->file_size = kept;
  rec->file_check(rec);
  rec->handle = nullptr;
  fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in(data, size);
  const fuzz_kind &k = kinds[in.byte() % kind_count];
  const u32 block = 64u << (in.byte() % 6);
  const u32 mode = in.byte();
  const u32 short_size = in.u16v();
  const uint8_t *body = in.rest();
  const size_t body_size = in.left();
  // Buffer sizes: the input's own length, a short one, or a full window.
  u32 buffer_size;
  switch (mode % 4) {
    case 0:
      buffer_size = static_cast<u32>(body_size);
      break;
    case 1:
      buffer_size = short_size % 4200;
      break;
    default:
      buffer_size = 65536;
      break;
  }
  u8 *buffer = static_cast<u8 *>(calloc(buffer_size != 0 ? buffer_size : 1, 1));
  memcpy(buffer, body, body_size < buffer_size ? body_size : buffer_size);

  // The file in progress: none, or one of the same kind at some point.
  kind_stats current_stats = {};
  file_recovery current;
  file_recovery_reset(&current);
  if ((mode & 0x10) != 0) {
    current_stats.kind = k.kind;
    current.stats = &current_stats;
    current.file_size = static_cast<u64>(short_size) << 3;
    current.calculated_file_size = (mode & 0x20) != 0 ? current.file_size * 2 : current.file_size;
  }
  file_recovery found, untouched;
  memset(&found, 0x5a, sizeof(found));
  untouched = found;
  const int accepted = k.check(buffer, buffer_size, (mode >> 6) & 1, &current, &found);
  free(buffer);
  if (accepted == 0) {
    FUZZ_CHECK(memcmp(&found, &untouched, sizeof(found)) == 0);
    return 0;
  }
  FUZZ_CHECK(found.extension != nullptr);
  FUZZ_CHECK(found.stats == nullptr && found.file_size == 0 && found.handle == nullptr);
  found.blocksize = block;
  follow(&found, body, body_size, block);
  return 0;
}
