// Labels that only paint a picture: the wizard pages' header picture at a
// horizontal offset, and a thin banner.
#pragma once

#include <QLabel>
#include <QPixmap>

class VeskPixmapLabel : public QLabel {
  Q_OBJECT

 public:
  VeskPixmapLabel(const QPixmap &picture, QWidget *parent = nullptr);
  explicit VeskPixmapLabel(QWidget *parent = nullptr);

  // Replaces the picture; the label is never smaller than it.
  void setPicture(const QPixmap &picture);

  // Left edge of the picture inside the label, in pixels.
  int xOffset = 30;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void makeTransparent();

  QPixmap picture;
};

class VeskAdvertiseLabel : public QLabel {
  Q_OBJECT

 public:
  explicit VeskAdvertiseLabel(QWidget *parent = nullptr);

  void setBanner(const QPixmap &banner);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPixmap banner;
};
