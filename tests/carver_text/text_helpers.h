// Helpers of the PDF, text and ZIP recogniser tests: header-check buffers,
// a file in progress of a chosen kind, a carved file for the file checks,
// and the name a rename gives.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "local_time.h"
#include "scratch_dir.h"

namespace text_test {

using bytes = std::vector<unsigned char>;

inline bytes to_bytes(const std::string &text) { return bytes(text.begin(), text.end()); }

// A header check's buffer: the bytes at the start, zeros behind them.
inline bytes block_of(const bytes &start, size_t size = 65536) {
  bytes block(size, 0);
  memcpy(block.data(), start.data(), std::min(start.size(), size));
  return block;
}
inline bytes block_of(const std::string &start, size_t size = 65536) { return block_of(to_bytes(start), size); }

// The file in progress during a header check: none, or one of `kind`.
struct current_file {
  kind_stats stats = {0, 0, nullptr};
  file_recovery rec;
  explicit current_file(const file_kind *kind = nullptr, const char *extension = nullptr, const char *name = "",
                        u64 file_size = 0, u64 min_filesize = 0) {
    file_recovery_reset(&rec);
    if (kind != nullptr) {
      stats.kind = kind;
      rec.stats = &stats;
    }
    rec.extension = extension;
    snprintf(rec.name, sizeof(rec.name), "%s", name);
    rec.file_size = file_size;
    rec.min_filesize = min_filesize;
  }
};

// A record whose every field a header check would change holds a mark, so
// that a refusal can be seen to leave it untouched.
inline void mark_untouched(file_recovery *found) {
  file_recovery_reset(found);
  found->extension = "untouched";
  found->calculated_file_size = 12345;
  found->min_filesize = 777;
}
inline bool untouched(const file_recovery &found) {
  return found.extension != nullptr && strcmp(found.extension, "untouched") == 0 &&
         found.calculated_file_size == 12345 && found.min_filesize == 777 && found.data_check == nullptr &&
         found.file_check == nullptr && found.rename == nullptr;
}

// Runs a header check over `buffer` with `current` in progress; true when
// it accepted. A refusal must leave `found` untouched.
inline bool header_accepts(header_check_fn check, const bytes &buffer, u32 safe_only, const file_recovery &current,
                           file_recovery *found, const char *name) {
  mark_untouched(found);
  const int accepted = check(buffer.data(), static_cast<u32>(buffer.size()), safe_only, &current, found);
  EXPECT_TRUE(accepted == 0 || accepted == 1) << name;
  if (accepted == 0) {
    EXPECT_TRUE(untouched(*found)) << name;
  }
  return accepted != 0;
}

// A carved output file, open for reading, with file_size set, for a file check.
class carved_output {
 public:
  explicit carved_output(const bytes &content, u64 file_size) {
    const std::string path = dir_.file("f0000001.out");
    write_file(path, content);
    file_recovery_reset(&rec);
    rec.handle = fopen(path.c_str(), "rb");
    rec.file_size = file_size;
    // Carved by no pass: no block size.
    rec.blocksize = 0;
  }
  explicit carved_output(const bytes &content) : carved_output(content, content.size()) {}
  ~carved_output() {
    if (rec.handle != nullptr) fclose(rec.handle);
  }
  carved_output(const carved_output &) = delete;
  carved_output &operator=(const carved_output &) = delete;

  file_recovery rec;

 private:
  ScratchDir dir_;
};

// The name that `rename` gives to a file "f0000001.<extension>" holding
// `content`.
inline std::string renamed(rename_fn rename, const std::string &extension, const bytes &content) {
  ScratchDir dir;
  const std::string path = dir.file("f0000001." + extension);
  write_file(path, content);
  rename(path.c_str());
  std::string name;
  if (DIR *d = opendir(dir.path().c_str())) {
    while (const dirent *entry = readdir(d))
      if (entry->d_name[0] != '.') name = entry->d_name;
    closedir(d);
  }
  return name;
}

}  // namespace text_test
