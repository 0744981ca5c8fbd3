// The recovery-mode page.
#include "gui/wizards/vesk_recovery_mode_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_model_button.h"
#include "gui/wizards/vesk_select_partition_page.h"

namespace {

// Two tiles side by side, 10 pixels apart, with equal stretch on both sides so that the pair stays
// centred as the page widens.
QHBoxLayout *tileRow(QWidget *left, QWidget *right) {
  auto *row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(left);
  row->addSpacing(10);
  row->addWidget(right);
  row->addStretch(1);
  return row;
}

}  // namespace

VeskRecoveryModePage::VeskRecoveryModePage(QWidget *parent) : VeskWizardPage(parent) {
  deletedButton = new VeskModelButton(QPixmap(imagePath(QStringLiteral("button/button1.png"))), this);
  formattedButton = new VeskModelButton(QPixmap(imagePath(QStringLiteral("button/button2.png"))), this);
  deepButton = new VeskModelButton(QPixmap(imagePath(QStringLiteral("button/button3.png"))), this);
  hintPicture = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("button/button4.png"))), this);
  hintPicture->xOffset = 0;
  // Tracking is turned on in each tile so that they get mouse moves without a button held.
  for (QWidget *tile : {static_cast<QWidget *>(deletedButton), static_cast<QWidget *>(formattedButton),
                        static_cast<QWidget *>(deepButton), static_cast<QWidget *>(hintPicture)})
    tile->setMouseTracking(true);

  // Equal stretch above and below keeps the two rows of tiles centred vertically between the
  // header and the footer.
  auto *grid = new QVBoxLayout;
  grid->addStretch(1);
  grid->addLayout(tileRow(deletedButton, formattedButton));
  grid->addSpacing(10);
  grid->addLayout(tileRow(deepButton, hintPicture));
  grid->addStretch(1);

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("modelselect.png"))), this);
  header->setMouseTracking(true);
  auto *footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskRecoveryModePage::next);
  // Enter with no button in focus goes on, rather than choosing a mode.
  footer->nextButton->setDefault(true);

  auto *column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(header);
  column->addSpacing(10);
  column->addLayout(grid);
  column->addSpacing(10);
  column->addWidget(footer);
  setLayout(column);

  connect(deletedButton, &QPushButton::clicked, this, &VeskRecoveryModePage::deleteSet);
  connect(formattedButton, &QPushButton::clicked, this, &VeskRecoveryModePage::formatSet);
  connect(deepButton, &QPushButton::clicked, this, &VeskRecoveryModePage::deepSet);
  // Chosen at construction, so gRecoveryMode holds deleted_files and one tile is marked even if
  // the user goes on without a click.
  deleteSet();
  setMouseTracking(true);
  gIdle = true;
}

// Does nothing, so the tile last chosen and gRecoveryMode stay as they were when the page is shown
// again.
void VeskRecoveryModePage::enterPage() {}

// Unmarks all three mode tiles; update() repaints each, since selected is a plain field and
// setting it draws nothing.
void VeskRecoveryModePage::clearSelection() {
  for (VeskModelButton *button : {deepButton, formattedButton, deletedButton}) {
    button->selected = false;
    button->update();
  }
}

// Clears first, then marks the one button, so exactly one tile is shown selected, and it matches
// the mode just stored in gRecoveryMode.
void VeskRecoveryModePage::choose(recovery_mode mode, VeskModelButton *button) {
  clearSelection();
  gRecoveryMode = mode;
  button->selected = true;
  button->update();
}

void VeskRecoveryModePage::deleteSet() {
  choose(recovery_mode::deleted_files, deletedButton);
}

void VeskRecoveryModePage::formatSet() {
  choose(recovery_mode::formatted_partition, formattedButton);
}

void VeskRecoveryModePage::deepSet() {
  choose(recovery_mode::deep_scan, deepButton);
}

void VeskRecoveryModePage::next() {
  // Goes on to the partition choice; the mode was already stored when its tile was clicked.
  showWizardPage(gDataWizard, gSelectPartitionPage);
}
