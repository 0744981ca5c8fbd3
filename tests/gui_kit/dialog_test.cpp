// The skinned dialog and its title bar: title-bar buttons, moving by the
// title bar, edge regions and cursors, resizing limits, maximising, the body.
#include <QCursor>
#include <QTimer>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/kit/vesk_dialog.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "kit_test_support.h"

namespace {

// A shown resizable dialog at a known place and size, with the cursor timer
// stopped so that only the events a test sends decide the edge region.
struct ShownDialog {
  // Tests bind a reference to this member, so the ShownDialog has to stay in scope for the whole
  // test.
  ProbeDialog dialog;
  // The default 600 by 400 at (100, 100) is the size that the region table and the size checks
  // further down assume.
  explicit ShownDialog(QRect geometry = QRect(100, 100, 600, 400)) {
    dialog.mouseTimer->stop();
    // This minimum is the limit the edge-drag test runs into: the left edge stops 300 short of the
    // right edge, and the bottom edge stops 200 below the top.
    dialog.setMinimumSize(300, 200);
    dialog.setGeometry(geometry);
    showAndWait(&dialog);
  }
};

// One table row: a point in dialog coordinates, the region that a move there should record, and
// the cursor shape that should follow.
struct RegionCase {
  QPoint point;
  int region;
  Qt::CursorShape cursor;
};

// The rows pin the band edges for a 600-wide, 400-high dialog. x 4 is still Left but x 5 is
// Interior, and x 595 is Interior but x 596 is Right. Corner rows sit inside both bands.
TEST(KitDialog, EdgeRegionsAndCursorsFollowThePointer) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  ASSERT_EQ(d.size(), QSize(600, 400));
  const RegionCase cases[] = {
      {{4, 200}, VeskDialog::Left, Qt::SizeHorCursor},
      {{5, 200}, VeskDialog::Interior, Qt::ArrowCursor},
      {{595, 200}, VeskDialog::Interior, Qt::ArrowCursor},
      {{596, 200}, VeskDialog::Right, Qt::SizeHorCursor},
      {{300, 2}, VeskDialog::Top, Qt::SizeVerCursor},
      {{300, 397}, VeskDialog::Bottom, Qt::SizeVerCursor},
      {{2, 2}, VeskDialog::TopLeft, Qt::SizeFDiagCursor},
      {{2, 398}, VeskDialog::BottomLeft, Qt::SizeBDiagCursor},
      {{598, 2}, VeskDialog::TopRight, Qt::SizeBDiagCursor},
      {{598, 398}, VeskDialog::BottomRight, Qt::SizeFDiagCursor},
      // The tests have no outer bound.
      {{-30, 200}, VeskDialog::Left, Qt::SizeHorCursor},
      {{300, 450}, VeskDialog::Bottom, Qt::SizeVerCursor},
  };
  for (const RegionCase &c : cases) {
    // The trace prints the point, so a failing row can be told apart from the others in the loop.
    SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
    sendMouse(&d, QEvent::MouseMove, c.point);
    // The move event has to set both the recorded region and the cursor. The direct lookup below
    // must give the same answer as the event path.
    EXPECT_EQ(d.resizeRegion, c.region);
    EXPECT_EQ(d.cursor().shape(), c.cursor);
    EXPECT_EQ(d.borderRegionAt(c.point.x(), c.point.y()), c.region);
  }
}

TEST(KitDialog, CursorPollingReadsThePointerPosition) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  // The real pointer is moved and no event is sent, so only the polling call can notice the new
  // position.
  QCursor::setPos(d.mapToGlobal(QPoint(598, 398)));
  d.updateMouseStatus();
  EXPECT_EQ(d.resizeRegion, VeskDialog::BottomRight);
  EXPECT_EQ(d.cursor().shape(), Qt::SizeFDiagCursor);
  QCursor::setPos(d.mapToGlobal(QPoint(300, 200)));
  d.updateMouseStatus();
  EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
  // QTimer::stop keeps the interval, so the 100 ms polling period can be checked even though
  // ShownDialog stopped the timer.
  EXPECT_EQ(d.mouseTimer->interval(), 100);
}

