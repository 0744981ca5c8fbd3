// The please-wait dialog: a small non-resizable skinned dialog showing an
// information text above a progress bar that its caller drives. The user
// cannot close it (no close button, Escape and the window system's close
// are refused); its caller closes it when the work is done. A caller whose
// work can stop gives it a stop button, which only asks (stopRequested).
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/kit/vesk_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;

class VeskProgressWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskProgressWidget(QWidget *parent = nullptr);

  QProgressBar *progressBar = nullptr;
  QLabel *infoLabel = nullptr;
  QPushButton *stopButton = nullptr;  // hidden until enableStop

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
  // Shows the stop button with `text`; a click emits stopRequested.
  void enableStop(const QString &text);

  VeskProgressWidget *body = nullptr;

 signals:
  void stopRequested();

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
};
