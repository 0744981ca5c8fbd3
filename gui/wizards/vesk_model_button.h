// A recovery-mode tile: a frame that lights up under the pointer, the mode's
// picture centred on it, and a mark while the tile shows the chosen mode.
#pragma once

#include <QPixmap>
#include <QPushButton>

class VeskModelButton : public QPushButton {
  Q_OBJECT

 public:
  VeskModelButton(const QPixmap &picture, QWidget *parent = nullptr);

  QPixmap hoverFrame;
  QPixmap normalFrame;
  QPixmap image;
  QPixmap selectedMark;
  bool hovered = false;
  bool selected = false;

 protected:
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
};
