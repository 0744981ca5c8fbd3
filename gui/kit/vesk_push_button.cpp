// Image buttons cut from four-frame strips, and the icon button.
#include "gui/kit/vesk_push_button.h"

#include <QMouseEvent>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

VeskPushButton::VeskPushButton(QWidget *parent) : QPushButton(parent) {
  // Enter presses the button that holds the focus, in a dialog or not.
  setAutoDefault(true);
}

void VeskPushButton::setPixmap(const QPixmap &strip) {
  const int w = strip.width();
  const int h = strip.height();
  // Each left edge is computed from the whole width, so a width that is not
  // a multiple of four leaves gaps between frames rather than shifting them.
  const int lefts[4] = {0, w / 4, w / 2, (3 * w) / 4};
  for (int i = 0; i < 4; ++i)
    frames_[i] = strip.isNull() ? QPixmap() : strip.copy(lefts[i], 0, w / 4, h);
  setMinimumSize(w / 4, h);
  updateGeometry();
  update();
}

void VeskPushButton::setEnabled(bool enable) {
  state_ = enable ? Normal : Disabled;
  QPushButton::setEnabled(enable);
  update();
}

void VeskPushButton::setDisabled(bool disable) {
  state_ = disable ? Disabled : Normal;
  QPushButton::setDisabled(disable);
  update();
}

QSize VeskPushButton::sizeHint() const {
  if (frames_[Normal].isNull())
    return QPushButton::sizeHint();
  return frames_[Normal].size();
}

void VeskPushButton::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    state_ = Pressed;
  QPushButton::mousePressEvent(event);
}

void VeskPushButton::enterEvent(QEnterEvent *) {
  state_ = Hover;
  update();
}

void VeskPushButton::leaveEvent(QEvent *) {
  state_ = Normal;
  update();
}

void VeskPushButton::paintEvent(QPaintEvent *) {
  paintStretched(this, (state_ >= Normal && state_ <= Disabled) ? frames_[state_] : frames_[Normal]);
  paintFocusFrame(this);
}

VeskButton::VeskButton(const QPixmap &icon, QWidget *parent)
    : QPushButton(parent),
      hoverBackdrop_(imagePath(QStringLiteral("button/enter.png"))),
      normalBackdrop_(imagePath(QStringLiteral("button/leave.png"))),
      icon_(icon) {
  setFixedSize(icon_.size());
}

void VeskButton::enterEvent(QEnterEvent *) {
  hover_ = true;
  update();
}

void VeskButton::leaveEvent(QEvent *) {
  hover_ = false;
  update();
}

void VeskButton::paintEvent(QPaintEvent *) {
  paintStretched(this, !isEnabled() ? disabledBackdrop_ : hover_ ? hoverBackdrop_ : normalBackdrop_);
  paintStretched(this, icon_);
  paintFocusFrame(this);
}
