// The wizard page base and the navigation widget.
#include "gui/kit/vesk_wizard_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"

// Every page starts with the common wizard background; a subclass may assign another pixmap to
// background, which paintEvent stretches over the page.
VeskWizardPage::VeskWizardPage(QWidget *parent)
    : QWidget(parent), background(imagePath(QStringLiteral("wizard/background.png"))) {
  setMouseTracking(true);
}

// Does nothing by default; pages override it to prepare themselves.
void VeskWizardPage::enterPage() {}

void VeskWizardPage::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}

// The stretch pushes the button to the right of its row, and the label sits below that row.
VeskNavWidget::VeskNavWidget(QWidget *parent) : QWidget(parent) {
  label = new QLabel(this);
  button = new VeskPushButton(this);
  auto *buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(button);
  auto *column = new QVBoxLayout;
  column->addLayout(buttonRow);
  column->addWidget(label);
  setLayout(column);
}

// A path that does not load gives a null strip, so the button keeps empty frames and QPushButton's
// size hint.
void VeskNavWidget::setPixmap(const QString &path) {
  button->setPixmap(QPixmap(path));
}

void VeskNavWidget::setText(const QString &text) {
  label->setText(text);
}
