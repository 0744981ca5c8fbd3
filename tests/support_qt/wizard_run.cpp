// The data-recovery wizard's steps after the partition page.
#include "support_qt/wizard_run.h"

#include <cstring>

#include <QDirIterator>

#include <gtest/gtest.h>

#include "carver/results.h"
#include "carver_driver/driver_helpers.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "gui/gui_state.h"
#include "gui/wizards/output_safety.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "scratch_dir.h"
#include "workers/vesk_threads.h"

std::map<std::string, std::vector<unsigned char>> filesWrittenBelow(const std::string &folder) {
  std::map<std::string, std::vector<unsigned char>> files;
  // The iterator's paths start with `folder`, so cutting its length leaves the part below it,
  // beginning with '/' when `folder` has no trailing slash.
  QDirIterator it(QString::fromStdString(folder), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const std::string path = it.next().toStdString();
    std::string relative = path.substr(folder.size());
    const size_t dot = relative.find("VeskDataRecover.");
    if (dot != std::string::npos) {
      const size_t number = dot + strlen("VeskDataRecover.");
      // Erases from just after the marker's dot up to the next '/', so folders numbered 2 or 7
      // give the same key. With no later '/', find gives npos and the erase runs to the end.
      relative.erase(number, relative.find('/', number) - number);
    }
    // When two paths differ only in that number, the map keeps whichever came last.
    files[relative] = read_file(path);
  }
  return files;
}

ScannedRow scanRowAndRecoverAll(VeskSelectPartitionPage *page, int row, const std::string &work,
                                const std::string &out) {
  ScannedRow scanned;
  // The row is chosen on the page first; the job choice is read after it, with the kinds taken
  // from the page.
  page->selectChanged(row, 0, -1, -1);
  VeskJobChoice choice = chosenJob();
  choice.kinds = page->kindChoice();
  driver_test::WorkDir working(work);
  VeskScanningThread scan(choice);
  scan.start();
  // EXPECT rather than ASSERT, so a failed wait is reported and the steps still go on.
  EXPECT_TRUE(scan.wait());
  // The results page takes the job, as after the scanning page.
  VeskRecoveryPage results;
  // The page owns the job from here; `job` borrows it, and `results` lives to the end, so the
  // pointer stays valid through the recovery.
  results.setJob(scan.takeJob());
  recovery_job *job = results.job.get();
  scanned.outcome = job->outcome;
  scanned.statusText = scanStatusText(job->outcome, job->choice.mode).toStdString();
  for (fat_result &r : job->fatResults.items) {
    scanned.fat.push_back(fat_result_path(&r));
    fat_result_select(&r, true);
  }
  for (list_link *l = job->ntfsResults.list.next; l != &job->ntfsResults.list; l = l->next) {
    ntfs_file_node *node = list_entry(l, ntfs_file_node, list);
    scanned.ntfs.push_back(ntfs_node_path(node));
    node->status |= FILE_STATUS_SELECTED;
  }
  if (job->carved != nullptr)
    for (unformat_file *node = job->carved->next; node != nullptr; node = node->next) {
      // Each carved file is recorded with its name, the start of its first run and its size, then
      // ticked.
      scanned.carved.push_back({unformat_file_name(node), unformat_file_run(node, 0).start, node->file_size});
      unformat_file_select(node, true);
    }
  // When nothing is listed, only the empty text is recorded: no recovery runs, writtenCount stays
  // 0 and written stays empty.
  if (scanned.fat.empty() && scanned.ntfs.empty() && scanned.carved.empty()) {
    scanned.emptyText = results.emptyResultText().toStdString();
    return scanned;
  }
  VeskRecoveryThread recovery(job);
  recovery.targetPath = QString::fromStdString(out);
  recovery.start();
  EXPECT_TRUE(recovery.wait());
  scanned.writtenCount = recovery.tally.written;
  const recovery_tally &tally = recovery.tally;
  scanned.failures = tally.failures;
  scanned.doneText = recoveryDoneText(tally.selected, tally.written, tally.failures).toStdString();
  scanned.written = filesWrittenBelow(out);
  return scanned;
}
