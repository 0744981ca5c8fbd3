// The frameless skinned window base: shape, background and interior drag.
#include "gui/kit/vesk_widget.h"

#include <QMouseEvent>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

VeskWidget::VeskWidget(QWidget *parent)
    : QWidget(parent), background(imagePath(QStringLiteral("widgetbk.png"))) {
  setMouseTracking(true);
}

// Example: with borderWidth 10 on an 800-px-wide window, a press at x 5 or x 795 sets edgePressed
// and does not move the window. The event is left unaccepted after the state is recorded.
void VeskWidget::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    lastGlobalPos = event->globalPosition().toPoint();
    const QPoint p = event->position().toPoint();
    const int b = borderWidth;
    const bool inEdgeBand = p.x() < b || p.y() < b || p.x() > width() - b || p.y() > height() - b;
    edgePressed = inEdgeBand;
    moving = !inEdgeBand;
  }
  event->ignore();
}

void VeskWidget::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    edgePressed = false;
    moving = false;
    resizeRegion = 0;
  }
}

void VeskWidget::mouseDoubleClickEvent(QMouseEvent *) {}

// Without an edge press every move resets the cursor to an arrow, so a subclass that wants another
// cursor must set it after calling this. A move applies the global delta since the last event.
void VeskWidget::mouseMoveEvent(QMouseEvent *event) {
  if (!edgePressed) {
    resizeRegion = 0;
    setCursor(Qt::ArrowCursor);
  } else {
    lastGlobalPos = event->globalPosition().toPoint();
  }
  if (moving) {
    currentGlobalPos = event->globalPosition().toPoint();
    move(pos() + (currentGlobalPos - lastGlobalPos));
    lastGlobalPos = currentGlobalPos;
  }
}

// The mask is rebuilt on every paint, so it follows the window's current size.
void VeskWidget::paintEvent(QPaintEvent *) {
  setRoundedMask(this, borderWidth, false);
  paintStretched(this, background);
}
