// A recovery that writes nothing leaves nothing: when every file fails (here
// each write is refused past a file-size limit, after the copies made their
// folders), the output folder "Vesk数据恢复" the recovery would have made is
// not left behind, empty folders and all; one the user already had stays as
// it was. Deleted files of FAT and NTFS volumes made by the real tools.
#include <sys/stat.h>

#include "file_size_limit.h"
#include "folder_snapshot.h"
#include "workers_support.h"

namespace {

class RecoveryFolder : public WorkerTest {
 protected:
  // Recovers every result of the last scan into `chosen`/Vesk数据恢复 with
  // every write refused, then without the limit into a fresh folder.
  void expectNothingLeft() {
    selectAll();
    const int listed = selectedCount(&scanned());
    ASSERT_GT(listed, 0);
    const std::string fresh = scratch_.file("fresh");
    const std::string had = scratch_.file("had");
    ASSERT_EQ(mkdir(fresh.c_str(), 0755), 0);
    // The user's own output folder from an earlier recovery, with a folder
    // and a file in it.
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(had + "/Vesk数据恢复/Earlier/Empty")));
    ASSERT_TRUE(write_file(had + "/Vesk数据恢复/Earlier/kept.txt", {'k'}));
    ASSERT_EQ(mkdir((had + "/Vesk数据恢复/Untouched").c_str(), 0755), 0);
    const auto hadBefore = folder_snapshot(had);
    {
      FileSizeLimit tiny(1);
      ASSERT_TRUE(tiny.ok());
      for (const std::string &chosen : {fresh, had}) {
        SCOPED_TRACE(chosen);
        VeskRecoveryThread recovery(&scanned());
        recovery.targetPath = QString::fromStdString(chosen + "/Vesk数据恢复/");
        runToEnd(recovery);
        EXPECT_EQ(recovery.tally.written, 0);
        EXPECT_EQ(recovery.tally.failed, listed);
      }
    }
    EXPECT_TRUE(folder_snapshot(fresh).empty()) << "the recovery's own folder is gone";
    // Folders the failed copies made in the user's folder may stay; all
    // the user had is there as it was.
    const auto hadAfter = folder_snapshot(had);
    for (const auto &entry : hadBefore) {
      ASSERT_EQ(hadAfter.count(entry.first), 1u) << entry.first;
      EXPECT_EQ(hadAfter.at(entry.first), entry.second) << entry.first;
    }
    // The same selection without the limit is written.
    EXPECT_EQ(recoverInto(scratch_.file("real/Vesk数据恢复")), listed);
  }
};

TEST_F(RecoveryFolder, FatCopyThatWritesNothing) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  const std::string image = scratch_.file("fat.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, kFatSampleFolders, fat_sample_files()));
  ASSERT_TRUE(delete_fat_sample_files(image));
  ASSERT_TRUE(choose(image, UP_FAT16, "FAT16", recovery_mode::deleted_files));
  ASSERT_EQ(scanToEnd().status, scan_status::found);
  expectNothingLeft();
}

TEST_F(RecoveryFolder, NtfsCopyThatWritesNothing) {
  if (!have_tool("mkntfs") || !have_tool("ntfscp"))
    GTEST_SKIP() << "mkntfs or ntfscp missing";
  const std::string image = scratch_.file("ntfs.img");
  ASSERT_TRUE(make_ntfs_volume(scratch_, image, 8, {{"a.bin", pattern_bytes(1, 5000)}}));
  ASSERT_TRUE(ntfs_make_folders(image, {"/Docs", "/Docs/Old"}));
  ASSERT_TRUE(write_file(scratch_.file("b"), pattern_bytes(2, 9000)));
  ASSERT_TRUE(run_quiet("ntfscp " + shell_quote(image) + " " + shell_quote(scratch_.file("b")) + " /Docs/Old/b.bin"));
  ASSERT_TRUE(ntfs_delete_paths(image, {"/a.bin", "/Docs/Old/b.bin"}));
  ASSERT_TRUE(choose(image, UP_NTFS, "NTFS", recovery_mode::deleted_files));
  ASSERT_EQ(scanToEnd().status, scan_status::found);
  expectNothingLeft();
}

}  // namespace
