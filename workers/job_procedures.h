// The procedures the worker threads run for each recovery mode and file
// system: which reader and result list of the job each opens, empties and
// fills, in which order it calls the engine's scans, rebuilds and copies,
// what it writes to the progress counters, and how it ended. Each works on
// the job it is given and stops at a safe point once the job's stop flag
// is raised.
#pragma once

#include <iosfwd>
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

// Which of the job's result lists a scan fills and the copies read.
enum class result_list { none, carved, fat, ntfs };

// What a recovery mode does on a file-system family: the scan the scanning
// thread runs, the list it fills, the copy of the ticked results a
// recovery makes (the number written whole; each failure counted by
// reason in `failures`) and the copy of one result a preview makes (the
// result as preview_copy holds it, written below `folder` as `name`; a
// failure counted by reason in `failures`). A mode that cannot read the
// family has nulls and no list.
struct job_route {
  scan_status (*scan)(recovery_job *job);
  result_list list;
  int (*recover)(recovery_job *job, const char *target, copy_tally *failures);
  bool (*preview)(recovery_job *job, const void *result, const char *folder, const char *name,
                  copy_tally *failures);
};

// The one table of routes, by mode and by the family the partition's
// recogniser found.
const job_route &jobRoute(recovery_mode mode, fs_family family);
// Whether the mode has procedures for the family: the deep scan carves
// without a file system; the deleted-files mode reads FAT, exFAT and NTFS;
// the formatted mode rebuilds FAT and NTFS.
bool mode_supports(recovery_mode mode, fs_family family);

// The scan the job's mode and file system call for; its outcome is kept in
// job->outcome and returned. A mode without a procedure for the file
// system ends with not_supported and the reason in words (volume_not_opened
// when reads of the partition's start failed, so that no file system was
// named). A scan that opened its volume and listed nothing ends with
// nothing_found, its unread sectors counted; only a volume that could not
// be opened ends with volume_not_opened. This is the one place that decides
// between "nothing found" and a failure; the pages read the status. The
// outcome also tells where the partition ends on its disk.
scan_outcome runScan(recovery_job *job);

// The byte of `disk` where the partition ends: the end of its record, or of
// the volume its boot sector (or the backup it was found through)
// describes, whichever lies further; past the disk's size for a volume cut
// short. The scans' outcome and the partition list both reckon it so. 0
// without a disk or partition.
u64 partitionEnd(disk_handle *disk, const partition_rec *partition);

// What a recovery did with the ticked results.
struct recovery_tally {
  int selected = 0;  // results ticked
  int written = 0;   // files written whole
  int failed = 0;    // files that could not be written
  copy_tally failures = {};  // the failed files by reason
  bool stopped = false;
  int notStarted() const {
    const int rest = selected - written - failed;
    return rest > 0 ? rest : 0;
  }
};

// Results ticked in the job's list.
int selectedCount(const recovery_job *job);
// Recovers the ticked results below `targetPath`, by the job's mode and file
// system; a raised stop flag ends the work after the file being written.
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
  // Writes the file; false when it could not be written, or when `stop`
  // (may be null) was raised before it was whole.
  bool run(const std::atomic<bool> *stop = nullptr);
  // Why the last run could not write the file, by reason (empty after a
  // run that wrote it).
  const copy_tally &failures() const { return failures_; }

 private:
  recovery_job *const job_;
  const std::string folder_;
  const job_route *const route_;
  std::string name_;
  std::string expected_;
  copy_tally failures_ = {};
  const void *result_ = nullptr;  // what the route's preview copies
  ntfs_file_node ntfsHead_ = {};  // an NTFS result, copied into a list of its own
  fat_result fatResult_ = {};     // a FAT or exFAT result, copied
};

// Which modes read which file systems, in the words of the interface,
// taken from the route table.
// The file systems of a family as the interface names them ("FAT、FAT32",
// "exFAT", "NTFS"); null for none, which names no file system.
const char *familyName(fs_family family);
// The file systems `mode` reads, joined by "、" in the order the interface
// lists them ("FAT、FAT32、NTFS"); empty when it reads none.
std::string familiesReadBy(recovery_mode mode);
// The modes other than `mode` that read `family`, joined by "或" in the
// order of the mode page ("格式化恢复或深度扫描"), except that for the
// formatted mode the deep scan comes first ("深度扫描或删除文件恢复");
// empty when none does.
std::string otherModesReading(fs_family family, recovery_mode mode);

// The enumerator's name ("result_list::fat"), so that a failed check names
// the list instead of dumping its bytes.
std::ostream &operator<<(std::ostream &out, result_list list);
