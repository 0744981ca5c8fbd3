// Disk-survey benchmark driver: enumerates the drives named by VESK_DISKS
// and reads every drive's table as the interface does, several rounds, and
// prints the best and the median time of each step.
//
//   enumerate_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Measured on the steady clock, so changes to the system time during a round do not skew it.
void report(const char *what, std::vector<double> times) {
  // The vector arrives by copy, so sorting leaves the caller's order alone; it is never empty,
  // since rounds is at least one. With four rounds the median is times[2], the third fastest.
  std::sort(times.begin(), times.end());
  printf("%-10s best %8.2f ms   median %8.2f ms\n", what, times.front(), times[times.size() / 2]);
}

}  // namespace

int main(int argc, char **argv) {
  // atoi gives 0 for a word that is not a number, which the check below rejects.
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1 || getenv("VESK_DISKS") == nullptr) {
    fprintf(stderr, "usage: VESK_DISKS=a.img:b.img:... %s [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::vector<double> enumerate_times, table_times;
  int drives = 0, partitions = 0;
  for (int round = 0; round < rounds; round++) {
    auto start = std::chrono::steady_clock::now();
    disk_node *list = enumerate_disks(nullptr);
    enumerate_times.push_back(elapsed_ms(start));
    start = std::chrono::steady_clock::now();
    // Reset every round, so the figures printed are the last round's.
    drives = 0;
    partitions = 0;
    for (disk_node *node = list; node != nullptr; node = node->next) {
      partition_node *parts = read_disk_partitions_unit(node->disk);
      for (partition_node *p = parts; p != nullptr; p = p->next)
        partitions++;
      part_list_free(parts);
      drives++;
    }
    table_times.push_back(elapsed_ms(start));
    // Freed only after the tables are read, since each read uses its node's disk.
    disk_list_free(list);
  }
  printf("drives     %d\npartitions %d\nrounds     %d\n", drives, partitions, rounds);
  report("enumerate", enumerate_times);
  report("tables", table_times);
  return 0;
}
