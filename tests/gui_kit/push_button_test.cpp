// Image buttons: cutting a strip into four frames, the frame shown in each
// state under real pointer events, and clicks.
#include <QEnterEvent>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "kit_test_support.h"

namespace {

// A strip whose every column has its own colour, so a pixel tells which
// column of the strip it was cut from.
QPixmap columnStrip(int width, int height) {
  // RGB32 has no alpha, so every pixel keeps the exact colour set here. Red holds the low 8 bits
  // of the column and green the next 8, while blue is a fixed 0x80 marker. For example, column 474
  // (0x1DA) gets red 0xDA and green 0x01.
  QImage image(width, height, QImage::Format_RGB32);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      image.setPixel(x, y, qRgb(x & 0xFF, (x >> 8) & 0xFF, 0x80));
  return QPixmap::fromImage(image);
}

// The strip column shown at the button's pixel (x, y).
int shownColumn(VeskPushButton &button, int x = 0, int y = 0) {
  // grab() renders the button as it paints in its current state, so the pixel shows the frame
  // actually drawn.
  const QRgb pixel = button.grab().toImage().pixel(x, y);
  // A blue other than the 0x80 marker means the pixel did not come from the strip, and -1 matches
  // no column.
  if (qBlue(pixel) != 0x80)
    return -1;
  // This is the inverse of columnStrip: it rebuilds the column number from the red and green
  // bytes.
  return qRed(pixel) | (qGreen(pixel) << 8);
}

void enter(QWidget *widget) {
  // The local and scene positions are (1, 1) and the global one is mapped from the same point, so
  // the event agrees with the widget's place on screen. sendEvent delivers it at once, before the
  // next check.
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(widget->mapToGlobal(QPoint(1, 1))));
  QApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget) {
  // A bare Leave event is enough to end hover; no real pointer movement is needed.
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(widget, &event);
}

// Describes one strip layout: its size, the width the button takes, and the left column of each
// frame, indexed by the VeskPushButton state values.
struct StripCase {
  int width;
  int height;
  int frameWidth;
  int lefts[4];
};

TEST(KitPushButton, CutsFramesFromTheWholeWidth) {
  // Frame i starts at i*width/4 rounded down, so the frames cover the whole width. For 1215,
  // 2*1215/4 = 607.5 gives 607 and 3*1215/4 = 911.25 gives 911, not the multiples 606 and 909 of
  // the 303 frame width.
  const StripCase cases[] = {
      {632, 55, 158, {0, 158, 316, 474}},
      {1215, 64, 303, {0, 303, 607, 911}},
  };
  for (const StripCase &c : cases) {
    SCOPED_TRACE(c.width);
    QWidget host;
    auto *button = new VeskPushButton(&host);
    button->setPixmap(columnStrip(c.width, c.height));
    // The minimum size is one frame wide (width/4 rounded down) and the full strip high.
    EXPECT_EQ(button->minimumSize(), QSize(c.frameWidth, c.height));
    // At exactly one frame's size, each button pixel maps one to one onto a strip column, with no
    // stretching.
    button->resize(button->minimumSize());
    showAndWait(&host);

    EXPECT_EQ(shownColumn(*button), c.lefts[VeskPushButton::Normal]);
    // The rightmost pixel proves the frame ends where expected: for 632, the Normal frame spans
    // columns 0 to 157.
    EXPECT_EQ(shownColumn(*button, c.frameWidth - 1), c.lefts[0] + c.frameWidth - 1);
    enter(button);
    EXPECT_EQ(shownColumn(*button), c.lefts[VeskPushButton::Hover]);
    sendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(shownColumn(*button), c.lefts[VeskPushButton::Pressed]);
    // The release ends the press before disabling, so the Disabled frame is checked without a
    // press still held.
    sendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
    button->setEnabled(false);
    EXPECT_EQ(shownColumn(*button), c.lefts[VeskPushButton::Disabled]);
    // For 1215, the last frame shows columns 911 to 1213, so the strip's final column 1214 is
    // never drawn at this size.
    EXPECT_EQ(shownColumn(*button, c.frameWidth - 1), c.lefts[3] + c.frameWidth - 1);
  }
}

TEST(KitPushButton, StretchesTheFrameOverALargerButton) {
  QWidget host;
  auto *button = new VeskPushButton(&host);
  button->setPixmap(columnStrip(632, 55));
  // This is twice one frame in both directions, so each strip pixel covers 2x2 button pixels.
  button->resize(316, 110);
  showAndWait(&host);
  EXPECT_EQ(shownColumn(*button, 0, 109), 0);
  // Column 300 maps to strip column 150 (300/2). The bottom row 109 at x 0 still maps to column 0,
  // so only the Normal frame is scaled.
  EXPECT_EQ(shownColumn(*button, 300, 50), 150);
  // The last button column 315 maps to 157, the Normal frame's last column, so the stretch never
  // reaches the Hover frame starting at 158.
  EXPECT_EQ(shownColumn(*button, 315, 0), 157);
}

