// The frameless window base: moving by dragging the interior, the edge band,
// the arrow cursor and the rounded shape.
#include <QBitmap>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "kit_test_support.h"

namespace {

// Shows a frameless 800x600 window at (50, 60). Each case builds a fresh one, so moves from one
// case never carry over to the next.
struct ShownWidget {
  ProbeWidget widget;
  ShownWidget() {
    widget.setWindowFlags(Qt::FramelessWindowHint);
    widget.setGeometry(50, 60, 800, 600);
    showAndWait(&widget);
  }
};

struct PressCase {
  QPoint press;
  bool moves;
};

TEST(KitWidget, InteriorDragMovesAndEdgeBandDragDoesNot) {
  // The pressable interior runs from x 10 to 790 and from y 10 to 590. One pixel further out lies
  // in the edge band, where a press does not start a move.
  const PressCase cases[] = {
      {{10, 300}, true},  {{790, 300}, true}, {{400, 10}, true},  {{400, 590}, true},
      {{9, 300}, false},  {{791, 300}, false}, {{400, 9}, false}, {{400, 591}, false},
  };
  for (const PressCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.press.x() << "," << c.press.y());
    ShownWidget shown;
    ProbeWidget &w = shown.widget;
    const QPoint start = w.pos();
    sendMouse(&w, QEvent::MouseButtonPress, c.press, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(w.moving, c.moves);
    EXPECT_EQ(w.edgePressed, !c.moves);
    sendMouse(&w, QEvent::MouseMove, c.press + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    sendMouse(&w, QEvent::MouseMove, c.press + QPoint(5, -10), Qt::NoButton, Qt::LeftButton);
    sendMouse(&w, QEvent::MouseButtonRelease, c.press + QPoint(5, -10), Qt::LeftButton, Qt::NoButton);
    // Once the window has moved by (30, 20), the second local offset (5, -10) adds to it: 30+5 and
    // 20-10 give (35, 10).
    EXPECT_EQ(w.pos(), c.moves ? start + QPoint(35, 10) : start);
    EXPECT_EQ(w.size(), QSize(800, 600));
    EXPECT_FALSE(w.moving);
    EXPECT_FALSE(w.edgePressed);
  }
}

TEST(KitWidget, RightButtonDragAndDoubleClickChangeNothing) {
  ShownWidget shown;
  ProbeWidget &w = shown.widget;
  const QPoint start = w.pos();
  sendMouse(&w, QEvent::MouseButtonPress, QPoint(400, 300), Qt::RightButton, Qt::RightButton);
  EXPECT_FALSE(w.moving);
  sendMouse(&w, QEvent::MouseMove, QPoint(450, 350), Qt::NoButton, Qt::RightButton);
  sendMouse(&w, QEvent::MouseButtonRelease, QPoint(450, 350), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(w.pos(), start);

  const Qt::WindowStates before = w.windowState();
  // A left double-click leaves the window state as it was, so it does not maximize.
  sendMouse(&w, QEvent::MouseButtonDblClick, QPoint(400, 300), Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(w.windowState(), before);
}

TEST(KitWidget, PointerOverTheWindowShowsTheArrow) {
  ShownWidget shown;
  ProbeWidget &w = shown.widget;
  w.setCursor(Qt::SizeHorCursor);
  // The points lie in the edge band, the middle and the far corner. At each, a move replaces the
  // size cursor set above with the arrow.
  for (QPoint p : {QPoint(2, 300), QPoint(400, 300), QPoint(798, 598)}) {
    sendMouse(&w, QEvent::MouseMove, p);
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
  }
}

TEST(KitWidget, ShapeIsRoundedAtEverySize) {
  ShownWidget shown;
  ProbeWidget &w = shown.widget;
  // The default background path names no picture.
  EXPECT_TRUE(w.background.isNull());
  EXPECT_EQ(w.borderWidth, 10);
  (void)w.grab();
  // Both top corners are cut away, while the middle of the right edge stays inside.
  EXPECT_FALSE(w.mask().contains(QPoint(0, 0)));
  EXPECT_FALSE(w.mask().contains(QPoint(799, 0)));
  EXPECT_TRUE(w.mask().contains(QPoint(400, 300)));
  EXPECT_TRUE(w.mask().contains(QPoint(799, 300)));

  w.resize(1000, 700);
  (void)w.grab();
  EXPECT_TRUE(w.mask().contains(QPoint(999, 350)));
  // After the resize the rounding follows the new corner: (999, 699) is cut away and (990, 690) is
  // kept.
  EXPECT_FALSE(w.mask().contains(QPoint(999, 699)));
  EXPECT_TRUE(w.mask().contains(QPoint(990, 690)));

  w.background = QPixmap(imagePath(QStringLiteral("mainwidget/background.png")));
  const QImage painted = w.grab().toImage();
  // The background is scaled to the window and rounded down. For example, 500*801/1000 = 400.5
  // gives 400 and 10*602/700 = 8.6 gives 8.
  EXPECT_EQ(painted.pixel(500, 10), QImage(imagePath(QStringLiteral("mainwidget/background.png"))).pixel(400, 8));
}

}  // namespace
