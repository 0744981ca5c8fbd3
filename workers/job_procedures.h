// The procedures the worker threads run for each recovery mode and file
// system: which reader and result list of the job each opens, empties and
// fills, in which order it calls the engine's scans, rebuilds and copies,
// what it writes to the progress counters, and how it ended. Each works on
// the job it is given and stops at a safe point once the job's stop flag
// is raised.
#pragma once

#include <string>

#include <QString>

#include "workers/recovery_job.h"

// Scans: each empties the list it builds and closes the reader it reopens
// first, and returns how it ended; the found count and the unread sectors
// are filled in by runScan.
scan_status scanDeletedNtfs(recovery_job *job);
scan_status scanDeletedFat(recovery_job *job);
scan_status scanFormattedFat(recovery_job *job);
scan_status scanFormattedNtfs(recovery_job *job);
scan_status scanDeep(recovery_job *job);
// The scan a mode calls for on a file-system family; null when the mode
// cannot read it (mode_supports).
using scan_procedure = scan_status (*)(recovery_job *job);
scan_procedure scanProcedureFor(recovery_mode mode, fs_family family);
// The scan the job's mode and file system call for; its outcome is kept in
// job->outcome and returned. A mode without a procedure for the file
// system ends with volume_not_opened and the reason in words.
scan_outcome runScan(recovery_job *job);

// What a recovery did with the ticked results.
struct recovery_tally {
  int selected = 0;  // results ticked
  int written = 0;   // files written whole
  int failed = 0;    // files that could not be written (job->failures says why)
  bool stopped = false;
  int notStarted() const {
    const int rest = selected - written - failed;
    return rest > 0 ? rest : 0;
  }
};

// Results ticked in the job's list.
int selectedCount(const recovery_job *job);
// Recovers the ticked results below `targetPath`, by the job's mode and file
// system. The failures are counted by reason in job->failures (emptied
// first); a raised stop flag ends the work after the file being written.
recovery_tally recoverSelected(recovery_job *job, const QString &targetPath);

// One result copied into a folder for a preview, through the same routines
// a recovery uses. Made from the result's node in the interface's thread
// (the node is copied there); run writes the file in the worker's.
class preview_copy {
 public:
  // `node` is a result of the job's list: an unformat_file, an
  // ntfs_file_node or a fat_result by the job's mode and file system.
  preview_copy(recovery_job *job, const void *node, const std::string &folder);
  ~preview_copy();
  preview_copy(const preview_copy &) = delete;
  preview_copy &operator=(const preview_copy &) = delete;

  // The path the file is expected at below the folder; empty when the
  // result has no name or its name cannot be joined.
  const std::string &expectedPath() const { return expected_; }
  // Writes the file; false when it could not be written.
  bool run();

 private:
  recovery_job *const job_;
  const std::string folder_;
  std::string name_;
  std::string expected_;
  const unformat_file *record_ = nullptr;  // a deep scan's result
  ntfs_file_node ntfsHead_ = {};            // an NTFS result, copied
  fat_result fatResult_ = {};               // a FAT or exFAT result, copied
  std::string fatName_;                     // its path
  bool hasFat_ = false;
};
