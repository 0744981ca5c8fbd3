// The main window.
#include "gui/vesk_main_window.h"

#include <QMouseEvent>

#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_about_box.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/web_pages.h"
#include "gui/vesk_startup.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_scanning_page.h"

// Each wizard stays alive after its exec returns and is deleted only when a wizard of the same
// kind is started again.
VeskDataRecoveryWizardFace *gDataWizard = nullptr;
VeskPartRecoveryWizardFace *gPartWizard = nullptr;

// 801×602 is the reference size that resizeEvent scales every button from; borderWidth 6 sets the
// rounded corners and the edge band in which a press does not move the window.
VeskMainWindow::VeskMainWindow(QWidget *parent) : VeskWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint);
  setWindowTitle(tr("Vesk数据恢复软件"));
  setMinimumSize(801, 602);
  background = QPixmap(imagePath(QStringLiteral("mainwidget/background.png")));
  baseHeight = 602;
  baseWidth = 801;
  setMouseTracking(true);
  borderWidth = 6;
  setupButtons();
}

// Strip names are relative to the mainwidget image folder.
VeskPushButton *VeskMainWindow::addButton(const char *strip) {
  auto *button = new VeskPushButton(this);
  button->setPixmap(QPixmap(imagePath(QStringLiteral("mainwidget/") + QString::fromLatin1(strip))));
  return button;
}

