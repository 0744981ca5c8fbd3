// Write watch over a disk.
#include "engine/disk/write_watch.h"

#include <cstdlib>

#include "engine/disk/wrapper.h"
#include "platform/win_device.h"

namespace {

// Wraps a disk so that every transfer passes through unchanged while the first failure's system
// error code is kept. write_watch_wrap builds a malloc'd record standing in for inner, with a
// write_watch made by new as its state. Each operation clears the last error, calls the inner
// operation and, on a failed or short result, keeps the code that call left unless one is kept
// already. write_watch_error reads that code back; write_watch_free runs watch_close, which
// deletes the state, then frees the record, leaving inner open.
struct write_watch {
  disk_handle *inner;
  DWORD error;  // first failure's code, NO_ERROR until one
};

write_watch *watch_of(disk_handle *disk) { return static_cast<write_watch *>(disk->private_data); }

// Called before each transfer: an error left by an earlier call is not
// this transfer's.
disk_handle *inner_of(disk_handle *disk) {
  SetLastError(NO_ERROR);
  return watch_of(disk)->inner;
}

// After a failed transfer: keeps the code the device layer left, unless an
// earlier failure was kept already.
void note_failure(disk_handle *disk) {
  write_watch *watch = watch_of(disk);
  // A failing call that left NO_ERROR keeps nothing, so a later failure can still be the one
  // recorded.
  if (watch->error == NO_ERROR)
    watch->error = GetLastError();
}

int watch_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = inner_of(disk);
  // A missing inner operation counts as a failure: -1 for reads and writes, null for read_fast; a
  // missing flush counts as success.
  const int got = inner->pread != nullptr ? inner->pread(inner, buffer, count, offset) : -1;
  if (got < 0 || static_cast<u32>(got) < count)
    note_failure(disk);
  return got;
}

const void *watch_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  disk_handle *inner = inner_of(disk);
  const void *data = inner->read_fast != nullptr ? inner->read_fast(inner, buffer, count, offset) : nullptr;
  if (data == nullptr)
    note_failure(disk);
  return data;
}

int watch_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_handle *inner = inner_of(disk);
  // Marks the wrapper as written to before the write is tried, whatever its outcome.
  disk->write_used = 1;
  const int put = inner->pwrite != nullptr ? inner->pwrite(inner, buffer, count, offset) : -1;
  if (put < 0 || static_cast<u32>(put) < count)
    note_failure(disk);
  return put;
}

int watch_flush(disk_handle *disk) {
  disk_handle *inner = inner_of(disk);
  const int result = inner->flush != nullptr ? inner->flush(inner) : 0;
  if (result != 0)
    note_failure(disk);
  return result;
}

const char *watch_description(disk_handle *disk) { return wrapper_text(disk, watch_of(disk)->inner, false); }

const char *watch_short_description(disk_handle *disk) { return wrapper_text(disk, watch_of(disk)->inner, true); }

int watch_close(disk_handle *disk) {
  delete watch_of(disk);
  disk->private_data = nullptr;
  return 0;
}

}  // namespace

disk_handle *write_watch_wrap(disk_handle *inner) {
  if (inner == nullptr)
    return nullptr;
  auto *wrapper = static_cast<disk_handle *>(malloc(sizeof(disk_handle)));
  if (wrapper == nullptr)
    return nullptr;
  static const wrapper_ops ops = {.description = watch_description,
                                  .short_description = watch_short_description,
                                  .read_fast = watch_read_fast,
                                  .pread = watch_pread,
                                  .pwrite = watch_pwrite,
                                  .flush = watch_flush,
                                  .close = watch_close};
  wrapper_stand_in(wrapper, inner, new write_watch{inner, NO_ERROR}, ops);
  return wrapper;
}

unsigned write_watch_error(const disk_handle *watch) {
  // A record is recognised as a watch by its close operation; anything else reports NO_ERROR.
  if (watch == nullptr || watch->close != watch_close || watch->private_data == nullptr)
    return NO_ERROR;
  return static_cast<const write_watch *>(watch->private_data)->error;
}

void write_watch_free(disk_handle *watch) {
  if (watch == nullptr)
    return;
  // close deletes the write_watch; inner itself is neither closed nor freed.
  if (watch->close != nullptr)
    watch->close(watch);
  free(watch);
}
