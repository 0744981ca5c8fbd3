// The recovery-mode tile.
#include "gui/wizards/vesk_model_button.h"

#include <QPainter>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

VeskModelButton::VeskModelButton(const QPixmap &picture, QWidget *parent) : QPushButton(parent) {
  normalFrame = QPixmap(imagePath(QStringLiteral("button/leave.png")));
  // The tile takes the fixed size of its normal frame, and the hover frame is stretched to that
  // same rect.
  setFixedSize(normalFrame.size());
  hoverFrame = QPixmap(imagePath(QStringLiteral("button/enter.png")));
  selectedMark = QPixmap(imagePath(QStringLiteral("button/select.png")));
  image = picture;
}

void VeskModelButton::enterEvent(QEnterEvent *) {
  // Only the flag changes here; paintEvent reads it to pick the frame.
  hovered = true;
}

void VeskModelButton::leaveEvent(QEvent *) {
  hovered = false;
}

void VeskModelButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.drawPixmap(rect(), hovered ? hoverFrame : normalFrame);
  if (selected)
    painter.drawPixmap(19, 82, selectedMark);
  // The picture is centred: a 120-pixel-wide tile with a 64-pixel-wide picture draws it at x = 28.
  painter.drawPixmap(QPointF(0.5 * (width() - image.width()), 0.5 * (height() - image.height())), image);
  // The painter is ended before paintFocusFrame draws over the tile.
  painter.end();
  paintFocusFrame(this);
}
