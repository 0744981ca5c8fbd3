// The pieces wizard pages are built from: page base, footer with its Next
// button, header picture label, banner, navigation widget, and the
// please-wait progress dialog.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QCloseEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/kit/vesk_wizard_page.h"
#include "kit_test_support.h"

// Marks an event as one the window system sent, the way the toolkit's own
// test library does (the toolkit's events befriend this name for that).
class QSpontaneKeyEvent {
 public:
  static void setSpontaneous(QEvent *event) { event->setSpontaneous(); }
};

namespace {

// Any pixel that still shows this colour proves that the widget under test painted nothing there.
const QRgb kHostColour = qRgb(0, 200, 0);

// A plain window of one known colour to put widgets on.
QWidget *makeHost(QWidget *parent = nullptr) {
  // Auto-fill plus a Window colour in the palette make the host paint its whole area in
  // kHostColour.
  auto *host = new QWidget(parent);
  host->setAutoFillBackground(true);
  QPalette palette = host->palette();
  palette.setColor(QPalette::Window, QColor(kHostColour));
  host->setPalette(palette);
  return host;
}

// A shown window of the host colour holding one 800-pixel-wide footer.
QWidget *shownFooter(VeskWizardButtonWidget **footer) {
  // The caller owns the returned host, and deleting the host also deletes the footer it parents.
  QWidget *host = makeHost();
  *footer = new VeskWizardButtonWidget(host);
  (*footer)->resize(800, 91);
  // Host and footer share one size, so the footer covers the host exactly.
  host->resize(800, 91);
  showAndWait(host);
  return host;
}

QPixmap solid(int w, int h, const QColor &colour) {
  QPixmap pixmap(w, h);
  pixmap.fill(colour);
  return pixmap;
}

// Counts calls so the test can prove that calls made through a VeskWizardPage reference reach the
// override.
class CountingPage : public VeskWizardPage {
 public:
  void enterPage() override { ++entered; }
  int entered = 0;
};

TEST(KitWizardPage, EnterPageRunsOnEveryEntry) {
  CountingPage page;
  VeskWizardPage &base = page;
  // Called through the base reference, so this checks virtual dispatch and not a direct call.
  base.enterPage();
  base.enterPage();
  EXPECT_EQ(page.entered, 2);
  VeskWizardPage plain;
  plain.enterPage();
  EXPECT_TRUE(plain.hasMouseTracking());
}

TEST(KitWizardPage, BackgroundFollowsThePageSize) {
  const QImage picture(imagePath(QStringLiteral("wizard/background.png")));
  // The picture's size is asserted first, because the pixel checks below rely on the page being
  // exactly twice it.
  ASSERT_EQ(picture.size(), QSize(792, 552));
  VeskWizardPage page;
  page.resize(792, 552);
  EXPECT_EQ(page.grab().toImage().convertToFormat(QImage::Format_RGB32),
            picture.convertToFormat(QImage::Format_RGB32));
  page.resize(1584, 1104);
  const QImage large = page.grab().toImage();
  // At double size, pixel p of the picture should appear at p*2. For example, (791, 551) maps to
  // (1582, 1102), so the background is stretched with the page rather than tiled or pinned to a
  // corner.
  for (QPoint p : {QPoint(700, 500), QPoint(20, 104), QPoint(791, 551)})
    EXPECT_EQ(large.pixel(p * 2), picture.pixel(p)) << p.x() << "," << p.y();
}

TEST(KitFooter, MinimumSizeIsTheBackgroundSize) {
  VeskWizardButtonWidget footer;
  EXPECT_EQ(footer.minimumSize(), QSize(792, 91));
  EXPECT_EQ(footer.nextButton->minimumSize(), QSize(158, 55));
  QPixmap empty;
  // A null pixmap falls back to the default background, so the minimum stays 792x91.
  VeskWizardButtonWidget fallback(empty);
  EXPECT_EQ(fallback.minimumSize(), QSize(792, 91));
  VeskWizardButtonWidget own(solid(500, 70, Qt::red));
  EXPECT_EQ(own.minimumSize(), QSize(500, 70));
}

TEST(KitFooter, WideningWidensTheLinkAndKeepsNextAtTheRight) {
  QWidget *host = makeHost();
  auto *footer = new VeskWizardButtonWidget(host);
  auto *column = new QVBoxLayout(host);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(footer);
  host->resize(900, 91);
  showAndWait(host);
  // The footer layout's right margin is read rather than assumed. width()-1 is the footer's last
  // column and right() is Next's last column, so their difference is the gap to the edge.
  const int rightMargin = footer->layout()->contentsMargins().right();
  const int linkWidth = footer->linkLabel->width();
  EXPECT_EQ(footer->width() - 1 - footer->nextButton->geometry().right(), 10 + rightMargin);
  host->resize(1200, 91);
  // Lets the layouts apply the new host width before any geometry is read.
  QApplication::processEvents();
  // Widening from 900 to 1200 adds 300 pixels, and all of them go to the link label; Next keeps
  // its size and its gap.
  EXPECT_EQ(footer->linkLabel->width(), linkWidth + 300);
  EXPECT_EQ(footer->width() - 1 - footer->nextButton->geometry().right(), 10 + rightMargin);
  EXPECT_EQ(footer->nextButton->size(), QSize(158, 55));
  delete host;
}

TEST(KitFooter, OneClickOnNextIsOneNext) {
  VeskWizardButtonWidget *footer = nullptr;
  QWidget *host = shownFooter(&footer);
  SignalCounter next(footer, &VeskWizardButtonWidget::next);
  click(footer->nextButton);
  EXPECT_EQ(next.count, 1);
  // A disabled Next gets the click but emits nothing, so the count stays at 1.
  footer->nextButton->setEnabled(false);
  click(footer->nextButton);
  EXPECT_EQ(next.count, 1);
  delete host;
}

TEST(KitFooter, NewStripGivesNextItsFrames) {
  VeskWizardButtonWidget footer;
  footer.setNextButtonPixmap(QPixmap(imagePath(QStringLiteral("navibutton/recovery.png"))));
  EXPECT_EQ(footer.nextButton->minimumSize(), QSize(158, 55));
  footer.setNextButtonPixmap(solid(400, 40, Qt::blue));
  // A 400x40 strip yields 100x40 frames, so the strip is cut into four frames side by side.
  EXPECT_EQ(footer.nextButton->minimumSize(), QSize(100, 40));
  footer.nextButton->resize(100, 40);
  // The centre pixel of the all-blue strip shows that the button now paints a frame of the new
  // strip.
  EXPECT_EQ(footer.nextButton->grab().toImage().pixel(50, 20), QColor(Qt::blue).rgb());
}

TEST(KitFooter, ClickingTheLinkOpensNothing) {
  UrlRecorder recorder;
  VeskWizardButtonWidget *footer = nullptr;
  QWidget *host = shownFooter(&footer);
  SignalCounter next(footer, &VeskWizardButtonWidget::next);
  EXPECT_TRUE(footer->linkLabel->text().contains(QStringLiteral("<a href=")));
  EXPECT_FALSE(footer->linkLabel->openExternalLinks());
  // A third of the way across at mid height is expected to fall on the link text.
  const QPoint onText(footer->linkLabel->width() / 3, footer->linkLabel->height() / 2);
  click(footer->linkLabel, onText);
  // Delivers any queued reaction to the click before the checks run, so a late one would still be
  // caught.
  QApplication::processEvents();
  EXPECT_TRUE(recorder.urls.isEmpty());
  EXPECT_EQ(next.count, 0);
  delete host;
}

TEST(KitPixmapLabel, PaintsThePictureAtItsOffset) {
  QWidget *host = makeHost();
  host->resize(700, 120);
  auto *label = new VeskPixmapLabel(solid(510, 100, Qt::red), host);
  EXPECT_EQ(label->minimumSize(), QSize(510, 100));
  EXPECT_EQ(label->xOffset, 30);
  // A transparent Window brush lets the host colour show wherever the picture is not drawn.
  EXPECT_EQ(label->palette().brush(QPalette::Active, QPalette::Window).color().alpha(), 0);
  label->setGeometry(0, 0, 600, 100);
  showAndWait(host);
  QImage shot = host->grab().toImage();
  // With offset 30 and width 510, red covers columns 30 through 539. Columns 29 and 540 must show
  // the host colour.
  EXPECT_EQ(shot.pixel(29, 50), kHostColour);
  EXPECT_EQ(shot.pixel(30, 50), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(539, 50), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(540, 50), kHostColour);

  // Offset 0 moves the red to columns 0 through 509, so column 510 shows the host.
  label->xOffset = 0;
  label->update();
  shot = host->grab().toImage();
  EXPECT_EQ(shot.pixel(0, 50), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(510, 50), kHostColour);

  // Narrower than offset plus picture: the picture is cut at the right.
  label->xOffset = 30;
  // setGeometry keeps a widget within its minimum size, so the 510x100 minimum must be cleared
  // before a 300-wide geometry can take effect.
  label->setMinimumSize(0, 0);
  label->setGeometry(0, 0, 300, 100);
  shot = host->grab().toImage();
  // Width 300 with offset 30: red runs from column 30 to the last column, 299, and the picture is
  // cut off there.
  EXPECT_EQ(shot.pixel(299, 50), QColor(Qt::red).rgb());
  EXPECT_EQ(shot.pixel(300, 50), kHostColour);
  delete host;
}

TEST(KitPixmapLabel, HeaderPicturesAndBannerSetTheirMinimumSizes) {
  VeskPixmapLabel header(QPixmap(imagePath(QStringLiteral("modelselect.png"))));
  EXPECT_EQ(header.minimumSize(), QSize(510, 100));
  // Setting a new picture replaces the minimum size with that picture's size.
  header.setPicture(QPixmap(QStringLiteral("://VeskDataRecoveryGUI//images//partscan.png")));
  EXPECT_EQ(header.minimumSize(), QSize(664, 100));
  VeskPixmapLabel empty;
  EXPECT_EQ(empty.minimumSize(), QSize(0, 0));
  VeskAdvertiseLabel banner;
  EXPECT_EQ(banner.minimumSize(), QSize(694, 12));
}

TEST(KitNavWidget, ButtonSitsAboveTheText) {
  VeskNavWidget nav;
  nav.setPixmap(imagePath(QStringLiteral("pushbutton/ok1.png")));
  nav.setText(QString::fromUtf8("下一步"));
  EXPECT_EQ(nav.button->minimumSize(), QSize(80, 28));
  EXPECT_EQ(nav.label->text(), QString::fromUtf8("下一步"));
  nav.resize(400, 120);
  showAndWait(&nav);
  // The button's bottom lies above the label's top, and its left edge lies past the middle of the
  // 400-pixel width.
  EXPECT_LT(nav.button->geometry().bottom(), nav.label->geometry().top());
  EXPECT_GT(nav.button->geometry().left(), 200);
}

TEST(KitProgressDialog, BusyDialogAroundWork) {
  VeskProgressDialogFace busy(nullptr);
  busy.setTitle(QString::fromUtf8("敬请稍候"));
  busy.setWindowModality(Qt::WindowModal);
  busy.setInfoText(QString::fromUtf8("正在初始化..."));
  QProgressBar *bar = busy.body->progressBar;
  bar->setMaximum(4);
  bar->setMinimum(0);
  bar->setValue(0);
  busy.setVisible(true);
  // The dialog is shown with setVisible and then waited on, the way a caller shows it around its
  // work.
  waitExposed(&busy);
  for (int step = 1; step <= 4; ++step)
    bar->setValue(bar->value() + 1);
  EXPECT_EQ(bar->value(), 4);
  EXPECT_EQ(busy.body->infoLabel->text(), QString::fromUtf8("正在初始化..."));
  EXPECT_EQ(busy.titleBarWidget()->title(), QString::fromUtf8("敬请稍候"));
  // The text stands above the bar, which sits in a group box.
  auto *group = qobject_cast<QGroupBox *>(bar->parentWidget());
  ASSERT_NE(group, nullptr);
  // The label's bottom edge must not pass the group box's top edge, which keeps the text above the
  // bar.
  EXPECT_LE(busy.body->infoLabel->geometry().bottom(), group->geometry().top());

  // The user cannot hide it while the work goes on: no close or minimise
  // button, and Escape or a close from the window system leaves it up.
  EXPECT_FALSE(busy.titleBarWidget()->exitButton->isVisible());
  EXPECT_FALSE(busy.titleBarWidget()->minButton->isVisible());
  pressKey(&busy, Qt::Key_Escape);
  EXPECT_TRUE(busy.isVisible());
  QCloseEvent fromWindowSystem;
  // Without this flag the close event would look like one sent by code.
  QSpontaneKeyEvent::setSpontaneous(&fromWindowSystem);
  // notify, unlike sendEvent, keeps the event's origin.
  QApplication::instance()->notify(&busy, &fromWindowSystem);
  EXPECT_TRUE(busy.isVisible());
  // Its caller closes it when the work is done.
  busy.close();
  EXPECT_FALSE(busy.isVisible());
}

TEST(KitProgressDialog, CannotBeResizedOrMaximised) {
  VeskProgressDialogFace busy(nullptr);
  // A range of 0 to 0 turns the bar into a busy indicator with no value.
  busy.body->progressBar->setRange(0, 0);
  showAndWait(&busy);
  EXPECT_FALSE(busy.isResizable());
  const QRect before = busy.geometry();
  // One pixel inside the left edge at mid height is where a resizable window shows a resize
  // cursor; here it must stay an arrow.
  sendMouse(&busy, QEvent::MouseMove, QPoint(1, busy.height() / 2));
  EXPECT_EQ(busy.cursor().shape(), Qt::ArrowCursor);
  // Dragging that edge 81 pixels outward must leave the geometry unchanged.
  leftDrag(&busy, QPoint(1, busy.height() / 2), QPoint(-80, busy.height() / 2));
  EXPECT_EQ(busy.geometry(), before);
  // A double-click on the title bar must not maximise the dialog.
  sendMouse(busy.titleBarWidget(), QEvent::MouseButtonDblClick, QPoint(40, 8), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(busy.isMaximized());
  // No title-bar button that would do nothing.
  VeskTitleBar *bar = busy.titleBarWidget();
  for (QWidget *button : {static_cast<QWidget *>(bar->maxButton), static_cast<QWidget *>(bar->minButton),
                          static_cast<QWidget *>(bar->helpButton), static_cast<QWidget *>(bar->exitButton)})
    EXPECT_FALSE(button->isVisible());
}

}  // namespace
