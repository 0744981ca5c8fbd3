// Page 3 of the partition-recovery wizard: the partitions the disk search
// found, each with its position, size, file system, whether the disk's
// current table still holds it, and a drop-down for the status it is to
// have (the status it would be written with). Every change re-checks the
// whole list against the disk's scheme; only a valid list can be written,
// after the user confirms, as the disk's new partition table.
#pragma once

#include <vector>

#include <QVector>

#include "engine/common/types.h"
#include "gui/kit/vesk_wizard_page.h"

class QComboBox;
class QLabel;
class QTableWidget;
class VeskPushButton;

class VeskPartListPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskPartListPage(QWidget *parent = nullptr);

  // Fills the table from gFoundPartitions.
  void enterPage() override;

  QTableWidget *table = nullptr;
  VeskPushButton *rebuildButton = nullptr;
  QLabel *validityLabel = nullptr;
  // Under the line, shown while partitions were found although sectors of
  // the disk could not be read: some may be missing from the list.
  QLabel *unreadLabel = nullptr;
  // The disk's sectors found unreadable: as the search ended, set by the
  // scan page before the page is entered; after a write, those that still
  // cannot be read.
  u64 searchUnreadSectors = 0;
  // The found partitions in row order; the records belong to
  // gFoundPartitions.
  std::vector<partition_rec *> partitions;
  // The status drop-down of each row, owned by the table.
  QVector<QComboBox *> statusBoxes;
  // Whether a table has been written to the disk in this wizard.
  bool written = false;
  // Whether a write that failed changed the disk all the same: part of a
  // table is on it.
  bool partlyWritten = false;
  // Whether a write put the whole table on the disk, every part flushed,
  // but the disk could not be read back to confirm it.
  bool unconfirmed = false;
  // The line on the last write that failed or could not be confirmed;
  // empty before any write, after one that succeeded and once a status is
  // changed again.
  QString writeFailure;

 public slots:
  void recoveryPart();
  // Ends the wizard, asking first while found partitions were not written.
  void finish();

 public:
  // Whether the wizard may end: true when nothing found would be lost with
  // it, else the user's answer to the question that says what would be.
  bool confirmEnd();

 private:
  // One row per partition of gFoundPartitions, against the disk's table as
  // last read. A row's drop-down shows the record's status; the last column
  // tells whether the disk's current table lacks the partition.
  void fillTable();
  // Gives the row of `box` the status the drop-down shows, then re-checks.
  void statusChanged(QComboBox *box);
  // The line under the table and the rebuild button, from the list, the
  // disk's scheme, the disk's own table as last read and the last write:
  // a failed write says so; an empty list says nothing was found (and,
  // after unreadable sectors, that partitions there may be missed); a scheme
  // whose tables are never written is not offered; an invalid list asks
  // for changes; a valid one is offered, with `validText` when the disk
  // holds a table, or saying that it holds none.
  void showValidity(const QString &validText);
  // Reads the disk's own table again, through its scheme (read_disk_table).
  void readDiskTable();
  // Whether the disk's table, as last read, holds exactly the partitions of
  // `list` that carry data, each at its place and size.
  bool diskHolds(const partition_node *list) const;
  // Records why the write failed, shows it on the line and in a box.
  void reportWriteFailure(const QString &reason);

  // One partition of the disk's own table.
  struct HeldPartition {
    u64 offset;
    u64 size;
    u32 status;
  };
  // The disk's own table as last read: whether one could be read at all,
  // whether it reads whole (a GPT read from its backup does not, nor an MBR
  // whose extended chain breaks off), and the partitions it holds (deleted
  // entries left out).
  bool diskTableRead = false;
  bool diskTableWhole = false;
  std::vector<HeldPartition> diskTable;
};
