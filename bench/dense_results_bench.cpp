// Dense-results benchmark driver. `make` lays a raw image holding one
// small distinct valid PNG picture at the start of every 4 KiB block.
// `carve`, `deleted` and `formatted` open the drive named by VESK_DISKS as
// the interface does and run, through the worker procedures, the deep scan,
// the deleted-files or the formatted-partition scan; then the results page
// is built over the job's lists as the wizard enters it, everything is
// unticked and ticked again, every result is recovered and the recovered
// files are compared with what was laid. Each prints counts, times, the
// peak memory of the process and the memory each result costs in the
// engine and in the page, and a last "cost" line for
// bench/dense_results.sh to compare sizes by.
//
//   dense_results_bench make IMAGE COUNT
//   VESK_DISKS=IMAGE dense_results_bench carve COUNT OUTDIR
//   VESK_DISKS=VOLUME dense_results_bench deleted|formatted fat|ntfs OUTDIR
//
// The files of a volume are named folder_NNN/NNNNNN_deleted_file.txt and
// hold "deleted file N\n", file N in folder N / 1000.
#include <malloc.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

#include "bench/io_counts.h"
#include "bench/results_page.h"
#include "carver/carver.h"
#include "carver/results.h"
#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/fs/dir.h"
#include "engine/partition/disk_list.h"
#include "gui/gui_state.h"
#include "gui/wizards/result_source.h"
#include "gui/wizards/vesk_recovery_page.h"
#include "gui/wizards/vesk_result_model.h"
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

double per(double total, u64 count) { return count != 0 ? total / static_cast<double>(count) : 0.0; }

