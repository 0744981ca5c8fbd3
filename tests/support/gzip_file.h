// Test helper: the bytes of a gzip file, for sample images kept compressed.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

// Decompresses a gzip file; empty on failure.
inline std::vector<unsigned char> gunzip_file(const std::string &path) {
  std::vector<unsigned char> out;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr)
    return out;
  unsigned char chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof(chunk))) > 0)
    out.insert(out.end(), chunk, chunk + n);
  gzclose(in);
  return out;
}
