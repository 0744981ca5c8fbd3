// The benchmarks' list of kept files: name, size and disk runs of each, in
// the order kept. The runs and the size fix the bytes a recovery writes, so
// equal lists mean bit-exact equal results.
#pragma once

#include <cstdio>
#include <cstring>

#include "carver/carver.h"
#include "carver/deferred.h"

inline bool write_result_list(const char *path, const unformat_file *results) {
  FILE *out = fopen(path, "w");
  if (out == nullptr) {
    perror(path);
    return false;
  }
  for (const unformat_file *node = results != nullptr ? results->next : nullptr; node != nullptr; node = node->next) {
    const file_recovery *rec = node->record;
    const char *slash = strrchr(rec->name, '/');
    fprintf(out, "%s %llu", slash != nullptr ? slash + 1 : rec->name, static_cast<unsigned long long>(rec->file_size));
    const list_link *head = &rec->location.list;
    const file_run *run = &rec->location;
    while (true) {
      fprintf(out, " %llu-%llu", static_cast<unsigned long long>(run->start), static_cast<unsigned long long>(run->end));
      if (run->list.next == head)
        break;
      run = file_run_of(run->list.next);
    }
    fputc('\n', out);
  }
  return fclose(out) == 0;
}
