// The strip on the partition page that opens the file-type dialog.
#pragma once

#include <QWidget>

class QLabel;
class VeskPushButton;

class VeskFileTypeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskFileTypeWidget(QWidget *parent = nullptr);

  QLabel *hintLabel = nullptr;
  VeskPushButton *fileTypeButton = nullptr;

 public slots:
  void selectFileType();

 protected:
  void paintEvent(QPaintEvent *event) override;
};
