// Why recovered files could not be written, counted by reason so that a
// recovery that wrote fewer files than were ticked can say why.
//
// A copy routine notes the reason where its copy fails; the copy loop
// starts each file with copy_failure_begin and, when the file failed,
// counts it with copy_failure_count. The note belongs to the calling thread.
//
//   copy_failure_begin();
//   if (copy_one(...) != 0)
//     copy_failure_count(failures);
#pragma once

#include <atomic>
#include <string>
#include <vector>

enum copy_failure {
  COPY_FAILED_NO_SPACE,     // the output's file system or quota is full
  COPY_FAILED_WRITE,        // the output refused the file or its bytes
  COPY_FAILED_READ,         // the data could not be read from the disk
  COPY_FAILED_NAME,         // the name could not be made below the output folder
  COPY_FAILED_OVERWRITTEN,  // another file now holds the deleted file's clusters
  COPY_FAILED_INTERLEAVED,  // past its first clusters, its data cannot be told from another listed file's
  COPY_FAILED_ENCODED,      // the clusters hold the data encrypted, or compressed in a unit that cannot be decoded (NTFS)
  COPY_FAILED_PAST_END,     // its data would go on past the volume's last cluster
  COPY_WRITTEN_UNCONFIRMED, // written, but its clusters may be another file's: shared with one, or of unknown state
  COPY_FAILED_OTHER,        // nothing was noted
  COPY_FAILURE_KINDS,
};

// Failed copies by reason.
struct copy_tally {
  int failed[COPY_FAILURE_KINDS];
  // Paths, below the output folder, of the files written but counted as
  // COPY_WRITTEN_UNCONFIRMED (each as it was written, a numbered name
  // included), so that the user can find them.
  std::vector<std::string> unconfirmed;
  // The results those files were written for, in the order of
  // `unconfirmed`: records of the list the copy was given (fat_result,
  // ntfs_file_node), so that the list can mark them; null where the copy
  // did not know its result.
  std::vector<const void *> unconfirmed_results;
  // Of the read errors, the files whose clusters no source could tell to be
  // still their own (copy_failure_note_unjudged): the deep scan may still
  // find them by their content.
  int unjudged;
};

// Forgets the reason noted for the previous file.
void copy_failure_begin(void);
// Notes why the current file failed; a later note replaces an earlier one.
void copy_failure_note(copy_failure why);
// Notes that the current file was written whole but is counted apart
// (COPY_WRITTEN_UNCONFIRMED), at `path` below the output folder.
void copy_failure_note_apart(const std::string &path);
// Where the current file counted apart was written, below the output
// folder; empty when that was not noted.
const std::string &copy_failure_apart_path(void);
// Notes a read error for a file whose clusters no source can tell to be
// still its own (the allocation map and its second sources cannot be read
// there).
void copy_failure_note_unjudged(void);
// Notes a failed create (`creating`), write, truncation or close by its
// errno. errno itself is left as it was.
void copy_failure_note_errno(int error_number, bool creating);
// The reason noted for the current file so far.
copy_failure copy_failure_noted(void);
// Counts the current file in `tally` (may be null) under its noted reason.
void copy_failure_count(copy_tally *tally);
// All failures of the tally.
int copy_tally_total(const copy_tally *tally);

// A stop the copy routines of the calling thread look at between their
// reads, so that a copy can end within a file (a preview the user
// cancelled): the file then fails and leaves no output. It holds in the
// thread that made the scope, for the scope's life.
//
//   copy_stop_scope scope(&stop);
//   copy_one(...);  // fails soon after `stop` is raised
class copy_stop_scope {
 public:
  explicit copy_stop_scope(const std::atomic<bool> *stop);
  ~copy_stop_scope();
  copy_stop_scope(const copy_stop_scope &) = delete;
  copy_stop_scope &operator=(const copy_stop_scope &) = delete;

 private:
  const std::atomic<bool> *outer_;
};
// True once the calling thread's copy was asked to stop; the failure is
// then noted (as another reason: the user ended it).
bool copy_stop_requested(void);
