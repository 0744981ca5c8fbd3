// Bad-sector benchmark driver: what a deep scan or a partition search asks of
// a disk whose bad ranges fail every request that touches them, as a dying
// disk fails a request, or that delivers the sectors before a bad range and
// fails a request starting in one, as a block device answers. The disk of
// VESK_DISKS is opened as the wizards open it (the drive list with its read
// cache of 8 KiB lines, the partitions listed), with a counting device below
// the cache (kind fail), or below the transfer loop of the back end, at each
// read call (kind short); then the deep scan of the whole disk runs as the
// worker runs it, or the partition search as the partition wizard runs it.
// Prints the device's counts:
//
//   VESK_DISKS=disk.img bad_sectors_bench scan|search STEP LENGTH [fail|short]
//
// LENGTH bytes are bad at every STEP bytes from the disk's start (STEP 0: a
// readable disk). Printed: the requests the device got and how many failed,
// the bytes they asked for, the bytes of readable sectors delivered more
// than once, the bad ranges the work met, the most requests any bad sector
// was part of, the sectors the read cache knows unreadable beside the bad
// sectors met, and the seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carver/carver.h"
#include "engine/common/partition_list.h"
#include "engine/disk/cache.h"
#include "engine/disk/read_tally.h"
#include "engine/disk/wrapper.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/search.h"
#include "platform/device_faults.h"
#include "platform/temp_dir.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

namespace {

constexpr u64 SECTOR = 512;

// The counting device: passes reads to the disk below, failing those that
// touch a bad range; counts per 512-byte sector how often it was asked for
// and how often delivered.
struct device {
  disk_handle *inner = nullptr;
  u64 step = 0;
  u64 length = 0;
  bool short_counts = false;  // a request delivers the sectors before a bad one
  u64 requests = 0;
  u64 failed = 0;
  u64 bytes = 0;
  std::vector<u16> asked;      // per sector
  std::vector<u16> delivered;  // per sector
};

device gDevice;

bool sector_bad(u64 sector) {
  return gDevice.step != 0 && (sector * SECTOR) % gDevice.step < gDevice.length;
}

bool touches_bad(u64 offset, u32 count) {
  for (u64 s = offset / SECTOR; s * SECTOR < offset + count; s++)
    if (sector_bad(s))
      return true;
  return false;
}

// Counts a request of `count` bytes at `offset` of which the first
// `delivered` bytes came back, and whether a bad sector failed it.
void count_request(u64 offset, u32 count, u64 delivered, bool failed) {
  device &d = gDevice;
  d.requests++;
  d.bytes += count;
  if (failed)
    d.failed++;
  for (u64 s = offset / SECTOR; s * SECTOR < offset + count && s < d.asked.size(); s++)
    if (d.asked[s] < UINT16_MAX)
      d.asked[s]++;
  for (u64 s = offset / SECTOR; s * SECTOR < offset + delivered && s < d.delivered.size(); s++)
    if (d.delivered[s] < UINT16_MAX)
      d.delivered[s]++;
}

// Each read call of the back end's transfer loop (kind short): the bytes
// before the first bad sector it touches, -1 when it starts in one.
int64_t short_count_limit(uint64_t offset, uint32_t count) {
  u64 allowed = count;
  for (u64 s = offset / SECTOR; s * SECTOR < offset + count; s++)
    if (sector_bad(s)) {
      allowed = s * SECTOR > offset ? s * SECTOR - offset : 0;
      break;
    }
  count_request(offset, count, allowed, allowed < count);
  return allowed == 0 && count > 0 ? -1 : static_cast<int64_t>(allowed);
}

int device_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  device &d = gDevice;
  if (d.short_counts)
    return d.inner->pread(d.inner, buffer, count, offset);
  if (touches_bad(offset, count)) {
    count_request(offset, count, 0, true);
    return -1;
  }
  (void)disk;
  const int got = d.inner->pread(d.inner, buffer, count, offset);
  count_request(offset, count, got > 0 ? static_cast<u64>(got) : 0, false);
  return got;
}

const void *device_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  return device_pread(disk, buffer, count, offset) == static_cast<int>(count) ? buffer : nullptr;
}

