// Helpers of the used-space removal tests: a search space over a whole
// partition, its ranges, tool output, files of unique random content, and
// where each cluster-sized piece of such a file lies in an image.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "carver/search_space.h"
#include "carver/used_space.h"
#include "disk_doubles.h"
#include "partition_records.h"
#include "scratch_dir.h"

inline partition_rec used_partition(u64 offset, u64 size, u32 kind) {
  partition_rec p = partition_at(offset, size);
  p.upart_type = kind;
  return p;
}

// A search space holding the whole partition, freed at the end of the test.
class Space {
 public:
  Space(const disk_handle *disk, const partition_rec *partition) {
    search_space_reset(&head_);
    search_space_init(&head_, disk, partition);
  }
  ~Space() { search_space_free(&head_); }
  Space(const Space &) = delete;
  Space &operator=(const Space &) = delete;

  search_range *head() { return &head_; }

  std::vector<std::pair<u64, u64>> ranges() {
    std::vector<std::pair<u64, u64>> out;
    for (search_range *r = search_range_next(&head_); r != &head_; r = search_range_next(r))
      out.emplace_back(r->start, r->end);
    return out;
  }
  u64 bytes() {
    u64 n = 0;
    for (const auto &r : ranges())
      n += r.second - r.first + 1;
    return n;
  }
  // Bytes of [start, end] still in the space.
  u64 covered(u64 start, u64 end) {
    u64 n = 0;
    for (const auto &r : ranges()) {
      const u64 a = std::max(start, r.first);
      const u64 b = std::min(end, r.second);
      if (a <= b)
        n += b - a + 1;
    }
    return n;
  }

 private:
  search_range head_;
};

// Standard output of a shell command; empty when it fails.
inline std::string tool_output(const std::string &command) {
  std::string out;
  FILE *p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr)
    return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), p)) > 0)
    out.append(chunk, n);
  if (pclose(p) != 0)
    out.clear();
  return out;
}

// The number after `label` in a tool's output (digits only), or -1.
inline long long number_after(const std::string &text, const std::string &label) {
  size_t at = text.find(label);
  if (at == std::string::npos)
    return -1;
  at += label.size();
  while (at < text.size() && (text[at] < '0' || text[at] > '9'))
    at++;
  if (at >= text.size())
    return -1;
  return std::stoll(text.substr(at));
}

inline std::vector<unsigned char> random_bytes(u32 seed, size_t size) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> out(size);
  for (auto &b : out)
    b = static_cast<unsigned char>(gen());
  return out;
}

// A file laid out by a real file system: its name, content and whether the
// test deleted it.
struct test_file {
  std::string name;
  std::vector<unsigned char> bytes;
  bool deleted = false;
};

// Where each `cluster`-sized piece of each file starts in the image, for
// pieces that begin on the cluster grid counted from `grid`: file index and
// piece index -> disk offset. Every piece is found by its first 32 bytes;
// shorter last pieces are left out.
inline std::map<std::pair<size_t, size_t>, u64> locate_pieces(const std::string &image, u64 image_base, u64 grid,
                                                              u32 cluster, const std::vector<test_file> &files) {
  std::map<std::string, std::pair<size_t, size_t>> wanted;
  for (size_t f = 0; f < files.size(); f++)
    for (size_t k = 0; k * cluster + 32 <= files[f].bytes.size(); k++)
      wanted[std::string(reinterpret_cast<const char *>(files[f].bytes.data()) + k * cluster, 32)] = {f, k};
  std::map<std::pair<size_t, size_t>, u64> found;
  FILE *in = fopen(image.c_str(), "rb");
  if (in == nullptr)
    return found;
  std::vector<char> block(cluster);
  u64 at = grid;
  while (fseek(in, static_cast<long>(at - image_base), SEEK_SET) == 0 && fread(block.data(), 1, cluster, in) == cluster) {
    auto it = wanted.find(std::string(block.data(), 32));
    if (it != wanted.end())
      found[it->second] = at;
    at += cluster;
  }
  fclose(in);
  return found;
}

// Every piece of every file must have been found; deleted files must be in
// the space whole, files that still exist not at all.
inline void expect_files_split(Space &space, const std::map<std::pair<size_t, size_t>, u64> &pieces, u32 cluster,
                               const std::vector<test_file> &files) {
  for (size_t f = 0; f < files.size(); f++) {
    const u64 size = files[f].bytes.size();
    for (size_t k = 0; k * cluster + 32 <= size; k++) {
      auto it = pieces.find({f, k});
      ASSERT_NE(it, pieces.end()) << files[f].name << " piece " << k << " not found in the image";
      const u64 length = std::min<u64>(cluster, size - k * cluster);
      const u64 in_space = space.covered(it->second, it->second + length - 1);
      if (files[f].deleted)
        EXPECT_EQ(in_space, length) << files[f].name << " (deleted) piece " << k;
      else
        EXPECT_EQ(in_space, 0u) << files[f].name << " (in use) piece " << k;
    }
  }
}

// Puts a volume image 1 MiB into a disk image `disk_image` (with 1 MiB
// after it) and loads that; null on failure.
inline disk_handle *load_at_1mib(const std::string &fs, u64 fs_size, const std::string &disk_image) {
  const u64 mib = 1ULL << 20;
  if (!run_quiet("truncate -s " + std::to_string(fs_size + 2 * mib) + " " + disk_image) ||
      !run_quiet("dd if=" + fs + " of=" + disk_image + " bs=1M seek=1 conv=notrunc,sparse status=none"))
    return nullptr;
  return mem_disk_load(disk_image);
}

inline bool write_test_files(const ScratchDir &dir, const std::vector<test_file> &files) {
  for (const test_file &f : files)
    if (!write_file(dir.file(f.name), f.bytes))
      return false;
  return true;
}
