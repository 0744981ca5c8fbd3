// Page 1 of the partition-recovery wizard: every disk of the machine with
// its name and size; the current row is the disk to search. Drives that
// could not be opened are named under the table; without any usable disk the
// page says so and its footer button closes the wizard.
#pragma once

#include "gui/kit/vesk_wizard_page.h"

class QLabel;
class QTableWidget;
class VeskWizardButtonWidget;

class VeskDiskSelectPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskDiskSelectPage(QWidget *parent = nullptr);

  void enterPage() override;

  QTableWidget *table = nullptr;
  // The drives that could not be opened, or that no disk can be used.
  QLabel *noticeLabel = nullptr;
  VeskWizardButtonWidget *footer = nullptr;

 public slots:
  void selectChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
  void next();
};
