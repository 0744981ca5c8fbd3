// The data-recovery wizard frame and its page switching.
#include "gui/wizards/vesk_data_recovery_wizard_face.h"

#include <QProgressBar>

#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/wizards/vesk_recovery_mode_page.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_scanning_page.h"
#include "gui/wizards/vesk_select_partition_page.h"

// Filled by the constructor in the order the pages are added; showWizardPage hides every page in
// it other than the one shown.
QList<QWidget *> gDataWizardPages;
VeskRecoveryModePage *gRecoveryModePage = nullptr;
VeskSelectPartitionPage *gSelectPartitionPage = nullptr;
VeskScanningPage *gScanningPage = nullptr;
VeskRecoveryPage *gRecoveryPage = nullptr;

namespace {

// Stores `page` in its global pointer and in gDataWizardPages, then sets the busy bar to the
// number of pages added so far, so each page built moves the bar on by one.
template <typename Page>
Page *addPage(Page *page, Page **global, VeskProgressDialogFace *busy) {
  *global = page;
  gDataWizardPages.append(page);
  busy->body->progressBar->setValue(static_cast<int>(gDataWizardPages.size()));
  return page;
}

}  // namespace

VeskDataRecoveryWizardFace::VeskDataRecoveryWizardFace(QWidget *parent) : VeskDialog(parent) {
  auto *busy = new VeskProgressDialogFace(nullptr);
  busy->setTitle(tr("敬请稍候"));
  busy->setWindowModality(Qt::WindowModal);
  busy->setInfoText(tr("正在初始化..."));
  // The range 0 to 4 matches the four addPage calls below, so the bar is full after the last page.
  busy->body->progressBar->setRange(0, 4);
  busy->body->progressBar->setValue(0);
  busy->show();

  setTitle(tr("数据恢复向导"));
  // Cleared first, so this wizard's pages replace an earlier wizard's instead of being appended
  // after them.
  gDataWizardPages.clear();
  addPage(new VeskRecoveryModePage(this), &gRecoveryModePage, busy);
  addPage(new VeskSelectPartitionPage(this), &gSelectPartitionPage, busy);
  addPage(new VeskScanningPage(this), &gScanningPage, busy);
  addPage(new VeskRecoveryPage(this), &gRecoveryPage, busy);
  setMinimumSize(800, 600);
  showWizardPage(this, gRecoveryModePage);
  setResizable(false);
  delete busy;
}

void VeskDataRecoveryWizardFace::reject() {
  // A stop already asked for closes the wizard when its worker has ended.
  if (stopping)
    return;
  // While confirmClose is set the user is asked first, and an answer of 0 keeps the wizard open.
  if (confirmClose &&
      VeskMessageBox::picture(nullptr, tr("警告"), QPixmap(imagePath(QStringLiteral("ifexit.png"))),
                              VeskMessageBox::Ok | VeskMessageBox::Cancel) == 0)
    return;
  // A running scan is stopped without a further question. `stopping` makes later close requests
  // return at once until closeAfterStop runs.
  if (gScanningPage != nullptr && gScanningPage->isScanning()) {
    stopping = true;
    gScanningPage->stopScanning();
    return;
  }
  if (gRecoveryPage != nullptr && gRecoveryPage->isWorking()) {
    if (!gRecoveryPage->confirmStop())
      return;
    stopping = true;
    gRecoveryPage->stopWork();
    return;
  }
  QDialog::reject();
}

// `stopping` is cleared before closing, so the flag does not survive into a later reject.
void VeskDataRecoveryWizardFace::closeAfterStop() {
  stopping = false;
  QDialog::reject();
}

void showWizardPage(VeskDataRecoveryWizardFace *wizard, VeskWizardPage *page) {
  // Cleared before enterPage, so the new page may set it again for itself.
  wizard->confirmClose = false;
  page->enterPage();
  wizard->setBodyWidget(page);
  page->show();
  for (QWidget *other : gDataWizardPages)
    if (other && other != page)
      other->hide();
}
