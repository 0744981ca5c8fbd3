// Fuzz target for the carver recognisers of the rows "1cd" to "drw" and the
// compound-document row: the input, cut to a buffer of an input-chosen size
// (allocated exactly, so a read past it is caught), goes to every header
// check; an accepted file is then followed through its data check block by
// block as the carving pass does, judged by its file check over an output
// file holding the input, and renamed. The summary-information parser and
// the directory guess of compound documents get the raw input too.
#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"

namespace {

const header_check_fn kHeaderChecks[] = {
    header_check_1cd,    header_check_7z,        header_check_db,         header_check_a,        header_check_abcdp,
    header_check_accdb,  header_check_ace,       header_check_ab,         header_check_ahn,      header_check_aif,
    header_check_all,    header_check_als,       header_check_amd,        header_check_amd_tool, header_check_amr,
    header_check_apa,    header_check_ape,       header_check_apple,      header_check_arj,      header_check_asf,
    header_check_asm,    header_check_atd,       header_check_au,         header_check_bac,      header_check_bim,
    header_check_bkf,    header_check_blend,     header_check_bmp,        header_check_bz2,      header_check_cab,
    header_check_caf,    header_check_cam,       header_check_catdrawing, header_check_cdt,      header_check_chm,
    header_check_class,  header_check_comicdoc,  header_check_cp,         header_check_cow,      header_check_crw,
    header_check_ctg,    header_check_cwk,       header_check_d2s,        header_check_dar,      header_check_dat,
    header_check_dat_ie, header_check_dat_nfpk,  header_check_dbf,        header_check_dbn,      header_check_ddf,
    header_check_dex,    header_check_diskimage, header_check_djv,        header_check_dmp,      header_check_drw,
    header_check_doc,
};
const size_t kCheckCount = sizeof(kHeaderChecks) / sizeof(kHeaderChecks[0]);

FILE *output_file() {
  static FILE *file = [] {
    const int fd = memfd_create("rec_1cd_drw", 0);
    return fd < 0 ? nullptr : fdopen(fd, "w+b");
  }();
  return file;
}

std::string &rename_dir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/fuzz-rec-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

// The data check over blocks of the input, the pass's way: the window is the
// previous and the new block, and file_size grows by a block after each call.
void follow(file_recovery *rec, const uint8_t *data, size_t size, u32 block) {
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  for (size_t at = 0; rec->data_check != nullptr && at < size && at / block < 4096; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    memcpy(window.data() + block, data + at, size - at < block ? size - at : block);
    if (rec->data_check(window.data(), 2 * block, rec) == 2) {
      rec->file_size += block;
      return;
    }
    rec->file_size += block;
  }
}

void judge(file_recovery *rec, const uint8_t *data, size_t size) {
  FILE *file = output_file();
  if (file == nullptr || rec->file_check == nullptr) return;
  if (ftruncate(fileno(file), 0) != 0) return;
  rewind(file);
  if (size > 0 && fwrite(data, 1, size, file) != size) return;
  fflush(file);
  rec->handle = file;
  if (rec->file_size == 0 || rec->file_size > size) rec->file_size = size;
  rec->file_check(rec);
  rec->handle = nullptr;
}

void rename_once(file_recovery *rec, const uint8_t *data, size_t size) {
  if (rec->rename == nullptr) return;
  const std::string path = rename_dir() + "/f0000001.doc";
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  fwrite(data, 1, size, file);
  fclose(file);
  rec->rename(path.c_str());
  // Whatever name the rename chose goes with the folder's contents.
  DIR *dir = opendir(rename_dir().c_str());
  if (dir == nullptr) return;
  while (const dirent *entry = readdir(dir)) {
    if (strncmp(entry->d_name, "f0000001", 8) == 0) unlink((rename_dir() + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const u32 choice = data[0];
  const u32 buffer_size = static_cast<u32>(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  const u32 block = choice & 0x80 ? 4096 : 512;

  // Exactly buffer_size bytes: the input, then zeros.
  u8 *buffer = static_cast<u8 *>(calloc(buffer_size == 0 ? 1 : buffer_size, 1));
  if (size > 0) memcpy(buffer, data, size < buffer_size ? size : buffer_size);

  file_recovery current;
  memset(&current, 0, sizeof(current));
  file_recovery_reset(&current);
  for (size_t i = 0; i < kCheckCount; i++) {
    if ((choice & 0x7F) < kCheckCount && i != (choice & 0x7F)) continue;
    file_recovery found;
    memset(&found, 0, sizeof(found));
    found.blocksize = block;
    if (kHeaderChecks[i](buffer, buffer_size, 0, &current, &found) == 0) continue;
    follow(&found, data, size, block);
    judge(&found, data, size);
    if ((choice & 0x7F) < kCheckCount) rename_once(&found, data, size);
  }
  free(buffer);

  if (size <= 65536) {
    const char *ext = doc_guess_from_dir(data, static_cast<u32>(size));
    (void)ext;
    const char *app = nullptr;
    char *title = nullptr;
    time_t when = 0;
    doc_parse_summary(data, static_cast<u32>(size), &app, &title, &when);
    free(title);
  }
  return 0;
}
