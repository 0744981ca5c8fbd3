// Modal message boxes: a non-resizable skinned dialog with a picture above a
// text and OK and Cancel image buttons, built and run by three static calls.
#pragma once

#include <QPixmap>
#include <QWidget>

#include "gui/kit/vesk_dialog.h"

class QLabel;
class VeskPushButton;

// The body of a message box: paints its background under the box's widgets.
class VeskMessageBoxWidget : public QWidget {
  Q_OBJECT

 public:
  explicit VeskMessageBoxWidget(QWidget *parent = nullptr);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QPixmap background;
};

class VeskMessageBox : public VeskDialog {
  Q_OBJECT

 public:
  // Button flags: bit 0 shows OK, bit 1 shows Cancel.
  enum Buttons { Ok = 1, Cancel = 2 };

  explicit VeskMessageBox(QWidget *parent = nullptr);

  // Each shows a modal box and returns 1 when the user clicked OK, 0 when the
  // box was ended by Cancel, its close button or Escape. `parent` is not
  // used: every box is a top-level window of its own, centred on the window
  // the user was working in and no wider than it (a long text wraps), unless
  // that window is too narrow for lines of 30 Chinese characters.
  static int information(QWidget *parent, const QString &title, const QString &text, int buttons);
  static int warning(QWidget *parent, const QString &title, const QString &text, int buttons);
  // Shows the given picture instead of the warning picture, and no text.
  static int picture(QWidget *parent, const QString &title, const QPixmap &picture, int buttons);

  void setButtons(int flags);
  void setText(const QString &text);
  void setPicture(const QPixmap &picture);
  // Wraps the text when the box would be wider than `width`.
  void fitWidth(int width);
  // The width of a box whose text lines hold 30 Chinese characters.
  int readableWidth();

  QLabel *textLabel = nullptr;
  QLabel *pictureLabel = nullptr;
  VeskPushButton *okButton = nullptr;
  VeskPushButton *cancelButton = nullptr;

 private:
  static int run(const QString &title, const QString *text, const QPixmap &picture, int buttons);
  void createButtons();
  void layoutButtons();
  void loadButtonImages();

  VeskMessageBoxWidget *body = nullptr;
};
