// Page 3 of the data-recovery wizard: starts the scan on its first paint,
// shows the progress, the found-file count and the newest lines of the scan
// log from a 20 ms timer, and moves on to the results by itself when the
// worker finishes. Its stop button ends the scan early, after a question:
// the results page then lists what was found until then.
#pragma once

#include <cstddef>

#include <QString>

#include "gui/kit/vesk_wizard_page.h"
#include "workers/recovery_job.h"

class QLabel;
class QListView;
class QProgressBar;
class QStringListModel;
class QTimer;
class VeskPushButton;
class VeskScanningThread;

class VeskScanningPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskScanningPage(QWidget *parent = nullptr);

  void enterPage() override;
  void startScanning();
  // Whether a scan's worker runs.
  bool isScanning() const;
  // Asks the running scan to stop because the wizard closes: once it has
  // ended the wizard closes (closeAfterStop), without the results page.
  void stopScanning();
  // Stops a running scan and waits for its end, without the wizard.
  void stopAndWait();

  QProgressBar *progressBar = nullptr;
  QListView *logView = nullptr;
  QStringListModel *logModel = nullptr;
  // The scan-log line number of logModel's first row.
  size_t logFirstLine = 0;
  QLabel *foundLabel = nullptr;
  // Beside the progress: stops the scan, after a question.
  VeskPushButton *stopButton = nullptr;
  bool scanStarted = false;
  VeskScanningThread *scanThread = nullptr;
  QTimer *pollTimer = nullptr;
  // Set once the user asked the scan to stop: the bar stays where the scan
  // was, and the stop button is off.
  bool stopAsked = false;
  // Set when the user closed the wizard during the scan.
  bool closeWhenStopped = false;
  // Set by stopAndWait: the scan ends without a word and without a page
  // change.
  bool silentFinish = false;

 public slots:
  void updateInfo();
  // The stop button: asks the user, then stops the scan; the results page
  // follows when it has ended.
  void askStop();
  void finishScanning();
  void next();

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  // Raises the running scan's stop flag and says so.
  void beginStop();
};

// Empties the scan log.
void clearScanLog();
// How a scan ended, in the user's words (the found count, what failed and
// why, a stop before the end, nothing found with nothingFoundText's hint),
// followed by its notes.
QString scanStatusText(const scan_outcome &outcome, recovery_mode mode);
// What a scan in `mode` that read its volume and listed nothing says,
// pointing to the mode that reads what the volume shows it still holds: the
// formatted mode for the records of an MFT from before a format, the deep
// scan for what a FAT volume left under an NTFS or after a deleted-files or
// formatted scan in general, the deleted-files mode when the formatted NTFS
// scan met no earlier record at all. On the results page (`onResultsPage`)
// the user goes back to the main window for it. Without the notes.
QString nothingFoundText(const scan_outcome &outcome, recovery_mode mode, bool onResultsPage);
// What the user should know of a scan however it ended, each line after a
// line break: the old layout a formatted scan read the volume with, the
// unreadable sectors, a partition that runs past the end of its disk.
// Empty when there is nothing to say.
QString scanNotes(const scan_outcome &outcome);
// Whether the scan failed (the volume, the temporary folder or the output
// could not be used, or the mode does not read the file system).
bool scanFailed(const scan_outcome &outcome);
