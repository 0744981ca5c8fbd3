// The partition selection page.
#include "gui/wizards/vesk_select_partition_page.h"

#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "carver/carver.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/output_safety.h"
#include "gui/wizards/vesk_data_recovery_wizard_face.h"
#include "gui/wizards/vesk_file_type_widget.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "workers/job_procedures.h"

namespace {

void selectDisk(const VeskDiskRow &disk) {
  gSelectedDisk = disk.disk;
  gSelectedDiskName = disk.name;
  gSelectedDiskIndex = disk.index;
}

// Only the deep scan reads a disk without a file system, or a partition
// whose start could not be read; the box names the read error then.
void tellWholeDiskNeedsDeepScan(const VeskPartitionRow &row) {
  const QString text =
      row.startUnread > 0
          ? QObject::tr("磁盘读取错误：所选分区开头部分有%1个扇区无法读取，没有识别到文件系统。恢复删除的文件和格式化的分区都需要文件系统，只能用深度扫描恢复文件。")
                .arg(static_cast<qulonglong>(row.startUnread))
          : QObject::tr("此磁盘上没有识别到分区或文件系统。恢复删除的文件和格式化的分区都需要文件系统，此磁盘只能用深度扫描恢复文件。");
  VeskMessageBox::information(nullptr, QObject::tr("温馨提示"), text, VeskMessageBox::Ok);
}

// A row the file-system modes cannot read at all: a whole disk, or a
// partition whose start could not be read.
bool needsDeepScan(const VeskPartitionRow &row) { return row.wholeDisk || row.startUnread > 0; }

// The box for a partition of `family` that `mode` cannot read, worded from
// the route table: the file systems the mode reads, and the other modes
// that read the partition, or that none can. `partition` names its file
// system, without how it was found.
QString unreadPartitionText(recovery_mode mode, fs_family family, const QString &partition) {
  const QString modeName = QString::fromUtf8(recovery_mode_name(mode));
  const QString read = QString::fromStdString(familiesReadBy(mode));
  const QString others = QString::fromStdString(otherModesReading(family, mode));
  QString text = read.isEmpty() ? QObject::tr("Vesk数据恢复的%1暂时不能读取分区。").arg(modeName)
                                : QObject::tr("Vesk数据恢复的%1暂时只支持%2分区。").arg(modeName, read);
  text += QObject::tr("您所选择的分区为%1，").arg(partition);
  text += others.isEmpty() ? QObject::tr("暂时不能恢复。") : QObject::tr("请使用%1。").arg(others);
  return text;
}

// A partition whose file system the chosen mode has no procedure for: the
// box says so before any scan; false then.
bool modeReadsPartition(const VeskPartitionRow &row) {
  const fs_family family = partition_fs_family(row.part);
  if (mode_supports(gRecoveryMode, family))
    return true;
  const QString name = fileSystemName(row.part);
  const QString text = unreadPartitionText(gRecoveryMode, family, name.isEmpty() ? partitionModeText(row) : name);
  VeskMessageBox::information(nullptr, QObject::tr("温馨提示"), text, VeskMessageBox::Ok);
  return false;
}

void selectDiskOfPartition(const VeskPartitionRow &row) {
  if (row.diskIndex >= 0 && row.diskIndex < gDiskRows.size())
    selectDisk(gDiskRows[row.diskIndex]);
}

QTableWidgetItem *cell(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

// Draws the disk column's paths so that the file name stays in view; the
// full path is the cell's tooltip.
class DiskNameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The cell's text margins, as the style draws them and counts them in
    // a cell's size hint.
    const QStyle *style = option->widget != nullptr ? option->widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
    const int room = option->rect.width() - 2 * margin;
    if (room > 0)
      option->text = elidedDiskName(option->text, option->fontMetrics, room);
  }
};

// The columns keep their widths but are not cut while the table has room:
// the kind column is as wide as its longest text, and the disk column takes
// the free width up to its longest path; the last, empty column fills the
// rest. Refitted whenever the table's width changes.
class ColumnFitter : public QObject {
 public:
  explicit ColumnFitter(QTableWidget *table) : QObject(table), table_(table) {
    // A stretched last column keeps at least the width it had before: it
    // starts at the least, so that it only takes what is left.
    QHeaderView *header = table->horizontalHeader();
    header->resizeSection(header->count() - 1, header->minimumSectionSize());
    header->setStretchLastSection(true);
    table->viewport()->installEventFilter(this);
    fit();
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Resize)
      fit();
    return QObject::eventFilter(watched, event);
  }

 private:
  void fit() {
    // What the widest cell of a column needs (public on the base class).
    const QAbstractItemView *view = table_;
    table_->setColumnWidth(1, qMax(80, view->sizeHintForColumn(1)));
    int taken = 0;
    for (int c = 0; c < 4; c++)
      taken += table_->columnWidth(c);
    const int room = table_->viewport()->width() - taken - table_->horizontalHeader()->minimumSectionSize();
    table_->setColumnWidth(4, qMax(200, qMin(view->sizeHintForColumn(4), room)));
  }

  QTableWidget *table_;
};

void fillRow(QTableWidget *table, int r, const VeskPartitionRow &row) {
  const QString kind = partitionModeText(row);
  const QString disk = row.diskIndex >= 0 && row.diskIndex < gDiskRows.size() ? gDiskRows[row.diskIndex].name
                                                                               : QString();
  table->setItem(r, 0, cell(row.driveLetter));
  table->setItem(r, 1, cell(kind));
  table->setItem(r, 2, cell(partitionSizeText(row)));
  table->setItem(r, 3, cell(freeSpaceText(row)));
  table->setItem(r, 4, cell(disk));
  table->item(r, 4)->setToolTip(disk);
  // A partition its disk holds only in part says so where the row has room.
  const QString note = partitionNoteText(row);
  if (!note.isEmpty()) {
    table->setItem(r, 5, cell(note));
    table->item(r, 5)->setToolTip(note);
  }
}

}  // namespace

