// Helpers shared by the interface tests.
#include "qt_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRandomGenerator>
#include <QSet>
#include <QWindow>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"

// Polls for up to 5 seconds until the widget has a native window and the platform reports it
// exposed; the window handle is null until the widget is shown. A timeout is not reported. The
// extra pass then delivers the events that exposure queued.
void waitExposed(QWidget *window) {
  spinUntil([window] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
  QApplication::processEvents();
}

void showAndWait(QWidget *window) {
  // The real pointer is parked off every window, so that no widget starts
  // under it and gets an enter event of its own.
  QCursor::setPos(-10000, -10000);
  window->show();
  waitExposed(window);
}

// The condition never holds, so spinUntil always runs the full `ms` and its false result is
// dropped.
void spinEvents(int ms) {
  spinUntil([] { return false; }, ms);
}

// `done` is checked before the clock, so a condition that already holds returns true even with
// `ms` of 0. Each round handles events for at most 10 ms, so the wait can overrun `ms` by about
// that much plus the time `done` takes.
bool spinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() >= ms)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Every 10 ms the timer looks for a visible message box and answers it on the first tick that
// finds one.
BoxAnswerer::BoxAnswerer(bool accept) : accept_(accept) {
  connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
  timer_.start(10);
}

void BoxAnswerer::poll() {
  auto *box = qobject_cast<VeskMessageBox *>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible())
    return;
  titles << box->titleBarWidget()->title();
  texts << box->textLabel->text();
  pictures << box->pictureLabel->pixmap().toImage();
  // Integer division of the label's height by one line's spacing: a 45-pixel label with 15-pixel
  // lines counts 3.
  textLines << box->textLabel->height() / box->textLabel->fontMetrics().lineSpacing();
  if (accept_)
    box->accept();
  else
    box->reject();
}

// The timer has no parent and `className` is kept as a pointer, so the string must outlive the
// watcher. The timer is stopped and its deletion queued before `action` runs, so it fires once,
// and the returned QPointer turns null after the deletion.
QPointer<QTimer> onModalDialog(const char *className, std::function<void(QWidget *)> action) {
  auto *timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, className, action] {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->inherits(className) || !modal->isVisible())
      return;
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start(10);
  return timer;
}

UrlRecorder::UrlRecorder(const QString &scheme) : scheme_(scheme) {
  // The desktop services call the handler's slot by its name, "open"; that is why open() is
  // declared as a slot.
  QDesktopServices::setUrlHandler(scheme_, this, "open");
}

UrlRecorder::~UrlRecorder() {
  QDesktopServices::unsetUrlHandler(scheme_);
}

void UrlRecorder::open(const QUrl &url) {
  urls << url;
}

QString screenshotFolder(const std::string &fallback) {
  // An empty variable counts as unset.
  QString folder = qEnvironmentVariable("VESK_SCREENSHOT_DIR");
  if (folder.isEmpty())
    folder = QString::fromStdString(fallback);
  QDir().mkpath(folder);
  return folder;
}

// Samples every third pixel in each direction: a 300 by 300 shot gives 10000 samples, and it
// counts as drawn at 9 or more distinct colours.
bool looksDrawn(const QImage &shot) {
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3)
      colours.insert(shot.pixel(x, y));
  return colours.size() > 8;
}

bool drawsStrip(const VeskPushButton *button, const char *strip) {
  const QPixmap whole(imagePath(QString::fromUtf8(strip)));
  if (!button || whole.isNull())
    return false;
  // The first quarter of the strip is its Normal frame, the frame compared with the button's.
  const QImage first = whole.copy(0, 0, whole.width() / 4, whole.height()).toImage();
  return button->frame(VeskPushButton::Normal).toImage() == first;
}

std::vector<unsigned char> noiseJpeg(int width, int height, unsigned seed) {
  QImage image(width, height, QImage::Format_RGB32);
  QRandomGenerator random(seed);
  for (int y = 0; y < height; y++) {
    QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
    for (int x = 0; x < width; x++)
      line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 90);
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
