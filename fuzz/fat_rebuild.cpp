// Fuzz target for the FAT directory reconstruction: the input's bytes are
// the start of a small FAT volume (its boot sector, tables, root and first
// directory clusters), laid on a 1-4 MiB memory disk of zeros, opened with
// the FAT directory reader as the worker opens it, and rebuilt in
// deleted-files or formatted mode, the directory sweep included. Every
// result must be a path from the root within the readers' path width. The
// sweep's carving folder and the dumps go to a private folder emptied on
// each run.
// Covers: recover/fat_rebuild.cpp recover/fat_sweep.cpp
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
#include "recover/fat_rebuild.h"
#include "tests/support/disk_doubles.cpp"

namespace {

enum : u32 { CONTROL_SIZE = 4, MIB = 1u << 20 };

const u32 fs_types[] = {UP_FAT12, UP_FAT16, UP_FAT12, UP_FAT16, UP_FAT32};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_scratch &s = work();
  s.empty_temp();
  screen_clear();
  scan_log_clear();

  fuzz_input in(data, size < CONTROL_SIZE ? size : CONTROL_SIZE);
  const u32 setup = in.byte();
  const bool formatted = (setup & 1) != 0;
  const bool worker_block = (setup & 2) == 0;  // the block size the worker would pass
  const u64 disk_size = static_cast<u64>(1 + ((setup >> 2) & 3)) * MIB;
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
  part.part_offset = 0;
  part.upart_type = fs_type;
  part.order = 255;
  part.part_size = (size_mode & 1) ? disk_size : (size_mode & 2 ? 0 : disk_size / 2 + 512 * (size_mode >> 2));

  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  fat_result_list results;
  const int opened = formatted ? dir_partition_fat_init(disk, &part, &reader, 0)
                               : dir_partition_init(disk, &part, &reader, 0);
  if (opened == 0) {
    int result;
    if (formatted) {
      result = fat_rebuild_formatted(disk, &part, &reader, &results, s.temp.c_str());
    } else {
      const u32 block = worker_block ? fat_sweep_block_size(disk, &part) : 512u * (block_choice % 9);
      result = fat_rebuild_deleted(disk, &part, &reader, &results, s.temp.c_str(), block);
    }
    FUZZ_CHECK(result == 0);
    check_results(&results);
    if (reader.close != nullptr)
      reader.close(&reader);
  }
  disk_double_free(disk);
  return 0;
}
