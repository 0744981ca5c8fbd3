// Real-data deep-scan benchmark driver.
//
//   deep_scan_bench make IMAGE BYTES < list   lays the listed files ("KIND
//                                              PATH" per line, the list
//                                              reused until the image is
//                                              full) out on 4 KiB boundaries,
//                                              with gaps of random bytes and
//                                              sparse holes of zeros between
//                                              them, the same for every run
//   deep_scan_bench scan IMAGE LIST           deep-scans the whole image as
//                                              the worker does for a disk
//                                              with no file system (every
//                                              kind enabled), prints the
//                                              scan's seconds and the bytes
//                                              it read and wrote, and writes
//                                              the kept files (name, size,
//                                              runs) to LIST
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "platform/temp_dir.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

namespace {

enum : u64 { ALIGN = 4096 };

// A fixed sequence, so that every image of one size is the same.
struct sequence {
  u64 state = 0x5EED0F1A2B3C4D5EULL;
  u64 next() {
    u64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

bool put(int out, const u8 *bytes, u64 length, u64 at) {
  while (length > 0) {
    const ssize_t n = pwrite(out, bytes, length, static_cast<off_t>(at));
    if (n <= 0)
      return false;
    bytes += n;
    length -= static_cast<u64>(n);
    at += static_cast<u64>(n);
  }
  return true;
}

int make_image(const char *image, u64 size) {
  std::vector<std::vector<u8>> files;
  char line[4096];
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    const char *space = strchr(line, ' ');
    std::vector<u8> bytes;
    if (space != nullptr && read_whole(space + 1, &bytes) && !bytes.empty())
      files.push_back(std::move(bytes));
  }
  if (files.empty()) {
    fprintf(stderr, "no files listed\n");
    return 1;
  }
  const int out = open(image, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    perror(image);
    return 1;
  }
  sequence random;
  std::vector<u8> noise(64 * ALIGN);
  u64 at = ALIGN;  // no boot sector or table
  size_t laid = 0, gaps = 0, holes = 0;
  for (size_t i = 0; at < size; i = (i + 1) % files.size()) {
    const u64 pick = random.next() % 64;
    if (pick < 8) {
      // Random bytes, as left by encrypted or compressed data of no kind.
      const u64 length = (1 + random.next() % 64) * ALIGN;
      for (size_t k = 0; k + 8 <= noise.size(); k += 8) {
        const u64 word = random.next();
        memcpy(noise.data() + k, &word, 8);
      }
      if (!put(out, noise.data(), std::min<u64>(length, size - at), at))
        break;
      at += length;
      gaps++;
    } else if (pick == 8) {
      // A hole never written: sparse in the image, zeros on reading.
      at += (1 + random.next() % 8) << 20;
      holes++;
    }
    if (at >= size)
      break;
    const std::vector<u8> &file = files[i];
    if (!put(out, file.data(), std::min<u64>(file.size(), size - at), at))
      break;
    at = (at + file.size() + ALIGN - 1) / ALIGN * ALIGN;
    laid++;
  }
  const bool ok = at >= size && ftruncate(out, static_cast<off_t>(size)) == 0;
  close(out);
  printf("%zu files, %zu random gaps, %zu holes laid out in %llu bytes\n", laid, gaps, holes,
         static_cast<unsigned long long>(size));
  if (!ok)
    perror(image);
  return ok ? 0 : 1;
}

int scan_image(const char *image, const char *list_path) {
  disk_handle *disk = file_disk_open(image, 0, 512, 0);
  if (disk == nullptr) {
    fprintf(stderr, "cannot open %s\n", image);
    return 1;
  }
  // The partition page's whole-disk row: no file system, the whole disk.
  partition_rec *part = partition_new(nullptr);
  part->part_offset = 0;
  part->part_size = disk->disk_size;
  part->upart_type = UP_UNK;
  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = part;
  choice.mode = recovery_mode::deep_scan;
  auto *job = new recovery_job(choice);

  const io_counts before = read_io();
  const auto start = std::chrono::steady_clock::now();
  scanDeep(job);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const io_counts after = read_io();

  printf("bytes %llu\nseconds %.3f\nfiles %d\n", static_cast<unsigned long long>(part->part_size), seconds,
         job->carved != nullptr ? unformat_list_count(job->carved) : 0);
  printf("rchar %llu\nwchar %llu\nread_bytes %llu\nwrite_bytes %llu\n", after.rchar - before.rchar,
         after.wchar - before.wchar, after.read_bytes - before.read_bytes, after.write_bytes - before.write_bytes);
  const bool listed = write_result_list(list_path, job->carved);
  delete job;
  free(part);
  disk->close(disk);
  vesk_temp_dir_remove();
  return listed ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_image(argv[2], strtoull(argv[3], nullptr, 10));
  if (argc == 4 && strcmp(argv[1], "scan") == 0)
    return scan_image(argv[2], argv[3]);
  fprintf(stderr, "usage: %s make IMAGE BYTES < list | %s scan IMAGE LIST\n", argv[0], argv[0]);
  return 2;
}
