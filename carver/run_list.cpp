// Run lists of carved files: cutting a list to a file's real size, and
// freeing it.
#include <cstdlib>

#include "carver/carver.h"
#include "carver/carve_helpers.h"
#include "carver/output.h"
#include "engine/common/support.h"

void file_runs_truncate(list_link *head, u64 size) {
  u64 total = 0;
  list_link *next;
  for (list_link *pos = head->next; pos != head; pos = next) {
    next = pos->next;
    file_run *run = file_run_of(pos);
    if (total >= size) {
      list_unlink(pos);
      free(run);
      continue;
    }
    if (run->data == 0) continue;
    total += run_length(run);
    if (total >= size) {
      run->end -= total - size;
      total = size;
    }
  }
}

void file_runs_free(list_link *head) {
  while (!list_is_empty(head)) {
    list_link *pos = head->next;
    list_unlink(pos);
    free(file_run_of(pos));
  }
  list_init(head);
}
