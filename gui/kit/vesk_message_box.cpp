// Message boxes for notices, warnings and confirmations.
#include "gui/kit/vesk_message_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"

VeskMessageBoxWidget::VeskMessageBoxWidget(QWidget *parent)
    : QWidget(parent), background(imagePath(QStringLiteral("boxbk.png"))) {}

void VeskMessageBoxWidget::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}

VeskMessageBox::VeskMessageBox(QWidget *parent) : VeskDialog(parent) {
  setTitleButtons(VeskTitleBar::ExitButton);
  // A notice with no window of the program to open over (a second start's)
  // stands in the middle of the screen.
  centredOnScreen = true;
  createButtons();
  layoutButtons();
  loadButtonImages();
}

void VeskMessageBox::createButtons() {
  body = new VeskMessageBoxWidget;
  textLabel = new QLabel;
  pictureLabel = new QLabel;
  okButton = new VeskPushButton;
  cancelButton = new VeskPushButton;
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void VeskMessageBox::layoutButtons() {
  auto *buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(okButton);
  buttonRow->addWidget(cancelButton);
  buttonRow->setSpacing(0);

  auto *column = new QVBoxLayout;
  column->addWidget(pictureLabel);
  column->addWidget(textLabel);
  column->addLayout(buttonRow);
  body->setLayout(column);

  setBodyWidget(body);
  setResizable(false);
}

void VeskMessageBox::loadButtonImages() {
  pictureLabel->setAlignment(Qt::AlignCenter);
  textLabel->setAlignment(Qt::AlignLeft);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(false);
  setSizePolicy(policy);
  okButton->setPixmap(QPixmap(imagePath(QStringLiteral("messagebox/okbutton.png"))));
  cancelButton->setPixmap(QPixmap(imagePath(QStringLiteral("messagebox/cancelbutton.png"))));
}

void VeskMessageBox::setButtons(int flags) {
  okButton->setVisible(flags & Ok);
  cancelButton->setVisible(flags & Cancel);
  // OK is drawn as the default answer, so Enter gives it; without OK, Enter
  // answers with the only button there is.
  VeskPushButton *answer = (flags & Ok) ? okButton : cancelButton;
  okButton->setDefault(answer == okButton);
  cancelButton->setDefault(answer == cancelButton);
  answer->setFocus();
}

void VeskMessageBox::setText(const QString &text) {
  textLabel->setText(text);
}

void VeskMessageBox::setPicture(const QPixmap &picture) {
  pictureLabel->setPixmap(picture);
}

void VeskMessageBox::fitWidth(int width) {
  ensurePolished();
  textLabel->ensurePolished();
  const int natural = sizeHint().width();
  if (natural <= width || textLabel->text().isEmpty())
    return;
  // The box's width beyond its text stays; the text gets the rest.
  const int textWidth = qMax(textLabel->fontMetrics().averageCharWidth() * 10,
                             width - (natural - textLabel->sizeHint().width()));
  textLabel->setWordWrap(true);
  textLabel->setFixedWidth(textWidth);
  textLabel->setFixedHeight(textLabel->heightForWidth(textWidth));
  // A widget of fixed size does not tell the layouts above it of a change.
  body->layout()->invalidate();
  body->updateGeometry();
}

int VeskMessageBox::readableWidth() {
  ensurePolished();
  textLabel->ensurePolished();
  // The box's width beyond its text, and a line of 30 Chinese characters.
  return sizeHint().width() - textLabel->sizeHint().width() +
         textLabel->fontMetrics().horizontalAdvance(QString(30, QChar(0x4E2D)));
}

int VeskMessageBox::run(const QString &title, const QString *text, const QPixmap &picture, int buttons) {
  VeskMessageBox box(nullptr);
  box.setTitle(title);
  if (text)
    box.setText(*text);
  box.setButtons(buttons);
  box.setPicture(picture);
  const QWidget *owner = ownerWindow(&box);
  const QScreen *screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  const int room = screen != nullptr ? screen->availableGeometry().width() : QWIDGETSIZE_MAX;
  // No wider than the window it opens over; but a small one, such as a
  // please-wait box, does not squeeze the text below a width that reads
  // well. The screen is the last limit.
  box.fitWidth(owner != nullptr ? qMin(room, qMax(owner->width(), box.readableWidth())) : room);
  QApplication::beep();
  return box.exec();
}

int VeskMessageBox::information(QWidget *, const QString &title, const QString &text, int buttons) {
  return run(title, &text, QPixmap(imagePath(QStringLiteral("messagebox/information.png"))), buttons);
}

int VeskMessageBox::warning(QWidget *, const QString &title, const QString &text, int buttons) {
  return run(title, &text, QPixmap(imagePath(QStringLiteral("messagebox//warning.png"))), buttons);
}

int VeskMessageBox::picture(QWidget *, const QString &title, const QPixmap &picture, int buttons) {
  return run(title, nullptr, picture, buttons);
}
