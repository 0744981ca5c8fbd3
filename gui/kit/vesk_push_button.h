// Image buttons: VeskPushButton draws one frame of a four-frame strip
// (normal, hover, pressed, disabled); VeskButton draws an icon over a hover
// backdrop.
#pragma once

#include <QPixmap>
#include <QPushButton>

class VeskPushButton : public QPushButton {
  Q_OBJECT

 public:
  enum State { Normal = 0, Hover = 1, Pressed = 2, Disabled = 3 };

  explicit VeskPushButton(QWidget *parent = nullptr);

  // Cuts the strip into its four frames; the button never gets smaller than
  // one frame.
  void setPixmap(const QPixmap &strip);

  // These hide QWidget's functions of the same names: the frame follows only
  // calls made on the button itself.
  void setEnabled(bool enable);
  void setDisabled(bool disable);

  int state() const { return state_; }
  // The frame drawn in `state` (State), cut from the strip.
  const QPixmap &frame(int state) const { return frames_[state & 3]; }
  // One frame is the natural size of the button.
  QSize sizeHint() const override;

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  int state_ = Normal;
  QPixmap frames_[4];
};

class VeskButton : public QPushButton {
  Q_OBJECT

 public:
  VeskButton(const QPixmap &icon, QWidget *parent = nullptr);

  bool isHovered() const { return hover_; }

 protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  bool hover_ = false;
  QPixmap hoverBackdrop_;
  QPixmap normalBackdrop_;
  QPixmap icon_;
  QPixmap disabledBackdrop_;
};
