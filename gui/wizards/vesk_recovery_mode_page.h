// Page 1 of the data-recovery wizard: three mode tiles (deleted files,
// formatted partition, deep scan) and a picture tile; a click stores the
// mode in gRecoveryMode at once.
#pragma once

#include "gui/kit/vesk_wizard_page.h"
#include "workers/job_choice.h"

class VeskModelButton;
class VeskPixmapLabel;

class VeskRecoveryModePage : public VeskWizardPage {
  Q_OBJECT

 public:
  explicit VeskRecoveryModePage(QWidget *parent = nullptr);

  void enterPage() override;

  VeskModelButton *deletedButton = nullptr;
  VeskModelButton *formattedButton = nullptr;
  VeskModelButton *deepButton = nullptr;
  VeskPixmapLabel *hintPicture = nullptr;

 public slots:
  void deleteSet();
  void deepSet();
  void formatSet();
  void next();

 private:
  void clearSelection();
  void choose(recovery_mode mode, VeskModelButton *button);
};