// The first drive of VESK_DISKS, its first partition or the whole drive.
struct opened_drive {
  disk_node *drives = nullptr;
  partition_node *parts = nullptr;
  partition_rec whole{};
  partition_rec *partition = nullptr;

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

// The job of the opened drive's first partition, and the wizard's choice
// the results page reads, as the wizard sets them before a scan.
std::unique_ptr<recovery_job> job_for(const opened_drive &drive, recovery_mode mode, bool ntfs) {
  VeskJobChoice choice;
  choice.disk = drive.drives->disk;
  choice.partition = drive.partition;
  choice.mode = mode;
  gRecoveryMode = mode;
  gSelectedPartition.part = drive.partition;
  const bool fat = !ntfs && mode != recovery_mode::deep_scan;
  gSelectedPartition.infoText = ntfs ? QStringLiteral("NTFS") : fat ? QStringLiteral("FAT32") : QString();
  return std::make_unique<recovery_job>(choice);
}

// What the scan cost.
struct scan_figures {
  double seconds = 0;
  double cpu = 0;
  u64 listed = 0;
  scan_status status = scan_status::not_run;
  memory_use before;
  memory_use after;
};

template <typename Scan>
scan_figures timed_scan(recovery_job *job, Scan scan) {
  scan_figures figures;
  figures.before = memory_now();
  const auto start = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds(RUSAGE_SELF);
  figures.status = scan(job);
  figures.seconds = seconds_since(start);
  figures.cpu = cpu_seconds(RUSAGE_SELF) - cpu;
  figures.after = memory_now();
  figures.listed = job->resultCount();
  return figures;
}

// What the results page and the recovery cost.
struct page_figures {
  double ready_s = 0;   // page built over the results and drawn
  double none_s = 0;    // select none, drawn
  double all_s = 0;     // select all, drawn
  double model_bytes = 0;  // what the model says it holds
  double page_bytes = 0;   // resident growth of building the page
  int shown = 0;           // results the page shows
  recovery_tally recovered;
  double recover_s = 0;
  double recover_cpu = 0;
  long peak_kib = 0;
};

// Builds the results page over the scanned job as the wizard enters it,
// unticks and ticks everything through its buttons' slots, then recovers
// what is ticked into `outdir`.
page_figures show_and_recover(std::unique_ptr<recovery_job> job, const char *outdir) {
  page_figures figures;
  const memory_use start = memory_now();
  auto t = std::chrono::steady_clock::now();
  VeskRecoveryPage page;
  show_results_page(&page, std::move(job));
  figures.ready_s = seconds_since(t);
  figures.page_bytes = static_cast<double>(memory_now().rss_kib - start.rss_kib) * 1024.0;
  figures.model_bytes = static_cast<double>(page.resultModel->bytesHeld());
  figures.shown = static_cast<int>(page.resultModel->fileCount());

  t = std::chrono::steady_clock::now();
  page.cancelAll();
  settle();
  figures.none_s = seconds_since(t);
  t = std::chrono::steady_clock::now();
  page.selectAll();
  settle();
  figures.all_s = seconds_since(t);

  t = std::chrono::steady_clock::now();
  const double cpu = cpu_seconds(RUSAGE_SELF);
  figures.recovered = recoverSelected(page.job.get(), QString::fromLocal8Bit(outdir));
  figures.recover_s = seconds_since(t);
  figures.recover_cpu = cpu_seconds(RUSAGE_SELF) - cpu;
  figures.peak_kib = memory_now().peak_kib;
  return figures;
}

void print_figures(const scan_figures &scan, const page_figures &page, u64 exact) {
  const u64 n = scan.listed;
  const double engine = static_cast<double>(scan.after.rss_kib - scan.before.rss_kib) * 1024.0;
  printf("listed         %llu\n", static_cast<unsigned long long>(n));
  printf("shown          %d\n", page.shown);
  printf("written        %d (%d failed)\n", page.recovered.written, page.recovered.failed);
  printf("bit-exact      %llu\n", static_cast<unsigned long long>(exact));
  printf("scan           %.2f s (%.2f us per file, %.2f us cpu)\n", scan.seconds, per(scan.seconds * 1e6, n),
         per(scan.cpu * 1e6, n));
  printf("page ready     %.2f s\n", page.ready_s);
  printf("select none    %.3f s\n", page.none_s);
  printf("select all     %.3f s\n", page.all_s);
  printf("recovery       %.2f s (%.2f us per file, %.2f us cpu)\n", page.recover_s, per(page.recover_s * 1e6, n),
         per(page.recover_cpu * 1e6, n));
  printf("memory         %ld KiB before scan, %ld KiB after scan, peak %ld KiB (%.1f MiB)\n", scan.before.rss_kib,
         scan.after.rss_kib, page.peak_kib, static_cast<double>(page.peak_kib) / 1024.0);
  printf("per result     engine %.1f bytes (heap %.1f), model %.1f bytes held, page %.1f bytes resident\n",
         per(engine, n), per(scan.after.heap - scan.before.heap, n), per(page.model_bytes, n),
         per(page.page_bytes, n));
  // One line for the script: results, scan and recovery microseconds per
  // file, engine and page bytes per result, peak KiB, scan and recovery
  // CPU microseconds per file.
  printf("cost %llu %.3f %.3f %.1f %.1f %ld %.3f %.3f\n", static_cast<unsigned long long>(n),
         per(scan.seconds * 1e6, n), per(page.recover_s * 1e6, n), per(engine, n), per(page.page_bytes, n),
         page.peak_kib, per(scan.cpu * 1e6, n), per(page.recover_cpu * 1e6, n));
}

// Recovered pictures equal to what was laid at their first sector.
u64 pictures_bit_exact(const std::string &folder, u64 count) {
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

// Listed files recovered under their own name, in their own folder when
// `same_folder`, with the bytes they held; each file counts once.
u64 listed_bit_exact(const std::string &folder, bool same_folder) {
  std::set<unsigned> same;
  std::error_code error;
  for (const auto &item : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!item.is_regular_file())
      continue;
    const std::string name = item.path().filename().string();
    const std::string parent = item.path().parent_path().filename().string();
    unsigned number = 0;
    unsigned folder_number = 0;
    char rest[32] = {};
    if (sscanf(name.c_str(), "%6u_deleted_file.%3s", &number, rest) != 2 || strcmp(rest, "txt") != 0 ||
        (same_folder && (sscanf(parent.c_str(), "folder_%u", &folder_number) != 1 || folder_number != number / 1000)))
      continue;
    char expected_name[32];
    snprintf(expected_name, sizeof(expected_name), "%06u_deleted_file.txt", number);
    if (name != expected_name)
      continue;
    char expected[32];
    snprintf(expected, sizeof(expected), "deleted file %u\n", number);
    std::ifstream in(item.path(), std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (got == expected)
      same.insert(number);
  }
  return same.size();
}

int carve(u64 count, const char *outdir) {
  opened_drive drive;
  if (!drive.open(UP_UNK)) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  std::unique_ptr<recovery_job> job = job_for(drive, recovery_mode::deep_scan, false);
  const scan_figures scan = timed_scan(job.get(), scanDeep);
  size_t log_lines = 0;
  const double log_bytes = scan_log_bytes(&log_lines);
  const page_figures page = show_and_recover(std::move(job), outdir);
  const u64 exact = pictures_bit_exact(outdir, count);
  printf("laid           %llu files\n", static_cast<unsigned long long>(count));
  print_figures(scan, page, exact);
  printf("  scan log     %.1f bytes per result of the engine's (%zu lines)\n", per(log_bytes, scan.listed),
         log_lines);
  return 0;
}

// The deleted-files scan, or the formatted-partition scan of a volume made
// anew over the files.
int listed_files(bool formatted, const char *kind, const char *outdir) {
  const bool ntfs = strcmp(kind, "ntfs") == 0;
  opened_drive drive;
  if (!drive.open(ntfs ? UP_NTFS : UP_UNK)) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  std::unique_ptr<recovery_job> job =
      job_for(drive, formatted ? recovery_mode::formatted_partition : recovery_mode::deleted_files, ntfs);
  scan_status (*scan)(recovery_job *) = formatted ? (ntfs ? scanFormattedNtfs : scanFormattedFat)
                                                  : (ntfs ? scanDeletedNtfs : scanDeletedFat);
  const scan_figures figures = timed_scan(job.get(), scan);
  if (figures.status != scan_status::found)
    fprintf(stderr, "the scan listed nothing or failed: %s\n", job->outcome.reason.c_str());
  const page_figures page = show_and_recover(std::move(job), outdir);
  // A new file system leaves the old top folders' names behind in the
  // emptied root: their files come back under folders named by the scan.
  print_figures(figures, page, listed_bit_exact(outdir, !formatted));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_image(argv[2], strtoull(argv[3], nullptr, 10));
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc == 4 && strcmp(argv[1], "carve") == 0 && getenv("VESK_DISKS") != nullptr) {
    QApplication app(argc, argv);
    return carve(strtoull(argv[2], nullptr, 10), argv[3]);
  }
  const bool listing = argc == 4 && (strcmp(argv[1], "deleted") == 0 || strcmp(argv[1], "formatted") == 0);
  if (listing && getenv("VESK_DISKS") != nullptr && (strcmp(argv[2], "fat") == 0 || strcmp(argv[2], "ntfs") == 0)) {
    QApplication app(argc, argv);
    return listed_files(strcmp(argv[1], "formatted") == 0, argv[2], argv[3]);
  }
  fprintf(stderr,
          "usage: %s make IMAGE COUNT\n"
          "       VESK_DISKS=IMAGE %s carve COUNT OUTDIR\n"
          "       VESK_DISKS=VOLUME %s deleted|formatted fat|ntfs OUTDIR\n",
          argv[0], argv[0], argv[0]);
  return 2;
}