int device_pwrite(disk_handle *, const void *, u32, u64) { return -1; }
int device_flush(disk_handle *) { return 0; }
const char *device_description(disk_handle *disk) { return wrapper_text(disk, gDevice.inner, false); }
const char *device_short_description(disk_handle *disk) { return wrapper_text(disk, gDevice.inner, true); }
int device_close(disk_handle *) {
  disk_handle *inner = gDevice.inner;
  inner->close(inner);
  return 0;
}

disk_handle *wrap_device(disk_handle *disk) {
  gDevice.inner = disk;
  gDevice.asked.assign(disk->real_size / SECTOR + 1, 0);
  gDevice.delivered.assign(disk->real_size / SECTOR + 1, 0);
  static const wrapper_ops ops = {.description = device_description,
                                  .short_description = device_short_description,
                                  .read_fast = device_read_fast,
                                  .pread = device_pread,
                                  .pwrite = device_pwrite,
                                  .flush = device_flush,
                                  .close = device_close};
  auto *wrapper = static_cast<disk_handle *>(malloc(sizeof(disk_handle)));
  wrapper_stand_in(wrapper, disk, &gDevice, ops);
  return wrapper;
}

void deep_scan(disk_handle *disk) {
  partition_rec *part = partition_new(nullptr);
  part->part_offset = 0;
  part->part_size = disk->disk_size;
  part->upart_type = UP_UNK;
  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = part;
  choice.mode = recovery_mode::deep_scan;
  auto *job = new recovery_job(choice);
  scanDeep(job);
  printf("files %d\n", job->carved != nullptr ? unformat_list_count(job->carved) : 0);
  delete job;
  free(part);
  vesk_temp_dir_remove();
}

void search(disk_handle *disk) {
  partition_node *list = search_part_entry(disk, nullptr, 0, 0, 1, 0, 1);
  int found = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    found++;
  printf("partitions %d\n", found);
  part_list_free(list);
}

}  // namespace

int main(int argc, char **argv) {
  const bool scan = argc >= 4 && strcmp(argv[1], "scan") == 0;
  const bool kind_ok = argc == 4 || (argc == 5 && (strcmp(argv[4], "fail") == 0 || strcmp(argv[4], "short") == 0));
  if (getenv("VESK_DISKS") == nullptr || !kind_ok || (!scan && strcmp(argv[1], "search") != 0)) {
    fprintf(stderr, "usage: VESK_DISKS=disk.img %s scan|search STEP LENGTH [fail|short]\n", argv[0]);
    return 2;
  }
  gDevice.step = strtoull(argv[2], nullptr, 10);
  gDevice.length = strtoull(argv[3], nullptr, 10);
  gDevice.short_counts = argc == 5 && strcmp(argv[4], "short") == 0;
  if (gDevice.short_counts)
    device_set_test_read_limit(short_count_limit);
  enumerate_disks_set_back_end_wrap(wrap_device);
  disk_node *disks = enumerate_disks(nullptr, nullptr, !scan);
  if (disks == nullptr) {
    fprintf(stderr, "no disk opened\n");
    return 1;
  }
  disk_handle *disk = disks->disk;
  const auto start = std::chrono::steady_clock::now();
  part_list_free(read_disk_partitions_unit(disk));
  if (scan)
    deep_scan(disk);
  else
    search(disk);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const device &d = gDevice;
  u64 reread = 0, ranges = 0, most = 0, met = 0;
  bool in_range = false;
  for (u64 s = 0; s < d.asked.size() && s * SECTOR < disk->real_size; s++) {
    const bool bad = sector_bad(s);
    if (d.delivered[s] > 1)
      reread += (d.delivered[s] - 1) * SECTOR;
    if (bad && d.asked[s] > 0) {
      met++;
      if (d.asked[s] > most)
        most = d.asked[s];
      if (!in_range)
        ranges++;
    }
    in_range = bad && d.asked[s] > 0;
  }
  const u64 known = disk_known_unread_sectors(disk, 0, disk->real_size);
  printf("requests %llu\nfailed %llu\nbytes %llu\nreread %llu\nranges %llu\nmost %llu\nmet %llu\nknown %llu\n"
         "seconds %.3f\n",
         static_cast<unsigned long long>(d.requests), static_cast<unsigned long long>(d.failed),
         static_cast<unsigned long long>(d.bytes), static_cast<unsigned long long>(reread),
         static_cast<unsigned long long>(ranges), static_cast<unsigned long long>(most),
         static_cast<unsigned long long>(met), static_cast<unsigned long long>(known), seconds);
  disk_list_free(disks);
  return 0;
}