// Both the large exit button and the title close button close the window.
void VeskMainWindow::setupButtons() {
  partRecoveryButton = addButton("part.png");
  dataRecoveryButton = addButton("datarecovery.png");
  expertButton = addButton("expert.png");
  tutorialButton = addButton("teach.png");
  exitButton = addButton("bigexit.png");
  helpButton = addButton("help.png");
  aboutButton = addButton("about.png");
  maxButton = addButton("max.png");
  minButton = addButton("min.png");
  closeButton = addButton("exit.png");
  chatButton1 = addButton("qq1.png");
  chatButton2 = addButton("qq2.png");
  connect(dataRecoveryButton, &QPushButton::clicked, this, &VeskMainWindow::dataRecovery);
  connect(partRecoveryButton, &QPushButton::clicked, this, &VeskMainWindow::partRebuild);
  connect(expertButton, &QPushButton::clicked, this, &VeskMainWindow::callExpert);
  connect(tutorialButton, &QPushButton::clicked, this, &VeskMainWindow::tuitor);
  connect(exitButton, &QPushButton::clicked, this, &QWidget::close);
  connect(aboutButton, &QPushButton::clicked, this, &VeskMainWindow::about);
  connect(helpButton, &QPushButton::clicked, this, &VeskMainWindow::help);
  connect(chatButton1, &QPushButton::clicked, this, &VeskMainWindow::connectToQQ1);
  connect(chatButton2, &QPushButton::clicked, this, &VeskMainWindow::connectToQQ2);
  connect(minButton, &QPushButton::clicked, this, &VeskMainWindow::toMin);
  connect(maxButton, &QPushButton::clicked, this, &VeskMainWindow::toMax);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

// Example: at width 1000, x0 = 575 × 1000 / 801 = 717 and sx(102) = 127, so the second column
// starts at 844; at the base width every term keeps its base value.
void VeskMainWindow::resizeEvent(QResizeEvent *) {
  const int w = width();
  const int h = height();
  // Every term is scaled from the base size and truncated on its own.
  auto sx = [w, this](int k) { return k * w / baseWidth; };
  auto sy = [h, this](int k) { return k * h / baseHeight; };
  const int x0 = sx(575);
  const int y0 = sy(220);
  const int big = sx(103);
  const int bigH = sy(103);
  const int row = sy(112);
  dataRecoveryButton->setGeometry(x0, y0, big, bigH);
  partRecoveryButton->setGeometry(x0 + sx(102), y0, big, bigH);
  expertButton->setGeometry(x0, y0 + row, big, bigH);
  tutorialButton->setGeometry(x0, y0 + 2 * row, big, bigH);
  exitButton->setGeometry(x0 + sx(102), y0 + 2 * row, big, bigH);
  // Help and about sit one and two scaled 60-unit steps right of 619.
  helpButton->setGeometry(sx(619) + sx(60), sy(88), sx(55), sy(24));
  aboutButton->setGeometry(sx(619) + 2 * sx(60), sy(88), sx(55), sy(24));
  const int yc = sy(134);
  chatButton1->setGeometry(sx(568), yc, sx(226), sy(38));
  // The gap between the chat buttons scales with the width, as it always has.
  chatButton2->setGeometry(sx(568), yc + 53 * h / baseWidth, sx(226), sy(38));
  // The three title buttons share the width wt and are placed edge to edge from xt.
  const int xt = sx(713);
  const int wt = sx(28);
  minButton->setGeometry(xt, sy(2), wt, sy(18));
  maxButton->setGeometry(xt + wt, sy(2), wt, sy(18));
  closeButton->setGeometry(xt + 2 * wt, sy(2), wt, sy(18));
}

// The strip is tested in unscaled pixels: more than 30 px in from each side and below y 562, the
// bottom 40 px of the base height, whatever the current size.
bool VeskMainWindow::inHomePageStrip(QPoint p) const {
  return p.x() > 30 && p.x() < width() - 30 && p.y() > 562;
}

// The base class resets the cursor to an arrow first, so the hand cursor over the strip is set
// after it.
void VeskMainWindow::mouseMoveEvent(QMouseEvent *event) {
  VeskWidget::mouseMoveEvent(event);
  if (inHomePageStrip(event->position().toPoint()))
    setCursor(Qt::PointingHandCursor);
}

// A release of any button in the strip opens the home page; the base class clears its drag state
// only on a left release.
void VeskMainWindow::mouseReleaseEvent(QMouseEvent *event) {
  VeskWidget::mouseReleaseEvent(event);
  if (inHomePageStrip(event->position().toPoint()))
    connectToMainPage();
}

// The main window stays hidden while the modal wizard runs; after exec returns the engine's
// results are released before the window comes back, a step that partRebuild does not take.
void VeskMainWindow::dataRecovery() {
  delete gDataWizard;
  gDataWizard = nullptr;
  auto *wizard = new VeskDataRecoveryWizardFace(nullptr);
  gDataWizard = wizard;
  hide();
  wizard->resize(800, 600);
  wizard->exec();
  releaseEngineResults();
  afterWizard();
}

void VeskMainWindow::partRebuild() {
  delete gPartWizard;
  gPartWizard = nullptr;
  auto *wizard = new VeskPartRecoveryWizardFace(nullptr);
  gPartWizard = wizard;
  wizard->resize(800, 600);
  hide();
  wizard->exec();
  afterWizard();
}

// resize asks for 800×600, which Qt raises to the 801×602 minimum; the temporary folder is removed
// after every wizard.
void VeskMainWindow::afterWizard() {
  resize(800, 600);
  show();
  removeDirRecursively(tempFolderPath());
}

// Either page may be absent; then nothing is done for it.
void VeskMainWindow::releaseEngineResults() {
  // A worker still running is stopped and waited for before its job goes.
  if (gScanningPage != nullptr)
    gScanningPage->stopAndWait();
  if (gRecoveryPage != nullptr)
    gRecoveryPage->releaseJob();
}

void VeskMainWindow::callExpert() {
  openWebPage(kFeedbackPageUrl);
}

void VeskMainWindow::tuitor() {
  openWebPage(kHelpPageUrl);
}

void VeskMainWindow::help() {
  openWebPage(kHelpPageUrl);
}

// The about box is modal and lives only for this call.
void VeskMainWindow::about() {
  VeskAboutWidgetFace box(nullptr);
  box.exec();
}

void VeskMainWindow::toMax() {}

void VeskMainWindow::toMin() {
  showMinimized();
}

// Both chat buttons open the same support chat page.
void VeskMainWindow::connectToQQ1() {
  openWebPage(kSupportChatUrl);
}

void VeskMainWindow::connectToQQ2() {
  openWebPage(kSupportChatUrl);
}

void VeskMainWindow::connectToMainPage() {
  openWebPage(kHomePageUrl);
}
