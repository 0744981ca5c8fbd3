// The partition list page.
#include "gui/wizards/vesk_part_list_page.h"

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/win_disk.h"
#include "engine/disk/write_watch.h"
#include "engine/fs/boot_check.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "engine/partition/table_write.h"
#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/system_error_text.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_pixmap_label.h"
#include "gui/kit/vesk_push_button.h"
#include "gui/kit/vesk_wizard_button_widget.h"
#include "gui/wizards/disk_rows.h"
#include "platform/win_device.h"

namespace {

// The drop-down's items in order, by the status each stands for.
constexpr int kStatusOfIndex[] = {STATUS_PRIM_BOOT, STATUS_PRIM, STATUS_EXT, STATUS_LOG, STATUS_DELETED};
constexpr int kStatusCount = 5;
constexpr int kDeletedIndex = 4;

QStringList statusNames() {
  QStringList names;
  for (int status : kStatusOfIndex)
    names << partitionKindName(status);
  return names;
}

QTableWidgetItem *cell(const QString &text) {
  auto *item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return item;
}

// First and last sector, as the partitioning tools give them.
QString boundsText(const disk_handle *disk, const partition_rec *p) {
  const u64 first = p->part_offset;
  const u64 last = p->part_offset + p->part_size - 1;
  return QString::asprintf(" %10llu %10llu ", static_cast<unsigned long long>(first / disk->sector_size),
                           static_cast<unsigned long long>(last / disk->sector_size))
      .left(99);
}

// First and last C/H/S address, for a disk whose table keeps them; empty for
// one counted in sectors only.
QString chsText(const disk_handle *disk, const partition_rec *p) {
  if (disk->unit == UNIT_SECTOR)
    return QString();
  const u64 first = p->part_offset;
  const u64 last = p->part_offset + p->part_size - 1;
  return QObject::tr("C/H/S %1/%2/%3 - %4/%5/%6")
      .arg(offset_cylinder(disk, first))
      .arg(offset_head(disk, first))
      .arg(offset_sector(disk, first))
      .arg(offset_cylinder(disk, last))
      .arg(offset_head(disk, last))
      .arg(offset_sector(disk, last));
}

// The scheme's name as the engine gives it.
QString schemeName(const disk_handle *disk) {
  return disk->scheme != nullptr && disk->scheme->name != nullptr ? QString::fromUtf8(disk->scheme->name) : QString();
}

QString unwritableSchemeText(const disk_handle *disk) {
  return QObject::tr("该磁盘的分区方案（%1）不支持写入分区表。").arg(schemeName(disk));
}

// Why write_part_list did not leave the list on the disk. `systemError` is
// the device layer's error of the first transfer of the write that failed
// (NO_ERROR for none); result 0 is a write that returned success but does
// not read back.
QString writeFailureText(int result, DWORD systemError, const disk_handle *disk) {
  switch (result) {
    case 0:
      return QObject::tr("从磁盘读回的分区表与写入的分区不一致。");
    case -1:
      return QObject::tr("没有可写入的分区。");
    case -2:
      return QObject::tr("mac、sun、xbox暂不支持写入。");
    case -4:
      return unwritableSchemeText(disk);
    default:
      break;
  }
  // The writer failed: a disk read, write or flush the system refused, or
  // a list the scheme's table cannot hold.
  if (systemError != NO_ERROR)
    return QObject::tr("读写磁盘时出错：%1。").arg(deviceErrorText(systemError));
  return QObject::tr("找到的分区无法写成%1分区表。").arg(schemeName(disk));
}

bool isExtended(u32 status) {
  return status == STATUS_EXT || status == STATUS_EXT_IN_EXT;
}

// What the unreadable sectors mean for the list: partitions whose boot
// sectors or table lie there cannot have been found. Only the sectors that
// were read are known: the count is of those that failed, not of every bad
// sector of the disk.
QString unreadNote(u64 sectors) {
  return QObject::tr("已读取的扇区中有%1个无法读取，可能有分区因此没有找到。").arg(static_cast<qulonglong>(sectors));
}

// The parts of a table named in `parts` (table_part bits), in their order
// on the disk.
QString tablePartNames(u32 parts) {
  static const struct {
    u32 part;
    const char *name;
  } kNames[] = {
      {TABLE_MBR, QT_TR_NOOP("主引导记录（MBR）")},
      {TABLE_EBRS, QT_TR_NOOP("扩展分区的引导记录（EBR）")},
      {TABLE_GPT_MBR, QT_TR_NOOP("保护性MBR")},
      {TABLE_GPT_HEADER, QT_TR_NOOP("主GPT头")},
      {TABLE_GPT_ENTRIES, QT_TR_NOOP("主GPT分区项")},
      {TABLE_GPT_BACKUP_ENTRIES, QT_TR_NOOP("备份GPT分区项")},
      {TABLE_GPT_BACKUP_HEADER, QT_TR_NOOP("备份GPT头")},
  };
  QStringList names;
  for (const auto &row : kNames)
    if (parts & row.part)
      names << QObject::tr(row.name);
  return names.join(QObject::tr("、"));
}

// What a write that did not leave the table on the disk changed there:
// nothing (and which part it could not write), or which parts it wrote,
// in whole or in part, and which not.
QString writeExtentText(const table_write_report &report, DWORD systemError) {
  if (report.written == 0) {
    if (report.failed != 0)
      return QObject::tr("%1无法写入，磁盘没有改动。").arg(tablePartNames(report.failed));
    return systemError != NO_ERROR ? QObject::tr("磁盘没有改动。") : QString();
  }
  if (report.failed == 0)
    return QString();
  QStringList steps;
  const u32 done = report.written & ~report.failed;
  if (done != 0)
    steps << QObject::tr("已写入%1").arg(tablePartNames(done));
  if (report.written & report.failed)
    steps << QObject::tr("写入%1时出错，其中一部分已经写入").arg(tablePartNames(report.failed));
  else
    steps << QObject::tr("写入%1时出错").arg(tablePartNames(report.failed));
  const u32 rest = report.planned & ~report.written & ~report.failed;
  if (rest != 0)
    steps << QObject::tr("%1没有写入").arg(tablePartNames(rest));
  return QObject::tr("分区表只写入了一部分：%1。").arg(steps.join(QObject::tr("，")));
}

int listLength(const partition_node *list) {
  int n = 0;
  for (; list; list = list->next)
    n++;
  return n;
}

}  // namespace

