// Base of every dialog: a frameless QDialog with rounded corners, a painted
// background, its own title bar over one exchangeable body widget, moving by
// the title bar and resizing from the edges, whose cursor a 100 ms timer
// keeps current.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>

class QTimer;
class QVBoxLayout;
class VeskTitleBar;

class VeskDialog : public QDialog {
  Q_OBJECT

 public:
  // Border regions, numbered as the pointer handling uses them.
  enum Region { Interior = 0, Left, Right, Top, Bottom, TopLeft, BottomLeft, TopRight, BottomRight };

  explicit VeskDialog(QWidget *parent = nullptr);

  // The title bar's text, which is also the window's title (task bar).
  void setTitle(const QString &text);
  // Title-bar button flags (see VeskTitleBar::setButtons).
  void setTitleButtons(int flags);
  // Makes `widget` the body below the title bar; the body it replaces stays a
  // child of the dialog but leaves the layout.
  void setBodyWidget(QWidget *widget);
  void setResizable(bool on);

  bool isResizable() const { return resizable; }
  VeskTitleBar *titleBarWidget() const { return titleBar; }
  QWidget *body() const { return bodyWidget; }
  // The region 0 to 8 of a point in dialog coordinates; 0 while the dialog is
  // not resizable or is maximised.
  int borderRegionAt(int x, int y) const;
  static Qt::CursorShape cursorForRegion(int region);

  // The window `dialog` belongs to: its parent's window, else the window
  // the user was working in when it opened (dialogs are mostly made without
  // a parent). Null when there is none.
  static QWidget *ownerWindow(const QWidget *dialog);

 public slots:
  void slot_maxrestore();
  void updateMouseStatus();

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;

  void connectTitleBar();
  void relayout();
  void loadBackground();
  // Moves the edges of `region` to the pointer, never below the minimum size.
  void resizeByRegion(int globalX, int globalY, int region);

  VeskTitleBar *titleBar = nullptr;
  QWidget *bodyWidget = nullptr;
  QWidget *placeholder = nullptr;
  int borderWidth = 5;
  QPixmap background;
  bool resizable = true;
  // Shown with no window to belong to, the dialog is centred on its screen
  // rather than left where the toolkit put it.
  bool centredOnScreen = false;
  QPoint pressGlobalPos;
  bool leftPressed = false;
  int resizeRegion = Interior;
  QVBoxLayout *mainLayout = nullptr;
  QTimer *mouseTimer = nullptr;
};
