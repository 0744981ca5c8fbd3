// Fuzz target for the partition search and the found-list operations: the
// input is a small header (scheme, sector size, geometry, disk size, search
// options) and the disk's first bytes, repeated over a disk of up to 2 MiB so
// that boot sectors, superblocks and their backups turn up at many of the
// places the search visits. The list found is aligned, tested and sorted as
// the recovery screen does, and a list that tests valid is written to a
// memory copy of the disk, which is searched no further.
// Covers: engine/partition/search.cpp engine/partition/found_list.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/found_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/memory_disk.h"

namespace {

constexpr size_t HEADER = 8;
// Keeps one run short: the deep search reads every sector.
constexpr u64 MAX_DISK = 2 * 1048576;

const scheme_desc *pick_scheme(u32 n) {
  const scheme_desc *const schemes[] = {&scheme_none, &scheme_i386, &scheme_gpt, &scheme_mac,
                                        &scheme_sun,  &scheme_xbox, &scheme_humax};
  return schemes[n % (sizeof(schemes) / sizeof(schemes[0]))];
}

void check_found(const disk_handle *disk, const partition_node *list) {
  u64 cylinder_bytes = static_cast<u64>(disk->geom.cylinders) * disk->geom.heads_per_cylinder *
                       disk->geom.sectors_per_head * disk->sector_size;
  const u64 limit = cylinder_bytes > disk->disk_size ? cylinder_bytes : disk->disk_size;
  u64 previous = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    const partition_rec *p = node->part;
    FUZZ_CHECK(p->status == STATUS_DELETED);
    FUZZ_CHECK(p->part_size >= 2);
    FUZZ_CHECK(p->part_offset >= previous);
    FUZZ_CHECK(p->part_size - 1 <= limit && p->part_offset <= limit - (p->part_size - 1));
    FUZZ_CHECK(node->next == nullptr || node->next->prev == node);
    previous = p->part_offset;
  }
}

// The input repeated over the whole disk, laid out once so that the many
// reads of the search are plain copies.
void unfold(const uint8_t *data, size_t size, memory_disk *memory) {
  for (size_t at = 0; at < memory->bytes.size(); at += size) {
    const size_t n = memory->bytes.size() - at < size ? memory->bytes.size() - at : size;
    memcpy(memory->bytes.data() + at, data, n);
  }
}

void write_copy(const disk_handle *disk, const memory_disk &original, partition_node *list, int mode) {
  memory_disk memory = original;
  disk_handle *copy = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  *copy = *disk;
  copy->read_bounce = nullptr;
  copy->write_bounce = nullptr;
  copy->private_data = &memory;
  copy->pwrite = memory_pwrite;
  copy->access_mode = DISK_RW;
  write_part_list(copy, list, mode);
  memory_close(copy);
  free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_log_to_null(0);
  // The search and the writer print progress to the console.
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet)
    return 0;
  if (size < HEADER + 512 || size > 65536 + HEADER)
    return 0;
  fuzz_input input(data, size);
  const scheme_desc *scheme = pick_scheme(input.byte());
  const u32 flags = input.byte();
  const u32 heads = input.byte();
  const u32 sectors_per_head = input.byte() & 63;
  const u32 disk_sectors = input.u16v();
  input.u16v();

  const u32 sector_size = (flags & 1) ? 4096 : 512;
  const u64 real_size = (disk_sectors % (MAX_DISK / sector_size) + 1) * sector_size;
  memory_disk memory;
  memory.bytes.resize(real_size);
  unfold(data + HEADER, size - HEADER, &memory);
  disk_handle *disk = memory_disk_new(&memory, sector_size, real_size, heads != 0 ? heads : 255,
                                      sectors_per_head != 0 ? sectors_per_head : 63, scheme, false);

  const int depth = static_cast<int>((flags >> 1) & 3) % 3;
  const int probe_1mib = (flags >> 3) & 1;
  const int show_progress = (flags >> 4) & 1;
  const int verbose = (flags >> 5) & 1;

  // A known partition at a fuzzed place adds one more place to visit.
  partition_node *known = nullptr;
  if (flags & 0x40) {
    partition_rec *extra = partition_new(scheme);
    extra->part_offset = static_cast<u64>(input.u32v()) * disk->sector_size;
    extra->part_size = disk->sector_size;
    int already;
    known = part_list_insert_sorted(nullptr, extra, 0, &already);
  }

  partition_node *list = search_part_entry(disk, known, verbose, 0, depth, show_progress, probe_1mib);
  part_list_free(known);
  check_found(disk, list);

  int mode = 1;
  const int aligned = align_found_partitions(disk, list, &mode);
  if (list == nullptr)
    FUZZ_CHECK(aligned == -1 && mode == 1);
  else
    FUZZ_CHECK(mode == 0 || mode == 2);
  const int valid = test_part_list(disk, list);
  list = sort_current_plist(disk, list);
  if (valid == 0 && list != nullptr && (flags & 0x80) && test_part_list(disk, list) == 0)
    write_copy(disk, memory, list, mode);
  part_list_free(list);

  scan_log_clear();
  disk->close(disk);
  free(disk);
  return 0;
}
