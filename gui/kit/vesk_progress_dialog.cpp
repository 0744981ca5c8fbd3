// The please-wait progress dialog.
#include "gui/kit/vesk_progress_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"

VeskProgressWidget::VeskProgressWidget(QWidget *parent) : QWidget(parent) {
  createWidgets();
  auto *barRow = new QHBoxLayout;
  barRow->addWidget(progressBar);
  auto *group = new QGroupBox(this);
  group->setLayout(barRow);
  auto *column = new QVBoxLayout;
  column->addWidget(infoLabel);
  column->addWidget(group);
  setLayout(column);
  background = QPixmap(imagePath(QStringLiteral("boxbk.png")));
}

void VeskProgressWidget::createWidgets() {
  progressBar = new QProgressBar(this);
  infoLabel = new QLabel(this);
}

void VeskProgressWidget::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}

VeskProgressDialogFace::VeskProgressDialogFace(QWidget *parent) : VeskDialog(parent) {
  body = new VeskProgressWidget(this);
  setBodyWidget(body);
  setResizable(false);
}

void VeskProgressDialogFace::setInfoText(const QString &text) {
  body->infoLabel->setText(text);
}
