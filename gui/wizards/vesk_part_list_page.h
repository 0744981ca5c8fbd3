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
  // The found partitions in row order; the records belong to
  // gFoundPartitions.
  std::vector<partition_rec *> partitions;
  // The status drop-down of each row, owned by the table.
  QVector<QComboBox *> statusBoxes;
  // Whether a table has been written to the disk in this wizard.
  bool written = false;

 public slots:
  void recoveryPart();
  // Ends the wizard, asking first while found partitions were not written.
  void finish();

 private:
  // One row per partition of gFoundPartitions. A row's drop-down shows the
  // record's status; the last column tells whether the disk's current table
  // lacks the partition.
  void fillTable();
  // Gives the row of `box` the status the drop-down shows, then re-checks.
  void statusChanged(QComboBox *box);
  // Checks the list and enables the rebuild button when it is valid; an
  // empty list says that nothing was found.
  void showValidity(const QString &validText);
};
