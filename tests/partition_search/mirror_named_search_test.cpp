// The partition search over a disk whose NTFS volume fails the reads of its
// MFT record 0 (the 1 KiB, or the 4 KiB around it as a disk of 4 KiB
// physical sectors fails), its table wiped: the volume is found and named
// from $Volume read through the copy in $MFTMirr.
#include <gtest/gtest.h>

#include <string>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/search.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"

using namespace disk_images;

namespace {

// SECTOR converts the sector counts below to bytes; NTFS_SIZE is 40960 sectors, 20 MiB.
constexpr u64 SECTOR = 512;
constexpr u64 DISK_BYTES = 32ull << 20;
constexpr u64 NTFS_START = 2048;  // sectors
constexpr u64 NTFS_SIZE = 40960;

// wrapMirrorFaults receives only the disk, so the read faults it copies onto each wrapped disk
// come from this shared plan, which must be filled before enumerate_disks runs.
fault_plan gMirrorPlan;

disk_handle *wrapMirrorFaults(disk_handle *disk) {
  disk_handle *faulty = fault_disk_wrap(disk);
  disk_double_faults(faulty).reads = gMirrorPlan.reads;
  return faulty;
}

TEST(MirrorNamedSearch, FindsAndNamesTheVolumeWhoseMftRecordZeroFails) {
  std::string missing;
  if (!have_tools({"sfdisk", "mkntfs"}, &missing))
    GTEST_SKIP() << missing << " missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("disk.img");
  const sfdisk_part ntfs{1, NTFS_START, NTFS_SIZE, 0x07, false};
  ASSERT_TRUE(make_layout(image, DISK_BYTES,
                          "label: dos\nstart=" + std::to_string(NTFS_START) + ", size=" + std::to_string(NTFS_SIZE) +
                              ", type=7\n"));
  ASSERT_TRUE(format_apart(image, ntfs, "mkntfs -q -F -Q -L MIRRORED -H 255 -S 63 -p " + std::to_string(NTFS_START)));
  // Zeroing the first sector wipes the DOS table, so the NTFS volume can only be found by the
  // search.
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=512 count=1 conv=notrunc status=none"));
  const std::vector<u8> boot = read_file(image);
  ASSERT_GT(boot.size(), NTFS_START * SECTOR + 512);
  const u8 *b = &boot[NTFS_START * SECTOR];
  // MFT byte offset: the partition start plus the MFT cluster number at 0x30, times bytes per
  // sector at 0x0B, times sectors per cluster at 0x0D of the NTFS boot sector.
  const u64 mft = NTFS_START * SECTOR + get_le64(b + 0x30) * get_le16(b + 0x0B) * b[0x0D];

  for (const u64 length : {u64{1024}, u64{4096}}) {
    SCOPED_TRACE(length);
    gMirrorPlan.clear();
    // The failing range starts at mft rounded down to a multiple of length, so the 4096 pass
    // covers the whole 4 KiB block holding record 0.
    gMirrorPlan.fail_reads(mft / length * length, length);
    // The wrap must be set before enumerate_disks so the listed disk reads through the faults; it
    // is cleared at the end of each pass.
    enumerate_disks_set_back_end_wrap(wrapMirrorFaults);
    drive_list drives(image);
    disk_node *disks = enumerate_disks(nullptr);
    ASSERT_NE(disks, nullptr);
    disk_handle *disk = disks->disk;
    part_list_free(read_disk_partitions_unit(disk));
    partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 1, 1);
    const partition_rec *found = nullptr;
    for (partition_node *n = list; n != nullptr; n = n->next)
      if (n->part->upart_type == UP_NTFS && n->part->part_offset == NTFS_START * SECTOR)
        found = n->part;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->part_size, NTFS_SIZE * SECTOR);
    EXPECT_STREQ(found->volume_name, "MIRRORED");
    part_list_free(list);
    disk_list_free(disks);
    enumerate_disks_set_back_end_wrap(nullptr);
  }
  gMirrorPlan.clear();
}

}  // namespace
