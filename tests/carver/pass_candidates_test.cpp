// The main pass's candidates: each candidate's stream reads exactly the disk
// areas noted for it, in order, whatever earlier candidates had; the output
// file is made once, under the first candidate's name, stays empty, and goes
// at the end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "carver/candidate_output.h"
#include "carver/read_area.h"
#include "disk_doubles.h"
#include "scratch_dir.h"

namespace {

std::vector<u8> bytes_of(u8 seed, size_t size) {
  std::vector<u8> out(size);
  for (size_t i = 0; i < size; i++)
    out[i] = static_cast<u8>(seed + i * 7);
  return out;
}

// Everything the stream gives from its start to its end.
std::vector<u8> read_all(FILE *stream) {
  std::vector<u8> out;
  EXPECT_EQ(fseeko(stream, 0, SEEK_SET), 0);
  u8 piece[1000];
  size_t got;
  while ((got = fread(piece, 1, sizeof(piece), stream)) > 0)
    out.insert(out.end(), piece, piece + got);
  return out;
}

long size_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return out;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      out.push_back(e->d_name);
  closedir(d);
  return out;
}

// A disk of distinct bytes and a window over it, as the pass reads them.
struct disk_window {
  disk_ptr disk;
  block_window window;
  explicit disk_window(u64 size) : disk(mem_disk_new(bytes_of(9, size))) {
    block_window_init(&window, disk.get(), 4096, 65536, 1 << 20);
  }
  ~disk_window() { block_window_free(&window); }
  std::vector<u8> at(u64 offset, u64 length) { return mem_disk_peek(disk.get(), offset, length); }
};

TEST(CandidateOutput, EachStreamReadsOnlyItsOwnBytes) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  disk_window d(4 << 20);
  candidate_output out;
  // Candidates of several areas each, in and out of disk order, that shrink
  // and grow again, an empty one and one past the disk's end among them
  // (read as zeros, as the window reads them), some larger than a read.
  const std::vector<std::vector<candidate_area>> candidates = {
      {{8192, 70000}},
      {{4096, 4096}, {65536, 900}, {12288, 100}},
      {},
      {{3 << 20, 12345}, {100, 1}},
      {{0, 3 << 20}, {(4 << 20) - 1000, 3000}},
      {{77, 1}},
  };
  // The window holds the disk from 4096 on for a while: what it holds is
  // copied from it, the rest read from the disk.
  block_window_move(&d.window, nullptr, 4096, true);
  int n = 0;
  for (const std::vector<candidate_area> &areas : candidates) {
    disk_double_io(d.disk.get()).clear();
    const std::string name = scratch.file("f" + std::to_string(n++) + ".bin");
    FILE *stream = candidate_output_open(&out, &d.window, name.c_str());
    ASSERT_NE(stream, nullptr) << n;
    std::vector<u8> bytes;
    for (const candidate_area &area : areas) {
      // Each area in two pieces: the second continues the first.
      const u64 half = area.length / 2;
      ASSERT_EQ(candidate_output_add(&out, area.start, half), 0);
      ASSERT_EQ(candidate_output_add(&out, area.start + half, area.length - half), 0);
      const std::vector<u8> part = d.at(area.start, area.length);
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    const size_t size = bytes.size();
    EXPECT_EQ(read_all(stream), bytes) << n;
    if (n == 1) {
      EXPECT_EQ(disk_double_io(d.disk.get()).pread_calls, 0);
    }
    ASSERT_EQ(fseeko(stream, 0, SEEK_END), 0);
    EXPECT_EQ(ftello(stream), static_cast<off_t>(size));
    EXPECT_EQ(fgetc(stream), EOF);
    if (size > 10) {
      ASSERT_EQ(fseeko(stream, -10, SEEK_END), 0);
      u8 tail[20];
      EXPECT_EQ(fread(tail, 1, sizeof(tail), stream), 10u);
      EXPECT_TRUE(std::equal(tail, tail + 10, bytes.end() - 10));
      ASSERT_EQ(fseeko(stream, 3, SEEK_SET), 0);
      ASSERT_EQ(fseeko(stream, 2, SEEK_CUR), 0);
      EXPECT_EQ(fgetc(stream), bytes[5]);
      // Back to an earlier area after reading a later one.
      ASSERT_EQ(fseeko(stream, static_cast<off_t>(size - 1), SEEK_SET), 0);
      EXPECT_EQ(fgetc(stream), bytes[size - 1]);
      ASSERT_EQ(fseeko(stream, 1, SEEK_SET), 0);
      EXPECT_EQ(fgetc(stream), bytes[1]);
    }
    EXPECT_NE(fseeko(stream, -1, SEEK_SET), 0);
    // The stream only reads.
    EXPECT_EQ(fputc('x', stream), EOF);
    EXPECT_EQ(fclose(stream), 0);
    EXPECT_EQ(out.view, nullptr);
  }
  // One file, under the first candidate's name, and nothing written to it.
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"f0.bin"});
  EXPECT_EQ(size_of(scratch.file("f0.bin")), 0);
  candidate_output_free(&out);
  EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST(CandidateOutput, FailuresAreTheFileSystems) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  disk_window d(65536);
  {
    // No folder to make the file in.
    candidate_output out;
    errno = 0;
    EXPECT_EQ(candidate_output_open(&out, &d.window, scratch.file("missing/f1.bin").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    candidate_output_free(&out);
  }
  {
    // Between candidates nothing may be added.
    candidate_output out;
    EXPECT_EQ(candidate_output_add(&out, 0, 1), EBADF);
  }
}

}  // namespace
