// The reasons of failed copies and their tally.
#include "output/copy_failure.h"

#include <cerrno>

namespace {

// Each thread keeps its own note, so copies running on different threads do not overwrite each
// other's reason. COPY_FAILED_OTHER stands for nothing noted.
thread_local copy_failure noted = COPY_FAILED_OTHER;
thread_local bool unjudged = false;
thread_local std::string apart_path;
// The stop flag of the innermost copy_stop_scope of this thread; null while no scope is alive.
thread_local const std::atomic<bool> *copy_stop = nullptr;

}  // namespace

void copy_failure_begin(void) {
  noted = COPY_FAILED_OTHER;
  unjudged = false;
  apart_path.clear();
}

// Every note clears the unjudged flag and the apart path, so only the extras of the last note
// survive to copy_failure_count.
void copy_failure_note(copy_failure why) {
  noted = why;
  unjudged = false;
  apart_path.clear();
}

void copy_failure_note_apart(const std::string &path) {
  noted = COPY_WRITTEN_UNCONFIRMED;
  unjudged = false;
  apart_path = path;
}

const std::string &copy_failure_apart_path(void) { return apart_path; }

void copy_failure_note_unjudged(void) {
  noted = COPY_FAILED_READ;
  unjudged = true;
  apart_path.clear();
}

// Example: ENAMETOOLONG on create is counted as COPY_FAILED_NAME; the same errno on a write or
// close is counted as COPY_FAILED_WRITE.
void copy_failure_note_errno(int error_number, bool creating) {
  unjudged = false;
  apart_path.clear();
  switch (error_number) {
    case ENOSPC:
    case EDQUOT:
      noted = COPY_FAILED_NO_SPACE;
      return;
    // The file system refused a character or the length of the name.
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
      noted = creating ? COPY_FAILED_NAME : COPY_FAILED_WRITE;
      return;
    default:
      noted = COPY_FAILED_WRITE;
      return;
  }
}

copy_failure copy_failure_noted(void) { return noted; }

// The note is reset even when tally is null, so the next file starts clean. A second count without
// a new note adds to COPY_FAILED_OTHER.
void copy_failure_count(copy_tally *tally) {
  if (tally != nullptr) {
    tally->failed[noted]++;
    if (unjudged && noted == COPY_FAILED_READ)
      tally->unjudged++;
  }
  noted = COPY_FAILED_OTHER;
  unjudged = false;
  apart_path.clear();
}

// The enclosing scope's flag is kept so the destructor restores it; nested scopes must end in
// reverse order of creation.
copy_stop_scope::copy_stop_scope(const std::atomic<bool> *stop) : outer_(copy_stop) {
  copy_stop = stop;
}

copy_stop_scope::~copy_stop_scope() {
  copy_stop = outer_;
}

// A stop replaces any earlier note with COPY_FAILED_OTHER, so a cancelled file is not counted as a
// read or write error.
bool copy_stop_requested(void) {
  if (copy_stop == nullptr || !copy_stop->load(std::memory_order_relaxed))
    return false;
  noted = COPY_FAILED_OTHER;
  unjudged = false;
  apart_path.clear();
  return true;
}

// tally must not be null. Only the failed array is summed, so files counted as
// COPY_WRITTEN_UNCONFIRMED are included and unjudged is not added again.
int copy_tally_total(const copy_tally *tally) {
  int total = 0;
  for (int i = 0; i < COPY_FAILURE_KINDS; i++)
    total += tally->failed[i];
  return total;
}
