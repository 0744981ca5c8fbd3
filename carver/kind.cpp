// The file-kind table: the descriptors of rows whose recogniser is not built
// yet, the table of all 238 rows, its enable words, and the reset of the
// carved-file record.
#include "carver/carver.h"
#include "engine/common/support.h"

#define KIND_BUILT(key)
#define KIND_TODO(key, extension, description, min_header_distance, max_filesize, recover, \
                  enable_by_default)                                                      \
  const file_kind file_kind_##key = {extension,    description,       min_header_distance, \
                                     max_filesize, recover,           enable_by_default,   \
                                     nullptr};
#include "carver/kind_list.h"
#undef KIND_BUILT
#undef KIND_TODO

file_kind_entry file_kind_list[] = {
#define KIND_BUILT(key) {&file_kind_##key, 0},
#define KIND_TODO(key, ...) {&file_kind_##key, 0},
#include "carver/kind_list.h"
#undef KIND_BUILT
#undef KIND_TODO
    {nullptr, 0},
};

// Sized by its rows, not by the count: a row without the count, or the count
// without a row, fails here.
static_assert(sizeof(file_kind_list) / sizeof(file_kind_list[0]) == FILE_KIND_COUNT + 1,
              "carver/kind_list.h and FILE_KIND_COUNT differ");

void file_kinds_enable_all(void) {
  for (file_kind_entry *e = file_kind_list; e->kind != nullptr; e++) e->enable = 1;
}

void file_kinds_disable_all(void) {
  for (file_kind_entry *e = file_kind_list; e->kind != nullptr; e++) e->enable = 0;
}

u32 file_kinds_count_enabled(void) {
  u32 count = 0;
  for (const file_kind_entry *e = file_kind_list; e->kind != nullptr; e++)
    if (e->enable == 1) count++;
  return count;
}

kind_set kind_set_make(bool enabled) {
  kind_set set(file_kind_list, file_kind_list + FILE_KIND_COUNT + 1);
  for (file_kind_entry &row : set)
    row.enable = row.kind != nullptr && enabled ? 1 : 0;
  return set;
}

u32 kind_set_count_enabled(const kind_set &set) {
  u32 count = 0;
  for (const file_kind_entry &row : set)
    if (row.kind != nullptr && row.enable == 1)
      count++;
  return count;
}

void file_recovery_reset(file_recovery *rec) {
  rec->name[0] = '\0';
  rec->time = 0;
  rec->stats = nullptr;
  rec->handle = nullptr;
  rec->file_size = 0;
  rec->size_on_disk = 0;
  list_init(&rec->location.list);
  rec->location.start = 0;
  rec->location.end = 0;
  rec->location.data = 0;
  rec->extension = nullptr;
  rec->min_filesize = 0;
  rec->offset_ok = 0;
  rec->offset_error = 0;
  rec->extra = 0;
  rec->calculated_file_size = 0;
  rec->data_check = nullptr;
  rec->file_check = nullptr;
  rec->rename = nullptr;
  rec->resume_offset = 0;
  rec->resume_state = 0;
  rec->header_search_from = 0;
  rec->flags = 0;
}