void setSelectedPartition(const VeskPartitionRow &row) {
  gSelectedPartition = row;
}

VeskSelectPartitionPage::VeskSelectPartitionPage(QWidget *parent) : VeskWizardPage(parent) {
  setMouseTracking(true);
  auto *table = new QTableWidget(this);
  table->setMouseTracking(true);
  table->setColumnCount(6);
  table->setHorizontalHeaderLabels({tr("盘符"), tr("分区模式"), tr("分区大小"), tr("可用空间"), tr("所在硬盘"), QString()});
  table->setItemDelegateForColumn(4, new DiskNameDelegate(table));
  fileTypeStrip = new VeskFileTypeWidget(this);
  fileTypeStrip->setMouseTracking(true);
  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("partselect.png"))), this);
  header->setMouseTracking(true);
  footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskSelectPartitionPage::next);
  noticeLabel = new QLabel(this);
  noticeLabel->setWordWrap(true);
  noticeLabel->setTextFormat(Qt::PlainText);
  noticeLabel->setContentsMargins(12, 4, 12, 4);

  auto *column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(header);
  column->addWidget(fileTypeStrip);
  column->addWidget(table);
  column->addWidget(noticeLabel);
  column->addWidget(footer);
  setLayout(column);

  collectDisksAndPartitions();
  addWholeDiskRows();
  noticeLabel->setText(gDiskRows.isEmpty() ? noUsableDiskText() : unopenedDrivesText());
  noticeLabel->setVisible(!noticeLabel->text().isEmpty());
  if (gDiskRows.isEmpty()) {
    // Nothing can be scanned: the page says why and its button leads out.
    footer->setNextButtonPixmap(QPixmap(imagePath(QStringLiteral("navibutton/close.png"))));
    VeskMessageBox::warning(nullptr, tr("警告"), tr("获取分区信息失败") + QLatin1Char('\n') + noUsableDiskText(),
                            VeskMessageBox::Ok);
  } else if (gPartitionRows.isEmpty()) {
    VeskMessageBox::warning(nullptr, tr("警告"), tr("获取分区信息失败"), VeskMessageBox::Ok);
  } else {
    table->setRowCount(static_cast<int>(gPartitionRows.size()));
    for (int r = 0; r < gPartitionRows.size(); r++)
      fillRow(table, r, gPartitionRows[r]);
    table->selectRow(0);
    table->setCurrentCell(0, 0);
    const int widths[] = {45, 80, 80, 80, 200, 350};
    for (int c = 0; c < 6; c++)
      table->setColumnWidth(c, widths[c]);
    new ColumnFitter(table);
    table->setAlternatingRowColors(true);
    table->setTextElideMode(Qt::ElideMiddle);
    table->setWordWrap(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(table, &QTableWidget::currentCellChanged, this, &VeskSelectPartitionPage::selectChanged);
  }

  if (!gPartitionRows.isEmpty()) {
    setSelectedPartition(gPartitionRows[0]);
    selectDiskOfPartition(gPartitionRows[0]);
  } else if (!gDiskRows.isEmpty()) {
    selectDisk(gDiskRows[0]);
  }
}

void VeskSelectPartitionPage::enterPage() {
  if (gRecoveryMode == recovery_mode::deep_scan) {
    fileTypeStrip->kinds = kind_set_make(true);
    fileTypeStrip->show();
  } else {
    fileTypeStrip->hide();
  }
  if (gDataWizard)
    gDataWizard->setResizable(true);
}

kind_set VeskSelectPartitionPage::kindChoice() const {
  return fileTypeStrip->kinds;
}

void VeskSelectPartitionPage::selectChanged(int currentRow, int, int, int) {
  if (currentRow < 0 || currentRow >= gPartitionRows.size())
    return;
  setSelectedPartition(gPartitionRows[currentRow]);
  selectDiskOfPartition(gSelectedPartition);
  if (needsDeepScan(gSelectedPartition)) {
    if (gRecoveryMode != recovery_mode::deep_scan)
      tellWholeDiskNeedsDeepScan(gSelectedPartition);
    return;
  }
  modeReadsPartition(gSelectedPartition);
}

void VeskSelectPartitionPage::next() {
  if (gDiskRows.isEmpty()) {
    if (gDataWizard)
      gDataWizard->reject();
    return;
  }
  // Without a partition of this collection there is nothing a scan may read.
  if (!gSelectedPartition.part || !gSelectedDisk)
    return;
  if (needsDeepScan(gSelectedPartition) && gRecoveryMode != recovery_mode::deep_scan) {
    tellWholeDiskNeedsDeepScan(gSelectedPartition);
    return;
  }
  // A scan the mode cannot run, or a carving run looking for nothing,
  // would only end in an empty list.
  if (!modeReadsPartition(gSelectedPartition))
    return;
  if (gRecoveryMode == recovery_mode::deep_scan && kind_set_count_enabled(kindChoice()) == 0) {
    VeskMessageBox::warning(nullptr, tr("警告"), tr("请至少选择一种文件类型"), VeskMessageBox::Ok);
    return;
  }
  // The scan writes its temporary files there: it must be ours and must not
  // lie on what is scanned.
  if (checkedTempFolder().isEmpty())
    return;
  showWizardPage(gDataWizard, gScanningPage);
}
