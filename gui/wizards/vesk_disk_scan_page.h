// Page 2 of the partition-recovery wizard: searches the chosen disk for lost
// partitions on a worker thread, shows the progress from a 20 ms timer and
// moves on to the found partitions by itself when the search ends.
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

  double progressValue = 0;
  QProgressBar *progressBar = nullptr;
  QPlainTextEdit *progressText = nullptr;
  // The timer lives from the construction, the thread from the start of
  // the search, both until the search has ended.
  QTimer *timer = nullptr;
  VeskScanningDiskThread *searchThread = nullptr;
  bool searchStarted = false;

 signals:
  void nextPage();

 public slots:
  void updateGUI();
  void finishScan();
  void next();
};
