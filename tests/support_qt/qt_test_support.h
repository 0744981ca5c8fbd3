// Helpers shared by the interface tests: showing windows on the offscreen
// screen, running the event loop for a while, answering the modal boxes the
// windows raise, recording the URLs handed to the desktop, telling a drawn
// window from a blank one, and the folder screenshots go to.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "support_qt/qt_printers.h"

// Shows a top-level widget on the offscreen screen and waits until it can
// take events.
void showAndWait(QWidget *window);
void waitExposed(QWidget *window);

// Lets queued signals and timers run for about `ms` milliseconds.
void spinEvents(int ms);
// Runs the event loop until `done` holds (true) or `ms` milliseconds have
// passed (false).
bool spinUntil(const std::function<bool()> &done, int ms);

// Answers every message box that opens while it lives: records its title
// and text, then clicks OK (or Cancel when `accept` is false).
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(bool accept = true);
  // From now on clicks OK (true) or Cancel (false).
  void answer(bool accept) { accept_ = accept; }

  QStringList titles;
  QStringList texts;
  QList<QImage> pictures;
  // The lines the text took, as the box showed it.
  QList<int> textLines;

 private:
  void poll();

  bool accept_;
  QTimer timer_;
};

// Runs `action` on the first modal dialog of the named class that opens
// while the event loop runs. The watcher ends itself then; a caller whose
// dialog may never open deletes it (while it lives).
QPointer<QTimer> onModalDialog(const char *className, std::function<void(QWidget *)> action);

// Records every URL of one scheme handed to the desktop while it lives.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(const QString &scheme = QStringLiteral("https"));
  ~UrlRecorder() override;

  QList<QUrl> urls;

 public slots:
  void open(const QUrl &url);

 private:
  QString scheme_;
};

// The folder screenshots go to, made if missing: VESK_SCREENSHOT_DIR when
// set, so that a person can look at them, else `fallback`.
QString screenshotFolder(const std::string &fallback);

class VeskPushButton;
// Whether `button` draws the four-frame strip of the resource image `strip`
// (a path below the images folder, such as "navibutton/next.png").
bool drawsStrip(const VeskPushButton *button, const char *strip);

// Whether a picture of a window shows more than a few colours, as a drawn
// one does and a blank one does not.
bool looksDrawn(const QImage &shot);

// A JPEG picture of noise, `width` by `height`, made now from `seed`: a
// picture the carver finds whole and no two seeds share.
std::vector<unsigned char> noiseJpeg(int width, int height, unsigned seed);
