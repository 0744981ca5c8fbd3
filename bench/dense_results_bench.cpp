// Dense-results benchmark driver. `make` lays a raw image holding one
// small distinct valid PNG picture at the start of every 4 KiB block;
// `carve` opens the drive named by VESK_DISKS as the interface does, runs
// the deep scan and the recovery of every result through the worker
// procedures, compares the recovered pictures with what was laid and prints
// counts, times and memory; `fat` lists the deleted files of the volume
// named by VESK_DISKS through the worker procedure and prints its memory.
//
//   dense_results_bench make IMAGE COUNT
//   VESK_DISKS=IMAGE dense_results_bench carve COUNT OUTDIR
//   VESK_DISKS=VOLUME dense_results_bench fat
#include <malloc.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "carver/carver.h"
#include "carver/results.h"
#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/fs/dir.h"
#include "engine/partition/disk_list.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

namespace {

constexpr u64 BLOCK = 4096;

void put_be32(std::vector<unsigned char> &out, u32 value) {
  out.push_back(static_cast<unsigned char>(value >> 24));
  out.push_back(static_cast<unsigned char>(value >> 16));
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

void put_chunk(std::vector<unsigned char> &out, const char *type, const std::vector<unsigned char> &data) {
  put_be32(out, static_cast<u32>(data.size()));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<u32>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at))));
}

