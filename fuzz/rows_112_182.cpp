// Fuzz target for the recognisers of the rows "kdb" to "rfp": the input
// picks a header check (or all), a buffer size, a block size and a file in
// progress; the buffer (allocated at exactly that size, so a read past it
// is caught) goes to the header check, a refusal must leave the record
// untouched, and an accepted file is followed through its data check block
// by block as the carving pass does, judged by its file check over a
// memory file holding the carved bytes, and renamed in a scratch folder.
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
#include "engine/common/support.h"
#include "fuzz/fuzz_input.h"

namespace {

struct check_row {
  header_check_fn check;
  const file_kind *kind;
};

const check_row kChecks[] = {
    {header_check_kdb, &file_kind_kdb},   {header_check_ldf, &file_kind_ldf},   {header_check_logic, &file_kind_logic},
    {header_check_lnk, &file_kind_lnk},   {header_check_lso, &file_kind_lso},   {header_check_lxo, &file_kind_lxo},
    {header_check_lzo, &file_kind_lzo},   {header_check_mat, &file_kind_mat},   {header_check_max, &file_kind_max},
    {header_check_mb, &file_kind_mb},     {header_check_mcd, &file_kind_mcd},   {header_check_mdf, &file_kind_mdf},
    {header_check_mfa, &file_kind_mfa},   {header_check_mfg, &file_kind_mfg},   {header_check_mid, &file_kind_mid},
    {header_check_mk5, &file_kind_mk5},   {header_check_mkv, &file_kind_mkv},   {header_check_mrw, &file_kind_mrw},
    {header_check_mus, &file_kind_mus},   {header_check_myo, &file_kind_myo},   {header_check_myi, &file_kind_myi},
    {header_check_mxf, &file_kind_mxf},   {header_check_nds, &file_kind_nds},   {header_check_njx, &file_kind_njx},
    {header_check_nk2, &file_kind_nk2},   {header_check_nsf, &file_kind_nsf},   {header_check_oci, &file_kind_oci},
    {header_check_ogg, &file_kind_ogg},   {header_check_one, &file_kind_one},   {header_check_orf, &file_kind_orf},
    {header_check_paf, &file_kind_paf},   {header_check_pap, &file_kind_pap},   {header_check_par2, &file_kind_par2},
    {header_check_pcap, &file_kind_pcap}, {header_check_pct, &file_kind_pct},   {header_check_pcx, &file_kind_pcx},
    {header_check_pds, &file_kind_pds},   {header_check_pfx, &file_kind_pfx},   {header_check_pnm, &file_kind_pnm},
    {header_check_prc, &file_kind_prc},   {header_check_prt, &file_kind_prt},   {header_check_ps, &file_kind_ps},
    {header_check_psf, &file_kind_psf},   {header_check_psp, &file_kind_psp},   {header_check_pst, &file_kind_pst},
    {header_check_ptb, &file_kind_ptb},   {header_check_ptf, &file_kind_ptf},   {header_check_pyc, &file_kind_pyc},
    {header_check_pzf, &file_kind_pzf},   {header_check_pzh, &file_kind_pzh},   {header_check_qbb, &file_kind_qbb},
    {header_check_qdf, &file_kind_qdf},   {header_check_qkt, &file_kind_qkt},   {header_check_qxd, &file_kind_qxd},
    {header_check_r3d, &file_kind_r3d},   {header_check_ra, &file_kind_ra},     {header_check_raf, &file_kind_raf},
    {header_check_rar, &file_kind_rar},   {header_check_raw, &file_kind_raw},   {header_check_rdc, &file_kind_rdc},
    {header_check_reg, &file_kind_reg},   {header_check_res, &file_kind_res},   {header_check_rfp, &file_kind_rfp},
};
const u32 kCheckCount = sizeof(kChecks) / sizeof(kChecks[0]);

FILE *output_file() {
  static FILE *file = [] {
    const int fd = memfd_create("rows_112_182", 0);
    return fd < 0 ? nullptr : fdopen(fd, "w+b");
  }();
  return file;
}

const std::string &rename_dir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/fuzz-rows-XXXXXX";
    const char *made = mkdtemp(pattern);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

// A file in progress for the continuation guards.
void make_current(file_recovery *current, kind_stats *stats, fuzz_input &in) {
  file_recovery_reset(current);
  const u32 choice = in.byte();
  if ((choice & 1) == 0) return;
  static const data_check_fn data_checks[] = {nullptr, data_check_par2, data_check_ogg, data_check_calc_size};
  stats->kind = kChecks[(choice >> 1) % kCheckCount].kind;
  current->stats = stats;
  current->data_check = data_checks[in.byte() % 4];
  current->file_size = 512ULL * in.u16v();
  current->calculated_file_size = (choice & 0x80) != 0 ? current->file_size : in.word64();
}

// The data check over blocks of `data`, the pass's way: the window is the
// previous and the new block, file_size grows by a block after each call.
// Returns the carved bytes.
std::vector<u8> follow(file_recovery *rec, const u8 *data, size_t size, u32 block) {
  std::vector<u8> carved;
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  for (size_t at = 0; at < size && at / block < 256; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    memcpy(window.data() + block, data + at, size - at < block ? size - at : block);
    carved.insert(carved.end(), window.begin() + block, window.end());
    const u64 before = rec->file_size;
    const int result = rec->data_check != nullptr ? rec->data_check(window.data(), 2 * block, rec) : 1;
    FUZZ_CHECK(result == 1 || result == 2);
    if (result == 2 && rec->data_check == data_check_calc_size) {
      // The size rule cuts the file where it was declared.
      FUZZ_CHECK(rec->file_size <= before);
      break;
    }
    rec->file_size += block;
    if (result == 2) break;
  }
  return carved;
}

void judge(file_recovery *rec, const std::vector<u8> &carved) {
  FILE *file = output_file();
  if (file == nullptr || rec->file_check == nullptr) return;
  if (ftruncate(fileno(file), 0) != 0) return;
  rewind(file);
  if (!carved.empty() && fwrite(carved.data(), 1, carved.size(), file) != carved.size()) return;
  fflush(file);
  if (rec->file_size == 0 || rec->file_size > carved.size()) rec->file_size = carved.size();
  const u64 before = rec->file_size;
  rec->handle = file;
  rec->file_check(rec);
  rec->handle = nullptr;
  // No file check of these rows may make a file longer than what was carved.
  FUZZ_CHECK(rec->file_size <= before);
}

void rename_once(file_recovery *rec, const std::vector<u8> &carved) {
  if (rec->rename == nullptr) return;
  const std::string path = rename_dir() + "/f0000001." + rec->extension;
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  if (!carved.empty()) fwrite(carved.data(), 1, carved.size(), file);
  fclose(file);
  rec->rename(path.c_str());
  DIR *dir = opendir(rename_dir().c_str());
  if (dir == nullptr) return;
  while (const dirent *entry = readdir(dir)) {
    FUZZ_CHECK(strchr(entry->d_name, '/') == nullptr);
    if (strncmp(entry->d_name, "f0000001", 8) == 0) unlink((rename_dir() + "/" + entry->d_name).c_str());
  }
  closedir(dir);
}

void run_check(const check_row &row, const u8 *buffer, u32 buffer_size, const file_recovery *current, u32 block,
               const u8 *data, size_t size) {
  file_recovery found, untouched;
  memset(&found, 0xA5, sizeof(found));
  untouched = found;
  const int accepted = row.check(buffer, buffer_size, 0, current, &found);
  FUZZ_CHECK(accepted == 0 || accepted == 1);
  if (accepted == 0) {
    FUZZ_CHECK(memcmp(&found, &untouched, sizeof(found)) == 0);
    return;
  }
  FUZZ_CHECK(found.extension != nullptr);
  kind_stats stats = {0, 0, row.kind};
  found.stats = &stats;
  found.blocksize = block;
  const std::vector<u8> carved = follow(&found, data, size, block);
  judge(&found, carved);
  rename_once(&found, carved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool logging = false;
  if (!logging) {
    // Format every log line, so that each message's arguments are checked.
    log_attach(fopen("/dev/null", "w"));
    log_set_mask(0xFFFF);
    logging = true;
  }
  fuzz_input in(data, size);
  const u32 choice = in.byte();
  const u32 size_choice = in.u16v();
  const u32 buffer_size = (size_choice & 0x8000) != 0 ? 65536 : (size_choice & 0x7FFF);
  const u32 block = 512u << (in.byte() % 4);
  file_recovery current;
  kind_stats current_stats = {0, 0, nullptr};
  make_current(&current, &current_stats, in);

  const u8 *rest = in.rest();
  const size_t left = in.left();
  u8 *buffer = static_cast<u8 *>(malloc(buffer_size == 0 ? 1 : buffer_size));
  const size_t from_input = left < buffer_size ? left : buffer_size;
  if (from_input > 0) memcpy(buffer, rest, from_input);
  memset(buffer + from_input, 0, buffer_size - from_input);

  if (choice < kCheckCount) {
    run_check(kChecks[choice], buffer, buffer_size, &current, block, rest, left);
  } else {
    for (u32 i = 0; i < kCheckCount; i++) run_check(kChecks[i], buffer, buffer_size, &current, block, rest, left);
  }
  free(buffer);
  return 0;
}
