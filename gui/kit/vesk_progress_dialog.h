// The please-wait dialog: a small non-resizable skinned dialog showing an
// information text above a progress bar that its caller drives. The user
// cannot close it (no close button, Escape and the window system's close
// are refused); its caller closes it when the work is done.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/kit/vesk_dialog.h"

class QLabel;
class QProgressBar;

class VeskProgressWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskProgressWidget(QWidget *parent = nullptr);

  QProgressBar *progressBar = nullptr;
  QLabel *infoLabel = nullptr;

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void createWidgets();

  QPixmap background;
};

class VeskProgressDialogFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskProgressDialogFace(QWidget *parent = nullptr);

  void setInfoText(const QString &text);

  VeskProgressWidget *body = nullptr;

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
};
