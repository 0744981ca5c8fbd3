// A partition of an MBR table whose type byte names another file system
// than the one it holds (a FAT32 or an NTFS behind type 7 or type c) is
// looked for through its backup boot sector once the table's check has
// named nothing. A volume whose own boot sector is whole is found at its
// start, never through its backup; only a volume whose main boot sector is
// unreadable, zeroed or of another volume is read through the backup; and
// where neither is there, the partition stays as the table's check left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/disk/cache.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/scheme.h"
#include "intel/disk_images.h"
#include "ntfs_volume.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors

enum class main_sector { whole, unreadable, zeroed, of_another_size, backup_gone };

const char *mainName(main_sector main) {
  switch (main) {
    case main_sector::whole:
      return "whole";
    case main_sector::unreadable:
      return "unreadable";
    case main_sector::zeroed:
      return "zeroed";
    case main_sector::of_another_size:
      return "of_another_size";
    case main_sector::backup_gone:
      return "backup_gone";
  }
  return "";
}

struct made_volume {
  const char *name;
  u32 kind;
  const char *kindText;
  std::vector<u8> bytes;
  u64 backup;  // where its backup boot sector lies, from its start
};

TEST(BackupOfStart, AVolumeWithItsOwnBootSectorIsFoundAtItsStart) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // FAT32 in 512-byte clusters needs 65,525 of them: 34 MiB.
  const std::string fat = dir.file("fat32.vol");
  ASSERT_TRUE(make_fat_volume(dir, fat, "-F 32 -s 1", 34816, kFatSampleFolders, fat_sample_files()));
  const std::string ntfs = dir.file("ntfs.vol");
  ASSERT_TRUE(make_ntfs_volume(dir, ntfs, 16, {{"hello.txt", {'h', 'i', '\n'}}}));
  std::vector<made_volume> volumes = {
      {"fat32", UP_FAT32, "FAT32", read_file(fat), 6 * SECTOR},
      {"ntfs", UP_NTFS, "NTFS", read_file(ntfs), 0},
  };
  volumes[1].backup = volumes[1].bytes.size() - SECTOR;

  for (const made_volume &v : volumes) {
    for (const char *type : {"7", "c"}) {
      // The table's check reads FAT behind type c and NTFS behind type 7.
      const bool typeReadsIt = (v.kind == UP_FAT32) == (std::string(type) == "c");
      const std::string image = dir.file(std::string(v.name) + type + ".img");
      const u64 sectors = v.bytes.size() / SECTOR;
      ASSERT_TRUE(write_file(dir.file("piece"), v.bytes));
      ASSERT_TRUE(disk_images::make_layout(
          image, (PART_START + sectors) * SECTOR + 1048576,
          "label: dos\nstart=" + std::to_string(PART_START) + ", size=" + std::to_string(sectors) + ", type=" + type +
              "\n"));
      ASSERT_TRUE(run_quiet("dd if=" + shell_quote(dir.file("piece")) + " of=" + shell_quote(image) +
                            " bs=512 seek=" + std::to_string(PART_START) + " conv=notrunc status=none"));
      const std::vector<u8> intact = read_file(image);
      const u64 start = PART_START * SECTOR;
      ASSERT_GT(intact.size(), start + v.backup + SECTOR);

      for (main_sector main : {main_sector::whole, main_sector::unreadable, main_sector::zeroed,
                               main_sector::of_another_size, main_sector::backup_gone}) {
        if (main == main_sector::of_another_size && v.kind != UP_FAT32)
          continue;
        SCOPED_TRACE(std::string(v.name) + " behind type " + type + ", main boot sector " + mainName(main));
        std::vector<u8> bytes = intact;
        if (main == main_sector::zeroed)
          std::fill_n(bytes.begin() + static_cast<long>(start), SECTOR, 0);
        if (main == main_sector::backup_gone)
          std::fill_n(bytes.begin() + static_cast<long>(start + v.backup), SECTOR, 0);
        // A FAT32 boot sector that passes every check but gives the volume
        // 2048 sectors less than its backup does: no boot sector of the
        // volume the backup describes.
        if (main == main_sector::of_another_size)
          put_le32(bytes.data() + start + 32, get_le32(bytes.data() + start + 32) - 2048);
        disk_ptr disk(disk_cache_wrap(mem_disk_new(bytes), DISK_CACHE_8K));
        // Its first sector alone: the FAT32 backup lies in the same 4 KiB.
        if (main == main_sector::unreadable)
          disk_double_faults(disk.get()).fail_reads(start, SECTOR);

        partition_node *list = read_disk_partitions_unit(disk.get());
        EXPECT_EQ(disk->scheme, &scheme_i386);
        const partition_rec *row = nullptr;
        for (const partition_node *node = list; node != nullptr; node = node->next)
          if (node->part->part_offset == start)
            row = node->part;
        if (row == nullptr) {
          ADD_FAILURE() << "the partition is not listed";
          part_list_free(list);
          continue;
        }
        EXPECT_EQ(row->part_size, v.bytes.size());
        // Where the type byte's check reads the volume's kind, it takes a
        // boot sector at the start that passes it, whatever size it gives.
        const bool atStart = main == main_sector::whole ||
                             ((main == main_sector::backup_gone || main == main_sector::of_another_size) && typeReadsIt);
        const bool throughBackup = main == main_sector::unreadable || main == main_sector::zeroed ||
                                   (main == main_sector::of_another_size && !typeReadsIt);
        if (atStart) {
          EXPECT_EQ(row->upart_type, v.kind);
          EXPECT_EQ(row->boot_offset, 0u);
          EXPECT_STREQ(row->info_text, v.kindText);
        } else if (throughBackup) {
          EXPECT_EQ(row->upart_type, v.kind);
          EXPECT_EQ(row->boot_offset, v.backup);
          EXPECT_STREQ(row->info_text, (std::string(v.kindText) + " found using backup sector!").c_str());
        } else {
          // Neither the table's check nor a backup named it: nothing of the
          // start's probe is left in the row.
          EXPECT_EQ(row->upart_type, static_cast<u32>(UP_UNK));
          EXPECT_EQ(row->boot_offset, 0u);
          EXPECT_STREQ(row->info_text, "");
          EXPECT_STREQ(row->volume_name, "");
        }
        part_list_free(list);
      }
    }
  }
}

}  // namespace