void VeskPartListPage::readDiskTable() {
  diskTable.clear();
  partition_node *current = read_disk_table(gSelectedDisk, &diskTableWhole);
  diskTableRead = current != nullptr;
  for (partition_node *node = current; node; node = node->next)
    if (node->part->status != STATUS_DELETED)
      diskTable.push_back({node->part->part_offset, node->part->part_size, node->part->status});
  part_list_free(current);
}

// Extended partitions are containers: their bounds are the writer's to
// choose, so only the partitions that carry data are compared.
bool VeskPartListPage::diskHolds(const partition_node *list) const {
  std::vector<std::pair<u64, u64>> held;
  for (const HeldPartition &h : diskTable)
    if (!isExtended(h.status))
      held.emplace_back(h.offset, h.size);
  std::vector<std::pair<u64, u64>> wanted;
  for (; list; list = list->next)
    if (list->part->status != STATUS_DELETED && !isExtended(list->part->status))
      wanted.emplace_back(list->part->part_offset, list->part->part_size);
  std::sort(held.begin(), held.end());
  std::sort(wanted.begin(), wanted.end());
  return diskTableRead && !wanted.empty() && held == wanted;
}

VeskPartListPage::VeskPartListPage(QWidget *parent) : VeskWizardPage(parent) {
  table = new QTableWidget(this);
  table->setMouseTracking(true);
  table->setColumnCount(6);
  table->setHorizontalHeaderLabels(
      {QString(), tr("起始位置"), tr("分区大小（扇区）"), tr("分区模式"), tr("分区状态"), tr("是否丢失")});
  table->setAlternatingRowColors(true);
  // One line per partition: the bounds and sizes are never wrapped.
  table->setWordWrap(false);

  rebuildButton = new VeskPushButton(this);
  rebuildButton->setPixmap(QPixmap(imagePath(QStringLiteral("pushbutton/rebuildpart.png"))));
  validityLabel = new QLabel(this);
  unreadLabel = new QLabel(this);
  unreadLabel->hide();

  auto *header = new VeskPixmapLabel(QPixmap(imagePath(QStringLiteral("partrebuild.png"))), this);
  header->setMouseTracking(true);
  auto *footer = new VeskWizardButtonWidget(this);
  footer->setMouseTracking(true);
  connect(footer, &VeskWizardButtonWidget::next, this, &VeskPartListPage::finish);
  // The table is written by the rebuild button; the footer only ends the wizard.
  footer->setNextButtonPixmap(QPixmap(imagePath(QStringLiteral("navibutton/finish.png"))));

  auto *column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(header);
  column->addWidget(table);
  // Aligned, so that the button keeps the size of one frame of its strip.
  column->addWidget(rebuildButton, 0, Qt::AlignHCenter);
  column->addWidget(validityLabel);
  column->addWidget(unreadLabel);
  column->addWidget(footer);
  setLayout(column);

  connect(rebuildButton, &QPushButton::clicked, this, &VeskPartListPage::recoveryPart);
  gIdle = true;
}

