// Deep-scan benchmark driver.
//
//   carve_bench make IMAGE BYTES < paths   lays the listed files out one
//                                           after another on 4 KiB
//                                           boundaries until the image holds
//                                           BYTES bytes (the list is reused
//                                           when it runs out)
//   carve_bench carve IMAGE [BLOCK [LIST]] carves the whole image with every
//                                           built kind enabled and prints
//                                           bytes, seconds, files kept,
//                                           the pass thread's CPU seconds
//                                           and the bytes the pass read;
//                                           LIST receives one line per kept
//                                           file (name, size, disk runs), in
//                                           the order the pass kept them
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/io_counts.h"
#include "bench/result_list.h"
#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "carver/output.h"
#include "carver/report.h"
#include "carver/search_space.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "platform/temp_dir.h"

namespace {

enum : u64 { ALIGN = 4096 };

int make_image(const char *path, u64 size) {
  std::vector<std::string> paths;
  char line[4096];
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] != '\0')
      paths.push_back(line);
  }
  if (paths.empty()) {
    fprintf(stderr, "no files listed\n");
    return 1;
  }
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    perror(path);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  u64 at = 0;
  size_t copied = 0;
  for (size_t i = 0; at < size; i = (i + 1) % paths.size()) {
    const int in = open(paths[i].c_str(), O_RDONLY);
    if (in < 0)
      continue;
    ssize_t n;
    while (at < size && (n = read(in, buffer.data(), buffer.size())) > 0) {
      const size_t count = static_cast<size_t>(n) < size - at ? static_cast<size_t>(n) : size - at;
      if (pwrite(out, buffer.data(), count, static_cast<off_t>(at)) != static_cast<ssize_t>(count)) {
        perror(path);
        close(in);
        close(out);
        return 1;
      }
      at += count;
    }
    close(in);
    at = (at + ALIGN - 1) / ALIGN * ALIGN;
    copied++;
  }
  const bool ok = ftruncate(out, static_cast<off_t>(size)) == 0;
  close(out);
  printf("%zu files laid out in %llu bytes\n", copied, static_cast<unsigned long long>(size));
  return ok ? 0 : 1;
}

int carve_image(const char *path, u32 blocksize, const char *list_path) {
  disk_handle *disk = file_disk_open(path, 0, 512, 0);
  if (disk == nullptr) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  std::string error;
  const std::string temp = vesk_temp_dir(&error);
  if (temp.empty()) {
    // Never the working folder: candidates would land wherever this runs.
    fprintf(stderr, "no temporary folder: %s\n", error.c_str());
    disk->close(disk);
    return 1;
  }
  partition_rec part = {};
  part.part_offset = 0;
  part.part_size = disk->disk_size;

  file_kinds_enable_all();
  kind_stats *stats = kind_stats_build(file_kind_list);
  search_range space;
  search_space_reset(&space);
  search_space_init(&space, disk, &part);
  search_space_align(blocksize, &space, 0);

  const std::string base = temp + "VeskDataRecover";
  carve_params params = {};
  params.disk = disk;
  params.partition = &part;
  params.blocksize = blocksize;
  params.status = STATUS_EXT2_OFF;
  params.output_base = base.c_str();
  params.dir_number = output_dir_create(base.c_str(), 1);
  params.stats = stats;
  params.resume_offset = CARVE_NO_RESUME;
  carve_options options = {1, 0, 0, 0, 0, 0, 1, file_kind_list};
  unformat_file *results = unformat_list_new();
  report_open(base.c_str(), params.dir_number);
  report_write_head(disk, &part);

  const io_counts io_before = read_io();
  const auto start = std::chrono::steady_clock::now();
  // The calling thread's CPU time: the pass's own, without its read-ahead
  // thread.
  const double cpu_start = cpu_seconds(RUSAGE_THREAD);
  const int result = carve_pass(&params, &options, &space, results);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double pass_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_start;
  const io_counts io_after = read_io();

  report_finish();
  printf("bytes %llu\nseconds %.3f\nfiles %d\nresult %d\npass_cpu %.3f\nrchar %llu\n",
         static_cast<unsigned long long>(part.part_size), seconds, unformat_list_count(results), result, pass_cpu,
         io_after.rchar - io_before.rchar);
  const bool listed = list_path == nullptr || write_result_list(list_path, results);
  unformat_list_free(results);
  search_space_free(&space);
  sig_index_free();
  free(stats);
  disk->close(disk);
  vesk_temp_dir_remove();
  return result == 0 && listed ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_image(argv[2], strtoull(argv[3], nullptr, 10));
  if (argc >= 3 && argc <= 5 && strcmp(argv[1], "carve") == 0)
    return carve_image(argv[2], argc >= 4 ? static_cast<u32>(strtoul(argv[3], nullptr, 10)) : 4096,
                       argc == 5 ? argv[4] : nullptr);
  fprintf(stderr, "usage: %s make IMAGE BYTES < paths | %s carve IMAGE [BLOCK [LIST]]\n", argv[0], argv[0]);
  return 2;
}
