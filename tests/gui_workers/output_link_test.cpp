// A link planted where the output sub-folder goes ("Vesk数据恢复" in the
// chosen folder, or the preview's folder) is never followed, by any writer:
// the FAT and exFAT copy, the NTFS copies of deleted and formatted volumes,
// and the save of carved results. Volumes are made by the real tools; each
// selection is also recovered into a real folder, to show it had files to
// write.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "carver/deferred.h"
#include "disk_doubles.h"
#include "engine/common/support.h"
#include "engine/partition/scheme.h"
#include "folder_snapshot.h"
#include "gzip_file.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

class OutputLink : public WorkerTest {
 protected:
  // Scans the image made by the case, keeps the job and ticks everything;
  // the number of results.
  int scanAndTick(const std::string &image, u32 kind, const char *info, recovery_mode mode) {
    if (!choose(image, kind, info, mode))
      return -1;
    if (kind == UP_EXFAT) {
      partition_.scheme = &scheme_i386;
      partition_.mbr_type = 0x07;
    }
    VeskScanningThread scan(job_);
    runToEnd(scan);
    keep(scan);
    selectAll();
    return selectedCount(&scanned());
  }

  // The first result of the job, as the results page hands it to a preview.
  const void *firstResult() {
    recovery_job &job = scanned();
    if (job.choice.mode == recovery_mode::deep_scan)
      return job.carved != nullptr ? job.carved->next : nullptr;
    if (job.choice.family() == fs_family::ntfs)
      return ntfs_list_first(&job.ntfsResults);
    return fat_results_count(&job.fatResults) != 0 ? fat_results_at(&job.fatResults, 0) : nullptr;
  }

  // Recovers and previews the job's results through a planted link, then
  // into real folders.
  void expectLinkNeverFollowed(int selected) {
    ASSERT_GT(selected, 0);
    const std::string chosen = scratch_.file("chosen");
    const std::string elsewhere = scratch_.file("elsewhere");
    ASSERT_EQ(mkdir(chosen.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (chosen + "/Vesk数据恢复").c_str()), 0);
    const auto chosenBefore = folder_snapshot(chosen);

    VeskRecoveryThread recovery(&scanned());
    recovery.targetPath = QString::fromStdString(chosen + "/Vesk数据恢复/");
    runToEnd(recovery);
    EXPECT_EQ(recovery.tally.written, 0);
    EXPECT_EQ(recovery.tally.failed, selected);
    EXPECT_EQ(recovery.tally.failures.failed[COPY_FAILED_WRITE], selected) << "each file counts as a refused write";

    // The preview's folder is entered the same way.
    const std::string previewLink = scratch_.file("preview");
    ASSERT_EQ(symlink(elsewhere.c_str(), previewLink.c_str()), 0);
    const void *first = firstResult();
    ASSERT_NE(first, nullptr);
    VeskPreviewThread preview(&scanned(), first, QString::fromStdString(previewLink));
    runToEnd(preview);
    EXPECT_FALSE(preview.written());

    EXPECT_TRUE(folder_snapshot(elsewhere).empty()) << "the link's target stays empty";
    EXPECT_EQ(folder_snapshot(chosen), chosenBefore) << "nothing is made beside the link";

    // The same selection and preview into real folders are written whole.
    EXPECT_EQ(recoverInto(scratch_.file("real/Vesk数据恢复")), selected);
    EXPECT_EQ(static_cast<int>(filesBelow(scratch_.file("real/Vesk数据恢复")).size()), selected);
    ASSERT_EQ(unlink(previewLink.c_str()), 0);
    ASSERT_EQ(mkdir(previewLink.c_str(), 0700), 0);
    VeskPreviewThread realPreview(&scanned(), first, QString::fromStdString(previewLink));
    runToEnd(realPreview);
    EXPECT_TRUE(realPreview.written());
    EXPECT_EQ(filesBelow(previewLink).size(), 1u);
  }
};

bool have_fat_tools() { return have_tool("mkfs.fat") && have_tool("mcopy"); }
bool have_ntfs_tools() { return have_tool("mkntfs") && have_tool("ntfscp"); }

std::vector<volume_file> ntfsFiles() {
  return {{"hello.txt", {'h', 'i', '\n'}}, {"big.bin", pattern_bytes(21, 300000)}};
}

TEST_F(OutputLink, FatCopy) {
  if (!have_fat_tools())
    GTEST_SKIP() << "dosfstools or mtools missing";
  const std::string image = scratch_.file("fat.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, kFatSampleFolders, fat_sample_files()));
  ASSERT_TRUE(delete_fat_sample_files(image));
  expectLinkNeverFollowed(scanAndTick(image, UP_FAT16, "FAT16", recovery_mode::deleted_files));
}

TEST_F(OutputLink, ExfatCopy) {
  const std::vector<u8> bytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_FALSE(bytes.empty());
  const std::string image = scratch_.file("exfat.img");
  ASSERT_TRUE(write_file(image, bytes));
  expectLinkNeverFollowed(scanAndTick(image, UP_EXFAT, "exFAT", recovery_mode::deleted_files));
}

TEST_F(OutputLink, NtfsDeletedCopy) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, ntfsFiles()));
  ASSERT_TRUE(ntfs_delete_paths(image, {"/hello.txt", "/big.bin"}));
  expectLinkNeverFollowed(scanAndTick(image, UP_NTFS, "NTFS", recovery_mode::deleted_files));
}

TEST_F(OutputLink, NtfsFormattedCopy) {
  if (!have_ntfs_tools())
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, ntfsFiles()));
  // The new root must be younger than the old files, as after a real format.
  sleep(1);
  ASSERT_TRUE(run_quiet("mkntfs -F -Q " + shell_quote(image)));
  expectLinkNeverFollowed(scanAndTick(image, UP_NTFS, "NTFS", recovery_mode::formatted_partition));
}

// Carved results, placed by hand over a disk of known bytes.
TEST_F(OutputLink, CarvedSave) {
  disk_ptr disk(mem_disk_new(pattern_bytes(0, 1 << 20)));
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  scanned().carved = unformat_list_new();
  for (u64 start : {0u, 65536u}) {
    file_recovery *rec = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
    file_recovery_reset(rec);
    snprintf(rec->name, sizeof(rec->name), "VeskDataRecover.1/f%07llu.jpg",
             static_cast<unsigned long long>(start / 512));
    rec->location.start = start;
    rec->location.end = start + 4095;
    rec->location.data = 1;
    rec->file_size = 4096;
    unformat_file *node = new_unformat_file(rec);
    free(rec);
    node->flags = UNFORMAT_SELECTED;
    list_append_tail(scanned().carved, node);
  }
  expectLinkNeverFollowed(selectedCount(&scanned()));
}

}  // namespace