void VeskPartListPage::enterPage() {
  writeFailure.clear();
  readDiskTable();
  fillTable();
  showValidity(tr("当前分区表有效"));
}

void VeskPartListPage::fillTable() {
  const disk_handle *disk = gSelectedDisk;
  partitions.clear();
  statusBoxes.clear();
  // Removing the rows deletes their drop-downs too.
  table->setRowCount(0);
  table->setRowCount(listLength(gFoundPartitions));
  const QStringList names = statusNames();
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  int r = 0;
  for (partition_node *node = gFoundPartitions; node; node = node->next, r++) {
    partition_rec *p = node->part;
    partitions.push_back(p);
    VeskPartitionRow row;
    row.part = p;
    row.infoText = QString::fromUtf8(p->info_text);
    row.diskIndex = gSelectedDiskIndex;
    const unsigned long long sectors = p->part_size / disk->sector_size;
    // The size is counted in sectors, and says so.
    const QString texts[] = {assignDriveLetters(row), boundsText(disk, p),
                             QString::asprintf("%10llu", sectors) + tr(" 扇区"), partitionModeText(row)};
    for (int c = 0; c < 4; c++) {
      table->setItem(r, c, cell(texts[c]));
      table->setCurrentCell(r, c, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    table->item(r, 1)->setToolTip(chsText(disk, p));
    // Padded numbers line up only in a fixed-pitch font.
    table->item(r, 1)->setFont(fixed);
    table->item(r, 2)->setFont(fixed);

    // The drop-down shows the status the list holds, which is what a write
    // would give the partition.
    auto *box = new QComboBox;
    box->addItems(names);
    const int index = names.indexOf(partitionKindName(static_cast<int>(p->status)));
    box->setCurrentIndex(index >= 0 ? index : kDeletedIndex);
    table->setCellWidget(r, 4, box);
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] { statusChanged(box); });
    statusBoxes.push_back(box);
    const bool lost = std::none_of(diskTable.begin(), diskTable.end(),
                                   [p](const HeldPartition &h) { return h.offset == p->part_offset; });
    table->setItem(r, 5, new QTableWidgetItem(lost ? tr("是") : tr("否")));
  }
  table->setColumnWidth(0, 30);
  for (int c = 1; c < 4; c++)
    table->resizeColumnToContents(c);
  table->setColumnWidth(4, 110);
}

