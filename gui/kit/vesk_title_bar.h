// The title bar of every skinned dialog: logo, title text and the help,
// minimise, maximise and close image buttons; dragging it moves the dialog.
#pragma once

#include <QCursor>
#include <QPoint>
#include <QString>
#include <QWidget>

class QLabel;
class VeskPushButton;

// Sets the title bar's proportions: logo edge 0.6 and title font 0.8 of it.
extern int gTitleBarBaseSize;
// Version label shown after the application name in every default title.
extern const char gVersionLabel[];

// The title every title bar starts with: application name, a blank and the
// version label.
QString defaultTitleText();

class VeskTitleBar : public QWidget {
  Q_OBJECT

 public:
  // Button flag bits for setButtons.
  enum Button { MaxButton = 1, MinButton = 2, HelpButton = 4, ExitButton = 8 };

  explicit VeskTitleBar(QWidget *parent = nullptr);

  void setTitle(const QString &text);
  // One bit per button: 1 shows it, 0 hides it; higher bits are ignored.
  void setButtons(int flags);

  QString title() const;
  QLabel *logoLabel = nullptr;
  QLabel *titleLabel = nullptr;
  VeskPushButton *maxButton = nullptr;
  VeskPushButton *minButton = nullptr;
  VeskPushButton *helpButton = nullptr;
  VeskPushButton *exitButton = nullptr;
  // Size of the two top corners in which a press is left to the dialog, for
  // resizing from there; the dialog sets it to its border width.
  int cornerBand = 0;

 signals:
  void signal_min();
  void signal_maxrestore();
  void signal_close();

 public slots:
  void slot_btnclick();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;

 private:
  void createWidgets();
  void layoutTitleBar();
  void setTitleStyle();

  int buttonTopMargin = 0;
  int buttonFlags = MaxButton | MinButton | ExitButton;
  QPoint pressGlobalPos;
  QPoint currentGlobalPos;
  bool dragging = false;
  QCursor savedCursor;
  bool hadOwnCursor = false;
};
