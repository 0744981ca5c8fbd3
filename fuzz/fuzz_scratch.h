// A private folder for fuzz targets whose code under test writes files: made
// once per process, its "tmp" folder emptied by every run, removed at exit.
// The working folder stays, as libFuzzer writes its crash files there. And
// a reader of the files written.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/support.h"
#include "fuzz/fuzz_input.h"

inline int fuzz_remove_one(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// Removes a folder and everything below it, never following a link.
inline void fuzz_remove_tree(const std::string &path) {
  nftw(path.c_str(), fuzz_remove_one, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT);
}

// The first `size` bytes of the file at `path`, which must hold them.
inline std::vector<u8> fuzz_file_bytes(const std::string &path, u64 size) {
  std::vector<u8> bytes(static_cast<size_t>(size));
  FILE *f = fopen(path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
  fclose(f);
  return bytes;
}

struct fuzz_scratch {
  std::string dir;
  std::string temp;
  explicit fuzz_scratch(const char *name) {
    const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
    std::string pattern = base + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      abort();
    dir = pattern;
    temp = dir + "/tmp";
    fuzz_log_to_null();
  }
  ~fuzz_scratch() { fuzz_remove_tree(dir); }
  void empty_temp() {
    fuzz_remove_tree(temp);
    FUZZ_CHECK(mkdir(temp.c_str(), 0700) == 0);
  }
};