TEST(KitPushButton, ClickEmitsOnceAndKeepsThePressedFrame) {
  QWidget host;
  auto *button = new VeskPushButton(&host);
  button->setPixmap(columnStrip(632, 55));
  button->resize(button->minimumSize());
  showAndWait(&host);
  SignalCounter clicked(button, &QPushButton::clicked);

  enter(button);
  click(button, QPoint(20, 20));
  EXPECT_EQ(clicked.count, 1);
  // After a full click the button keeps the Pressed frame while the pointer stays inside. Only a
  // leave returns it to Normal.
  EXPECT_EQ(button->state(), VeskPushButton::Pressed);
  leave(button);
  EXPECT_EQ(button->state(), VeskPushButton::Normal);
  enter(button);
  EXPECT_EQ(button->state(), VeskPushButton::Hover);
}

TEST(KitPushButton, OtherButtonsDoNotChangeTheFrame) {
  QWidget host;
  auto *button = new VeskPushButton(&host);
  button->setPixmap(columnStrip(632, 55));
  showAndWait(&host);
  SignalCounter clicked(button, &QPushButton::clicked);
  enter(button);
  // A right-button press leaves the Hover frame as it is, and its release emits no click.
  sendMouse(button, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(button->state(), VeskPushButton::Hover);
  sendMouse(button, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::NoButton);
  EXPECT_EQ(clicked.count, 0);
}

TEST(KitPushButton, DisabledButtonBlocksClicksUntilEnabled) {
  QWidget host;
  auto *button = new VeskPushButton(&host);
  button->setPixmap(columnStrip(632, 55));
  showAndWait(&host);
  SignalCounter clicked(button, &QPushButton::clicked);

  // Called through VeskPushButton, setEnabled switches the frame to Disabled. Called through
  // QWidget it does not, as the test below shows.
  button->setEnabled(false);
  EXPECT_EQ(button->state(), VeskPushButton::Disabled);
  click(button, QPoint(5, 5));
  EXPECT_EQ(clicked.count, 0);

  // The pointer passing over a disabled button changes its frame but not
  // whether it takes clicks.
  enter(button);
  // Hover events still change the frame of a disabled button.
  EXPECT_EQ(button->state(), VeskPushButton::Hover);
  leave(button);
  EXPECT_EQ(button->state(), VeskPushButton::Normal);
  // The frame reads Normal, but the button stays disabled, so the click below is ignored.
  EXPECT_FALSE(button->isEnabled());
  click(button, QPoint(5, 5));
  EXPECT_EQ(clicked.count, 0);

  enter(button);
  // Enabling shows the Normal frame even though the pointer entered just before; Hover returns
  // only with a new enter event.
  button->setEnabled(true);
  EXPECT_EQ(button->state(), VeskPushButton::Normal);
  click(button, QPoint(5, 5));
  EXPECT_EQ(clicked.count, 1);

  // setDisabled mirrors setEnabled in both directions.
  button->setDisabled(true);
  EXPECT_EQ(button->state(), VeskPushButton::Disabled);
  button->setDisabled(false);
  EXPECT_EQ(button->state(), VeskPushButton::Normal);
}

TEST(KitPushButton, DisablingThroughTheWidgetOrParentKeepsTheFrame) {
  QWidget host;
  auto *button = new VeskPushButton(&host);
  button->setPixmap(columnStrip(632, 55));
  enter(button);
  // The cast reaches QWidget::setEnabled rather than VeskPushButton's own, so the frame stays
  // Hover.
  static_cast<QWidget *>(button)->setEnabled(false);
  EXPECT_EQ(button->state(), VeskPushButton::Hover);
  static_cast<QWidget *>(button)->setEnabled(true);
  // Disabling the parent disables the button through Qt's propagation, yet its frame is not
  // updated.
  host.setEnabled(false);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->state(), VeskPushButton::Hover);
}

TEST(KitPushButton, MissingStripPaintsNothingButStillClicks) {
  QWidget host;
  // The host fills itself with green, so any pixel the button leaves unpainted shows green.
  host.setAutoFillBackground(true);
  QPalette palette = host.palette();
  palette.setColor(QPalette::Window, QColor(0, 200, 0));
  host.setPalette(palette);
  auto *button = new VeskPushButton(&host);
  button->setPixmap(QPixmap(imagePath(QStringLiteral("no/such.png"))));
  // With no strip the button has no minimum size at all.
  EXPECT_EQ(button->minimumSize(), QSize(0, 0));
  button->setGeometry(10, 10, 40, 20);
  host.resize(100, 60);
  showAndWait(&host);
  // The point (20, 20) lies inside the button's 10..50 by 10..30 geometry, so green there proves
  // the button painted nothing.
  EXPECT_EQ(host.grab().toImage().pixel(20, 20), qRgb(0, 200, 0));
  SignalCounter clicked(button, &QPushButton::clicked);
  click(button, QPoint(5, 5));
  EXPECT_EQ(clicked.count, 1);
}

TEST(KitPushButton, IconButtonTakesTheIconSizeAndTracksHover) {
  QPixmap icon(40, 30);
  icon.fill(Qt::red);
  VeskButton button(icon);
  EXPECT_EQ(button.minimumSize(), QSize(40, 30));
  // Minimum and maximum both equal the icon size, so the button is fixed at 40x30.
  EXPECT_EQ(button.maximumSize(), QSize(40, 30));
  EXPECT_FALSE(button.isHovered());
  enter(&button);
  EXPECT_TRUE(button.isHovered());
  // The centre pixel is the icon's red, drawn at its own size.
  EXPECT_EQ(button.grab().toImage().pixel(20, 15), QColor(Qt::red).rgb());
  leave(&button);
  EXPECT_FALSE(button.isHovered());
}

}  // namespace
