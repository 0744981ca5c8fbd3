// The about box.
#include "gui/kit/vesk_about_box.h"

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_title_bar.h"
#include "gui/kit/web_pages.h"

VeskAboutWidget::VeskAboutWidget(QWidget *parent)
    : QWidget(parent), picture(imagePath(QStringLiteral("about.png"))) {
  setFixedSize(picture.size());
  linkButton = new VeskPushButton(this);
  linkButton->setPixmap(QPixmap(imagePath(QStringLiteral("here.png"))));
  connect(linkButton, &QPushButton::clicked, this, &VeskAboutWidget::link);
}

void VeskAboutWidget::link() {
  openWebPage(kHelpPageUrl);
}

void VeskAboutWidget::resizeEvent(QResizeEvent *) {
  // Right after the picture's caption for online help.
  linkButton->move(100, 115);
}

void VeskAboutWidget::paintEvent(QPaintEvent *) {
  paintStretched(this, picture);
}

VeskAboutWidgetFace::VeskAboutWidgetFace(QWidget *parent) : VeskDialog(parent) {
  body = new VeskAboutWidget(nullptr);
  setBodyWidget(body);
  setResizable(false);
  setTitle(tr("关于Vesk数据恢复"));
  // A box of fixed size that is read and closed: neither minimised nor
  // maximised.
  setTitleButtons(VeskTitleBar::ExitButton);
}
