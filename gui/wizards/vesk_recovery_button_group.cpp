// The results page's action buttons.
#include "gui/wizards/vesk_recovery_button_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "gui/kit/kit_painting.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_push_button.h"

namespace {

// A button drawn from one image strip under imagePath, with mouse tracking on like the rest of the
// group.
VeskPushButton *stripButton(QWidget *parent, const char *strip) {
  auto *button = new VeskPushButton(parent);
  button->setPixmap(QPixmap(imagePath(QLatin1String(strip))));
  button->setMouseTracking(true);
  return button;
}

}  // namespace

// Each button's click is passed on as the group's own signal; the page connects those signals to
// its slots, and next is never emitted from here.
VeskRecoveryButtonGroup::VeskRecoveryButtonGroup(QWidget *parent) : QWidget(parent) {
  selectAllButton = stripButton(this, "pushbutton/selectall.png");
  connect(selectAllButton, &QPushButton::clicked, this, &VeskRecoveryButtonGroup::selectAll);
  cancelAllButton = stripButton(this, "pushbutton/cancelall.png");
  connect(cancelAllButton, &QPushButton::clicked, this, &VeskRecoveryButtonGroup::cancelAll);
  previewButton = stripButton(this, "pushbutton/preview.png");
  connect(previewButton, &QPushButton::clicked, this, &VeskRecoveryButtonGroup::preView);
  recoveryButton = stripButton(this, "navibutton/recovery.png");
  connect(recoveryButton, &QPushButton::clicked, this, &VeskRecoveryButtonGroup::recovery);
  footerLabel = new QLabel(QString(), this);

  // The stretch before select all and the one after preview keep those three buttons together,
  // with recovery at the right edge, 10 pixels inside the margin.
  auto *row = new QHBoxLayout;
  row->addSpacing(10);
  row->addStretch();
  row->addWidget(selectAllButton);
  row->addSpacing(10);
  row->addWidget(cancelAllButton);
  row->addSpacing(10);
  row->addWidget(previewButton);
  row->addSpacing(10);
  row->addStretch();
  row->addWidget(recoveryButton);
  row->setContentsMargins(10, 0, 10, 0);
  // The footer label sits under the button row, empty until the page gives it text.
  auto *column = new QVBoxLayout;
  column->addLayout(row);
  column->addWidget(footerLabel);
  setLayout(column);

  background = QPixmap(imagePath(QStringLiteral("wizard/navibackground.png")));
  setMouseTracking(true);
}

// Only the background is painted, stretched over the whole group, so it follows the group's size.
void VeskRecoveryButtonGroup::paintEvent(QPaintEvent *) {
  paintStretched(this, background);
}
