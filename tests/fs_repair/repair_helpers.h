// Helpers of the boot-sector repair tests: volumes made by the real tools in
// a scratch folder and loaded as memory disks, a partition record over a
// whole image, and sector edits.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "engine/partition/scheme.h"
#include "partition_records.h"
#include "scratch_dir.h"
#include "tests/support/disk_doubles.h"

#define REQUIRE_TOOLS(...)                                                       \
  do {                                                                           \
    for (const char *tool : {__VA_ARGS__})                                       \
      if (!have_tool(tool))                                                      \
        GTEST_SKIP() << tool << " is not installed (needed to make the volume)"; \
  } while (0)

inline partition_rec whole_partition(u64 size, u64 offset = 0) {
  partition_rec p = partition_at(offset, size);
  p.scheme = &scheme_none;
  return p;
}

// Standard output of a shell command and its exit status.
inline std::string run_output(const std::string &command, int *status = nullptr) {
  return pipe_output(command + " 2>&1 </dev/null", status);
}

inline u64 file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// A FAT volume of `mib` MiB made by mkfs.fat with `options`, holding three
// sub-directories with a file each and a file in the root.
inline bool make_fat_volume(const ScratchDir &scratch, const std::string &image, unsigned int kib,
                            const std::string &options) {
  const std::string src = scratch.file("hello.txt");
  if (!write_file(src, std::vector<unsigned char>(3000, 'h')))
    return false;
  const std::string img = shell_quote(image);
  if (!run_quiet("rm -f " + img + " && mkfs.fat -C " + options + " " + img + " " + std::to_string(kib)))
    return false;
  const std::string env = "MTOOLS_SKIP_CHECK=1 ";
  return run_quiet(env + "mmd -i " + img + " ::/Alpha ::/Bravo ::/Charlie") &&
         run_quiet(env + "mcopy -i " + img + " " + shell_quote(src) + " ::/Alpha/InAlpha.txt") &&
         run_quiet(env + "mcopy -i " + img + " " + shell_quote(src) + " ::/Bravo/InBravo.txt") &&
         run_quiet(env + "mcopy -i " + img + " " + shell_quote(src) + " ::/Charlie/InCharlie.txt") &&
         run_quiet(env + "mcopy -i " + img + " " + shell_quote(src) + " ::/RootFile.txt");
}

inline void zero_bytes(disk_handle *disk, u64 offset, u64 count) {
  mem_disk_poke(disk, offset, std::vector<u8>(count, 0));
}

inline std::vector<u8> text_bytes(const char *text) { return std::vector<u8>(text, text + strlen(text)); }

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// True when the lines appear in the text in this order (other lines may
// stand between them).
inline bool lines_in_order(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const std::string &line : lines) {
    const size_t found = text.find(line + "\n", at);
    if (found == std::string::npos || (found != 0 && text[found - 1] != '\n'))
      return false;
    at = found + line.size() + 1;
  }
  return true;
}

// A scratch folder on a RAM file system where there is one: the tools that
// make volumes sync the image when done, which on a busy disk costs seconds.
inline std::unique_ptr<ScratchDir> ram_scratch() {
  const char *old = getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  if (access("/dev/shm", W_OK | X_OK) == 0)
    setenv("TMPDIR", "/dev/shm", 1);
  auto scratch = std::make_unique<ScratchDir>();
  if (old != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  return scratch;
}

// The bytes of a volume made once per test program by `make` (which fills
// the image path it is given); null when it cannot be made.
template <typename Maker>
const std::vector<u8> *cached_volume(const std::string &key, Maker make) {
  static std::map<std::string, std::vector<u8>> volumes;
  auto found = volumes.find(key);
  if (found == volumes.end()) {
    const std::unique_ptr<ScratchDir> scratch = ram_scratch();
    const std::string image = scratch->file("volume.img");
    std::vector<u8> bytes;
    if (scratch->ok() && make(*scratch, image))
      bytes = read_file(image);
    found = volumes.emplace(key, std::move(bytes)).first;
  }
  return found->second.empty() ? nullptr : &found->second;
}

// An 8 MiB NTFS volume holding /NtfsNote.txt and three more files.
inline bool make_ntfs_volume(const ScratchDir &scratch, const std::string &image) {
  const std::string src = scratch.file("note.txt");
  if (!write_file(src, std::vector<unsigned char>(5000, 'n')) ||
      !run_quiet("truncate -s 8M " + shell_quote(image) + " && mkntfs -F -Q -L VESKNT " + shell_quote(image)))
    return false;
  for (const char *name : {"/NtfsNote.txt", "/Second.txt", "/Third.txt", "/Fourth.txt"})
    if (!run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(src) + " " + name))
      return false;
  return true;
}

// The FAT volumes of the tests, each made once per test program.
struct fat_volume_case {
  const char *name;
  unsigned int kib;
  const char *options;
  u32 kind;
};

inline void PrintTo(const fat_volume_case &c, std::ostream *out) { *out << c.name; }

inline const fat_volume_case volume_cases[] = {
    {"fat12", 4 * 1024, "-F 12 -n VESK12", UP_FAT12},
    {"fat16", 16 * 1024, "-F 16 -n VESK16", UP_FAT16},
    {"fat32", 40 * 1024, "-F 32 -n VESK32", UP_FAT32},
};

// The volume of a case, made once.
inline const std::vector<u8> *case_volume(const fat_volume_case &c) {
  return cached_volume(c.name, [&c](const ScratchDir &scratch, const std::string &image) {
    return make_fat_volume(scratch, image, c.kib, c.options);
  });
}

// A volume as a memory disk, with a partition record over all of it.
struct loaded_volume {
  const std::vector<u8> *bytes = nullptr;
  disk_ptr disk;
  partition_rec part;
};

inline bool load_volume(const std::vector<u8> *bytes, loaded_volume *volume) {
  if (bytes == nullptr)
    return false;
  volume->bytes = bytes;
  volume->disk.reset(mem_disk_new(*bytes));
  volume->part = whole_partition(bytes->size());
  return true;
}
