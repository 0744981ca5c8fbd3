// Helpers of the wizard tests: test disks made by real tools, the drive map
// pointed at them, answering the modal boxes the pages raise, and showing
// windows on the offscreen screen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "scratch_dir.h"

// The images every wizard test shares, made once per program:
// blank.img has no partition table; disk.img holds, in this order, a FAT32
// (serial 0x12345678), an ext4 and an NTFS partition of an MBR table.
struct TestDisks {
  bool ok = false;
  std::string blank;
  std::string disk;
  std::string fat32;  // the FAT32 partition's bytes alone
  std::string folder;
};
const TestDisks &testDisks();

// Sets VESK_DISKS to the paths while it lives, and refreshes the drive map.
class DriveMapScope {
 public:
  explicit DriveMapScope(const std::vector<std::string> &paths);
  ~DriveMapScope();

 private:
  std::string previous_;
};

// Answers every message box that opens while it lives: records its title
// and text, then clicks OK (or Cancel when `accept` is false).
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(bool accept = true);

  QStringList titles;
  QStringList texts;

 private:
  void poll();

  bool accept_;
  QTimer timer_;
};

// Runs `action` on the first modal dialog of the named class that opens while the
// event loop runs, then stops looking.
void onModalDialog(const char *className, std::function<void(QWidget *)> action);

void showAndWait(QWidget *window);
// Lets queued signals and timers run for about `ms` milliseconds.
void spinEvents(int ms);
