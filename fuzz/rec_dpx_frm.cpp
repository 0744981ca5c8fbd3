// Fuzz target for the recognisers of the kinds "dpx" to "frm": the input
// picks a kind, a buffer size and a file in progress, and is fed to the
// kind's header check in a buffer of exactly that size; an accepted header
// is then followed block by block through its data check, judged by its
// file check over the input as the carved output, and sometimes renamed.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"

namespace {

struct fuzz_kind {
  const file_kind *kind;
  header_check_fn check;
};

const fuzz_kind kinds[] = {
    {&file_kind_dpx, header_check_dpx},
    {&file_kind_ds2, header_check_ds2},
    {&file_kind_dsc, header_check_dsc},
    {&file_kind_dss, header_check_dss},
    {&file_kind_dta, header_check_dta},
    {&file_kind_dump, header_check_dump},
    {&file_kind_dv, header_check_dv},
    {&file_kind_dwg, header_check_dwg},
    {&file_kind_dxf, header_check_dxf},
    {&file_kind_e01, header_check_e01},
    {&file_kind_ecryptfs, header_check_ecryptfs},
    {&file_kind_edb, header_check_edb},
    {&file_kind_elf, header_check_elf},
    {&file_kind_emf, header_check_emf},
    {&file_kind_evt, header_check_evt},
    {&file_kind_exe, header_check_exe},
    {&file_kind_exs, header_check_exs},
    {&file_kind_ext2sb, header_check_ext2sb},
    {&file_kind_ext, header_check_ext},
    {&file_kind_fat, header_check_fat},
    {&file_kind_fbk, header_check_fbk},
    {&file_kind_fcp, header_check_fcp},
    {&file_kind_fcs, header_check_fcs},
    {&file_kind_fdb, header_check_fdb},
    {&file_kind_fh10, header_check_fh10},
    {&file_kind_fh5, header_check_fh5},
    {&file_kind_sparseimage, header_check_sparseimage},
    {&file_kind_fits, header_check_fits},
    {&file_kind_flac, header_check_flac},
    {&file_kind_flp, header_check_flp},
    {&file_kind_flv, header_check_flv},
    {&file_kind_fob, header_check_fob},
    {&file_kind_fp5, header_check_fp5},
    {&file_kind_fp7, header_check_fp7},
    {&file_kind_freeway, header_check_freeway},
    {&file_kind_frm, header_check_frm},
};
constexpr size_t kind_count = sizeof(kinds) / sizeof(kinds[0]);

// A folder of this process for the renames.
const std::string &rename_dir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/vesk-fuzz-rec-XXXXXX";
    const char *made = mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
  }
  return dir;
}

void run_rename(rename_fn rename, const uint8_t *data, size_t size) {
  const std::string dir = rename_dir();
  const std::string path = dir + "/f0000001.bin";
  FILE *out = fopen(path.c_str(), "wb");
  if (out == nullptr)
    return;
  fwrite(data, 1, size, out);
  fclose(out);
  rename(path.c_str());
  DIR *folder = opendir(dir.c_str());
  if (folder == nullptr)
    return;
  while (const dirent *entry = readdir(folder)) {
    if (entry->d_name[0] != '.')
      unlink((dir + "/" + entry->d_name).c_str());
  }
  closedir(folder);
}

// Follows the file through its data check in blocks of `block` bytes, then
// runs its file check with the input as the carved output.
void follow(file_recovery *rec, const uint8_t *data, size_t size, u32 block) {
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  size_t carved = 0;
  while (carved < size && rec->data_check != nullptr) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    const size_t n = size - carved < block ? size - carved : block;
    memcpy(window.data() + block, data + carved, n);
    // A data check sees exactly the two blocks.
    u8 *exact = static_cast<u8 *>(malloc(window.size()));
    memcpy(exact, window.data(), window.size());
    const int result = rec->data_check(exact, static_cast<u32>(window.size()), rec);
    free(exact);
    rec->file_size += block;
    carved += block;
    if (result == 2)
      break;
  }
  if (rec->file_check == nullptr || size == 0)
    return;
  FILE *out = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (out == nullptr)
    return;
  rec->handle = out;
  rec->file_size = carved < size ? carved : size;
  rec->file_check(rec);
  rec->handle = nullptr;
  fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4)
    return 0;
  const fuzz_kind &k = kinds[data[0] % kind_count];
  const u32 block = 64u << (data[1] % 5);
  const u32 mode = data[2];
  data += 4;
  size -= 4;
  // Buffer sizes: the input's own length, or a short or a full window.
  u32 buffer_size;
  switch (mode % 4) {
    case 0:
      buffer_size = static_cast<u32>(size);
      break;
    case 1:
      buffer_size = static_cast<u32>(size % 97);
      break;
    default:
      buffer_size = 65536;
      break;
  }
  std::vector<u8> padded(data, data + (size < buffer_size ? size : buffer_size));
  padded.resize(buffer_size, 0);
  u8 *buffer = static_cast<u8 *>(malloc(buffer_size != 0 ? buffer_size : 1));
  if (buffer_size != 0)
    memcpy(buffer, padded.data(), buffer_size);

  // The file in progress: none, or one of the same kind at some point.
  kind_stats current_stats = {};
  file_recovery current;
  file_recovery_reset(&current);
  if ((mode & 0x10) != 0) {
    current_stats.kind = k.kind;
    current.stats = &current_stats;
    current.file_size = static_cast<u64>(mode) << 9;
    current.calculated_file_size = (mode & 0x20) != 0 ? current.file_size * 2 : current.file_size;
  }
  file_recovery found;
  file_recovery_reset(&found);
  const int accepted = k.check(buffer, buffer_size, (mode >> 6) & 1, &current, &found);
  free(buffer);
  if (accepted != 0) {
    if (found.extension == nullptr)
      abort();
    found.blocksize = block;
    follow(&found, data, size, block);
    if (found.rename != nullptr && (mode & 0x80) != 0)
      run_rename(found.rename, data, size);
  }
  return 0;
}
