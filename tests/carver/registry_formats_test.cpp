// The carver core's own recognisers on real data: tar archives made by tar
// in its GNU, POSIX and ustar formats, and FAT subdirectory clusters made by
// mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "registry_helpers.h"

using registry_test::RegistryGuard;

namespace {

// Offsets of the member headers of a tar archive, walked by their octal size
// fields, up to the end-of-archive zero block.
std::vector<size_t> tar_header_offsets(const std::vector<u8> &tar) {
  std::vector<size_t> out;
  size_t off = 0;
  while (off + 512 <= tar.size() && tar[off] != 0) {
    out.push_back(off);
    const std::string field(reinterpret_cast<const char *>(tar.data() + off + 124), 11);
    const size_t size = strtoull(field.c_str(), nullptr, 8);
    off += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

// A header check's window: the block and zeros behind it, 65536 bytes.
std::vector<u8> window_at(const std::vector<u8> &data, size_t off) {
  std::vector<u8> w(65536, 0);
  memcpy(w.data(), data.data() + off, std::min<size_t>(w.size(), data.size() - off));
  return w;
}

class RegistryTar : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("tar")) GTEST_SKIP() << "tar is not installed";
    ASSERT_TRUE(scratch_.ok());
    const std::string src = scratch_.file("src");
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(src + "/sub")));
    ASSERT_TRUE(registry_test::write_text(src + "/small.txt", "hello tar\n"));
    ASSERT_TRUE(write_file(src + "/a_block.bin", std::vector<u8>(5000, 0x42)));
  }

  // GNU and POSIX archives also get a name too long for the old header.
  std::vector<u8> make_tar(const char *format) {
    const bool long_names = strcmp(format, "gnu") == 0 || strcmp(format, "posix") == 0;
    const std::string long_file = scratch_.file("src/sub/" + std::string(120, 'n') + ".txt");
    if (long_names) {
      EXPECT_TRUE(registry_test::write_text(long_file, "long name\n"));
    }
    const std::string out = scratch_.file(std::string(format) + ".tar");
    EXPECT_TRUE(run_quiet(std::string("tar --format=") + format + " -cf " + shell_quote(out) + " -C " +
                    shell_quote(scratch_.file("src")) + " ."));
    unlink(long_file.c_str());
    return read_file(out);
  }

  ScratchDir scratch_;
  RegistryGuard guard_;
};

TEST_F(RegistryTar, EveryMemberHeaderOfGnuAndPosixArchivesIsATarHeader) {
  for (const char *format : {"gnu", "posix", "ustar"}) {
    SCOPED_TRACE(format);
    const std::vector<u8> tar = make_tar(format);
    const std::vector<size_t> headers = tar_header_offsets(tar);
    ASSERT_GE(headers.size(), 4u);
    for (size_t off : headers) {
      const std::vector<u8> w = window_at(tar, off);
      file_recovery current, found;
      file_recovery_reset(&current);
      memset(&found, 0x5a, sizeof(found));
      ASSERT_EQ(header_check_tar(w.data(), static_cast<u32>(w.size()), 0, &current, &found), 1) << off;
      EXPECT_STREQ(found.extension, "tar");
      EXPECT_EQ(found.file_size, 0u);
      EXPECT_EQ(found.calculated_file_size, 0u);
      // A whole header starts the walk over the member headers, with no
      // header search inside the archive meanwhile.
      EXPECT_NE(found.data_check, nullptr);
      EXPECT_NE(found.file_check, nullptr);
      EXPECT_EQ(found.header_search_from, UINT64_MAX);
    }
    // File data is not a header: the first block of the 5000 bytes of 0x42.
    const u8 member_data[8] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
    size_t data_at = 0;
    for (size_t off : headers)
      if (memcmp(tar.data() + off + 512, member_data, sizeof(member_data)) == 0) data_at = off + 512;
    ASSERT_NE(data_at, 0u);
    const std::vector<u8> data = window_at(tar, data_at);
    file_recovery current, found;
    file_recovery_reset(&current);
    EXPECT_EQ(header_check_tar(data.data(), static_cast<u32>(data.size()), 0, &current, &found), 0);
  }
}

TEST_F(RegistryTar, OldFormatWithoutMagicIsNotRecognised) {
  const std::vector<u8> tar = make_tar("v7");
  ASSERT_FALSE(tar.empty());
  const std::vector<u8> w = window_at(tar, 0);
  file_recovery current, found;
  file_recovery_reset(&current);
  EXPECT_EQ(header_check_tar(w.data(), static_cast<u32>(w.size()), 0, &current, &found), 0);
}

TEST_F(RegistryTar, HeadersInsideATarInProgressStartNothingNew) {
  file_kind_list[111].enable = 1;  // another kind, for the file in progress
  file_kind_list[203].enable = 1;
  kind_stats *stats = kind_stats_build(file_kind_list);
  ASSERT_EQ(stats[1].kind, &file_kind_tar);
  for (const char *format : {"gnu", "posix"}) {
    SCOPED_TRACE(format);
    const std::vector<u8> tar = make_tar(format);
    const std::vector<size_t> headers = tar_header_offsets(tar);
    file_recovery current, found;
    file_recovery_reset(&current);
    const std::vector<u8> first = window_at(tar, 0);
    ASSERT_EQ(sig_index_lookup(first.data(), 65536, 0, &current, &found), &stats[1]);
    current.stats = &stats[1];
    for (size_t i = 1; i < headers.size(); i++) {
      const std::vector<u8> w = window_at(tar, headers[i]);
      EXPECT_EQ(sig_index_lookup(w.data(), 65536, 0, &current, &found), nullptr) << headers[i];
    }
    // A file of another kind in progress is ended by a tar header.
    current.stats = &stats[0];
    const std::vector<u8> w = window_at(tar, headers.back());
    EXPECT_EQ(sig_index_lookup(w.data(), 65536, 0, &current, &found), &stats[1]);
  }
  free(stats);
}

