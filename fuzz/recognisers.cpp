// Fuzz target for the recognisers of every row of the kind table
// (carver/kind_list.h): the input picks a header check (or all of them), a
// buffer size, a block size and a file in progress. The buffer, allocated at
// exactly that size so that a read past it is caught, goes to the header
// check; a refusal must leave the found record untouched, and an accepted
// file is followed through its data check block by block as the carving
// pass does, judged by its file check over a memory file holding the carved
// bytes, and renamed in a scratch folder. The compound-document directory
// guess and summary parser get the raw input too.
// Covers: carver/formats/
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
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"

namespace {

struct check_row {
  header_check_fn check;
  const file_kind *kind;
};

const check_row kChecks[] = {
#define KIND_BUILT(key) {header_check_##key, &file_kind_##key},
#define KIND_SHARED(key, check) {header_check_##check, &file_kind_##key},
#define KIND_TODO(key, ...)
#include "carver/kind_list.h"
#undef KIND_BUILT
#undef KIND_SHARED
#undef KIND_TODO
    // Kinds with a second signature of their own.
    {header_check_amd_tool, &file_kind_amd},
    {header_check_dat_ie, &file_kind_dat},
    {header_check_dat_nfpk, &file_kind_dat},
    {header_check_wks_wk4, &file_kind_wks},
};
const u32 kCheckCount = sizeof(kChecks) / sizeof(kChecks[0]);

fuzz_scratch &scratch() {
  static fuzz_scratch s("fuzz-recognisers");
  return s;
}

FILE *output_file() {
  static FILE *file = [] {
    const int fd = memfd_create("recognisers", 0);
    return fd < 0 ? nullptr : fdopen(fd, "w+b");
  }();
  return file;
}

// A file in progress for the continuation guards: none, or one of a chosen
// kind at some point of its carving.
void make_current(file_recovery *current, kind_stats *stats, fuzz_input &in) {
  file_recovery_reset(current);
  const u32 choice = in.byte();
  const u32 kind = in.u16v();
  if ((choice & 1) == 0)
    return;
  static const data_check_fn data_checks[] = {nullptr, data_check_par2, data_check_ogg, data_check_calc_size};
  stats->kind = kChecks[kind % kCheckCount].kind;
  current->stats = stats;
  current->data_check = data_checks[in.byte() % 4];
  current->file_size = 512ULL * in.u16v();
  current->calculated_file_size = (choice & 0x80) != 0 ? current->file_size : in.word64();
}

// The data check over blocks of `data`, the pass's way: the window is the
// previous and the new block, each call over an exact copy of it, and
// file_size grows by a block after each call. Returns the carved bytes.
std::vector<u8> follow(file_recovery *rec, const u8 *data, size_t size, u32 block) {
  std::vector<u8> carved;
  std::vector<u8> window(2 * static_cast<size_t>(block), 0);
  for (size_t at = 0; at < size && at / block < 256; at += block) {
    memmove(window.data(), window.data() + block, block);
    memset(window.data() + block, 0, block);
    memcpy(window.data() + block, data + at, size - at < block ? size - at : block);
    carved.insert(carved.end(), window.begin() + block, window.end());
    if (rec->data_check == nullptr) {
      rec->file_size += block;
      continue;
    }
    u8 *exact = fuzz_exact_copy(window.data(), window.size(), window.size());
    const u64 before = rec->file_size;
    const int result = rec->data_check(exact, 2 * block, rec);
    free(exact);
    FUZZ_CHECK(result == 1 || result == 2);
    if (result == 2 && rec->data_check == data_check_calc_size) {
      // The size rule cuts the file where it was declared.
      FUZZ_CHECK(rec->file_size <= before);
      break;
    }
    rec->file_size += block;
    if (result == 2)
      break;
  }
  return carved;
}

void judge(file_recovery *rec, const std::vector<u8> &carved) {
  FILE *file = output_file();
  if (file == nullptr || rec->file_check == nullptr)
    return;
  if (ftruncate(fileno(file), 0) != 0)
    return;
  rewind(file);
  if (!carved.empty() && fwrite(carved.data(), 1, carved.size(), file) != carved.size())
    return;
  fflush(file);
  if (rec->file_size == 0 || rec->file_size > carved.size())
    rec->file_size = carved.size();
  const u64 before = rec->file_size;
  rec->handle = file;
  rec->file_check(rec);
  rec->handle = nullptr;
  // No file check may make a file longer than what was carved.
  FUZZ_CHECK(rec->file_size <= before);
}

// The rename of a kept file: whatever name it chooses stays in the folder.
void rename_once(file_recovery *rec, const std::vector<u8> &carved) {
  if (rec->rename == nullptr)
    return;
  fuzz_scratch &s = scratch();
  s.empty_temp();
  const std::string path = s.temp + "/f0000001." + rec->extension;
  FILE *file = fopen(path.c_str(), "wb");
  if (file == nullptr)
    return;
  if (!carved.empty())
    fwrite(carved.data(), 1, carved.size(), file);
  fclose(file);
  rec->rename(path.c_str());
  DIR *dir = opendir(s.temp.c_str());
  if (dir == nullptr)
    return;
  while (const dirent *entry = readdir(dir))
    FUZZ_CHECK(strchr(entry->d_name, '/') == nullptr);
  closedir(dir);
}

void run_check(const check_row &row, const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
               u32 block, const u8 *data, size_t size) {
  file_recovery found, untouched;
  memset(&found, 0xA5, sizeof(found));
  untouched = found;
  const int accepted = row.check(buffer, buffer_size, safe_only, current, &found);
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
  scratch();
  fuzz_input in(data, size);
  const u32 choice = in.u16v() % (kCheckCount + 1);
  const u32 mode = in.byte();
  const u32 short_size = in.u16v();
  const u32 block = 64u << (in.byte() % 7);
  file_recovery current;
  kind_stats current_stats = {0, 0, nullptr};
  make_current(&current, &current_stats, in);

  const u8 *rest = in.rest();
  const size_t left = in.left();
  // Buffer sizes: the input's own length, a short one, or a full window.
  u32 buffer_size;
  switch (mode % 4) {
    case 0:
      buffer_size = left < 65536 ? static_cast<u32>(left) : 65536;
      break;
    case 1:
      buffer_size = short_size % 4200;
      break;
    default:
      buffer_size = 65536;
      break;
  }
  u8 *buffer = fuzz_exact_copy(rest, left, buffer_size);
  const u32 safe_only = (mode >> 6) & 1;
  if (choice < kCheckCount) {
    run_check(kChecks[choice], buffer, buffer_size, safe_only, &current, block, rest, left);
  } else {
    for (u32 i = 0; i < kCheckCount; i++)
      run_check(kChecks[i], buffer, buffer_size, safe_only, &current, block, rest, left);
  }
  free(buffer);

  if (left <= 65536) {
    (void)doc_guess_from_dir(rest, static_cast<u32>(left));
    const char *application = nullptr;
    char *title = nullptr;
    time_t when = 0;
    doc_parse_summary(rest, static_cast<u32>(left), &application, &title, &when);
    free(title);
  }
  return 0;
}
