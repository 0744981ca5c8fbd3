// The benchmarks' results page: built over a scanned job and drawn as the
// wizard shows it when the scan ends.
#pragma once

#include <memory>
#include <utility>

#include <QApplication>

#include "gui/wizards/vesk_recovery_page.h"
#include "workers/recovery_job.h"

// Waits until the views have drawn what changed.
inline void settle() {
  QApplication::processEvents();
  QApplication::processEvents();
}

inline void show_results_page(VeskRecoveryPage *page, std::unique_ptr<recovery_job> job) {
  page->setJob(std::move(job));
  page->resize(1200, 800);
  page->enterPage();
  page->show();
  settle();
}
