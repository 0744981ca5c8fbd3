// The data-recovery wizard's steps after the partition page, as the
// interface tests run them: a row's scan on the scanning thread, its
// results ticked on a results page, and their recovery.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "output/copy_failure.h"
#include "workers/recovery_job.h"

// Every file below a folder, by path relative to it ("/Docs/a.txt"). The
// carver's folders are numbered per process ("VeskDataRecover.2"): the
// number goes.
std::map<std::string, std::vector<unsigned char>> filesWrittenBelow(const std::string &folder);

// What the scan of a row of the partition page gave, and the recovery of
// every result it listed.
struct ScannedRow {
  scan_outcome outcome;
  std::vector<std::string> fat;   // FAT and exFAT result paths, as listed
  std::vector<std::string> ntfs;  // NTFS result paths, as listed
  struct carved_file {
    std::string name;
    u64 start;  // of its first run
    u64 size;
  };
  std::vector<carved_file> carved;
  std::string statusText;  // what the scanning page says at the scan's end
  std::string emptyText;   // the results page's text, when it lists nothing
  int writtenCount = 0;
  copy_tally failures = {};  // the files that could not be written, by reason
  std::string doneText;      // the completion message of the recovery
  std::map<std::string, std::vector<unsigned char>> written;  // filesWrittenBelow(out)
};

// The wizard's steps after the partition page: chooses `row` on `page`,
// runs the scan on the scanning thread from the folder `work`, hands its
// job to a results page, ticks every result and, when there is one,
// recovers them all into `out`.
ScannedRow scanRowAndRecoverAll(VeskSelectPartitionPage *page, int row, const std::string &work,
                                const std::string &out);
