// Fuzz target for the carving driver: the input's bytes (once, or repeated
// over the disk) make a small memory disk with a partition at an
// input-chosen place, of an input-chosen file-system type, and a whole
// carving run goes over it: used-space removal or not, check levels 0 to 2,
// every built file kind or a few chosen ones. Or the input's bytes are the
// start of a FAT or exFAT volume of 1 to 8 MiB, laid once on a disk of zeros
// of the volume's size: its free-space map then gives the carver the
// clusters whose grid it checks against the free space's file starts, and
// the main pass looks between that grid's points for files on another one.
// Its results are saved back and must have the sizes they claim; the output
// folder is removed after each run.
//
// The input: 8 control bytes, then the disk's bytes.
//   0  bit 0 free space only, bits 1-2 check level (3 is 0), bit 3 sectors
//      of 4096 bytes (else 512), bit 4 the bytes repeated over the disk,
//      bit 5 every file kind (else four chosen by the disk's first bytes)
//   1  file-system type of the partition
//   2  partition offset in sectors (0 to 15)
//   3  partition size, by its value mod 4: to the end of the disk (0), none
//      (1), else the sectors of bytes 4-5, and one byte more when bit 2 is set
//   4-5  partition size in sectors
//   6  the disk's length past the bytes, in 4 KiB
//   7  bit 0 the bytes laid once on a disk of zeros of 1 << bits 1-2 MiB
//      (bit 4 of byte 0 and byte 6 then count for nothing)
// Covers: carver/driver.cpp carver/main_pass.cpp carver/deferred.cpp carver/read_area.cpp carver/search_space.cpp
// Covers: carver/used_space.cpp carver/pass_memory.cpp
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "tests/support/disk_doubles.cpp"

namespace {

constexpr size_t CONTROL_SIZE = 8;
enum : u32 { MAX_DISK = 256u << 10, MIB = 1u << 20 };

const u32 fs_types[] = {UP_UNK, UP_FAT12, UP_FAT16, UP_FAT32, UP_EXFAT, UP_NTFS};

// The private folder of this process, also the home that holds the custom
// signature file.
struct scratch : fuzz_scratch {
  scratch() : fuzz_scratch("fuzz-carve") {
    FILE *sig = fopen((dir + "/.quarnelo.sig").c_str(), "w");
    FUZZ_CHECK(sig != nullptr);
    fputs("vsk 0 \"VESKDATA\"\nbin 16 0x7f,'V','K', 0x01\n", sig);
    fclose(sig);
    unsetenv("USERPROFILE");
    unsetenv("HOMEPATH");
    setenv("HOME", dir.c_str(), 1);
  }
};

scratch &work() {
  static scratch s;
  return s;
}

void choose_kinds(fuzz_input &in, bool all) {
  if (all) {
    file_kinds_enable_all();
    return;
  }
  file_kinds_disable_all();
  for (int i = 0; i < 4; i++)
    file_kind_list[in.byte() % FILE_KIND_COUNT].enable = 1;
}

// Saves every result back next to where the run named it and checks that
// the file holds the size the result claims, also when its last block
// reaches past the end of the disk (those bytes are zeros, as the pass saw).
void save_results(disk_handle *disk, unformat_file *head) {
  int saved = 0;
  for (unformat_file *node = head->next; node != nullptr && saved < 16; node = node->next, saved++) {
    const std::string name = unformat_file_name(node);
    const size_t slash = name.rfind('/');
    FUZZ_CHECK(slash != std::string::npos);
    std::string path;
    // Every name the carver makes is one the safe join keeps as it is.
    const int result = save_unformated_file(disk, node, name.substr(0, slash).c_str(), name.c_str() + slash + 1,
                                            SAFE_PATH_EXACT, &path);
    struct stat st;
    FUZZ_CHECK(result == SAVE_OK);
    FUZZ_CHECK(stat(path.c_str(), &st) == 0);
    FUZZ_CHECK(static_cast<u64>(st.st_size) == unformat_file_size(node));
    unlink(path.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  scratch &s = work();
  s.empty_temp();
  screen_clear();
  scan_log_clear();

  fuzz_input in(data, size < CONTROL_SIZE ? size : CONTROL_SIZE);
  const u32 setup = in.byte();
  const int free_space_only = setup & 1;
  const int check_level = static_cast<int>((setup >> 1) & 3) % 3;
  const u32 ss = (setup & 8) ? 4096 : 512;
  const bool folded = (setup & 16) != 0;
  const bool all_kinds = (setup & 32) != 0;
  const u32 fs_type = fs_types[in.byte() % (sizeof(fs_types) / sizeof(fs_types[0]))];
  const u64 part_offset = static_cast<u64>(in.byte() % 16) * ss;
  const u32 size_mode = in.byte();
  const u32 size_sectors = in.u16v();
  const u32 extra = in.byte();
  const u32 layout = in.byte();
  const bool on_zeros = (layout & 1) != 0;
  const uint8_t *image = size > CONTROL_SIZE ? data + CONTROL_SIZE : data;
  const size_t image_size = size > CONTROL_SIZE ? size - CONTROL_SIZE : 0;

  // The disk: the partition's bytes from the input, then zeros or the input
  // again, up to 256 KiB; or a volume's first bytes on a disk of zeros as
  // large as the volume.
  u64 disk_size;
  if (on_zeros) {
    disk_size = u64{MIB} << ((layout >> 1) & 3);
  } else {
    disk_size = part_offset + image_size + static_cast<u64>(extra) * 4096;
    disk_size = (disk_size + ss - 1) / ss * ss;
    if (disk_size < ss)
      disk_size = ss;
    if (disk_size > MAX_DISK)
      disk_size = MAX_DISK;
  }
  disk_handle *disk = mem_disk_new(disk_size, ss);
  if (image_size > 0) {
    std::vector<u8> bytes(image, image + image_size);
    for (u64 at = part_offset; at < disk_size; at += image_size) {
      mem_disk_poke(disk, at, bytes);
      if (!folded || on_zeros)
        break;
    }
  }

  partition_rec part = {};
  part.part_offset = part_offset;
  part.upart_type = fs_type;
  part.order = 255;
  switch (size_mode % 4) {
    case 0:  // up to the end of the disk
      part.part_size = disk_size > part_offset ? disk_size - part_offset : 0;
      break;
    case 1:
      part.part_size = 0;
      break;
    default:  // any number of sectors, also past the end of the disk
      part.part_size = static_cast<u64>(size_sectors) * ss + (size_mode & 4 ? 1 : 0);
      break;
  }

  fuzz_input kinds_in(image, image_size < 4 ? image_size : 4);
  choose_kinds(kinds_in, all_kinds);

  unformat_file *results = unformat_list_new();
  const int result = carve_run(disk, &part, free_space_only, s.temp.c_str(), check_level, results);
  FUZZ_CHECK(result == 0);
  save_results(disk, results);
  unformat_list_free(results);
  custom_sig_free();
  disk_double_free(disk);
  return 0;
}