class RegistryFatDir : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *tool : {"mkfs.fat", "mmd", "mcopy"})
      if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(scratch_.ok());
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    image_ = scratch_.file("fat.img");
    const std::string img = shell_quote(image_);
    ASSERT_TRUE(run_quiet("mkfs.fat -C -F 16 -s 2 " + img + " 8192"));
    ASSERT_TRUE(run_quiet("mmd -i " + img + " ::/Docs"));
    ASSERT_TRUE(run_quiet("mmd -i " + img + " ::/Docs/Inner"));
    ASSERT_TRUE(registry_test::write_text(scratch_.file("note.txt"), "a note\n"));
    ASSERT_TRUE(run_quiet("mcopy -i " + img + " " + shell_quote(scratch_.file("note.txt")) + " ::/Docs/"));
  }

  // Sector offsets whose block the FAT subdirectory check accepts.
  static std::vector<size_t> accepted(const std::vector<u8> &image) {
    std::vector<size_t> out;
    std::vector<u8> padded(image);
    padded.resize(image.size() + 65536, 0);
    for (size_t off = 0; off + 512 <= image.size(); off += 512) {
      file_recovery current, found;
      file_recovery_reset(&current);
      if (header_check_fatdir(padded.data() + off, 65536, 0, &current, &found) == 1) {
        EXPECT_STREQ(found.extension, "");
        out.push_back(off);
      }
    }
    return out;
  }

  ScratchDir scratch_;
  std::string image_;
};

TEST_F(RegistryFatDir, FindsEverySubdirectoryClusterAndNothingElse) {
  std::vector<u8> image = read_file(image_);
  const std::vector<size_t> found = accepted(image);
  ASSERT_EQ(found.size(), 2u);
  for (size_t off : found) {
    EXPECT_EQ(image[off + 11] & 0x10, 0x10) << "the \".\" entry is a directory";
    EXPECT_EQ(image[off + 32 + 11] & 0x10, 0x10);
  }
  // A deleted ".." entry is not the start of a live directory.
  image[found[0] + 32] = 0xE5;
  EXPECT_EQ(accepted(image), std::vector<size_t>({found[1]}));
}

// "." and ".." before what no directory holds are no directory: the entries
// after them must be ones a FAT directory can hold, but for fewer than
// those it can (such an entry is left out of the folder's listing, not the
// folder with its sound entries).
TEST_F(RegistryFatDir, DotsBeforeWhatNoDirectoryHoldsAreNoDirectory) {
  const std::vector<u8> image = read_file(image_);
  const std::vector<size_t> found = accepted(image);
  ASSERT_EQ(found.size(), 2u);
  const size_t docs = found[0];
  // The first short entry after the dots.
  size_t entry = 64;
  while (entry < 512 && image[docs + entry + 11] == 0x0F)
    entry += 32;
  ASSERT_LT(entry, 512u);
  ASSERT_NE(image[docs + entry], 0);
  // After the dots: the long name of Inner, its short entry, NOTE.TXT.
  const struct {
    const char *name;
    size_t at;  // from the cluster's start
    std::string bytes;
    bool folder;
  } rows[] = {
      {"lines of spaces after the dots", 64, std::string(100, ' ') + "\n" + std::string(100, ' ') + "\n", false},
      {"an entry named with spaces, then two sound ones", 64, std::string(32, ' '), true},
      {"two entries named with spaces, then a sound one", 64, std::string(64, ' '), false},
      {"an entry past the format's clusters", entry + 20, "\xff\xff", false},
      {"a '?' in a name", entry + 1, "?", false},
  };
  for (const auto &r : rows) {
    std::vector<u8> changed = image;
    std::copy(r.bytes.begin(), r.bytes.end(), changed.begin() + docs + r.at);
    EXPECT_EQ(accepted(changed), r.folder ? found : std::vector<size_t>({found[1]})) << r.name;
  }
}

TEST_F(RegistryFatDir, RegisteredSignatureLeadsToTheCheck) {
  RegistryGuard guard;
  file_kind_list[50].enable = 1;
  kind_stats *stats = kind_stats_build(file_kind_list);
  const std::vector<u8> image = read_file(image_);
  const std::vector<size_t> found = accepted(image);
  ASSERT_FALSE(found.empty());
  const std::vector<u8> w = window_at(image, found[0]);
  file_recovery current, rec;
  file_recovery_reset(&current);
  EXPECT_EQ(sig_index_lookup(w.data(), 65536, 0, &current, &rec), &stats[0]);
  EXPECT_EQ(stats[0].kind->max_filesize, 1u);
  EXPECT_EQ(stats[0].kind->recover, 0);
  free(stats);
}

}  // namespace
