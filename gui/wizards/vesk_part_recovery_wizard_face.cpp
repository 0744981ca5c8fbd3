// The partition-recovery wizard frame and its page switching.
#include "gui/wizards/vesk_part_recovery_wizard_face.h"

#include <QProgressBar>

#include "gui/kit/vesk_message_box.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/wizards/vesk_disk_scan_page.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_list_page.h"

// Holds the current wizard's pages in the order addPage appends them; showPartitionWizardPage
// walks it to hide every page but the one shown.
QList<QWidget *> gPartWizardPages;
VeskDiskSelectPage *gDiskSelectPage = nullptr;
VeskDiskScanPage *gDiskScanPage = nullptr;
VeskPartListPage *gPartListPage = nullptr;

namespace {

// Stores the page in its global and in the page list, then moves the busy bar to one past the page
// count: after the first page the value is 2, after the third it is 4, the top of the range set
// below.
template <typename Page>
void addPage(Page *page, Page **global, VeskProgressDialogFace *busy) {
  *global = page;
  gPartWizardPages.append(page);
  busy->body->progressBar->setValue(static_cast<int>(gPartWizardPages.size()) + 1);
}

}  // namespace

VeskPartRecoveryWizardFace::VeskPartRecoveryWizardFace(QWidget *parent) : VeskDialog(parent) {
  auto *busy = new VeskProgressDialogFace(nullptr);
  busy->setTitle(tr("敬请稍候"));
  busy->setWindowModality(Qt::WindowModal);
  busy->setInfoText(tr("正在初始化..."));
  // Five steps: 0 at the start, 1 once the title is set, then 2, 3 and 4 as the three pages are
  // added.
  busy->body->progressBar->setRange(0, 4);
  busy->show();
  busy->body->progressBar->setValue(0);

  setTitle(tr("分区恢复向导"));
  busy->body->progressBar->setValue(1);
  // Emptied first, so that pages of a wizard built earlier are not hidden or counted with this
  // one's.
  gPartWizardPages.clear();
  addPage(new VeskDiskSelectPage(this), &gDiskSelectPage, busy);
  addPage(new VeskDiskScanPage(this), &gDiskScanPage, busy);
  addPage(new VeskPartListPage(this), &gPartListPage, busy);
  setMinimumSize(800, 600);
  showPartitionWizardPage(this, gDiskSelectPage);
  setResizable(true);
  // The busy dialog has no parent, so it must be deleted here or it would outlive the
  // construction.
  delete busy;
}

void VeskPartRecoveryWizardFace::reject() {
  // A close already asked for ends the wizard when the search has ended.
  if (closing)
    return;
  if (gDiskScanPage != nullptr && body() == gDiskScanPage && gDiskScanPage->isSearching()) {
    // A reply of 0 keeps the wizard open and the search going.
    if (VeskMessageBox::warning(nullptr, tr("警告"),
                                tr("分区搜索还没有结束，搜索开始后无法中途停止。确定要结束分区恢复吗？"
                                   "向导将在搜索结束后关闭，找到的分区不会恢复。"),
                                VeskMessageBox::Ok | VeskMessageBox::Cancel) == 0)
      return;
    // The search may have ended while the question was open.
    if (gDiskScanPage->isSearching()) {
      // reject() now returns at once until closeAfterSearch clears this flag and ends the dialog.
      closing = true;
      gDiskScanPage->showClosing();
      return;
    }
    QDialog::reject();
    return;
  }
  // On the list page, confirmEnd decides; a false answer keeps the wizard open.
  if (gPartListPage != nullptr && body() == gPartListPage && !gPartListPage->confirmEnd())
    return;
  QDialog::reject();
}

void VeskPartRecoveryWizardFace::closeAfterSearch() {
  // Calls QDialog::reject directly, past the override, which would otherwise return at once while
  // closing is set or ask its questions again.
  closing = false;
  QDialog::reject();
}

void showPartitionWizardPage(VeskPartRecoveryWizardFace *wizard, VeskWizardPage *page) {
  // enterPage runs before the page becomes the body, so it is filled before it is seen.
  page->enterPage();
  wizard->setBodyWidget(page);
  for (QWidget *other : gPartWizardPages)
    if (other && other != page)
      other->hide();
}
