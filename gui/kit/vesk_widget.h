// Base of the skinned top-level window that is not a dialog: rounded window
// shape, a background picture stretched over the window, and moving the
// window by dragging its interior. The subclass makes the window frameless.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QWidget>

class VeskWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskWidget(QWidget *parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

  QPixmap background;
  // Corner radius of the window shape, and width of the edge band in which a
  // press does not start a move.
  int borderWidth = 10;
  QPoint lastGlobalPos;
  QPoint currentGlobalPos;
  bool edgePressed = false;
  bool moving = false;
  // The window has no edge resizing: a press in the edge band neither moves
  // nor resizes it, so the region stays 0.
  int resizeRegion = 0;
};
