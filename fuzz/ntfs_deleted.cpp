// Fuzz target for the NTFS deleted-file scan over a whole small volume: the
// input's first byte gives the partition's size (1 to 8 MiB) and whether the
// listed files are copied out; the rest are pieces of the volume, each a
// sector number and a length (two bytes each, little-endian) and then the
// bytes, or, with the length's top bit set, one byte that fills them. The
// volume is opened by the NTFS library through our device, its free MFT
// records are scanned, and the first rows are written to a scratch folder.
// Seeds are whole volumes made by mkntfs and ntfscp (scripts/fuzz_seeds.sh).
// Covers: recover/ntfs_undelete.cpp recover/ntfs_undelete_records.cpp recover/ntfs_undelete_census.cpp
// Covers: recover/ntfs_undelete_copy.cpp recover/ntfs_undelete_write.cpp engine/fs/ntfs_dir.cpp
// Covers: engine/fs/ntfs_device.cpp
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "recover/ntfs_undelete.h"
#include "tests/support/disk_doubles.cpp"

namespace {

enum : u32 { SECTOR = 512, MIB = 1u << 20, FILL = 0x8000, ROWS_COPIED = 4 };

fuzz_scratch &work() {
  static fuzz_scratch s("fuzz-ntfsdel");
  return s;
}

// The volume's bytes laid out from the input's pieces; zeros elsewhere.
std::vector<u8> unfold(fuzz_input &in, u64 size) {
  std::vector<u8> image(size, 0);
  while (in.left() >= 4) {
    const u64 at = static_cast<u64>(in.u16v()) * SECTOR;
    const u32 length = in.u16v();
    const u64 room = at < size ? size - at : 0;
    if (length & FILL) {
      const u8 fill = static_cast<u8>(in.byte());
      const u64 n = (length & ~FILL) < room ? (length & ~FILL) : room;
      if (n > 0)
        memset(image.data() + at, fill, n);
      continue;
    }
    const u64 available = in.left() < length ? in.left() : length;
    const u64 n = available < room ? available : room;
    if (n > 0)
      memcpy(image.data() + at, in.rest(), n);
    for (u64 i = 0; i < available; i++)
      in.byte();
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet || size < 1)
    return 0;
  fuzz_scratch &s = work();
  s.empty_temp();
  screen_clear();
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  const u64 volume_size = static_cast<u64>(1 + (setup & 7)) * MIB;
  const bool copy = (setup & 8) != 0;

  disk_handle *disk = mem_disk_new(volume_size, SECTOR);
  mem_disk_poke(disk, 0, unfold(in, volume_size));
  partition_rec part = {};
  part.part_offset = 0;
  part.part_size = volume_size;
  part.upart_type = UP_NTFS;

  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  ntfs_file_node head;
  memset(&head, 0, sizeof(head));
  list_init(&head.list);
  if (ntfs_deleted_scan(disk, &part, &reader, &head, 0) == 0) {
    u32 rows = 0;
    for (ntfs_file_node *node = ntfs_list_first(&head); node != nullptr; node = ntfs_list_next(&head, node)) {
      FUZZ_CHECK(node->folder != nullptr && node->leaf != nullptr);
      FUZZ_CHECK(node->status & FILE_STATUS_DELETED);
      if (copy && rows < ROWS_COPIED)
        node->status |= FILE_STATUS_SELECTED;
      rows++;
    }
    if (copy) {
      const int good = ntfs_copy_selected_deleted(&head, &reader, s.temp.c_str());
      FUZZ_CHECK(good >= 0 && static_cast<u32>(good) <= ROWS_COPIED);
    }
    free_ntfs_node_list(&head);
    reader.close(&reader);
  }
  disk_double_free(disk);
  return 0;
}
