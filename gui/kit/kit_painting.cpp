// Painting shared by the skinned widgets.
#include "gui/kit/kit_painting.h"

#include <QBitmap>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

void paintStretched(QWidget *widget, const QPixmap &picture) {
  if (picture.isNull())
    return;
  QPainter painter(widget);
  // The picture is scaled anew on every paint to the widget's current size; FastTransformation
  // keeps hard pixel edges instead of smoothing them.
  painter.drawPixmap(0, 0, picture.scaled(widget->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

void paintFocusFrame(QWidget *widget) {
  if (!widget->hasFocus())
    return;
  QPainter painter(widget);
  // Dark dots over a light line read on light and dark pictures alike.
  const QRect frame = widget->rect().adjusted(1, 1, -2, -2);
  painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
  painter.drawRect(frame);
  // The dotted pen retraces the light line, so the light line shows between the dots.
  painter.setPen(QPen(QColor(0, 0, 0, 220), 1, Qt::DotLine));
  painter.drawRect(frame);
}

void setRoundedMask(QWidget *window, int radius, bool antialiased) {
  QBitmap shape(window->size());
  // In a mask, color0 pixels are cut away and color1 pixels are kept, so the shape starts empty
  // and only the rounded rectangle is kept.
  shape.fill(Qt::color0);
  {
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    painter.setPen(antialiased ? QPen(Qt::color1) : QPen(Qt::NoPen));
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRectF(0, 0, window->width(), window->height()), radius, radius, Qt::AbsoluteSize);
  }
  window->setMask(shape);
}
