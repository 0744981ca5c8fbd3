// The wizard footer with its Next button.
#include "gui/kit/vesk_wizard_button_widget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/web_pages.h"

VeskWizardButtonWidget::VeskWizardButtonWidget(QWidget *parent)
    : QWidget(parent), background(imagePath(QStringLiteral("wizard/navibackground.png"))) {
  build();
}

// An empty pixmap falls back to the default footer image, so both constructors end with a usable
// background.
VeskWizardButtonWidget::VeskWizardButtonWidget(const QPixmap &image, QWidget *parent)
    : QWidget(parent),
      background(image.isNull() ? QPixmap(imagePath(QStringLiteral("wizard/navibackground.png"))) : image) {
  build();
}

// createWidgets sets an 800×85 minimum, which the following line replaces with the background's
// size, so the footer's minimum is the image size.
void VeskWizardButtonWidget::build() {
  createWidgets();
  layoutFooter();
  setMinimumSize(background.size());
}

void VeskWizardButtonWidget::createWidgets() {
  nextButton = new VeskPushButton(this);
  nextButton->setPixmap(QPixmap(imagePath(QStringLiteral("navibutton/next.png"))));
  setMinimumSize(800, 85);
  connect(nextButton, &QPushButton::clicked, this, &VeskWizardButtonWidget::nextPage);

  linkLabel = new QLabel(this);
  // The link points at the home page address; thirteen spaces come before the text inside the
  // link, and the font tag colours it black.
  linkLabel->setText(tr(" <a href=\"%1\"><font color=\"#000000\">%2Vesk数据恢复软件，轻松找回丢失的数据</font></a>")
                         .arg(QString::fromUtf8(kHomePageUrl), QString(13, QLatin1Char(' '))));
}

// The link takes all spare width (stretch 1), with 20 px before the Next button and 10 px after it
// at the right edge.
void VeskWizardButtonWidget::layoutFooter() {
  auto *layout = new QHBoxLayout;
  layout->addWidget(linkLabel, 1);
  layout->addSpacing(20);
  layout->addWidget(nextButton, 0);
  layout->addSpacing(10);
  setLayout(layout);
}

void VeskWizardButtonWidget::setNextButtonPixmap(const QPixmap &strip) {
  nextButton->setPixmap(strip);
}

void VeskWizardButtonWidget::setLinkText(const QString &text) {
  linkLabel->setText(text);
}

// The click is forwarded as next(), so listeners connect to the footer and not to its button.
void VeskWizardButtonWidget::nextPage() {
  emit next();
}

void VeskWizardButtonWidget::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}
