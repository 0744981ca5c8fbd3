// Fuzz target for the directory readers: the input's bytes go through the
// FAT directory-entry parser (under the list flags the first byte picks) and
// the exFAT entry-set parser, and are then laid out as a small FAT12/16/32
// or exFAT volume, behind a boot sector built from the input or, when the
// first byte asks, as the volume's own bytes, boot sector included. The
// readers open, walk and copy files out of it (into a scratch folder emptied
// after every input). The memory disk comes from the test doubles' source;
// seeds are volumes made by mkfs.fat with mtools and by mkfs.exfat, some
// written through exfat-fuse (scripts/fuzz_seeds.sh).
//
// Input: the mode byte (bit 7 a volume; bit 6 exFAT; bits 4-5 the
// partition's kind: FAT12, FAT16, FAT32, unknown; bit 3 the volume's own
// bytes; bits 0-2 the FAT entry parser's list flags, bit 0 the exFAT one's),
// then the bytes the parsers read. A volume behind a built boot sector
// takes it from the first eight of them (byte 6 bit 0: a read of 1024
// bytes at sector byte 7 fails) and its body from the rest. A volume of its own
// bytes starts with a fault frame of 13 bytes: a byte whose bits 0-1 give
// the number of read faults and bits 2-4 the partition's size (256 KiB
// times 1, 2, 4, 8 or 16), then three faults of four bytes (kind: bits 0-1
// the read fails, stops short there, or fails when it starts there; start
// sector, u16 modulo the partition's sectors; length in sectors, a byte
// plus 1), the first that many in use; the volume's first bytes follow,
// zeros after them. Faults on exFAT volumes leave their allocation bitmap
// read in part, so that a file's walk meets clusters whose state is not
// known.
// Covers: engine/fs/fat_dir.cpp engine/fs/exfat_dir.cpp engine/fs/exfat_sets.cpp output/copy_out.cpp
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "fuzz/fuzz_scratch.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "tests/support/disk_doubles.cpp"

