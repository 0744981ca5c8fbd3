// The about box: one picture with the product's name, the makers and their
// support contact, and an image button that opens the help page.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/kit/vesk_dialog.h"

class VeskPushButton;

class VeskAboutWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskAboutWidget(QWidget *parent = nullptr);

  VeskPushButton *linkButton = nullptr;

 public slots:
  void link();

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QPixmap picture;
};

class VeskAboutWidgetFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskAboutWidgetFace(QWidget *parent = nullptr);

  VeskAboutWidget *body = nullptr;
};
