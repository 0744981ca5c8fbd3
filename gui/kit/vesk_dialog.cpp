// The skinned dialog base: title bar, body, shape, edge resizing.
#include "gui/kit/vesk_dialog.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_title_bar.h"

// Mouse tracking delivers move events without a button held, so the edge cursor updates as the
// pointer passes over the border.
VeskDialog::VeskDialog(QWidget *parent) : QDialog(parent) {
  setMouseTracking(true);
  // Order matters: relayout places the title bar and the placeholder body that connectTitleBar
  // makes, and loadBackground writes into the title bar.
  connectTitleBar();
  relayout();
  loadBackground();
  // Polls the pointer every 100 ms, so the edge cursor is refreshed even when no move event
  // reaches the dialog itself.
  mouseTimer = new QTimer(this);
  mouseTimer->setInterval(100);
  connect(mouseTimer, &QTimer::timeout, this, &VeskDialog::updateMouseStatus);
  mouseTimer->start();
  setWindowTitle(titleBar->title());
}

void VeskDialog::connectTitleBar() {
  titleBar = new VeskTitleBar(this);
  titleBar->setMouseTracking(true);
  connect(titleBar, &VeskTitleBar::signal_min, this, &QWidget::showMinimized);
  connect(titleBar, &VeskTitleBar::signal_maxrestore, this, &VeskDialog::slot_maxrestore);
  connect(titleBar, &VeskTitleBar::signal_close, this, &QDialog::reject);
  placeholder = new QWidget(this);
  placeholder->setMouseTracking(true);
  bodyWidget = placeholder;
}

void VeskDialog::relayout() {
  // A widget keeps its first layout, so the old one is emptied and deleted before the new one is
  // set; only layout items are freed, and the widgets stay children.
  if (mainLayout) {
    mainLayout->removeWidget(titleBar);
    for (int i = mainLayout->count() - 1; i >= 0; --i)
      delete mainLayout->takeAt(i);
    delete mainLayout;
  }
  mainLayout = new QVBoxLayout;
  mainLayout->addWidget(titleBar, 0);
  mainLayout->addWidget(bodyWidget, 1);
  // No top margin, so the title bar touches the top edge; with borderWidth 5 the sides and bottom
  // get 7 pixels, which keeps the body clear of the resize band.
  mainLayout->setContentsMargins(borderWidth + 2, 0, borderWidth + 2, borderWidth + 2);
  setLayout(mainLayout);
}

void VeskDialog::loadBackground() {
  setWindowFlags(Qt::FramelessWindowHint);
  background = QPixmap(imagePath(QStringLiteral("dialog/background.png")));
  titleBar->cornerBand = borderWidth;
}

void VeskDialog::setTitle(const QString &text) {
  titleBar->setTitle(text);
  setWindowTitle(text);
}

void VeskDialog::setTitleButtons(int flags) {
  titleBar->setButtons(flags);
}

void VeskDialog::setBodyWidget(QWidget *widget) {
  bodyWidget = widget;
  relayout();
  widget->setMouseTracking(true);
  widget->setVisible(true);
  placeholder->hide();
}

void VeskDialog::setResizable(bool on) {
  resizable = on;
}

// With width 400 and borderWidth 5, x below 5 is the left band and x above 395 is the right band;
// (2, 398) in a 400 by 400 dialog gives BottomLeft.
int VeskDialog::borderRegionAt(int x, int y) const {
  if (!resizable || isMaximized())
    return Interior;
  const int b = borderWidth;
  const bool left = x < b;
  const bool top = y < b;
  const bool right = x > width() - b;
  const bool bottom = y > height() - b;
  // Corners are tested before edges, so a point in two bands resizes diagonally.
  if (top && left)
    return TopLeft;
  if (left && bottom)
    return BottomLeft;
  if (right && top)
    return TopRight;
  if (right && bottom)
    return BottomRight;
  if (left)
    return Left;
  if (right)
    return Right;
  if (top)
    return Top;
  if (bottom)
    return Bottom;
  return Interior;
}

Qt::CursorShape VeskDialog::cursorForRegion(int region) {
  switch (region) {
    case Left:
    case Right:
      return Qt::SizeHorCursor;
    case Top:
    case Bottom:
      return Qt::SizeVerCursor;
    case TopLeft:
    case BottomRight:
      return Qt::SizeFDiagCursor;
    case BottomLeft:
    case TopRight:
      return Qt::SizeBDiagCursor;
    default:
      return Qt::ArrowCursor;
  }
}

void VeskDialog::updateMouseStatus() {
  const QPoint p = mapFromGlobal(QCursor::pos());
  resizeRegion = borderRegionAt(p.x(), p.y());
  setCursor(cursorForRegion(resizeRegion));
}

void VeskDialog::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) {
    leftPressed = true;
    pressGlobalPos = event->globalPosition().toPoint();
  }
}

