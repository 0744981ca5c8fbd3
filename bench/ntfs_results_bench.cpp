// NTFS result-list benchmark: appends N results through the list's own
// constructor, with paths shaped like a deleted-file scan's rows, and prints
// the memory the list holds per result, as the allocator sees it and as the
// list counts it, with the time taken per result to fill and to sort it.
// The cost per result must not grow with N; the goal is at most 128 bytes.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_GUI=OFF -DVESK_TESTS=OFF
//   cmake --build build-bench -j2 --target core
//   c++ -O2 -std=c++20 -I. bench/ntfs_results_bench.cpp -o build-bench/ntfs_results_bench
//     build-bench/libcore.a build-bench/libplatform.a $(pkg-config --libs libntfs-3g libewf) -ljpeg -lz
//   build-bench/ntfs_results_bench 65536 1048576
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "engine/common/support.h"
#include "engine/fs/dir.h"

namespace {

double seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Rows as the deleted-file scan gives them: a quarter in the root's folder
// ".", the rest forty to a folder three levels down under Chinese names, and
// every tenth row a file's zone stream.
std::string path_of(unsigned i) {
  char path[192];
  const char *stream = i % 10 == 9 ? ":Zone.Identifier" : "";
  if (i % 4 == 0)
    snprintf(path, sizeof(path), "./下载_%07u.zip%s", i, stream);
  else
    snprintf(path, sizeof(path), "/用户/u%u/文档/项目%u/报告_%07u.docx%s", (i / 40) % 16, i / 40, i, stream);
  return path;
}

void run(unsigned n) {
  ntfs_file_node head{};
  list_init(&head.list);
  const size_t before = heap_bytes();
  double start = seconds();
  for (unsigned i = 0; i < n; i++)
    ntfs_list_add(&head, path_of(i).c_str(), 64 + i, 0100444, 1000 + (static_cast<u64>(i) * 7919) % 3000000,
                  1389225600 + static_cast<s64>((i * 37u) % 1000000u), FILE_STATUS_DELETED);
  const double fill = seconds() - start;
  const size_t held = heap_bytes() - before;
  start = seconds();
  list_merge_sort(&head.list, compare_ntfs_nodes);
  const double sort = seconds() - start;
  printf("%8u results: %6.1f B per result (heap), %6.1f B (list's count), fill %5.0f ns, sort %5.0f ns per result\n",
         n, static_cast<double>(held) / n, static_cast<double>(ntfs_list_bytes(&head)) / n, fill * 1e9 / n,
         sort * 1e9 / n);
  free_ntfs_node_list(&head);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s N...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; i++)
    run(static_cast<unsigned>(strtoul(argv[i], nullptr, 10)));
  return 0;
}