namespace {

enum : u32 { VOLUME_BYTES = 256 * 1024 };

// A listing is a well-formed list of entries with terminated names.
void check_listing(file_entry *first) {
  const file_entry *prev = nullptr;
  int count = 0;
  for (const file_entry *e = first; e != nullptr; e = e->next) {
    FUZZ_CHECK(e->prev == prev);
    FUZZ_CHECK(memchr(e->name, 0, sizeof(e->name)) != nullptr);
    prev = e;
    FUZZ_CHECK(++count < 1 << 20);
  }
  free_file_list(first);
}

fuzz_scratch &scratch() {
  static fuzz_scratch s("vesk-fuzz-dir");
  return s;
}

std::vector<u8> fat_boot(const uint8_t *in, size_t size) {
  std::vector<u8> boot(512, 0);
  auto byte = [&](size_t i) -> u32 { return i < size ? in[i] : 0; };
  put_le16(&boot[11], 512);
  boot[13] = static_cast<u8>(1u << (byte(0) % 3));
  put_le16(&boot[14], static_cast<u16>(1 + byte(1) % 4));
  boot[16] = static_cast<u8>(1 + byte(2) % 2);
  put_le16(&boot[17], static_cast<u16>((byte(3) % 4) * 16));
  put_le16(&boot[19], VOLUME_BYTES / 512);
  if (byte(3) % 4 == 0) {  // FAT32 layout: no root area, root cluster given
    put_le32(&boot[36], 1 + byte(4) % 4);
    put_le32(&boot[44], byte(5) % 40);
  } else {
    put_le16(&boot[22], static_cast<u16>(1 + byte(4) % 4));
  }
  put_le16(&boot[510], 0xAA55);
  return boot;
}

std::vector<u8> exfat_boot(const uint8_t *in, size_t size) {
  std::vector<u8> boot(512, 0);
  auto byte = [&](size_t i) -> u32 { return i < size ? in[i] : 0; };
  memcpy(&boot[3], "EXFAT   ", 8);
  put_le32(&boot[80], 1 + byte(0) % 8);
  put_le32(&boot[88], 8 + byte(1) % 24);
  put_le32(&boot[92], 32 + byte(2) * 2);
  put_le32(&boot[96], byte(3) % 48);
  boot[108] = 9;
  boot[109] = static_cast<u8>(byte(4) % 3);
  put_le16(&boot[510], 0xAA55);
  return boot;
}

// The fault frame of a volume of its own bytes, and its size.
struct volume_frame {
  u64 size = VOLUME_BYTES;
  std::vector<fault_range> faults;
};

enum : u32 { FRAME_BYTES = 13 };

volume_frame take_frame(const uint8_t *data) {
  volume_frame frame;
  const u32 shift = (data[0] >> 2) & 7;
  frame.size = static_cast<u64>(VOLUME_BYTES) << (shift < 4 ? shift : 4);
  const u64 sectors = frame.size / 512;
  static const fault_kind kinds[4] = {fault_kind::fail, fault_kind::shorten, fault_kind::cut, fault_kind::fail};
  for (u32 i = 0; i < (data[0] & 3u); i++) {
    const uint8_t *f = data + 1 + 4 * i;
    const u64 start = (static_cast<u64>(f[1] | f[2] << 8) % sectors) * 512;
    frame.faults.push_back({start, (1 + static_cast<u64>(f[3])) * 512, kinds[f[0] & 3]});
  }
  return frame;
}

void exercise_volume(const uint8_t *data, size_t size, bool exfat, u32 kind, bool whole) {
  disk_handle *disk = nullptr;
  u64 volume = VOLUME_BYTES;
  if (whole) {
    if (size < FRAME_BYTES)
      return;
    const volume_frame frame = take_frame(data);
    volume = frame.size;
    disk = mem_disk_new(volume);
    const size_t body = size - FRAME_BYTES;
    mem_disk_poke(disk, 0, data + FRAME_BYTES, body < VOLUME_BYTES ? body : size_t{VOLUME_BYTES});
    disk_double_faults(disk).reads = frame.faults;
  } else {
    std::vector<u8> image(VOLUME_BYTES, 0);
    const std::vector<u8> boot = exfat ? exfat_boot(data, size) : fat_boot(data, size);
    memcpy(image.data(), boot.data(), boot.size());
    const size_t body = size > 8 ? size - 8 : 0;
    if (body > 0)
      memcpy(image.data() + 512, data + 8, body < VOLUME_BYTES - 512 ? body : VOLUME_BYTES - 512);
    disk = mem_disk_new(image);
    if (size > 7 && (data[6] & 1)) {
      disk = fault_disk_wrap(disk);
      disk_double_faults(disk).fail_reads(512ULL * data[7], 1024);
    }
  }
  partition_rec part;
  memset(&part, 0, sizeof(part));
  part.part_size = volume;
  part.upart_type = kind;
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  const int opened = exfat ? dir_partition_exfat_init(disk, &part, &reader, 0)
                          : dir_partition_fat_init(disk, &part, &reader, 0);
  if (opened == 0) {
    dir_partition(disk, &part, &reader, reader.current_inode);
    // Copy out the first few files of the root.
    file_entry *root = reader.read_dir(disk, &part, &reader, reader.current_inode);
    fat_result_list results;
    int chosen = 0;
    for (file_entry *e = root; e != nullptr; e = e->next) {
      if (!file_entry_is_dir(e) && chosen < 4 && e->size <= VOLUME_BYTES) {
        fat_result_select(fat_results_add(&results, e, std::string("/") + e->name), true);
        chosen++;
      }
    }
    // The live tree's walk over the whole volume, and the root's folders
    // read as folders found by sweeping.
    fat_live_clusters live;
    FUZZ_CHECK(fat_live_tree(disk, &part, &reader, &live) == !exfat);
    if (!exfat) {
      dir_data swept = reader;
      swept.list_flags |= DIR_FAT_SWEPT;
      for (const file_entry *e = root; e != nullptr; e = e->next)
        if (file_entry_is_dir(e))
          check_listing(swept.read_dir(disk, &part, &swept, e->inode));
    }
    fuzz_scratch &s = scratch();
    s.empty_temp();
    const int copied = copy_selected_files(disk, &part, &reader, &results, s.temp.c_str());
    FUZZ_CHECK(copied >= 0 && copied <= chosen);
    check_listing(root);
    reader.close(&reader);
  }
  disk_double_free(disk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = [] {
    // The copy loop prints each path; the fuzzer's own output matters more.
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size < 1)
    return 0;
  const u32 mode = data[0];
  const u8 *bytes = data + 1;
  const u32 length = static_cast<u32>(size - 1);
  check_listing(fat_parse_dir_entries(bytes, length, mode & 7));
  check_listing(exfat_parse_dir_entries(bytes, length, mode & 1));
  if (mode & 0x80) {
    static const u32 kinds[] = {UP_FAT12, UP_FAT16, UP_FAT32, UP_UNK};
    exercise_volume(bytes, length, (mode & 0x40) != 0, kinds[(mode >> 4) & 3], (mode & 0x08) != 0);
  }
  return 0;
}
