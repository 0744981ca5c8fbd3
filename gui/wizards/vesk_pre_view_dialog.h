// The body of the preview dialog: a picture fitted into the widget (never
// enlarged) and centred on the box background.
#pragma once

#include <QPixmap>
#include <QWidget>

class VeskPreViewDialog : public QWidget {
  Q_OBJECT

 public:
  explicit VeskPreViewDialog(QWidget *parent = nullptr);

  void setImage(const QPixmap &picture);

  QPixmap shownImage;  // the picture as drawn
  QPixmap background;
  QPixmap loadedImage;  // the picture as loaded

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  void fitToWidget();
};
