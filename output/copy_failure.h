// Why recovered files could not be written, counted by reason so that a
// recovery that wrote fewer files than were ticked can say why.
//
// A copy routine notes the reason where its copy fails; the copy loop
// starts each file with copy_failure_begin and, when the file failed,
// counts it with copy_failure_count. The note belongs to the calling thread.
//
//   copy_failure_begin();
//   if (copy_one(...) != 0)
//     copy_failure_count(reader->failures);
#pragma once

enum copy_failure {
  COPY_FAILED_NO_SPACE,  // the output's file system or quota is full
  COPY_FAILED_WRITE,     // the output refused the file or its bytes
  COPY_FAILED_READ,      // the data could not be read from the disk
  COPY_FAILED_NAME,      // the name could not be made below the output folder
  COPY_FAILED_OTHER,     // nothing was noted
  COPY_FAILURE_KINDS,
};

// Failed copies by reason.
struct copy_tally {
  int failed[COPY_FAILURE_KINDS];
};

// Forgets the reason noted for the previous file.
void copy_failure_begin(void);
// Notes why the current file failed; a later note replaces an earlier one.
void copy_failure_note(copy_failure why);
// Notes a failed create (`creating`), write, truncation or close by its
// errno. errno itself is left as it was.
void copy_failure_note_errno(int error_number, bool creating);
// Counts the current file in `tally` (may be null) under its noted reason.
void copy_failure_count(copy_tally *tally);
// All failures of the tally.
int copy_tally_total(const copy_tally *tally);
