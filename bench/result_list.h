// The benchmarks' list of kept files: name, size and disk runs of each, in
// the order kept. The runs and the size fix the bytes a recovery writes, so
// equal lists mean bit-exact equal results.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/results.h"

// The bytes of a file laid into a bench image, read whole; false when it
// cannot be opened.
inline bool read_whole(const std::string &path, std::vector<u8> *bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  bytes->clear();
  u8 piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof(piece), f)) > 0)
    bytes->insert(bytes->end(), piece, piece + n);
  fclose(f);
  return true;
}

inline bool write_result_list(const char *path, const unformat_file *results) {
  FILE *out = fopen(path, "w");
  if (out == nullptr) {
    perror(path);
    return false;
  }
  for (const unformat_file *node = results != nullptr ? results->next : nullptr; node != nullptr; node = node->next) {
    const std::string name = unformat_file_name(node);
    const size_t slash = name.rfind('/');
    fprintf(out, "%s %llu", slash != std::string::npos ? name.c_str() + slash + 1 : name.c_str(),
            static_cast<unsigned long long>(unformat_file_size(node)));
    for (u32 i = 0; i < unformat_file_run_count(node); i++) {
      const carved_run &run = unformat_file_run(node, i);
      fprintf(out, " %llu-%llu", static_cast<unsigned long long>(run.start), static_cast<unsigned long long>(run.end));
    }
    fputc('\n', out);
  }
  return fclose(out) == 0;
}