TEST(KitDialog, NotResizableOrMaximisedShowsTheArrowEverywhere) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  d.setResizable(false);
  for (QPoint p : {QPoint(2, 2), QPoint(4, 200), QPoint(598, 398)}) {
    sendMouse(&d, QEvent::MouseMove, p);
    EXPECT_EQ(d.cursor().shape(), Qt::ArrowCursor);
  }
  const QRect before = d.geometry();
  // A move comes first so that the press would land on the Left region. The drag would then be a
  // left-edge resize if resizing were still on.
  sendMouse(&d, QEvent::MouseMove, QPoint(2, 200));
  leftDrag(&d, QPoint(2, 200), QPoint(-100, 200));
  EXPECT_EQ(d.geometry(), before);

  d.setResizable(true);
  d.slot_maxrestore();
  ASSERT_TRUE(d.isMaximized());
  // Once maximised, even the (2, 2) corner point counts as Interior, so a maximised dialog offers
  // no edge to grab.
  EXPECT_EQ(d.borderRegionAt(2, 2), VeskDialog::Interior);
}

TEST(KitDialog, EdgesFollowThePointerAndStopAtTheMinimumSize) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  const QRect start = d.geometry();

  // Left edge dragged far to the right stops at right - minimum width.
  sendMouse(&d, QEvent::MouseMove, QPoint(2, 200));
  // The press must set leftPressed, which is the state the following moves read to decide that a
  // resize is under way.
  sendMouse(&d, QEvent::MouseButtonPress, QPoint(2, 200), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(d.leftPressed);
  sendMouseAt(&d, QEvent::MouseMove, QPoint(start.right() - 50, 300), Qt::NoButton, Qt::LeftButton);
  // With the default geometry the right edge is 699. The pointer asks for a left edge at 649, but
  // the left edge clamps at 399, which is right minus the 300 minimum.
  EXPECT_EQ(d.geometry().left(), start.right() - 300);
  EXPECT_EQ(d.geometry().right(), start.right());
  sendMouseAt(&d, QEvent::MouseButtonRelease, QPoint(start.right() - 50, 300), Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(d.leftPressed);

  // Bottom edge dragged upwards stops at top + minimum height.
  const QRect narrow = d.geometry();
  sendMouse(&d, QEvent::MouseMove, QPoint(100, narrow.height() - 2));
  // ASSERT is used because every step after this depends on the narrowed dialog still offering a
  // Bottom band at height - 2.
  ASSERT_EQ(d.resizeRegion, VeskDialog::Bottom);
  sendMouse(&d, QEvent::MouseButtonPress, QPoint(100, narrow.height() - 2), Qt::LeftButton, Qt::LeftButton);
  sendMouseAt(&d, QEvent::MouseMove, QPoint(narrow.left() + 100, 0), Qt::NoButton, Qt::LeftButton);
  // The pointer goes far above the top. The bottom edge stops at top + 200 and does not follow it.
  EXPECT_EQ(d.geometry().bottom(), narrow.top() + 200);
  sendMouse(&d, QEvent::MouseButtonRelease, QPoint(100, 50), Qt::LeftButton, Qt::NoButton);

  // The bottom-right corner jumps to the pointer.
  const QRect small = d.geometry();
  sendMouse(&d, QEvent::MouseMove, QPoint(small.width() - 2, small.height() - 2));
  sendMouse(&d, QEvent::MouseButtonPress, QPoint(small.width() - 2, small.height() - 2), Qt::LeftButton,
            Qt::LeftButton);
  sendMouseAt(&d, QEvent::MouseMove, small.topLeft() + QPoint(500, 350), Qt::NoButton, Qt::LeftButton);
  // QRect(topLeft, bottomRight) puts the bottom-right pixel exactly under the pointer. The 2-pixel
  // offset of the press inside the band is not kept.
  EXPECT_EQ(d.geometry(), QRect(small.topLeft(), small.topLeft() + QPoint(500, 350)));
  sendMouse(&d, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);

  // A drag in the interior changes nothing.
  const QRect before = d.geometry();
  // The move records the Interior region, so the following drag is not taken as a resize.
  sendMouse(&d, QEvent::MouseMove, QPoint(200, 200));
  leftDrag(&d, QPoint(200, 200), QPoint(260, 150));
  EXPECT_EQ(d.geometry(), before);
}

TEST(KitDialog, DraggingTheTitleBarMovesTheDialog) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  VeskTitleBar *bar = d.titleBarWidget();
  // The bar and both of its labels act as grips, so a press on either label must drag just as a
  // press on the bar does.
  for (QWidget *grip : {static_cast<QWidget *>(bar), static_cast<QWidget *>(bar->titleLabel),
                        static_cast<QWidget *>(bar->logoLabel)}) {
    SCOPED_TRACE(grip->metaObject()->className());
    const QPoint start = d.pos();
    const QPoint from(grip->width() / 2, grip->height() / 2);
    sendMouse(grip, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(bar->cursor().shape(), Qt::SizeAllCursor);
    sendMouse(grip, QEvent::MouseMove, from + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    // The second step starts where the dialog now is.
    sendMouse(grip, QEvent::MouseMove, from + QPoint(10, -5), Qt::NoButton, Qt::LeftButton);
    // The second move uses local coordinates in a grip that has already moved by (40, 25). The
    // totals are 40 + 10 = 50 and 25 - 5 = 20, so the move follows the pointer's screen position
    // relative to the press.
    EXPECT_EQ(d.pos(), start + QPoint(50, 20));
    sendMouse(grip, QEvent::MouseButtonRelease, from + QPoint(10, -5), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(bar->testAttribute(Qt::WA_SetCursor));
    // Moving by the title bar must never resize the dialog.
    EXPECT_EQ(d.size(), QSize(600, 400));
  }
  // A right-button drag does not move it.
  const QPoint start = d.pos();
  // Only the left button starts a move. The same press, move and release with the right button
  // leave the position alone.
  sendMouse(bar, QEvent::MouseButtonPress, QPoint(100, 10), Qt::RightButton, Qt::RightButton);
  sendMouse(bar, QEvent::MouseMove, QPoint(160, 40), Qt::NoButton, Qt::RightButton);
  sendMouse(bar, QEvent::MouseButtonRelease, QPoint(160, 40), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(d.pos(), start);
}

TEST(KitDialog, PressInATopCornerOfTheTitleBarResizesFromTheTopEdge) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  VeskTitleBar *bar = d.titleBarWidget();
  ASSERT_EQ(bar->cornerBand, 5);
  // The bar starts at x 7 in the dialog, which matches the layout's left margin checked in the
  // body test.
  ASSERT_EQ(bar->mapTo(&d, QPoint(0, 0)), QPoint(7, 0));
  const QRect start = d.geometry();
  for (QPoint corner : {QPoint(2, 2), QPoint(bar->width() - 2, 2)}) {
    SCOPED_TRACE(corner.x());
    const QRect before = d.geometry();
    sendMouse(bar, QEvent::MouseMove, corner);
    // Near a top corner of the bar, the dialog records plain Top, not TopLeft or TopRight, so only
    // the top edge moves.
    EXPECT_EQ(d.resizeRegion, VeskDialog::Top);
    sendMouse(bar, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(d.leftPressed);
    sendMouse(bar, QEvent::MouseMove, corner - QPoint(0, 30), Qt::NoButton, Qt::LeftButton);
    // The pointer ends 28 pixels above the bar in bar coordinates (2 - 30). The top edge goes to
    // the pointer: before.top() - 30 + 2. Left and bottom do not move.
    EXPECT_EQ(d.geometry().top(), before.top() - 30 + corner.y());
    EXPECT_EQ(d.geometry().bottom(), before.bottom());
    EXPECT_EQ(d.geometry().left(), before.left());
    sendMouse(bar, QEvent::MouseButtonRelease, corner - QPoint(0, 30), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(d.leftPressed);
  }
  EXPECT_LT(d.geometry().top(), start.top());
}

TEST(KitDialog, DoubleClickOnTheTitleBarMaximisesOnlyWhenResizable) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  VeskTitleBar *bar = d.titleBarWidget();
  d.setResizable(false);
  // While the dialog is not resizable, a double-click on the bar is ignored. Once resizable, each
  // double-click toggles between maximised and normal.
  sendMouse(bar, QEvent::MouseButtonDblClick, QPoint(100, 10), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(d.isMaximized());

  d.setResizable(true);
  sendMouse(bar, QEvent::MouseButtonDblClick, QPoint(100, 10), Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(d.isMaximized());
  sendMouse(bar, QEvent::MouseButtonDblClick, QPoint(100, 10), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(d.isMaximized());
}

TEST(KitDialog, TitleBarButtonFlags) {
  VeskDialog d;
  VeskTitleBar *bar = d.titleBarWidget();
  struct FlagCase {
    int flags;
    bool max, min, help, exit;
  };
  // The rows run in order on one dialog, so each call must also hide buttons the previous value
  // showed. For example, 8 after 11 must hide both maximise and minimise.
  const FlagCase cases[] = {
      {11, true, true, false, true},   {8, false, false, false, true}, {0, false, false, false, false},
      {15, true, true, true, true},    {4 | 16, false, false, true, false},
  };
  // A new title bar shows maximise, minimise and close.
  EXPECT_TRUE(bar->maxButton->isVisibleTo(bar));
  EXPECT_TRUE(bar->minButton->isVisibleTo(bar));
  EXPECT_FALSE(bar->helpButton->isVisibleTo(bar));
  EXPECT_TRUE(bar->exitButton->isVisibleTo(bar));
  for (const FlagCase &c : cases) {
    SCOPED_TRACE(c.flags);
    d.setTitleButtons(c.flags);
    EXPECT_EQ(bar->maxButton->isVisibleTo(bar), c.max);
    EXPECT_EQ(bar->minButton->isVisibleTo(bar), c.min);
    EXPECT_EQ(bar->helpButton->isVisibleTo(bar), c.help);
    EXPECT_EQ(bar->exitButton->isVisibleTo(bar), c.exit);
  }
  EXPECT_EQ(bar->maxButton->minimumSize(), QSize(28, 23));
  EXPECT_EQ(bar->minButton->minimumSize(), QSize(28, 23));
  EXPECT_EQ(bar->helpButton->minimumSize(), QSize(33, 22));
  EXPECT_EQ(bar->exitButton->minimumSize(), QSize(29, 23));
}

TEST(KitDialog, TitleBarButtonsMinimiseMaximiseAndClose) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  VeskTitleBar *bar = d.titleBarWidget();
  // The value 15 shows all four buttons, as the flag table above expects.
  d.setTitleButtons(15);
  SignalCounter rejected(&d, &QDialog::rejected);

  // The help button changes no window state and does not reject the dialog.
  click(bar->helpButton);
  EXPECT_FALSE(d.isMaximized());
  EXPECT_FALSE(d.isMinimized());
  EXPECT_EQ(rejected.count, 0);

  click(bar->maxButton);
  EXPECT_TRUE(d.isMaximized());
  click(bar->maxButton);
  EXPECT_FALSE(d.isMaximized());

  click(bar->minButton);
  EXPECT_TRUE(d.isMinimized());
  // The window is restored, so the close click is made on a normal window and not a minimised one.
  d.showNormal();

  click(bar->exitButton);
  // Close rejects the dialog: one rejected signal, the dialog hidden, and a Rejected result.
  EXPECT_EQ(rejected.count, 1);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(KitDialog, TitleStartsWithTheApplicationNameAndVersion) {
  VeskDialog d;
  // One blank between the name and the version, as in any title.
  EXPECT_EQ(d.titleBarWidget()->title(), QString::fromUtf8("Vesk数据恢复 Beta 1"));
  EXPECT_EQ(defaultTitleText(), QString::fromUtf8("Vesk数据恢复 Beta 1"));
  d.setTitle(QString::fromUtf8("敬请稍候"));
  EXPECT_EQ(d.titleBarWidget()->title(), QString::fromUtf8("敬请稍候"));
  // The style sheet is checked only for this substring, so other rules may be added to it.
  EXPECT_TRUE(d.titleBarWidget()->styleSheet().contains(QStringLiteral("font-size:26.4px;")));
  EXPECT_EQ(d.titleBarWidget()->logoLabel->pixmap().size(), QSize(19, 19));
  // The window has no system frame, so moving and resizing rely on the dialog's own title bar and
  // edge handling tested above.
  EXPECT_TRUE(d.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(d.isWindow());
}

TEST(KitDialog, NewBodyReplacesThePlaceholderInTheLayout) {
  ProbeDialog d;
  // Before any body is set, body() returns the placeholder that reserves the body's place in the
  // layout.
  EXPECT_EQ(d.body(), d.placeholder);
  EXPECT_EQ(d.mainLayout->contentsMargins(), QMargins(7, 0, 7, 7));

  auto *first = new QLabel(QStringLiteral("first"));
  d.setBodyWidget(first);
  EXPECT_EQ(d.body(), first);
  EXPECT_EQ(first->parentWidget(), &d);
  EXPECT_FALSE(d.placeholder->isVisibleTo(&d));
  EXPECT_GE(d.mainLayout->indexOf(first), 0);
  // The placeholder is taken out of the layout as well as hidden, so the layout holds only the
  // title bar and one body.
  EXPECT_LT(d.mainLayout->indexOf(d.placeholder), 0);
  // The new body gets mouse tracking, so move events without a pressed button are delivered to it
  // too.
  EXPECT_TRUE(first->hasMouseTracking());

  auto *second = new QLabel(QStringLiteral("second"));
  d.setBodyWidget(second);
  EXPECT_EQ(d.mainLayout->indexOf(d.titleBarWidget()), 0);
  EXPECT_EQ(d.mainLayout->indexOf(second), 1);
  EXPECT_LT(d.mainLayout->indexOf(first), 0);
  // The replaced body leaves the layout but stays a child of the dialog, which therefore still
  // owns it.
  EXPECT_EQ(first->parentWidget(), &d);
  EXPECT_EQ(d.mainLayout->contentsMargins(), QMargins(7, 0, 7, 7));

  d.resize(400, 300);
  showAndWait(&d);
  EXPECT_EQ(second->geometry().left(), 7);
  // A QRect's right is left + width - 1, so the body ends at 392, which is 7 pixels in from the
  // right side.
  EXPECT_EQ(second->geometry().right(), 400 - 7 - 1);
  EXPECT_EQ(second->geometry().bottom(), 300 - 7 - 1);
}

TEST(KitDialog, ShapeHasRoundedCorners) {
  ShownDialog shown;
  ProbeDialog &d = shown.dialog;
  const QImage painted = d.grab().toImage();
  EXPECT_EQ(painted.size(), QSize(600, 400));
  const QRegion shape = d.mask();
  // The mask leaves out both corner pixels but keeps the edge midpoints, so only the corners are
  // rounded and the edges are not inset.
  EXPECT_FALSE(shape.contains(QPoint(0, 0)));
  EXPECT_FALSE(shape.contains(QPoint(599, 399)));
  EXPECT_TRUE(shape.contains(QPoint(300, 200)));
  EXPECT_TRUE(shape.contains(QPoint(0, 200)));
  EXPECT_TRUE(shape.contains(QPoint(300, 0)));
}

}  // namespace
