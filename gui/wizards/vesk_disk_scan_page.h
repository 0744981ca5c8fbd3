// Page 2 of the partition-recovery wizard: searches the chosen disk for lost
// partitions on a worker thread, shows the progress from a 20 ms timer and
// moves on to the found partitions by itself when the search ends, or
// closes the wizard then when the user closed it during the search.
#pragma once

#include "gui/kit/vesk_wizard_page.h"

class QPlainTextEdit;
class QProgressBar;
class QTimer;
class VeskScanningDiskThread;

class VeskDiskScanPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskDiskScanPage(QWidget *parent = nullptr);

  // Starts the search.
  void enterPage() override;
  // Whether the search runs (started and not yet handled as ended).
  bool isSearching() const { return searchThread != nullptr; }
  // Says under the progress that the wizard closes when the search ends.
  void showClosing();

  double progressValue = 0;
  QProgressBar *progressBar = nullptr;
  QPlainTextEdit *progressText = nullptr;
  // The timer lives from the construction, the thread from the start of
  // the search, both until the search has ended.
  QTimer *timer = nullptr;
  VeskScanningDiskThread *searchThread = nullptr;
  bool searchStarted = false;
  // Set by showClosing: the progress text says the wizard closes at the end.
  bool closingShown = false;

 signals:
  void nextPage();

 private:
  // The last progress line, with the closing note once it is shown.
  void showProgressText();
  QString progressShown;

 public slots:
  void updateGUI();
  void finishScan();
  void next();
};
