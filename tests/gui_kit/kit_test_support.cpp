// Helpers of the kit tests.
#include "kit_test_support.h"

#include <QKeyEvent>

void click(QWidget *target, QPoint at, Qt::MouseButton button) {
  // (-1, -1) is the default argument's marker, so a click asked for at that exact point lands on
  // the centre instead.
  if (at == QPoint(-1, -1))
    at = target->rect().center();
  sendMouse(target, QEvent::MouseButtonPress, at, button, button);
  // The release reports no buttons held, which is the state once the press ends.
  sendMouse(target, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void pressKey(QWidget *target, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}
