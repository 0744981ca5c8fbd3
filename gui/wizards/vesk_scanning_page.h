// Page 3 of the data-recovery wizard: starts the scan on its first paint,
// shows the progress, the found-file count and the newest lines of the scan
// log from a 20 ms timer, and moves on to the results by itself when the
// worker finishes.
#pragma once

#include <cstddef>

#include "gui/kit/vesk_wizard_page.h"

class QLabel;
class QListView;
class QProgressBar;
class QStringListModel;
class QTimer;
class VeskScanningThread;

class VeskScanningPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskScanningPage(QWidget *parent = nullptr);

  void enterPage() override;
  void startScanning();

  QProgressBar *progressBar = nullptr;
  QListView *logView = nullptr;
  QStringListModel *logModel = nullptr;
  // The scan-log line number of logModel's first row.
  size_t logFirstLine = 0;
  QLabel *foundLabel = nullptr;
  bool scanStarted = false;
  VeskScanningThread *scanThread = nullptr;
  QTimer *pollTimer = nullptr;

 public slots:
  void updateInfo();
  void finishScanning();
  void next();

 protected:
  void paintEvent(QPaintEvent *event) override;
};

// Empties gScanLog under its mutex.
void clearScanLog();
