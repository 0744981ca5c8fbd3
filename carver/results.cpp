// The result list of a deep scan.
#include "carver/results.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"

unformat_file *carve_result_list = nullptr;

namespace {

// The last node appended, so that a long scan does not walk its whole
// result list for every file it keeps.
const unformat_file *append_head = nullptr;
unformat_file *append_tail = nullptr;

}  // namespace

unformat_file *new_unformat_file(const file_recovery *rec) {
  unformat_file *node = static_cast<unformat_file *>(alloc_or_die(sizeof(unformat_file)));
  file_recovery *copy = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  memcpy(copy, rec, sizeof(file_recovery));
  copy->handle = nullptr;
  list_init(&copy->location.list);
  const list_link *head = &rec->location.list;
  for (const list_link *link = head->next; link != head; link = link->next) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    file_run *run_copy = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
    run_copy->start = run->start;
    run_copy->end = run->end;
    run_copy->data = run->data;
    list_add_tail(&run_copy->list, &copy->location.list);
  }
  node->record = copy;
  return node;
}

void list_append_tail(unformat_file *head, unformat_file *node) {
  unformat_file *last = head;
  if (append_head == head && append_tail != nullptr && append_tail->next == nullptr)
    last = append_tail;
  while (last->next != nullptr)
    last = last->next;
  last->next = node;
  node->prev = last;
  node->next = nullptr;
  append_head = head;
  append_tail = node;
}

int unformat_list_count(const unformat_file *head) {
  int count = 0;
  if (head == nullptr)
    return 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next)
    count++;
  return count;
}

int unformat_list_count_selected(const unformat_file *head) {
  int count = 0;
  if (head == nullptr || head->record == nullptr)
    return 0;
  for (const unformat_file *node = head->next; node != nullptr; node = node->next)
    if (node->flags & UNFORMAT_SELECTED)
      count++;
  return count;
}

int unformat_list_free(unformat_file *head) {
  if (head == nullptr)
    return 0;
  unformat_file *node = head->next;
  while (node != nullptr) {
    unformat_file *next = node->next;
    if (node->record != nullptr) {
      file_runs_free(&node->record->location.list);
      free(node->record);
    }
    free(node);
    node = next;
  }
  free(head->record);
  free(head);
  append_head = nullptr;
  append_tail = nullptr;
  return 0;
}
