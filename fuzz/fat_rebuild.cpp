// Fuzz target for the FAT directory reconstruction: after four control
// bytes, the input's bytes are the start of a 1-4 MiB memory disk of zeros
// holding a small FAT or exFAT volume in a partition (its boot sector,
// tables, root and first directory clusters), opened with the directory
// reader as the worker opens it, and rebuilt in deleted-files or (FAT)
// formatted mode, the directory sweep, the later clusters of folders whose
// chain is gone and the decision of whose data a contested cluster holds
// included. The partition begins at the disk's start or up
// to 960 KiB into it, so that the bytes before it may hold an older volume
// the disk was partitioned over; in formatted mode old folders of another
// layout (a format by another tool, another cluster size) give the reader
// that layout. Every result must be a path from the root within the
// readers' path width; a result numbered in the old folders' layout comes
// with that layout held, and a layout held leaves room before its data
// area for a boot sector and a table. Formatted mode's first results are
// copied out as the worker copies them. The sweep's carving folder, the
// dumps and the copies go to a private folder emptied on each run.
// Control bytes: setup (bit 0 formatted mode, bit 1 a block size of the
// input's rather than the worker's, bits 2-3 the disk's MiB less one, bits
// 4-7 the partition's start in 64 KiB), the partition's kind (its value
// modulo 6: FAT12, FAT16, FAT12, FAT16, FAT32, exFAT), the block size of
// the input's, the partition's size.
// Covers: recover/fat_rebuild.cpp recover/fat_rebuild_nodes.cpp recover/fat_rebuild_recycle.cpp
// Covers: recover/fat_rebuild_tree.cpp recover/fat_rebuild_layouts.cpp recover/fat_rebuild_blocks.cpp
// Covers: recover/fat_sweep.cpp engine/fs/fat_dir.cpp engine/fs/fat_folder_growth.cpp
// Covers: engine/fs/exfat_dir.cpp engine/fs/cluster_owner.cpp engine/fs/fat_claims.cpp recover/content_owner.cpp
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_results.h"
#include "output/copy_out.h"
#include "recover/fat_rebuild.h"
#include "tests/support/disk_doubles.cpp"

