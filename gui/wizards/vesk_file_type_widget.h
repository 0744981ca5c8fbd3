// The strip on the partition page that opens the file-type dialog.
#pragma once

#include <QWidget>

#include "carver/carver.h"

class QLabel;
class VeskPushButton;

class VeskFileTypeWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskFileTypeWidget(QWidget *parent = nullptr);

  QLabel *hintLabel = nullptr;
  VeskPushButton *fileTypeButton = nullptr;
  // The kinds a deep scan started from this page looks for: every kind
  // until the user chooses in the dialog.
  kind_set kinds = kind_set_make(true);

 public slots:
  void selectFileType();

 protected:
  void paintEvent(QPaintEvent *event) override;
};