void VeskPartListPage::showValidity(const QString &validText) {
  const bool writable = scheme_writes_table(gSelectedDisk->scheme);
  const bool valid = gFoundPartitions && test_part_list(gSelectedDisk, gFoundPartitions) == 0;
  QString line;
  if (!writeFailure.isEmpty()) {
    line = writeFailure;
  } else if (!gFoundPartitions && searchUnreadSectors > 0) {
    line = tr("没有找到任何分区：") + unreadNote(searchUnreadSectors);
  } else if (!gFoundPartitions) {
    line = tr("没有找到任何分区，没有可以恢复的分区表");
  } else if (!writable) {
    line = unwritableSchemeText(gSelectedDisk);
  } else if (!valid) {
    line = tr("当前分区表无效，请调整分区");
  } else if (!diskTableRead) {
    // A valid list is no valid table on the disk while the disk holds none.
    line = tr("磁盘上读不到分区表，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复");
  } else if (!diskTableWhole && gSelectedDisk->scheme == &scheme_gpt) {
    line = tr("磁盘上的分区表已损坏，只能从备份读出，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复");
  } else if (!diskTableWhole) {
    // An MBR whose extended chain breaks off (an EBR that cannot be read):
    // the partitions after the break are not in the table.
    line = tr("磁盘上的分区表已损坏，找到的分区可以组成有效的分区表，点击恢复按钮完成恢复");
  } else {
    line = validText;
  }
  validityLabel->setText(line);
  // An empty list already says it on the line.
  unreadLabel->setText(unreadNote(searchUnreadSectors));
  unreadLabel->setVisible(gFoundPartitions && searchUnreadSectors > 0);
  if (writable && valid)
    rebuildButton->setEnabled(true);
  else
    rebuildButton->setDisabled(true);
}

void VeskPartListPage::reportWriteFailure(const QString &reason) {
  const QString text = tr("写入分区表失败！%1").arg(reason);
  writeFailure = diskTableRead ? text : text + tr("磁盘上读不到分区表。");
  showValidity(QString());
  VeskMessageBox::warning(nullptr, tr("警告"), text, VeskMessageBox::Ok);
}

void VeskPartListPage::statusChanged(QComboBox *box) {
  const qsizetype row = statusBoxes.indexOf(box);
  if (row < 0 || static_cast<size_t>(row) >= partitions.size())
    return;
  const int index = box->currentIndex();
  if (index >= 0 && index < kStatusCount) {
    partitions[row]->status = static_cast<u32>(kStatusOfIndex[index]);
  } else {
    VeskMessageBox::warning(nullptr, tr("严重警告"),
                            tr("程序内部设置了一种未定义的分区格式，将其自动转化为被删除的分区"), VeskMessageBox::Ok);
    partitions[row]->status = STATUS_DELETED;
  }
  // The line now speaks of the changed list, no longer of the last write.
  writeFailure.clear();
  showValidity(tr("当前分区表有效，点击恢复按钮完成恢复"));
}

bool VeskPartListPage::confirmEnd() {
  // Found partitions that were never written are lost with the wizard,
  // unless the disk's own table holds them as listed; a disk that holds
  // part of a new table is never called unwritten.
  QString question;
  if (!written && partlyWritten)
    question = tr("分区表只写入了一部分，磁盘上的分区表可能不完整。确定要结束分区恢复吗？");
  else if (!written && unconfirmed)
    question = tr("分区表已写入磁盘，但从磁盘读不回，无法确认磁盘上的分区表。确定要结束分区恢复吗？");
  else if (!written && !partitions.empty() && !disk_holds_part_list(gSelectedDisk, gFoundPartitions))
    question = tr("分区表还没有写入磁盘，找到的分区没有恢复。确定要结束分区恢复吗？");
  return question.isEmpty() ||
         VeskMessageBox::warning(nullptr, tr("警告"), question, VeskMessageBox::Ok | VeskMessageBox::Cancel) != 0;
}

