// Results-page benchmark: fills one result list with N synthetic results
// through the engine's own constructors, then builds the results model on
// its own (no widget) and the results page as the wizard enters it, and
// prints build, select-all, select-none and sort times and the memory each
// adds per result. One list and one size per run, so that the memory
// figures of one case are not muddied by another's freed memory:
//
//   results_model_bench carved|ntfs|fat N
//
// carved: deep-scan results in the carver's folders of 500; ntfs: nested
// folders of a few dozen files plus one large folder with a quarter of the
// results; fat: the same paths as FAT entries. Built with VESK_BENCH_MODEL
// the model is also measured without the page; without it only the page's
// public slots are used, so that the same program measures an older page.
// VESK_BENCH_SHOT=file.png saves a picture of the page as built.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <QApplication>
#include <QHeaderView>

#include "bench/results_page.h"
#include "carver/results.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "gui/gui_state.h"
#include "workers/recovery_job.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_table_view.h"
#include "gui/wizards/vesk_tree_view.h"
#ifdef VESK_BENCH_MODEL
#include "gui/wizards/vesk_result_model.h"
#endif

namespace {

double seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Resident memory of the process, in bytes.
long long residentBytes() {
  FILE *statm = fopen("/proc/self/statm", "r");
  long long pages = 0;
  long long resident = 0;
  if (statm != nullptr) {
    if (fscanf(statm, "%lld %lld", &pages, &resident) != 2)
      resident = 0;
    fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

void fillCarved(recovery_job *job, unsigned n) {
  job->carved = unformat_list_new();
  file_recovery record;
  for (unsigned i = 0; i < n; i++) {
    file_recovery_reset(&record);
    snprintf(record.name, sizeof(record.name), "VeskDataRecover.%u/f%07u.jpg", i / 500 + 1, i * 8);
    record.location.start = static_cast<u64>(i) * 4096;
    record.location.end = record.location.start + 4095;
    record.location.data = 1;
    record.file_size = 1000 + (static_cast<u64>(i) * 7919) % 3000;
    record.time = 1389225600 + static_cast<time_t>((i * 37u) % 1000000u);
    record.extension = "jpg";
    list_append_tail(job->carved, new_unformat_file(&record));
  }
}

// A quarter of the results in one large folder, the rest in nested folders
// of a few dozen files each.
std::string nestedPath(unsigned i) {
  char path[128];
  if (i % 4 == 0)
    snprintf(path, sizeof(path), "/big/file%07u.dat", i);
  else
    snprintf(path, sizeof(path), "/Users/u%u/Pictures/p%u/IMG_%07u.JPG", (i / 48) % 8, i / 48, i);
  return path;
}

void fillNtfs(recovery_job *job, unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    ntfs_list_add(&job->ntfsResults, nestedPath(i).c_str(), i, 0100444, 1000 + (static_cast<u64>(i) * 7919) % 3000000,
                  1389225600 + static_cast<s64>((i * 37u) % 1000000u), FILE_STATUS_DELETED);
  }
}

void fillFat(recovery_job *job, unsigned n) {
  file_entry entry;
  memset(&entry, 0, sizeof(entry));
  for (unsigned i = 0; i < n; i++) {
    entry.mode = FILE_MODE_FILE | 0644;
    entry.size = 1000 + (static_cast<u64>(i) * 7919) % 3000000;
    entry.mtime = 1389225600 + static_cast<s64>((i * 37u) % 1000000u);
    entry.status = FILE_STATUS_DELETED;
    fat_results_add(&job->fatResults, &entry, nestedPath(i));
  }
}

void report(const char *what, double value, const char *unit) {
  printf("  %-44s %12.4f %s\n", what, value, unit);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s carved|ntfs|fat N\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string list = argv[1];
  const unsigned n = static_cast<unsigned>(strtoul(argv[2], nullptr, 10));

  partition_rec partition = {};
  VeskJobChoice choice;
  choice.partition = &partition;
  gSelectedPartition.part = &partition;
  const double fillStart = seconds();
  const long long before = residentBytes();
  if (list == "carved") {
    choice.mode = gRecoveryMode = recovery_mode::deep_scan;
    partition.upart_type = UP_NTFS;
    gSelectedPartition.infoText = QStringLiteral("NTFS");
  } else if (list == "ntfs") {
    choice.mode = gRecoveryMode = recovery_mode::deleted_files;
    partition.upart_type = UP_NTFS;
    gSelectedPartition.infoText = QStringLiteral("NTFS");
  } else if (list == "fat") {
    choice.mode = gRecoveryMode = recovery_mode::deleted_files;
    partition.upart_type = UP_FAT32;
    gSelectedPartition.infoText = QStringLiteral("FAT32");
  } else {
    fprintf(stderr, "unknown list %s\n", list.c_str());
    return 2;
  }
  auto job = std::make_unique<recovery_job>(choice);
  if (list == "carved")
    fillCarved(job.get(), n);
  else if (list == "ntfs")
    fillNtfs(job.get(), n);
  else
    fillFat(job.get(), n);
  const long long filled = residentBytes();
  // The 500-file folder and the large one of each list.
  const QString small = list == "carved" ? QStringLiteral("VeskDataRecover.1") : QStringLiteral("Users/u0/Pictures/p0");
  const QString large = list == "carved" ? QString() : QStringLiteral("big");
  printf("%s list, %u results (filled in %.2f s; engine %.0f bytes per result)\n", list.c_str(), n,
         seconds() - fillStart, static_cast<double>(filled - before) / n);

#ifdef VESK_BENCH_MODEL
  {
    VeskResultModel model;
    const long long start = residentBytes();
    double t = seconds();
    model.build(job.get(), currentResultKind(job.get()), QString());
    report("model: build", seconds() - t, "s");
    report("model: bytes per result (held)", static_cast<double>(model.bytesHeld()) / n, "B");
    report("model: bytes per result (resident growth)", static_cast<double>(residentBytes() - start) / n, "B");
    t = seconds();
    model.setAllSelected(false);
    report("model: select none", seconds() - t, "s");
    t = seconds();
    model.setAllSelected(true);
    report("model: select all", seconds() - t, "s");
    // Each sort asks for an order the folder does not have yet.
    const struct {
      const char *what;
      QString path;
      int column;
      Qt::SortOrder order;
    } folders[] = {{"model: sort by size, 500-file folder", small, 1, Qt::DescendingOrder},
                   {"model: sort by date, large folder", large, 2, Qt::AscendingOrder}};
    for (const auto &f : folders) {
      const QModelIndex folder = model.folderIndex(f.path);
      model.setShownFolder(folder);
      t = seconds();
      model.sort(f.column, f.order);
      const double sorted = seconds() - t;
      printf("  %-44s %12.4f s (%d rows)\n", f.what, sorted, model.rowCount(folder));
    }
  }
#endif

  {
    const long long start = residentBytes();
    double t = seconds();
    VeskRecoveryPage page;
    show_results_page(&page, std::move(job));
    report("page: ready (built and drawn)", seconds() - t, "s");
    report("page: bytes per result (resident growth)", static_cast<double>(residentBytes() - start) / n, "B");
    // A picture of the page as built, for a person to compare looks.
    if (const char *shot = getenv("VESK_BENCH_SHOT")) {
      page.folderTree->expandAll();
      settle();
      page.grab().save(QString::fromLocal8Bit(shot));
    }
    t = seconds();
    page.cancelAll();
    settle();
    report("page: select none", seconds() - t, "s");
    t = seconds();
    page.selectAll();
    settle();
    report("page: select all", seconds() - t, "s");
    // The header's sort of what the table shows: the root, then a folder.
    t = seconds();
    page.fileTable->sortByColumn(1, Qt::DescendingOrder);
    settle();
    report("page: sort by size, shown folder", seconds() - t, "s");
#ifdef VESK_BENCH_MODEL
    const QModelIndex folder = page.resultModel->folderIndex(large.isEmpty() ? small : large);
    t = seconds();
    page.showInTable(folder);
    page.fileTable->sortByColumn(2, Qt::AscendingOrder);
    settle();
    printf("  %-44s %12.4f s (%d rows)\n", "page: open and sort by date, large folder", seconds() - t,
           page.resultModel->rowCount(folder));
#endif
  }
  printf("  %-44s %12.1f MiB\n", "process resident at the end", static_cast<double>(residentBytes()) / 1048576.0);
  return 0;
}