namespace {

constexpr size_t CONTROL_SIZE = 4;
constexpr u64 MIB = 1u << 20;
constexpr u64 PARTITION_STEP = 64u << 10;
// Formatted mode copies out its first few results of at most 1 MiB.
constexpr size_t COPY_COUNT = 8;
constexpr u64 COPY_SIZE = MIB;

// exFAT is read in deleted-files mode only, as the worker reads it.
const u32 fs_types[] = {UP_FAT12, UP_FAT16, UP_FAT12, UP_FAT16, UP_FAT32, UP_EXFAT};

fuzz_scratch &work() {
  static fuzz_scratch s("fuzz-fatrb");
  return s;
}

void check_results(const fat_result_list *results) {
  for (const fat_result &r : results->items) {
    const std::string path = fat_result_path(&r);
    FUZZ_CHECK(path.size() < sizeof(dir_data::current_dir));
    FUZZ_CHECK(strchr(fat_result_name(&r), '/') == nullptr);
    // Every result is a path from the root; the copy-out refuses any that
    // would climb out of the output folder.
    FUZZ_CHECK(path[0] == '/');
  }
}

// What formatted mode leaves: a first cluster numbered in the old folders'
// layout, or a folder read with it, only with that layout held, and none
// held when the folders agreed on a volume that began before the
// partition. A layout held puts its data area inside the partition, after
// room for a boot sector and a table of its clusters, and a FAT12/16 root
// directory between the two.
void check_layouts(const dir_data *reader, const partition_rec *part, const fat_result_list *results,
                   const fat_formatted_layouts &layouts) {
  fat_layout held;
  const bool holds = fat_reader_folder_layout(reader, &held);
  for (const fat_result &r : results->items)
    FUZZ_CHECK(holds || (r.inode & FAT_FOLDER_LAYOUT_INODE) == 0);
  FUZZ_CHECK(holds || layouts.folder_layout_folders == 0);
  FUZZ_CHECK(!holds || !layouts.folders_before_partition);
  if (!holds)
    return;
  FUZZ_CHECK(held.from_folders && held.bytes_per_sector != 0);
  const u64 sectors = part->part_size / held.bytes_per_sector;
  FUZZ_CHECK(held.data_start < sectors && held.sectors_per_cluster != 0);
  const u64 clusters = (sectors - held.data_start) / held.sectors_per_cluster;
  FUZZ_CHECK(clusters != 0);
  const u64 head = fat_layout_head_sectors(held.kind, clusters, held.bytes_per_sector);
  FUZZ_CHECK(held.data_start >= head);
  if (held.kind != UP_FAT32 && held.root_sectors != 0)
    FUZZ_CHECK(held.root_start >= head && held.root_start < held.data_start &&
               held.root_sectors <= held.data_start - held.root_start);
}

// Formatted mode's first results copied out as the worker copies them,
// with the reader the rebuild was given: those numbered in the old
// folders' layout are read through their mark, from that layout's clusters.
void copy_results(disk_handle *disk, const partition_rec *part, dir_data *reader, const fat_result_list *results,
                  const std::string &folder) {
  FUZZ_CHECK(mkdir(folder.c_str(), 0700) == 0);
  size_t copied = 0;
  for (const fat_result &r : results->items) {
    if (copied == COPY_COUNT)
      break;
    if (r.size > COPY_SIZE || (r.mode & FILE_MODE_TYPE) == FILE_MODE_DIR)
      continue;
    copy_fat_result(disk, part, reader, &r, folder.c_str());
    copied++;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    // The copy prints each path; the fuzzer's own output matters more.
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  fuzz_scratch &s = work();
  s.empty_temp();
  screen_clear();
  scan_log_clear();

  fuzz_input in(data, size < CONTROL_SIZE ? size : CONTROL_SIZE);
  const u32 setup = in.byte();
  const bool formatted = (setup & 1) != 0;
  const bool worker_block = (setup & 2) == 0;  // the block size the worker would pass
  const u64 disk_size = (1 + ((setup >> 2) & 3)) * MIB;
  const u64 part_start = (setup >> 4) * PARTITION_STEP;
  const u64 room = disk_size - part_start;
  const u32 fs_type = fs_types[in.byte() % (sizeof(fs_types) / sizeof(fs_types[0]))];
  const u32 block_choice = in.byte();
  const u32 size_mode = in.byte();
  const uint8_t *image = size > CONTROL_SIZE ? data + CONTROL_SIZE : data;
  size_t image_size = size > CONTROL_SIZE ? size - CONTROL_SIZE : 0;
  if (image_size > disk_size)
    image_size = disk_size;

  disk_handle *disk = mem_disk_new(disk_size, 512);
  if (image_size > 0)
    mem_disk_poke(disk, 0, std::vector<u8>(image, image + image_size));

  partition_rec part = {};
  part.part_offset = part_start;
  part.upart_type = fs_type;
  part.order = 255;
  // At least 64 KiB of the disk follow the partition's start: half of it
  // and up to 63 sectors more stay inside the disk.
  part.part_size = (size_mode & 1) ? room : (size_mode & 2 ? 0 : room / 2 + 512 * (size_mode >> 2));

  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  fat_result_list results;
  const int opened = formatted ? dir_partition_fat_init(disk, &part, &reader, 0)
                               : dir_partition_init(disk, &part, &reader, 0);
  if (opened == 0) {
    int result;
    fat_formatted_layouts layouts;
    if (formatted) {
      result = fat_rebuild_formatted(disk, &part, &reader, &results, s.temp.c_str(), nullptr, &layouts);
    } else {
      const u32 block = worker_block ? fat_sweep_block_size(disk, &part) : 512u * (block_choice % 9);
      result = fat_rebuild_deleted(disk, &part, &reader, &results, s.temp.c_str(), block);
    }
    FUZZ_CHECK(result == 0);
    check_results(&results);
    if (formatted) {
      check_layouts(&reader, &part, &results, layouts);
      copy_results(disk, &part, &reader, &results, s.temp + "/copied");
    }
    if (reader.close != nullptr)
      reader.close(&reader);
  }
  disk_double_free(disk);
  return 0;
}
