// Helpers of the partition-wizard tests.
#include "partition_test_support.h"

#include <QTableWidget>

#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_disk_select_page.h"
#include "gui/wizards/vesk_part_list_page.h"
#include "gui/wizards/vesk_part_recovery_wizard_face.h"

using namespace disk_images;

// Starts and sizes are in sectors. The ext4 start, 45056, is 2048 sectors past the extended
// partition's start of 43008 in kLayout.
const LostPartition kLostPartitions[3] = {
    {2048, 20480, "FAT16"}, {22528, 20480, "NTFS"}, {45056, 20480, "ext4"}};

namespace {

// The extended entry covers 43008 + 88064 = 131072 sectors, which is the whole 64 MiB disk (64 <<
// 20 / 512).
const char *const kLayout =
    "label: dos\n"
    "start=2048, size=20480, type=6\n"
    "start=22528, size=20480, type=7\n"
    "start=43008, size=88064, type=5\n"
    "start=45056, size=20480, type=83\n";

// Made once per program; each test writes to its own copy.
const std::string &masterDisk(std::string *missing) {
  // These statics build the master image at most once per program. Because tried is set before the
  // work, a failed build is not retried and each later caller gets the same empty path and reason.
  static ScratchDir folder;
  static std::string made;
  static std::string lacking;
  static bool tried = false;
  if (!tried) {
    tried = true;
    // If a tool is missing, the function returns the empty path, so makeLostPartitionDisk returns
    // false without copying.
    if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "mke2fs"}, &lacking))
      return made;
    const std::string image = folder.file("lost.img");
    sfdisk_part fat{1, kLostPartitions[0].start, kLostPartitions[0].size, 6, false};
    sfdisk_part ntfs{2, kLostPartitions[1].start, kLostPartitions[1].size, 7, false};
    sfdisk_part ext{5, kLostPartitions[2].start, kLostPartitions[2].size, 0x83, false};
    // The partitions are formatted through the written table, and then dd zeroes sector 0. The
    // partitions stay on disk, but the MBR that listed them is gone.
    if (make_layout(image, 64ull << 20, kLayout) && format_fat(image, fat, 16) && format_ntfs(image, ntfs) &&
        format_ext4(image, ext) &&
        run_quiet("dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc status=none"))
      made = image;
    else
      lacking = "a working sfdisk, mkfs.fat, mkntfs or mke2fs";
  }
  *missing = lacking;
  return made;
}

}  // namespace

bool makeLostPartitionDisk(const std::string &path, std::string *missing) {
  const std::string &master = masterDisk(missing);
  // The copy is skipped when the master is empty, which short-circuits to false.
  return !master.empty() && run_quiet("cp --sparse=always '" + master + "' '" + path + "'");
}

PartitionWizardTest::PartitionWizardTest() = default;
PartitionWizardTest::~PartitionWizardTest() = default;

void PartitionWizardTest::SetUp() {
  ASSERT_TRUE(scratch_.ok());
}

void LostPartitionDiskTest::SetUp() {
  PartitionWizardTest::SetUp();
  image_ = scratch_.file("lost.img");
  std::string missing;
  if (!makeLostPartitionDisk(image_, &missing))
    GTEST_SKIP() << "needs " << missing << " to make the test disk";
}

// TearDown clears the global before the wizard is destroyed and drops the disks first. The rescan
// then runs over a list naming only an absent file, so the records of this test's disks are
// replaced now.
void PartitionWizardTest::TearDown() {
  gPartWizard = nullptr;
  wizard_.reset();
  drives_.reset();
  drive_list none(scratch_.file("none.img"));
  collectDisksAndPartitions();
}

bool searchThroughWizard(const std::string &paths, std::unique_ptr<drive_list> *drives,
                         std::unique_ptr<VeskPartRecoveryWizardFace> *wizard, std::vector<u64> *found) {
  *drives = std::make_unique<drive_list>(paths);
  *wizard = std::make_unique<VeskPartRecoveryWizardFace>();
  // This global is set before next(), so the pages act on this wizard while the search runs.
  gPartWizard = wizard->get();
  (*wizard)->resize(800, 600);
  gDiskSelectPage->next();
  VeskPartRecoveryWizardFace *shown = wizard->get();
  // The wait limit is 300000 ms, which is five minutes.
  if (!spinUntil([shown] { return shown->body() == gPartListPage; }, 300000))
    return false;
  found->clear();
  for (const partition_rec *p : gPartListPage->partitions)
    found->push_back(p->part_offset / 512);
  return true;
}

std::vector<SearchedRow> searchedRows(const std::string &image) {
  std::vector<SearchedRow> rows;
  std::unique_ptr<drive_list> drives;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard;
  std::vector<u64> found;
  BoxAnswerer answerer;
  if (searchThroughWizard(image, &drives, &wizard, &found)) {
    // Column 3 of the table is the 分区模式 cell.
    QTableWidget *table = gPartListPage->table;
    for (int r = 0; r < table->rowCount(); r++)
      rows.push_back({gPartListPage->partitions[r]->part_offset, table->item(r, 3)->text(),
                      gPartListPage->partitions[r]->boot_offset});
  }
  // The global is cleared before the wizard is freed, so it never points at a destroyed wizard.
  gPartWizard = nullptr;
  wizard.reset();
  return rows;
}