void VeskPartListPage::finish() {
  if (!confirmEnd())
    return;
  if (auto *wizard = qobject_cast<QDialog *>(window()))
    wizard->accept();
}

void VeskPartListPage::recoveryPart() {
  const QString disk = tr("磁盘: %1, %2MB").arg(diskName(gSelectedDisk)).arg(gSelectedDisk->disk_size / 1048576);
  // A list the disk's own table already holds as it stands is not written
  // (write_part_list keeps that table); nor is it sorted again, so that the
  // rows go on showing the partitions the table holds.
  const bool held = disk_holds_part_list(gSelectedDisk, gFoundPartitions);
  // The sectors the write would change that cannot be read: what they held
  // is lost already, and the user hears it before agreeing.
  table_write_report check;
  if (!held)
    test_part_list(gSelectedDisk, gFoundPartitions, &check);
  QString question = disk + QLatin1Char('\n');
  if (check.unreadable != 0)
    question += tr("要改写的%1无法读取，其中原来的内容已无法读出。").arg(tablePartNames(check.unreadable)) +
                QLatin1Char('\n');
  question += tr("恢复以前的分区，可能导致当前分区表丢失，你确定要恢复分区吗?");
  if (VeskMessageBox::warning(nullptr, tr("警告"), question, VeskMessageBox::Ok | VeskMessageBox::Cancel) == 0)
    return;
  // The disk was listed read-only; it is writable only while the confirmed
  // table and boot sectors are written.
  if (!win32_disk_set_writable(gSelectedDisk, true)) {
    const DWORD refusal = GetLastError();
    reportWriteFailure(tr("无法以写入方式打开磁盘：%1。磁盘没有改动。").arg(deviceErrorText(refusal)));
    return;
  }
  table_write_report report;
  if (!held)
    gFoundPartitions = sort_current_plist(gSelectedDisk, gFoundPartitions);
  // The watch keeps why a transfer of the write failed.
  disk_handle *watch = write_watch_wrap(gSelectedDisk);
  const int result = write_part_list(watch ? watch : gSelectedDisk, gFoundPartitions, gPartitionAlignment, &report);
  const DWORD systemError = write_watch_error(watch);
  write_watch_free(watch);
  // The disk's table already held the list: nothing was written.
  const bool kept = result == PART_LIST_KEPT;
  // A write counts only when the disk reads back the table written.
  readDiskTable();
  const bool tableWritten = (result == 0 || kept) && diskTableWhole && diskHolds(gFoundPartitions);
  // Every part written and flushed, but no table reads back: the disk holds
  // the table as far as it told, and nothing can confirm it.
  const bool unreadBack = result == 0 && report.written != 0 && report.failed == 0 && !diskTableRead;
  if (tableWritten) {
    written = true;
  } else if (unreadBack) {
    unconfirmed = true;
  } else if (report.written != 0) {
    partlyWritten = true;
  }
  // Partitions found through a backup boot sector are readable only once
  // that backup is their boot sector again.
  boot_restore_item restores[64];
  int restoreFailures = 0;
  int restoreCount = 0;
  if (tableWritten)
    restoreCount = restore_found_boot_sectors(gSelectedDisk, gFoundPartitions, restores, 64, &restoreFailures);
  win32_disk_set_writable(gSelectedDisk, false);
  // A sector written is readable again: the count is of those that still
  // cannot be read.
  searchUnreadSectors = search_unread_sectors(gSelectedDisk);
  QStringList restored;
  QStringList restoredSuperblocks;
  QStringList notRestored;
  // ext2/3/4 volumes left unreadable, each with the check that brings it back.
  QStringList superblocksLeft;
  for (int i = 0; i < restoreCount && i < 64; i++) {
    const boot_restore_item &item = restores[i];
    const QString name = tr("%1（起始扇区 %2）")
                             .arg(QString::fromUtf8(fs_kind_name(item.upart_type)))
                             .arg(item.part_offset / gSelectedDisk->sector_size);
    const bool superblock = item.block_size != 0;
    if (item.result == BOOT_RESTORED)
      (superblock ? restoredSuperblocks : restored) << name;
    else if (item.result < 0 && superblock)
      superblocksLeft << tr("%1：主超级块未能从备份恢复，仍无法读取；请对该分区运行 e2fsck -b %2 -B %3 修复后再使用")
                             .arg(name)
                             .arg(item.backup_block)
                             .arg(item.block_size);
    else if (item.result < 0)
      notRestored << name;
  }
  // The sort freed the records of deleted and extended rows and may have made
  // a new extended partition: the rows now show the list as it stands, and
  // the disk's table as it now reads.
  fillTable();
  if (unreadBack) {
    writeFailure = tr("分区表已写入磁盘，但从磁盘读不回，无法确认磁盘上的分区表。");
    showValidity(QString());
    VeskMessageBox::warning(nullptr, tr("警告"), writeFailure, VeskMessageBox::Ok);
    return;
  }
  if (!tableWritten) {
    reportWriteFailure(writeFailureText(result, systemError, gSelectedDisk) + writeExtentText(report, systemError));
    return;
  }
  writeFailure.clear();
  showValidity(tr("当前分区表有效"));
  // The table holds what was found; what was not found for unreadable
  // sectors is not in it.
  const QString unread = searchUnreadSectors > 0 ? QLatin1Char('\n') + unreadNote(searchUnreadSectors) : QString();
  // A table kept as it was is not said to be written.
  if (restoreFailures > 0) {
    QString text;
    if (notRestored.isEmpty())
      text = kept ? tr("磁盘上的分区表已经包含找到的分区，分区表没有改动，但以下分区仍无法读取：")
                  : tr("写入分区表成功，但以下分区仍无法读取：");
    else
      text = (kept ? tr("磁盘上的分区表已经包含找到的分区，分区表没有改动，但以下分区的引导扇区未能从备份恢复，"
                        "仍无法读取：%1")
                   : tr("写入分区表成功，但以下分区的引导扇区未能从备份恢复，仍无法读取：%1"))
                 .arg(notRestored.join(tr("、")));
    for (const QString &line : superblocksLeft)
      text += QLatin1Char('\n') + line;
    VeskMessageBox::warning(nullptr, tr("警告"), text + unread, VeskMessageBox::Ok);
    return;
  }
  QString text;
  if (searchUnreadSectors > 0)
    text = (kept ? tr("磁盘上的分区表已经包含找到的分区，分区表没有改动，但已读取的扇区中有%1个无法读取，"
                      "可能有分区因此没有找到，分区表中没有它们。")
                 : tr("写入分区表成功，但已读取的扇区中有%1个无法读取，可能有分区因此没有找到，新分区表中没有它们。"))
               .arg(static_cast<qulonglong>(searchUnreadSectors));
  else
    text = kept ? tr("磁盘上的分区表已经包含找到的分区，分区表没有改动，完成分区恢复") : tr("写入分区表成功，完成分区恢复");
  if (!restored.isEmpty())
    text += tr("\n已从备份恢复引导扇区：%1").arg(restored.join(tr("、")));
  if (!restoredSuperblocks.isEmpty())
    text += tr("\n已从备份恢复超级块：%1").arg(restoredSuperblocks.join(tr("、")));
  if (searchUnreadSectors > 0)
    VeskMessageBox::warning(nullptr, tr("警告"), text, VeskMessageBox::Ok);
  else
    VeskMessageBox::information(nullptr, tr("温馨提示"), text, VeskMessageBox::Ok);
}
