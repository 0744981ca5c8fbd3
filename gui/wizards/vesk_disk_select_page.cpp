// The disk selection page.
#include "gui/wizards/vesk_disk_select_page.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"

namespace {

// Makes the row's disk, name and index the global choice that the following pages work from.
void selectDisk(const VeskDiskRow &row) {
  gSelectedDisk = row.disk;
  gSelectedDiskName = row.name;
  gSelectedDiskIndex = row.index;
}

// Each cell is selectable and enabled but not editable, because ItemIsEditable is left out of its
// flags.
QTableWidgetItem *cell(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

}  // namespace

VeskDiskSelectPage::VeskDiskSelectPage(QWidget *parent) : VeskWizardPage(parent) {
  table = new QTableWidget(this);
  table->setMouseTracking(true);
  table->setWindowTitle(tr("硬盘"));
  table->setColumnCount(3);
  table->setHorizontalHeaderLabels({tr("存储介质"), tr("存储空间"), QStringLiteral(" ")});
  table->setAlternatingRowColors(true);
  // A long image path keeps its file name in view.
  table->setTextElideMode(Qt::ElideMiddle);
  table->setWordWrap(false);
  noticeLabel = new QLabel(this);
  noticeLabel->setWordWrap(true);
  noticeLabel->setTextFormat(Qt::PlainText);
  noticeLabel->setContentsMargins(12, 4, 12, 4);

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("diskselect.png"))), this);
  header->setMouseTracking(true);
  auto *tableRow = new QHBoxLayout;
  tableRow->addWidget(table);
  footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskDiskSelectPage::next);

  auto *column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(header);
  column->addLayout(tableRow);
  column->addWidget(noticeLabel);
  column->addWidget(footer);
  setLayout(column);

  // The widths of the three columns named above, the third being the one with a blank header.
  const int widths[] = {300, 100, 400};
  for (int c = 0; c < 3; c++)
    table->setColumnWidth(c, widths[c]);

  // Fills gDiskRows. When it stays empty, the page shows why, and the warning is raised during
  // construction.
  collectDisksAndPartitions();
  if (gDiskRows.isEmpty()) {
    // Nothing can be searched: the page says why and its button leads out.
    noticeLabel->setText(noUsableDiskText());
    // The next button shows a close picture, and next() then rejects the wizard instead of moving
    // on.
    footer->setNextButtonPixmap(QPixmap(imagePath(QStringLiteral("navibutton/close.png"))));
    VeskMessageBox::warning(nullptr, tr("警告"), tr("获取磁盘分区信息失败") + QLatin1Char('\n') + noUsableDiskText(),
                            VeskMessageBox::Ok);
    // gIdle is set on both ways out of the constructor.
    gIdle = true;
    return;
  }
  noticeLabel->setText(unopenedDrivesText());
  // The notice takes space only when there is text to show.
  noticeLabel->setVisible(!noticeLabel->text().isEmpty());

  table->setRowCount(static_cast<int>(gDiskRows.size()));
  for (int r = 0; r < gDiskRows.size(); r++) {
    const VeskDiskRow &row = gDiskRows[r];
    table->setItem(r, 0, cell(row.name));
    table->item(r, 0)->setToolTip(row.name);
    // The size in MB uses integer division by 1048576. For example, 1,610,612,736 bytes shows as
    // 1536MB, and any remainder below 1048576 bytes is dropped.
    table->setItem(r, 1, cell(tr("%1MB").arg(row.disk->disk_size / 1048576)));
  }
  // The first row is chosen before the signal is connected, so the global choice is set even if
  // the user never clicks.
  selectDisk(gDiskRows[0]);
  connect(table, &QTableWidget::currentCellChanged, this, &VeskDiskSelectPage::selectChanged);
  table->selectRow(0);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  gIdle = true;
}

// Nothing happens on entry: the table is filled once, in the constructor.
void VeskDiskSelectPage::enterPage() {}

void VeskDiskSelectPage::selectChanged(int currentRow, int, int, int) {
  // While the table is emptied or loses its current cell it names no row.
  if (currentRow < 0 || currentRow >= gDiskRows.size())
    return;
  selectDisk(gDiskRows[currentRow]);
}

void VeskDiskSelectPage::next() {
  // With no disks, next closes the window holding the page, by rejecting it when it is a QDialog.
  if (gDiskRows.isEmpty()) {
    if (auto *wizard = qobject_cast<QDialog *>(window()))
      wizard->reject();
    return;
  }
  // Otherwise it moves to the disk scan page, whose enterPage starts one search for the disk
  // chosen by then.
  if (gPartWizard && gDiskScanPage)
    showPartitionWizardPage(gPartWizard, gDiskScanPage);
}