// Picture number `index`: an 8x8 grey PNG whose pixels spell the number, so
// that every picture differs from every other, compressed by zlib. One
// compressor serves every picture: a new one per picture costs more than
// the picture.
std::vector<unsigned char> picture(u64 index) {
  static z_stream stream;
  static bool ready = deflateInit(&stream, 9) == Z_OK;
  std::vector<unsigned char> pixels;
  for (int row = 0; row < 8; row++) {
    pixels.push_back(0);  // no filter
    for (int column = 0; column < 8; column++)
      pixels.push_back(static_cast<unsigned char>((index >> ((row * 8 + column) % 40)) * 37 + row * 8 + column));
  }
  std::vector<unsigned char> packed(256);
  if (ready && deflateReset(&stream) == Z_OK) {
    stream.next_in = pixels.data();
    stream.avail_in = static_cast<uInt>(pixels.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(packed.size() - stream.avail_out);
  }

  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<unsigned char> header;
  put_be32(header, 8);
  put_be32(header, 8);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

// Written a mebibyte at a time: small writes into a sparse file cost more
// than the image.
int make_image(const char *path, u64 count) {
  FILE *out = fopen(path, "wb");
  if (out == nullptr) {
    perror(path);
    return 1;
  }
  std::vector<unsigned char> chunk;
  for (u64 i = 0; i < count; i++) {
    const std::vector<unsigned char> bytes = picture(i);
    chunk.insert(chunk.end(), bytes.begin(), bytes.end());
    chunk.resize(chunk.size() + BLOCK - bytes.size());
    if (chunk.size() >= (1u << 20) || i + 1 == count) {
      if (fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
        perror(path);
        fclose(out);
        return 1;
      }
      chunk.clear();
    }
  }
  return fclose(out) == 0 ? 0 : 1;
}

// Resident and peak resident memory of the process, in KiB, and the heap
// in use.
struct memory_use {
  long rss_kib = 0;
  long peak_kib = 0;
  double heap = 0;  // bytes the allocator has handed out and not got back
};

memory_use memory_now() {
  memory_use use;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      use.rss_kib = atol(line.c_str() + 6);
    else if (line.rfind("VmHWM:", 0) == 0)
      use.peak_kib = atol(line.c_str() + 6);
  }
  const struct mallinfo2 info = mallinfo2();
  use.heap = static_cast<double>(info.uordblks + info.hblkhd);
  return use;
}

// Heap bytes the scan log holds (about): its line records and the texts
// too long to sit inside them.
double scan_log_bytes(size_t *lines) {
  std::vector<std::string> kept;
  scan_log_copy_from(0, &kept);
  double bytes = static_cast<double>(kept.size() * sizeof(std::string));
  for (const std::string &line : kept)
    if (line.capacity() > 15)
      bytes += static_cast<double>((line.capacity() + 1 + 8 + 15) / 16 * 16);
  *lines = kept.size();
  return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The first drive of VESK_DISKS, its first partition or the whole drive.
struct opened_drive {
  disk_node *drives = nullptr;
  partition_node *parts = nullptr;
  partition_rec whole{};
  const partition_rec *partition = nullptr;

  bool open(u8 kind) {
    drives = enumerate_disks(nullptr);
    if (drives == nullptr)
      return false;
    parts = read_disk_partitions_unit(drives->disk);
    whole.part_size = drives->disk->disk_size;
    whole.upart_type = kind;
    partition = parts != nullptr && parts->part != nullptr ? parts->part : &whole;
    return true;
  }
  ~opened_drive() {
    part_list_free(parts);
    disk_list_free(drives);
  }
};

// The job choice of the opened drive's whole-disk partition.
VeskJobChoice choice_for(const opened_drive &drive, recovery_mode mode) {
  VeskJobChoice choice;
  choice.disk = drive.drives->disk;
  choice.partition = drive.partition;
  choice.mode = mode;
  return choice;
}

// Every carved result, ticked as by the results page's select-all; the count.
u64 tick_all_carved(recovery_job *job) {
  u64 count = 0;
  for (unformat_file *node = job->carved != nullptr ? job->carved->next : nullptr; node != nullptr;
       node = node->next, count++)
    unformat_file_select(node, true);
  return count;
}

u64 count_fat_results(const recovery_job *job) {
  return fat_results_count(&job->fatResults);
}

// Recovered pictures equal to what was laid at their first sector.
u64 bit_exact(const std::string &folder, u64 count) {
  u64 same = 0;
  std::error_code error;
  for (const auto &item : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!item.is_regular_file())
      continue;
    const std::string name = item.path().filename().string();
    unsigned sector = 0;
    char extension[8] = {};
    if (sscanf(name.c_str(), "f%u.%7s", &sector, extension) != 2 || strcmp(extension, "png") != 0 ||
        sector % (BLOCK / 512) != 0 || sector / (BLOCK / 512) >= count)
      continue;
    std::ifstream in(item.path(), std::ios::binary);
    const std::vector<unsigned char> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    same += got == picture(sector / (BLOCK / 512));
  }
  return same;
}

int carve(u64 count, const char *outdir) {
  opened_drive drive;
  if (!drive.open(UP_UNK)) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  const VeskJobChoice choice = choice_for(drive, recovery_mode::deep_scan);

  const memory_use before = memory_now();
  auto job = std::make_unique<recovery_job>(choice);
  auto start = std::chrono::steady_clock::now();
  scanDeep(job.get());
  const double scan_s = seconds_since(start);
  const memory_use scanned = memory_now();
  size_t log_lines = 0;
  const double log_bytes = scan_log_bytes(&log_lines);
  const u64 found = tick_all_carved(job.get());

  // --- model step: the results page's model is built over the results here
  // and timed (ready, select all, select none) before the recovery. ---

  start = std::chrono::steady_clock::now();
  const int written = static_cast<int>(recoverSelected(job.get(), QString::fromLocal8Bit(outdir)).written);
  const double recover_s = seconds_since(start);
  const memory_use after = memory_now();
  const u64 exact = bit_exact(outdir, count);

  const double growth = static_cast<double>(scanned.rss_kib - before.rss_kib) * 1024.0;
  printf("laid           %llu files\n", static_cast<unsigned long long>(count));
  printf("found          %llu\n", static_cast<unsigned long long>(found));
  printf("written        %d\n", written);
  printf("bit-exact      %llu\n", static_cast<unsigned long long>(exact));
  printf("scan           %.2f s (%.2f us per file)\n", scan_s, found ? scan_s * 1e6 / found : 0.0);
  printf("recovery       %.2f s (%.2f us per file)\n", recover_s, found ? recover_s * 1e6 / found : 0.0);
  printf("memory         %ld KiB before scan, %ld KiB after scan, peak %ld KiB\n", before.rss_kib, scanned.rss_kib,
         after.peak_kib);
  printf("per result     %.1f bytes\n", found ? growth / static_cast<double>(found) : 0.0);
  printf("  heap in use  %.1f bytes\n", found ? (scanned.heap - before.heap) / static_cast<double>(found) : 0.0);
  printf("  scan log     %.1f bytes of it (%zu lines)\n", found ? log_bytes / static_cast<double>(found) : 0.0,
         log_lines);
  return 0;
}

int fat() {
  opened_drive drive;
  if (!drive.open(UP_UNK)) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  VeskJobChoice choice = choice_for(drive, recovery_mode::deleted_files);
  choice.fat = true;
  const memory_use before = memory_now();
  auto job = std::make_unique<recovery_job>(choice);
  const auto start = std::chrono::steady_clock::now();
  scanDeletedFat(job.get());
  const double scan_s = seconds_since(start);
  const memory_use scanned = memory_now();
  const u64 found = count_fat_results(job.get());
  const double growth = static_cast<double>(scanned.rss_kib - before.rss_kib) * 1024.0;
  printf("results        %llu\n", static_cast<unsigned long long>(found));
  printf("scan           %.2f s (%.2f us per file)\n", scan_s, found ? scan_s * 1e6 / found : 0.0);
  printf("memory         %ld KiB before scan, %ld KiB after scan, peak %ld KiB\n", before.rss_kib, scanned.rss_kib,
         scanned.peak_kib);
  printf("per result     %.1f bytes\n", found ? growth / static_cast<double>(found) : 0.0);
  printf("  heap in use  %.1f bytes\n", found ? (scanned.heap - before.heap) / static_cast<double>(found) : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_image(argv[2], strtoull(argv[3], nullptr, 10));
  if (argc == 4 && strcmp(argv[1], "carve") == 0 && getenv("VESK_DISKS") != nullptr)
    return carve(strtoull(argv[2], nullptr, 10), argv[3]);
  if (argc == 2 && strcmp(argv[1], "fat") == 0 && getenv("VESK_DISKS") != nullptr)
    return fat();
  fprintf(stderr,
          "usage: %s make IMAGE COUNT\n"
          "       VESK_DISKS=IMAGE %s carve COUNT OUTDIR\n"
          "       VESK_DISKS=VOLUME %s fat\n",
          argv[0], argv[0], argv[0]);
  return 2;
}
