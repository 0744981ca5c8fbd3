// The preview dialog's picture body.
#include "gui/wizards/vesk_pre_view_dialog.h"

#include <QPainter>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

VeskPreViewDialog::VeskPreViewDialog(QWidget *parent) : QWidget(parent) {
  background = QPixmap(imagePath(QStringLiteral("boxbk.png")));
}

void VeskPreViewDialog::setImage(const QPixmap &picture) {
  loadedImage = picture;
  shownImage = picture;
}

// A picture that fits keeps its size; a larger one is scaled down to fit,
// aspect kept, and always from the picture as loaded, so that it fits the
// area again after the window shrank and grew, never above its own size.
void VeskPreViewDialog::fitToWidget() {
  if (loadedImage.isNull() || (loadedImage.width() <= width() && loadedImage.height() <= height()))
    shownImage = loadedImage;
  else
    shownImage = loadedImage.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation);
}

void VeskPreViewDialog::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  fitToWidget();
}

void VeskPreViewDialog::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
  if (shownImage.isNull())
    fitToWidget();
  if (shownImage.isNull())
    return;
  QPainter painter(this);
  painter.drawPixmap(QPointF((width() - shownImage.width()) * 0.5, (height() - shownImage.height()) * 0.5),
                     shownImage);
}
