// One temporary file shared by the candidates of a main pass, and the
// streams through which their final checks read it.
#include "carver/candidate_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "carver/deferred.h"

namespace {

// What the file keeps between candidates. Pages already in the file are
// written over without being allocated again; past this, a large candidate's
// tail is given back when it closes.
constexpr u64 SHARED_KEEP = 16ULL << 20;

ssize_t view_read(void *cookie, char *buffer, size_t size) {
  candidate_output *out = static_cast<candidate_output *>(cookie);
  if (out->position >= out->length)
    return 0;
  const size_t count = static_cast<size_t>(std::min<u64>(size, out->length - out->position));
  ssize_t got;
  do
    got = pread(fileno(out->file), buffer, count, static_cast<off_t>(out->position));
  while (got < 0 && errno == EINTR);
  if (got < 0)
    return -1;
  out->position += static_cast<u64>(got);
  return got;
}

int view_seek(void *cookie, off64_t *offset, int whence) {
  candidate_output *out = static_cast<candidate_output *>(cookie);
  off64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<off64_t>(out->position);
      break;
    case SEEK_END:
      base = static_cast<off64_t>(out->length);
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  if ((*offset < 0 && base + *offset < 0) || (*offset > 0 && base > INT64_MAX - *offset)) {
    errno = EINVAL;
    return -1;
  }
  *offset += base;
  out->position = static_cast<u64>(*offset);
  return 0;
}

int view_close(void *cookie) {
  candidate_output *out = static_cast<candidate_output *>(cookie);
  out->view = nullptr;
  if (out->size > SHARED_KEEP && ftruncate(fileno(out->file), static_cast<off_t>(SHARED_KEEP)) == 0)
    out->size = SHARED_KEEP;
  return 0;
}

}  // namespace

FILE *candidate_output_open(candidate_output *out, const char *name) {
  if (out->view != nullptr)
    fclose(out->view);
  if (out->file == nullptr) {
    out->file = open_output_retry(name);
    if (out->file == nullptr)
      return nullptr;
    out->path = name;
    out->size = 0;
  }
  out->length = 0;
  out->position = 0;
  // Read-only: the pass writes through candidate_output_write.
  const cookie_io_functions_t io = {view_read, nullptr, view_seek, view_close};
  out->view = fopencookie(out, "r", io);
  return out->view;
}

int candidate_output_write(candidate_output *out, const u8 *bytes, u32 size, u32 *written) {
  u32 done = 0;
  const int error = out->view == nullptr
                        ? EBADF
                        : carved_output_write_at(fileno(out->file), static_cast<s64>(out->length), bytes, size, &done);
  out->length += done;
  out->size = std::max(out->size, out->length);
  if (written != nullptr)
    *written = done;
  return error;
}

void candidate_output_free(candidate_output *out) {
  if (out->view != nullptr)
    fclose(out->view);
  if (out->file != nullptr) {
    fclose(out->file);
    unlink(out->path.c_str());
  }
  out->file = nullptr;
  out->path.clear();
  out->size = 0;
  out->length = 0;
  out->position = 0;
}
