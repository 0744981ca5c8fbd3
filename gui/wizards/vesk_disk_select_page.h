// Page 1 of the partition-recovery wizard: every disk of the machine with
// its size; the current row is the disk to search.
#pragma once

#include "gui/kit/vesk_wizard_page.h"

class VeskDiskSelectPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskDiskSelectPage(QWidget *parent = nullptr);

  void enterPage() override;

 public slots:
  void selectChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
  void next();
};
