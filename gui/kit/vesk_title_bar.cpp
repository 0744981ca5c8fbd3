// The skinned dialogs' title bar.
#include "gui/kit/vesk_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"

// Base size in pixels; with 33 the logo edge is 19 (0.6 × 33 = 19.8, truncated) and the title font
// is 26.4 px.
int gTitleBarBaseSize = 33;
const char gVersionLabel[] = "Beta 1";

// The name and the " %1" pattern are translated separately, so a translation can change the
// spacing before the version label.
QString defaultTitleText() {
  return VeskTitleBar::tr("Vesk数据恢复") + VeskTitleBar::tr(" %1").arg(QString::fromUtf8(gVersionLabel));
}

// setButtons runs with the default flags, so a new bar shows maximise, minimise and close, and
// help only after its owner calls setButtons. Mouse tracking delivers moves without a pressed
// button, which mouseMoveEvent passes on to the dialog.
VeskTitleBar::VeskTitleBar(QWidget *parent) : QWidget(parent) {
  createWidgets();
  layoutTitleBar();
  setTitleStyle();
  setButtons(buttonFlags);
  setMouseTracking(true);
}

void VeskTitleBar::createWidgets() {
  // The logo is scaled to a square of logoEdge pixels whatever its own aspect ratio.
  const int logoEdge = static_cast<int>(0.6 * gTitleBarBaseSize);
  logoLabel = new QLabel(this);
  logoLabel->setPixmap(QPixmap(imagePath(QStringLiteral("logo.png")))
                           .scaled(logoEdge, logoEdge, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  titleLabel = new QLabel(defaultTitleText(), this);
  titleLabel->setCursor(Qt::PointingHandCursor);

  maxButton = new VeskPushButton(this);
  maxButton->setPixmap(QPixmap(imagePath(QStringLiteral("titlebar/max.png"))));
  minButton = new VeskPushButton(this);
  minButton->setPixmap(QPixmap(imagePath(QStringLiteral("titlebar/min.png"))));
  helpButton = new VeskPushButton(this);
  helpButton->setPixmap(QPixmap(imagePath(QStringLiteral("titlebar/help.png"))));
  exitButton = new VeskPushButton(this);
  exitButton->setPixmap(QPixmap(imagePath(QStringLiteral("titlebar/exit.png"))));

  // The loop covers every child made above, so it must come after all four buttons exist; the
  // labels get mouse tracking too, and only the image buttons are connected to slot_btnclick.
  for (QObject *child : children()) {
    if (auto *widget = qobject_cast<QWidget *>(child))
      widget->setMouseTracking(true);
    if (auto *button = qobject_cast<VeskPushButton *>(child)) {
      connect(button, &QPushButton::clicked, this, &VeskTitleBar::slot_btnclick);
      // Clicked with the pointer only: a title-bar button holding the focus
      // would take Enter from the dialog's default button.
      button->setFocusPolicy(Qt::NoFocus);
      button->setContentsMargins(0, buttonTopMargin, 0, 0);
    }
  }
}

void VeskTitleBar::layoutTitleBar() {
  auto *layout = new QHBoxLayout;
  layout->addWidget(logoLabel);
  layout->addSpacing(5);
  layout->addWidget(titleLabel);
  layout->addStretch(1);
  layout->addWidget(helpButton);
  layout->addWidget(minButton);
  layout->addWidget(maxButton);
  layout->addWidget(exitButton);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setLayout(layout);
}

void VeskTitleBar::setTitleStyle() {
  setAutoFillBackground(false);
  // The style sheet applies to every QLabel under the bar; the font size is 0.8 of the base size
  // with up to six significant digits, e.g. 26.4 for a base of 33.
  setStyleSheet(QStringLiteral("QLabel{font-size:%1px;background-color : rgba(255,255,255,0);"
                               "font-weight:bold;color:white;}QToolButton{border:0px;}")
                    .arg(0.8 * gTitleBarBaseSize, 0, 'g', 6));
}

void VeskTitleBar::setTitle(const QString &text) {
  titleLabel->setText(text);
}

QString VeskTitleBar::title() const {
  return titleLabel->text();
}

void VeskTitleBar::setButtons(int flags) {
  maxButton->setVisible(flags & MaxButton);
  minButton->setVisible(flags & MinButton);
  helpButton->setVisible(flags & HelpButton);
  exitButton->setVisible(flags & ExitButton);
}

// sender() tells which button was clicked; a click on the help button emits nothing here.
void VeskTitleBar::slot_btnclick() {
  QObject *button = sender();
  if (button == minButton)
    emit signal_min();
  else if (button == maxButton)
    emit signal_maxrestore();
  else if (button == exitButton)
    emit signal_close();
}

// Presses with other buttons are ignored so they reach the parent.
void VeskTitleBar::mousePressEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const QPoint p = event->position().toPoint();
  const int c = cornerBand;
  // The top corners belong to the dialog's resize band.
  if (p.y() < c && (p.x() < c || width() - p.x() < c)) {
    event->ignore();
    return;
  }
  dragging = true;
  pressGlobalPos = event->globalPosition().toPoint();
  // The cursor state is kept so that the release can restore whatever the bar showed before the
  // move cursor.
  hadOwnCursor = testAttribute(Qt::WA_SetCursor);
  savedCursor = cursor();
  setCursor(Qt::SizeAllCursor);
}

void VeskTitleBar::mouseMoveEvent(QMouseEvent *event) {
  if (!dragging) {
    // Left to the dialog, which resizes from a press in the top corners.
    event->ignore();
    return;
  }
  // Global positions are used because the bar moves with the dialog; resetting pressGlobalPos
  // afterwards makes each step add only the movement since the previous event.
  currentGlobalPos = event->globalPosition().toPoint();
  if (QWidget *dialog = parentWidget())
    dialog->move(dialog->pos() + (currentGlobalPos - pressGlobalPos));
  pressGlobalPos = currentGlobalPos;
}

void VeskTitleBar::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton || !dragging) {
    event->ignore();
    return;
  }
  dragging = false;
  // Without a cursor of its own the bar goes back to the dialog's edge
  // cursor, which an explicit arrow would hide.
  if (hadOwnCursor)
    setCursor(savedCursor);
  else
    unsetCursor();
}

// A double-click anywhere on the bar, with any button, emits signal_maxrestore; what follows is up
// to the dialog.
void VeskTitleBar::mouseDoubleClickEvent(QMouseEvent *) {
  emit signal_maxrestore();
}
