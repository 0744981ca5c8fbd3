// The result list of a deep scan.
#include "carver/results.h"

#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/common/support.h"

namespace {

// The results' records come from chunks of fresh zeroed memory, one after
// another. Each record is over 2 KiB, most of it the room for its name;
// allocated one by one, the records of a long scan touched fresh heap pages
// in turn, and those page faults, and the copies of unused name room, cost
// the pass more than its header look-ups. A chunk's pages are made present
// in one call; a record gets its fields and the used part of its name (the
// rest is still zero); a chunk goes when its last record goes. Chunks are
// aligned to their size, so that a record finds its chunk.
constexpr size_t RECORD_CHUNK = 2 << 20;

struct record_chunk {
  size_t used;  // bytes handed out, header included
  size_t live;  // records not yet freed
};

constexpr size_t aligned_size(size_t size) {
  return (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}
constexpr size_t RECORD_SLOT = aligned_size(sizeof(file_recovery));
constexpr size_t CHUNK_HEADER = aligned_size(sizeof(record_chunk));
static_assert(CHUNK_HEADER + RECORD_SLOT <= RECORD_CHUNK);

std::mutex record_lock;
record_chunk *record_current = nullptr;  // the chunk new records come from

record_chunk *chunk_of(const file_recovery *record) {
  return reinterpret_cast<record_chunk *>(reinterpret_cast<uintptr_t>(record) & ~(uintptr_t{RECORD_CHUNK} - 1));
}

// A zeroed chunk aligned to its size, or null.
void *chunk_map() {
  const size_t span = 2 * RECORD_CHUNK;
  void *mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  char *raw = static_cast<char *>(mapped);
  char *chunk = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(raw) + RECORD_CHUNK - 1) &
                                         ~(uintptr_t{RECORD_CHUNK} - 1));
  if (chunk > raw)
    munmap(raw, static_cast<size_t>(chunk - raw));
  if (raw + span > chunk + RECORD_CHUNK)
    munmap(chunk + RECORD_CHUNK, static_cast<size_t>(raw + span - (chunk + RECORD_CHUNK)));
  // Present at once; a kernel without the call faults the pages in as they
  // are used.
  madvise(chunk, RECORD_CHUNK, MADV_POPULATE_WRITE);
#ifdef __SANITIZE_ADDRESS__
  // The runs of the records here are reachable only through them.
  __lsan_register_root_region(chunk, RECORD_CHUNK);
#endif
  return chunk;
}

void chunk_unmap(record_chunk *chunk) {
#ifdef __SANITIZE_ADDRESS__
  __lsan_unregister_root_region(chunk, RECORD_CHUNK);
#endif
  ASAN_UNPOISON_MEMORY_REGION(chunk, RECORD_CHUNK);
  munmap(chunk, RECORD_CHUNK);
}

// A zeroed record.
file_recovery *record_alloc() {
  std::lock_guard<std::mutex> hold(record_lock);
  if (record_current == nullptr || record_current->used + RECORD_SLOT > RECORD_CHUNK) {
    void *memory = chunk_map();
    if (memory == nullptr) {
      log_message(LVL_INFO, "new_unformat_file:Out of Mem.\n");
      log_close();
      exit(1);
    }
    record_current = static_cast<record_chunk *>(memory);
    record_current->used = CHUNK_HEADER;
    record_current->live = 0;
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char *>(memory) + CHUNK_HEADER, RECORD_CHUNK - CHUNK_HEADER);
  }
  char *slot = reinterpret_cast<char *>(record_current) + record_current->used;
  record_current->used += RECORD_SLOT;
  record_current->live++;
  ASAN_UNPOISON_MEMORY_REGION(slot, sizeof(file_recovery));
  return reinterpret_cast<file_recovery *>(slot);
}

void record_free(file_recovery *record) {
  std::lock_guard<std::mutex> hold(record_lock);
  record_chunk *chunk = chunk_of(record);
  ASAN_POISON_MEMORY_REGION(record, sizeof(file_recovery));
  if (--chunk->live > 0)
    return;
  if (chunk == record_current)
    record_current = nullptr;
  chunk_unmap(chunk);
}

// Copies `rec` into a zeroed record: every field, and of the name only what
// is used.
void record_copy(file_recovery *copy, const file_recovery *rec) {
  constexpr size_t name_at = offsetof(file_recovery, name);
  constexpr size_t after_name = name_at + sizeof(rec->name);
  memcpy(copy, rec, name_at);
  memcpy(reinterpret_cast<char *>(copy) + after_name, reinterpret_cast<const char *>(rec) + after_name,
         sizeof(file_recovery) - after_name);
  memcpy(copy->name, rec->name, strnlen(rec->name, sizeof(rec->name)));
}

// The last node appended, so that a long scan does not walk its whole
// result list for every file it keeps.
const unformat_file *append_head = nullptr;
unformat_file *append_tail = nullptr;

}  // namespace

unformat_file *new_unformat_file(const file_recovery *rec) {
  unformat_file *node = static_cast<unformat_file *>(alloc_or_die(sizeof(unformat_file)));
  file_recovery *copy = record_alloc();
  record_copy(copy, rec);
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
      record_free(node->record);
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
