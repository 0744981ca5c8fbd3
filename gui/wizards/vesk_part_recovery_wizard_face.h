// The partition-recovery wizard: a skinned modal dialog with three pages
// shown forward only: the disk choice, the disk scan and the list of found
// partitions, from which a new partition table is written.
#pragma once

#include <QList>

#include "gui/kit/vesk_dialog.h"

class QWidget;
class VeskDiskScanPage;
class VeskDiskSelectPage;
class VeskPartListPage;
class VeskWizardPage;

class VeskPartRecoveryWizardFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskPartRecoveryWizardFace(QWidget *parent = nullptr);

  // Set while the wizard waits for the partition search to end before it
  // closes: the search cannot be stopped once started, and the disks it
  // reads must stay until it has ended.
  bool closing = false;

  // Closes the wizard once the search it waited for has ended.
  void closeAfterSearch();

  // The title bar's close button and Escape: on the list of found
  // partitions, the wizard ends only as 完成 ends it, after the same
  // question; during the search it asks too, and then closes when the
  // search has ended, never before.
  void reject() override;
};

// The wizard of the latest run, set by the main window.
extern VeskPartRecoveryWizardFace *gPartWizard;
// The pages of the current wizard, in the order they are shown.
extern QList<QWidget *> gPartWizardPages;
extern VeskDiskSelectPage *gDiskSelectPage;
extern VeskDiskScanPage *gDiskScanPage;
extern VeskPartListPage *gPartListPage;

// Makes `page` the visible page of `wizard`, after its enterPage.
void showPartitionWizardPage(VeskPartRecoveryWizardFace *wizard, VeskWizardPage *page);
