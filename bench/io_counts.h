// The benchmarks' counts of what this process did: the bytes it read and
// wrote, from /proc/self/io (what passed through read and write calls,
// rchar and wchar, and what reached the disk itself, read_bytes and
// write_bytes), and the CPU time it used.
#pragma once

#include <sys/resource.h>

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

// CPU seconds (user and system) of the whole process (RUSAGE_SELF) or of
// the calling thread (RUSAGE_THREAD): unlike wall time they do not wait for
// other work on a shared machine.
inline double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
