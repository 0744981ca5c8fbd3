// The benchmarks' count of the bytes this process read and wrote, from
// /proc/self/io: what passed through read and write calls (rchar, wchar)
// and what reached the disk itself (read_bytes, write_bytes).
#pragma once

#include <cstdio>
#include <cstring>

struct io_counts {
  unsigned long long rchar = 0, wchar = 0, read_bytes = 0, write_bytes = 0;
};

inline io_counts read_io() {
  io_counts c;
  FILE *f = fopen("/proc/self/io", "r");
  if (f == nullptr)
    return c;
  char name[64];
  unsigned long long value;
  while (fscanf(f, "%63[^:]: %llu\n", name, &value) == 2) {
    if (strcmp(name, "rchar") == 0)
      c.rchar = value;
    else if (strcmp(name, "wchar") == 0)
      c.wchar = value;
    else if (strcmp(name, "read_bytes") == 0)
      c.read_bytes = value;
    else if (strcmp(name, "write_bytes") == 0)
      c.write_bytes = value;
  }
  fclose(f);
  return c;
}
