// Picture labels: header picture and banner.
#include "gui/kit/vesk_pixmap_label.h"

#include <QPainter>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

// The minimum size covers the picture alone, not the xOffset in front of it.
VeskPixmapLabel::VeskPixmapLabel(const QPixmap &image, QWidget *parent) : QLabel(parent), picture(image) {
  setMinimumSize(picture.size());
  makeTransparent();
}

VeskPixmapLabel::VeskPixmapLabel(QWidget *parent) : QLabel(parent) {
  makeTransparent();
}

// A transparent window brush lets the parent's background show around and under the picture.
void VeskPixmapLabel::makeTransparent() {
  QPalette p = palette();
  p.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::transparent, Qt::SolidPattern));
  setPalette(p);
}

void VeskPixmapLabel::setPicture(const QPixmap &image) {
  picture = image;
  setMinimumSize(picture.size());
  update();
}

// A null picture paints nothing, so the label stays see-through; otherwise the picture is drawn at
// its own size, never scaled, starting xOffset pixels from the left edge.
void VeskPixmapLabel::paintEvent(QPaintEvent *) {
  if (picture.isNull())
    return;
  QPainter painter(this);
  painter.drawPixmap(xOffset, 0, picture);
}

// The banner starts as the default navigation background image; paintEvent stretches it over the
// whole label, so the minimum size only keeps the label from shrinking below the image.
VeskAdvertiseLabel::VeskAdvertiseLabel(QWidget *parent)
    : QLabel(parent), banner(imagePath(QStringLiteral("navibutton/background.png"))) {
  setMinimumSize(banner.size());
}

void VeskAdvertiseLabel::setBanner(const QPixmap &image) {
  banner = image;
  setMinimumSize(banner.size());
  update();
}

void VeskAdvertiseLabel::paintEvent(QPaintEvent *) {
  paintStretched(this, banner);
}