void VeskDialog::mouseMoveEvent(QMouseEvent *event) {
  // Without the left button held, only the region and cursor follow the pointer.
  if (!leftPressed) {
    const QPoint p = event->position().toPoint();
    resizeRegion = borderRegionAt(p.x(), p.y());
    setCursor(cursorForRegion(resizeRegion));
    return;
  }
  const QPoint global = event->globalPosition().toPoint();
  // The drag uses the region last computed; Interior matches no branch of resizeByRegion and
  // leaves the geometry as it is.
  resizeByRegion(global.x(), global.y(), resizeRegion);
  pressGlobalPos = global;
}

void VeskDialog::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton)
    return;
  leftPressed = false;
  const QPoint p = event->position().toPoint();
  resizeRegion = borderRegionAt(p.x(), p.y());
  setCursor(cursorForRegion(resizeRegion));
}

void VeskDialog::resizeByRegion(int globalX, int globalY, int region) {
  // QRect right() and bottom() are inclusive, so the width is right - left + 1.
  const QRect g = geometry();
  int left = g.left();
  int top = g.top();
  int right = g.right();
  int bottom = g.bottom();
  const int minW = minimumWidth();
  const int minH = minimumHeight();
  // Each moved edge is clamped: with right 500, minimum width 200 and the pointer at x 350, x
  // becomes 300, which gives a width of 201.
  if (region == Left || region == TopLeft || region == BottomLeft) {
    if (right - globalX < minW)
      globalX = right - minW;
    left = globalX;
  }
  if (region == Right || region == TopRight || region == BottomRight) {
    if (globalX - left < minW)
      globalX = left + minW;
    right = globalX;
  }
  if (region == Top || region == TopLeft || region == TopRight) {
    if (bottom - globalY < minH)
      globalY = bottom - minH;
    top = globalY;
  }
  if (region == Bottom || region == BottomLeft || region == BottomRight) {
    if (globalY - top < minH)
      globalY = top + minH;
    bottom = globalY;
  }
  // Any result below the minimum size leaves the geometry unchanged.
  if (right - left + 1 < minW || bottom - top + 1 < minH)
    return;
  const QRect next(QPoint(left, top), QPoint(right, bottom));
  if (next != g)
    setGeometry(next);
}

void VeskDialog::slot_maxrestore() {
  // A dialog that is not resizable never maximises, and the title bar's button then does nothing.
  if (!resizable)
    return;
  if (isMaximized())
    setWindowState(Qt::WindowNoState);
  else
    setWindowState(windowState() | Qt::WindowMaximized);
}

QWidget *VeskDialog::ownerWindow(const QWidget *dialog) {
  if (QWidget *parent = dialog->parentWidget())
    return parent->window();
  // The active modal window is preferred to the active window; the dialog itself and hidden
  // windows are skipped.
  for (QWidget *window : {QApplication::activeModalWidget(), QApplication::activeWindow()})
    if (window != nullptr && window != dialog && window->isVisible())
      return window->window();
  return nullptr;
}

// A window manager that places a window itself does not always tell the
// toolkit where: a frameless window placed so believes itself at the screen's
// origin, and its drop-down lists open that far away from their fields. So
// the dialog always names its place, unless the caller chose one: centred on
// the window it belongs to, else where the toolkit put it (or, when asked,
// centred on the screen by the size the layout gave it: the toolkit centres
// by a size from before the layout), and kept on the screen.
void VeskDialog::showEvent(QShowEvent *event) {
  // WA_Moved marks a position the caller set; maximised and full-screen windows are placed by
  // their state.
  if (!testAttribute(Qt::WA_Moved) && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
    // The size the layout gives, before it is used to place the window.
    if (layout() != nullptr)
      layout()->activate();
    const QPoint half(width() / 2, height() / 2);
    QPoint at = pos();
    QScreen *shownOn = screen();
    if (const QWidget *owner = ownerWindow(this)) {
      // With the owner's frame centred on (800, 450) and a 400 by 300 dialog, at is (600, 300).
      at = owner->frameGeometry().center() - half;
      shownOn = owner->screen();
    } else if (centredOnScreen && shownOn != nullptr) {
      at = shownOn->availableGeometry().center() - half;
    }
    if (shownOn != nullptr) {
      const QRect room = shownOn->availableGeometry();
      // With available x 0 to 1919, a 400-wide dialog at x 1700 moves to 1520; qMax comes last, so
      // a dialog wider than the room keeps its left edge on screen.
      at.setX(qMax(room.left(), qMin(at.x(), room.right() + 1 - width())));
      at.setY(qMax(room.top(), qMin(at.y(), room.bottom() + 1 - height())));
    }
    move(at);
  }
  QDialog::showEvent(event);
}

void VeskDialog::paintEvent(QPaintEvent *) {
  // The mask is rebuilt on each paint, so the rounded shape follows the current size; the corner
  // radius equals borderWidth.
  setRoundedMask(this, borderWidth, true);
  paintStretched(this, background);
}
