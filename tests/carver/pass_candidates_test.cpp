// The main pass's shared temporary output: each candidate's stream reads
// exactly the bytes that candidate wrote, whatever earlier candidates left
// in the file; the file is made once, under the first candidate's name, is
// given back down to a bound after a large candidate, and goes at the end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "carver/candidate_output.h"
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

TEST(CandidateOutput, EachStreamReadsOnlyItsOwnBytes) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  candidate_output out;
  // Sizes that shrink and grow again, an empty one among them, and writes
  // in several pieces.
  const size_t sizes[] = {70000, 5000, 0, 12345, 300000, 1};
  int n = 0;
  for (size_t size : sizes) {
    const std::string name = scratch.file("f" + std::to_string(n++) + ".bin");
    FILE *stream = candidate_output_open(&out, name.c_str());
    ASSERT_NE(stream, nullptr) << size;
    const std::vector<u8> bytes = bytes_of(static_cast<u8>(n), size);
    const size_t half = size / 2;
    u32 written = 0;
    ASSERT_EQ(candidate_output_write(&out, bytes.data(), static_cast<u32>(half), &written), 0);
    EXPECT_EQ(written, half);
    ASSERT_EQ(candidate_output_write(&out, bytes.data() + half, static_cast<u32>(size - half), nullptr), 0);

    EXPECT_EQ(read_all(stream), bytes) << size;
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
    }
    EXPECT_NE(fseeko(stream, -1, SEEK_SET), 0);
    // The stream only reads.
    EXPECT_EQ(fputc('x', stream), EOF);
    EXPECT_EQ(fclose(stream), 0);
    EXPECT_EQ(out.view, nullptr);
  }
  // One file, under the first candidate's name.
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"f0.bin"});
  candidate_output_free(&out);
  EXPECT_TRUE(entries(scratch.path()).empty());
}

TEST(CandidateOutput, LargeCandidateIsGivenBackToTheBound) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  candidate_output out;
  const std::string name = scratch.file("f1.bin");
  const long bound = 16L << 20;
  FILE *stream = candidate_output_open(&out, name.c_str());
  ASSERT_NE(stream, nullptr);
  const std::vector<u8> piece = bytes_of(1, 1 << 20);
  for (int i = 0; i < 17; i++)
    ASSERT_EQ(candidate_output_write(&out, piece.data(), static_cast<u32>(piece.size()), nullptr), 0);
  EXPECT_EQ(size_of(name), 17L << 20);
  fclose(stream);
  EXPECT_EQ(size_of(name), bound);
  // A smaller candidate leaves the file as it is.
  stream = candidate_output_open(&out, scratch.file("f2.bin").c_str());
  ASSERT_EQ(candidate_output_write(&out, piece.data(), 100, nullptr), 0);
  EXPECT_EQ(read_all(stream).size(), 100u);
  fclose(stream);
  EXPECT_EQ(size_of(name), bound);
  candidate_output_free(&out);
  EXPECT_EQ(size_of(name), -1);
}

TEST(CandidateOutput, FailuresAreTheFileSystems) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  {
    // No folder to make the file in.
    candidate_output out;
    errno = 0;
    EXPECT_EQ(candidate_output_open(&out, scratch.file("missing/f1.bin").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    candidate_output_free(&out);
  }
  {
    // A file that takes no byte: the write says why, and how much went.
    candidate_output out;
    const std::string name = scratch.file("full.bin");
    ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
    FILE *stream = candidate_output_open(&out, name.c_str());
    ASSERT_NE(stream, nullptr);
    const std::vector<u8> bytes = bytes_of(3, 4096);
    u32 written = 99;
    EXPECT_EQ(candidate_output_write(&out, bytes.data(), 4096, &written), ENOSPC);
    EXPECT_EQ(written, 0u);
    fclose(stream);
    candidate_output_free(&out);
  }
  {
    // Between candidates nothing may be written.
    candidate_output out;
    const u8 byte = 1;
    EXPECT_EQ(candidate_output_write(&out, &byte, 1, nullptr), EBADF);
  }
}

}  // namespace
