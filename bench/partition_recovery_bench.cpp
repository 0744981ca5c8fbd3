// Partition-recovery benchmark driver: for every drive of VESK_DISKS, runs
// what the partition-recovery wizard runs (scheme detection, the search, the
// alignment of the found list, the validity test) and, with "write", what its
// write button runs (sort, table write, boot-sector restores). Prints one
// line per found partition and the time of the search.
//
//   VESK_DISKS=a.img:b.img partition_recovery_bench [write]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/fs/boot_check.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"

namespace {

const char *restore_text(int result) {
  switch (result) {
    case BOOT_RESTORED: return "restored";
    case BOOT_RESTORE_NOT_NEEDED: return "not-needed";
    case BOOT_RESTORE_NO_BACKUP: return "no-backup";
    case BOOT_RESTORE_FAILED: return "failed";
    default: return "unsupported";
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool write = argc > 1 && strcmp(argv[1], "write") == 0;
  if (getenv("VESK_DISKS") == nullptr) {
    fprintf(stderr, "usage: VESK_DISKS=a.img:b.img:... %s [write]\n", argv[0]);
    return 2;
  }
  disk_node *disks = enumerate_disks(nullptr);
  int index = 0;
  for (disk_node *d = disks; d != nullptr; d = d->next, index++) {
    disk_handle *disk = d->disk;
    part_list_free(read_disk_partitions_unit(disk));
    const u64 ss = disk->sector_size;
    printf("disk %d scheme %s sector %llu\n", index, disk->scheme != nullptr ? disk->scheme->name : "-",
           static_cast<unsigned long long>(ss));
    const auto start = std::chrono::steady_clock::now();
    partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 0, 1);
    int alignment = 0;
    align_found_partitions(disk, list, &alignment);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    printf("search %.1f ms\n", ms);
    for (const partition_node *node = list; node != nullptr; node = node->next) {
      const partition_rec *p = node->part;
      printf("found %llu %llu %s status %u backup %d\n", static_cast<unsigned long long>(p->part_offset / ss),
             static_cast<unsigned long long>(p->part_size / ss), fs_kind_name(p->upart_type), p->status,
             p->boot_offset != 0 ? 1 : 0);
    }
    const int valid = list != nullptr ? test_part_list(disk, list) : -1;
    printf("valid %s\n", valid == 0 ? "yes" : "no");
    if (write && valid == 0) {
      list = sort_current_plist(disk, list);
      const int result = write_part_list(disk, list, alignment);
      printf("write %d\n", result);
      boot_restore_item items[64];
      int failed = 0;
      const int count = result == 0 ? restore_found_boot_sectors(disk, list, items, 64, &failed) : 0;
      for (int i = 0; i < count && i < 64; i++)
        printf("restore %llu %s %s\n", static_cast<unsigned long long>(items[i].part_offset / ss),
               fs_kind_name(items[i].upart_type), restore_text(items[i].result));
    }
    part_list_free(list);
  }
  disk_list_free(disks);
  return 0;
}
