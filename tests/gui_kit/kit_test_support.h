// Helpers of the kit tests: mouse events with chosen positions and buttons,
// a signal counter, and probe subclasses that show the kit classes'
// protected state; the helpers every interface test shares come along.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QWidget>

#include "gui/kit/vesk_dialog.h"
#include "gui/kit/vesk_widget.h"
#include "support_qt/qt_test_support.h"

// Sends a mouse event at `local` in `target`'s coordinates; the event travels
// on to the parents that the widgets leave it to, as the toolkit's own do.
inline void sendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButton button = Qt::NoButton,
                      Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// The same with a screen position, which may lie outside the widget.
inline void sendMouseAt(QWidget *target, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::NoButton,
                        Qt::MouseButtons buttons = Qt::NoButton) {
  sendMouse(target, type, target->mapFromGlobal(global), button, buttons);
}

// A left-button drag from `from` to `to`, both in `target`'s coordinates.
inline void leftDrag(QWidget *target, QPoint from, QPoint to) {
  sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  sendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// A left click (press and release) at `at`, by default the centre.
void click(QWidget *target, QPoint at = QPoint(-1, -1), Qt::MouseButton button = Qt::LeftButton);

// A key pressed and released on `target`.
void pressKey(QWidget *target, int key);

// Counts the emissions of one signal while it lives.
class SignalCounter {
 public:
  template <typename Sender, typename Signal>
  SignalCounter(Sender *sender, Signal signal) {
    QObject::connect(sender, signal, &context_, [this]() { ++count; });
  }
  int count = 0;

 private:
  QObject context_;
};

class ProbeDialog : public VeskDialog {
 public:
  using VeskDialog::leftPressed;
  using VeskDialog::mainLayout;
  using VeskDialog::mouseTimer;
  using VeskDialog::placeholder;
  using VeskDialog::resizeRegion;
};

class ProbeWidget : public VeskWidget {
 public:
  using VeskWidget::background;
  using VeskWidget::borderWidth;
  using VeskWidget::edgePressed;
  using VeskWidget::moving;
};
