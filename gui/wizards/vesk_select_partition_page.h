// Page 2 of the data-recovery wizard: every partition of the machine in a
// table; the current row is the scan target. In deep-scan mode a strip above
// the table opens the file-type dialog. Drives that could not be opened are
// named under the table; without any usable disk the page says so and its
// footer button closes the wizard.
#pragma once

#include "gui/gui_state.h"
#include "gui/kit/vesk_wizard_page.h"

class QLabel;
class VeskFileTypeWidget;
class VeskWizardButtonWidget;

class VeskSelectPartitionPage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskSelectPartitionPage(QWidget *parent = nullptr);

  void enterPage() override;
  // The kinds a deep scan looks for, as the file-type dialog left them.
  kind_set kindChoice() const;

  VeskFileTypeWidget *fileTypeStrip = nullptr;
  // The drives that could not be opened, or that no disk can be used.
  QLabel *noticeLabel = nullptr;
  VeskWizardButtonWidget *footer = nullptr;

 public slots:
  void selectChanged(int currentRow, int currentColumn, int previousRow, int previousColumn);
  void next();
};

// Makes `row` the chosen partition.
void setSelectedPartition(const VeskPartitionRow &row);
