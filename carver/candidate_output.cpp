// The candidates' streams over their disk areas, and the pass's one output
// file.
#include "carver/candidate_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "carver/deferred.h"
#include "carver/read_area.h"

namespace {

// The most read from the disk at once for a stream.
constexpr u64 READ_PIECE = 1U << 20;

// Points the stream's area at the one holding `position`; false at or past
// the end.
bool find_area(candidate_output *out) {
  // At or past the candidate's end there is no area, which is how view_read stops at the
  // candidate's last byte.
  if (out->position >= out->length)
    return false;
  // The scan below only moves forward, so a seek back before the cached area restarts it from the
  // first area.
  if (out->position < out->area_from) {
    out->area = 0;
    out->area_from = 0;
  }
  // Walks forward until the offset falls inside an area: with areas of 100 and 50 bytes and
  // position 120, it stops at area 1 with area_from 100. Since position is below length, the sum
  // of the areas, it stops before the end of the vector.
  while (out->position - out->area_from >= out->areas[out->area].length) {
    out->area_from += out->areas[out->area].length;
    out->area++;
  }
  return true;
}

ssize_t view_read(void *cookie, char *buffer, size_t size) {
  candidate_output *out = static_cast<candidate_output *>(cookie);
  size_t done = 0;
  while (done < size && find_area(out)) {
    const candidate_area &area = out->areas[out->area];
    const u64 inside = out->position - out->area_from;
    // Never past the request, the area's end or READ_PIECE, so the count fits the u32 the fetch
    // takes.
    const u64 count = std::min<u64>({size - done, area.length - inside, READ_PIECE});
    block_window_fetch(out->window, reinterpret_cast<u8 *>(buffer) + done, static_cast<u32>(count),
                      area.start + inside);
    done += count;
    out->position += count;
  }
  // A short count, down to 0 at the end, tells stdio the stream has ended.
  return static_cast<ssize_t>(done);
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
  // Refuses a target below zero or one that would overflow off64_t; a target past the end is
  // accepted, and reads there return 0.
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
  // A null view ends the candidate's turn: candidate_output_add then returns EBADF, and open and
  // free do not close the stream twice.
  out->view = nullptr;
  return 0;
}

}  // namespace

FILE *candidate_output_open(candidate_output *out, block_window *window, const char *name) {
  if (out->view != nullptr)
    fclose(out->view);
  // Only the first candidate creates the file, so later names are not used.
  if (out->file == nullptr) {
    out->file = open_output_retry(name);
    if (out->file == nullptr)
      return nullptr;
    out->path = name;
  }
  out->window = window;
  out->areas.clear();
  out->length = 0;
  out->position = 0;
  out->area = 0;
  out->area_from = 0;
  // Read-only: the pass appends through candidate_output_add.
  const cookie_io_functions_t io = {view_read, nullptr, view_seek, view_close};
  out->view = fopencookie(out, "r", io);
  return out->view;
}

int candidate_output_add(candidate_output *out, u64 offset, u64 length) {
  if (out->view == nullptr)
    return EBADF;
  if (length == 0)
    return 0;
  // An area that starts where the last one ends extends it instead of adding one.
  if (!out->areas.empty() && out->areas.back().start + out->areas.back().length == offset)
    out->areas.back().length += length;
  else
    out->areas.push_back({offset, length});
  out->length += length;
  return 0;
}

void candidate_output_free(candidate_output *out) {
  if (out->view != nullptr)
    fclose(out->view);
  if (out->file != nullptr) {
    fclose(out->file);
    // The output file is a temporary one and is deleted once closed.
    unlink(out->path.c_str());
  }
  out->file = nullptr;
  out->path.clear();
  out->areas.clear();
  out->length = 0;
  out->position = 0;
  out->area = 0;
  out->area_from = 0;
}
