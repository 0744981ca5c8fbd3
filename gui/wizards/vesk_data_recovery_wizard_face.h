// The data-recovery wizard: a skinned modal dialog that builds its four
// pages once and shows one at a time, forward only, asking before it closes
// while a scan or its results are on screen.
#pragma once

#include <QList>

#include "gui/kit/vesk_dialog.h"

class QWidget;
class VeskRecoveryModePage;
class VeskRecoveryPage;
class VeskScanningPage;
class VeskSelectPartitionPage;
class VeskWizardPage;

class VeskDataRecoveryWizardFace : public VeskDialog {
  Q_OBJECT

 public:
  explicit VeskDataRecoveryWizardFace(QWidget *parent = nullptr);

  // Closing asks the user first while this is set; every page change clears
  // it before the new page's enterPage.
  bool confirmClose = false;
  // Set while a worker stops because the user closed the wizard; the page
  // that ran it calls closeAfterStop once it has ended.
  bool stopping = false;

  // Closes the wizard after a stopped worker, asking nothing more.
  void closeAfterStop();

 public slots:
  // Closing: asked first while a scan runs; a running scan, recovery or
  // preview is stopped at its next safe point, and the wizard closes when
  // it has ended, never before.
  void reject() override;
};

// The wizard of the latest run (set by the main window) and its pages, in
// the order they are shown.
extern VeskDataRecoveryWizardFace *gDataWizard;
extern QList<QWidget *> gDataWizardPages;
extern VeskRecoveryModePage *gRecoveryModePage;
extern VeskSelectPartitionPage *gSelectPartitionPage;
extern VeskScanningPage *gScanningPage;
extern VeskRecoveryPage *gRecoveryPage;

// Makes `page` the visible page of `wizard`, after its enterPage.
void showWizardPage(VeskDataRecoveryWizardFace *wizard, VeskWizardPage *page);
