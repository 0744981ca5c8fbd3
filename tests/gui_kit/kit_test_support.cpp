// Helpers of the kit tests.
#include "kit_test_support.h"

#include <QDesktopServices>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWindow>

void click(QWidget *target, QPoint at, Qt::MouseButton button) {
  if (at == QPoint(-1, -1))
    at = target->rect().center();
  sendMouse(target, QEvent::MouseButtonPress, at, button, button);
  sendMouse(target, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void pressKey(QWidget *target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

void waitExposed(QWidget *window) {
  QElapsedTimer waited;
  waited.start();
  while (!(window->windowHandle() && window->windowHandle()->isExposed()) && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
}

void showAndWait(QWidget *window) {
  // The real pointer is parked off every window, so that no widget starts
  // under it and gets an enter event of its own.
  QCursor::setPos(-10000, -10000);
  window->show();
  waitExposed(window);
}

UrlRecorder::UrlRecorder() {
  QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlRecorder::~UrlRecorder() {
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlRecorder::open(const QUrl &url) {
  urls << url;
}
