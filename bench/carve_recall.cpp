// Carving recall benchmark driver.
//
//   carve_recall make IMAGE MANIFEST < list   lays the listed files ("KIND
//                                              PATH" per line) out on 4 KiB
//                                              boundaries with zeros between
//                                              them, no partition table and
//                                              no file system, and writes
//                                              "KIND OFFSET LENGTH PATH" per
//                                              file to MANIFEST
//   carve_recall carve IMAGE MANIFEST         deep-scans the image as the
//                                              worker does for a disk with
//                                              no file system (every kind
//                                              enabled) and compares each
//                                              result with the file laid out
//                                              where it starts
//
// Per kind it prints how many files were laid out, how many came back
// bit-exact, as a prefix (the whole original and more bytes), cut (found at
// the file's start but shorter or different) and missed (no result starts
// there), and then the results that start at no laid-out file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/result_list.h"
#include "carver/carve_helpers.h"
#include "carver/carver.h"
#include "carver/deferred.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/disk/read_at.h"
#include "platform/temp_dir.h"
#include "workers/job_procedures.h"

namespace {

enum : u64 { ALIGN = 4096 };

struct laid_file {
  std::string kind;
  u64 offset;
  u64 length;
  std::string path;
};

int make_image(const char *image, const char *manifest) {
  const int out = open(image, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FILE *list = fopen(manifest, "w");
  if (out < 0 || list == nullptr) {
    perror(out < 0 ? image : manifest);
    return 1;
  }
  // One empty area first: the image starts with no boot sector or table.
  u64 at = ALIGN;
  char line[4096];
  size_t count = 0;
  std::vector<u8> bytes;
  while (fgets(line, sizeof(line), stdin) != nullptr) {
    line[strcspn(line, "\n")] = '\0';
    char *space = strchr(line, ' ');
    if (space == nullptr)
      continue;
    *space = '\0';
    const std::string kind = line, path = space + 1;
    if (!read_whole(path, &bytes) || bytes.empty())
      continue;
    if (pwrite(out, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) {
      perror(image);
      return 1;
    }
    fprintf(list, "%s %llu %zu %s\n", kind.c_str(), static_cast<unsigned long long>(at), bytes.size(), path.c_str());
    at = (at + bytes.size() + ALIGN - 1) / ALIGN * ALIGN;
    count++;
  }
  // An empty area closes the image too.
  const bool ok = ftruncate(out, static_cast<off_t>(at + ALIGN)) == 0;
  close(out);
  fclose(list);
  printf("%zu files laid out in %llu bytes\n", count, static_cast<unsigned long long>(at + ALIGN));
  return ok ? 0 : 1;
}

std::vector<laid_file> read_manifest(const char *manifest) {
  std::vector<laid_file> files;
  FILE *list = fopen(manifest, "r");
  if (list == nullptr)
    return files;
  char kind[64], path[4096];
  unsigned long long offset, length;
  while (fscanf(list, "%63s %llu %llu %4095[^\n]", kind, &offset, &length, path) == 4)
    files.push_back({kind, offset, length, path});
  fclose(list);
  return files;
}

// The bytes a result saves: its runs up to its size, read from the image.
std::vector<u8> result_bytes(disk_handle *disk, const unformat_file *result) {
  std::vector<u8> bytes;
  const u64 size = unformat_file_size(result);
  for (u32 i = 0; i < unformat_file_run_count(result) && bytes.size() < size; i++) {
    const carved_run &run = unformat_file_run(result, i);
    u64 length = run_length(&run);
    if (length > 0) {
      if (length > size - bytes.size())
        length = size - bytes.size();
      const size_t old = bytes.size();
      bytes.resize(old + length);
      if (disk_read_at(disk, bytes.data() + old, length, run.start) != read_status::ok)
        memset(bytes.data() + old, 0, length);
    }
  }
  return bytes;
}

// The extension of a result's name, or "".
std::string result_extension(const unformat_file *result) {
  const std::string name = unformat_file_name(result);
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : name.substr(dot + 1);
}

struct tally {
  int files = 0, exact = 0, prefix = 0, cut = 0, missed = 0;
};

int carve_image(const char *image, const char *manifest) {
  const std::vector<laid_file> files = read_manifest(manifest);
  disk_handle *disk = file_disk_open(image, 0, 512, 0);
  if (disk == nullptr || files.empty()) {
    fprintf(stderr, "cannot open %s or %s\n", image, manifest);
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
  recovery_job job(choice);
  scanDeep(&job);

  std::map<u64, const unformat_file *> results;
  for (unformat_file *node = job.carved != nullptr ? job.carved->next : nullptr; node != nullptr; node = node->next)
    results[unformat_file_run(node, 0).start] = node;

  std::map<std::string, tally> kinds;
  std::map<u64, bool> matched;
  std::vector<std::string> notes;
  for (const laid_file &file : files) {
    tally &t = kinds[file.kind];
    t.files++;
    auto found = results.find(file.offset);
    if (found == results.end()) {
      t.missed++;
      notes.push_back("missed " + file.kind + " " + file.path);
      continue;
    }
    matched[file.offset] = true;
    std::vector<u8> original;
    read_whole(file.path, &original);
    const std::vector<u8> carved = result_bytes(disk, found->second);
    const std::string ext = result_extension(found->second);
    if (carved == original) {
      t.exact++;
    } else if (carved.size() > original.size() && std::equal(original.begin(), original.end(), carved.begin())) {
      t.prefix++;
      notes.push_back("prefix " + file.kind + " " + file.path + " (+" +
                      std::to_string(carved.size() - original.size()) + " bytes, ." + ext + ")");
    } else {
      t.cut++;
      notes.push_back("cut    " + file.kind + " " + file.path + " (" + std::to_string(carved.size()) + " of " +
                      std::to_string(original.size()) + " bytes, ." + ext + ")");
    }
  }

  printf("%-8s %6s %6s %6s %6s %6s\n", "kind", "files", "exact", "prefix", "cut", "missed");
  tally total;
  for (const auto &k : kinds) {
    const tally &t = k.second;
    printf("%-8s %6d %6d %6d %6d %6d\n", k.first.c_str(), t.files, t.exact, t.prefix, t.cut, t.missed);
    total.files += t.files;
    total.exact += t.exact;
    total.prefix += t.prefix;
    total.cut += t.cut;
    total.missed += t.missed;
  }
  printf("%-8s %6d %6d %6d %6d %6d\n", "all", total.files, total.exact, total.prefix, total.cut, total.missed);

  std::map<std::string, int> unmatched;
  int unmatched_count = 0;
  for (const auto &r : results) {
    if (matched.count(r.first) != 0)
      continue;
    const std::string ext = result_extension(r.second);
    unmatched[ext.empty() ? "?" : ext]++;
    unmatched_count++;
  }
  printf("unmatched outputs %d:", unmatched_count);
  for (const auto &u : unmatched)
    printf(" %s %d", u.first.c_str(), u.second);
  printf("\n");
  for (const std::string &note : notes)
    printf("  %s\n", note.c_str());

  job.releaseResults();
  free(part);
  disk->close(disk);
  vesk_temp_dir_remove();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_image(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "carve") == 0)
    return carve_image(argv[2], argv[3]);
  fprintf(stderr, "usage: %s make IMAGE MANIFEST < list | %s carve IMAGE MANIFEST\n", argv[0], argv[0]);
  return 2;
}
