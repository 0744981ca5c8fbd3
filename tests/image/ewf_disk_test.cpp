// Tests of EWF image sets as disks: a FAT image made with mkfs.fat and
// mtools, acquired with ewfacquire as one segment and as several, compared
// byte for byte; broken sets and damaged chunks fail cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log_capture.h"
#include "engine/disk/disk.h"
#include "image/disk_helpers.h"
#include "scratch_dir.h"
#include "platform/ewf_image.h"

namespace {

using bytes = std::vector<unsigned char>;

// Four MiB: mkfs.fat -C below is given 4096 one-KiB blocks, and SetUpTestSuite checks the raw
// image read back against this size.
const u64 image_size = 4 * 1024 * 1024;

// Images are made once per suite and shared through the static members; tests only read them or
// copy them, and when a step fails missing_ says why and SetUp skips each test.
class EwfDiskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Tools are checked before scratch_ is made, so an early return leaves scratch_ null; SetUp
    // then skips, and file() is never reached.
    for (const char *tool : {"mkfs.fat", "mcopy", "ewfacquire"}) {
      if (!have_tool(tool)) {
        missing_ = std::string(tool) + " is not installed";
        return;
      }
    }
    scratch_ = new ScratchDir;
    if (!scratch_->ok()) {
      missing_ = "no scratch folder";
      return;
    }
    const std::string dir = scratch_->path();
    // Kept, not only written: DamagedChunkIsAReadFailure searches a stretch of it in the raw image
    // and in a segment.
    content_ = pattern_bytes(1024 * 1024, 21);
    // Chained with &&, so after the first failure no later command runs; MTOOLS_SKIP_CHECK=1 turns
    // off mtools' sanity checks of the image.
    bool ok = write_file(dir + "/content.bin", content_) &&
              run_quiet("mkfs.fat -C '" + dir + "/img.fat' 4096 -F 12 -n VESK") &&
              run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -i '" + dir + "/img.fat' '" + dir + "/content.bin' ::/content.bin");
    // Each spec is name:options, split at the colon: "multi:-S 1M" writes multi.E01 onward with at
    // most 1 MiB per segment, so the 4 MiB image spans several; "one" fits in one, "s4k" records
    // 4096 bytes per sector. -c none keeps chunks uncompressed, which the damaged-chunk test
    // relies on.
    for (const char *spec : {"one:-S 1G", "multi:-S 1M", "s4k:-S 1G -P 4096"}) {
      std::string s = spec;
      std::string name = s.substr(0, s.find(':'));
      ok = ok && run_quiet("ewfacquire -q -u -c none " + s.substr(s.find(':') + 1) + " -t '" + dir + "/" + name +
                           "' '" + dir + "/img.fat'");
    }
    raw_ = read_file(dir + "/img.fat");
    // multi.E03 existing shows that the 1 MiB limit really split the set.
    if (!ok || raw_.size() != image_size || access((dir + "/multi.E03").c_str(), F_OK) != 0)
      missing_ = "could not make the test images";
  }
  // scratch_ is null here when setup stopped before making it.
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!missing_.empty())
      GTEST_SKIP() << missing_;
  }
  static std::string file(const std::string &name) { return scratch_->file(name); }
  static bool copy(const std::string &from, const std::string &to) { return write_file(to, read_file(from)); }

  static ScratchDir *scratch_;
  static std::string missing_;
  static bytes raw_;
  static bytes content_;
};

// Static data members need these definitions outside the class.
ScratchDir *EwfDiskTest::scratch_;
std::string EwfDiskTest::missing_;
bytes EwfDiskTest::raw_;
bytes EwfDiskTest::content_;

TEST_F(EwfDiskTest, SingleSegmentMatchesRawImage) {
  LogCapture log;
  // Asked for DISK_RW, yet the checks below expect a disk opened read-only.
  disk_handle *disk = file_disk_open(file("one.E01").c_str(), DISK_RW, 0, 0);
  ASSERT_NE(disk, nullptr) << log.text();
  EXPECT_FALSE(disk->access_mode & DISK_RW) << "EWF sets are read-only";
  EXPECT_EQ(disk->real_size, image_size);
  EXPECT_EQ(disk->disk_size, image_size);
  EXPECT_EQ(disk->sector_size, 512u);
  EXPECT_EQ(disk->geom.heads_per_cylinder, 255u);
  EXPECT_EQ(disk->geom.sectors_per_head, 63u);
  EXPECT_EQ(read_all_uneven(disk, image_size), raw_);

  // The buffer starts as 0xAA so cleared bytes can be told from untouched ones: a 20-byte read 10
  // bytes before the end returns 10, copies the last 10 image bytes and zeroes the other 10.
  bytes tail(20, 0xAA);
  EXPECT_EQ(disk->pread(disk, tail.data(), 20, image_size - 10), 10);
  EXPECT_TRUE(std::equal(raw_.end() - 10, raw_.end(), tail.begin()));
  EXPECT_TRUE(std::all_of(tail.begin() + 10, tail.end(), [](unsigned char c) { return c == 0; }));
  // At exactly the media end nothing can be read, so zero or an error is accepted.
  EXPECT_LE(disk->pread(disk, tail.data(), 20, image_size), 0);

  EXPECT_EQ(disk->pwrite(disk, tail.data(), 512, 0), -1);
  EXPECT_NE(log.text().find("write refused"), std::string::npos);
  std::string description = disk->description(disk);
  EXPECT_NE(description.find("one.E01"), std::string::npos);
  EXPECT_EQ(description.substr(description.size() - 5), " (RO)");
  // After close the private data and read bounce buffer are cleared; close_disk then calls close
  // once more before freeing the strings and the handle.
  EXPECT_EQ(disk->close(disk), 0);
  EXPECT_EQ(disk->private_data, nullptr);
  EXPECT_EQ(disk->read_bounce, nullptr);
  close_disk(disk);
}

TEST_F(EwfDiskTest, MultiSegmentSetMatchesRawImage) {
  // Mode 0 opens for reading only; the uneven reads cross the 1 MiB segment boundaries.
  disk_handle *disk = file_disk_open(file("multi.E01").c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->real_size, image_size);
  EXPECT_EQ(read_all_uneven(disk, image_size), raw_);
  close_disk(disk);
}

TEST_F(EwfDiskTest, SectorSizeComesFromTheImageUnlessGiven) {
  disk_handle *disk = file_disk_open(file("s4k.E01").c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->sector_size, 4096u);
  bytes buf(512);
  // 512 bytes at 4608 start inside the second 4096-byte sector, so only part of a larger sector is
  // returned.
  ASSERT_EQ(disk->pread(disk, buf.data(), 512, 4096 + 512), 512);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), raw_.begin() + 4096 + 512));
  close_disk(disk);

  // A non-zero sector size argument overrides the one stored in the image.
  disk = file_disk_open(file("s4k.E01").c_str(), 0, 512, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->sector_size, 512u);
  close_disk(disk);
}

TEST_F(EwfDiskTest, RecognisedBySignatureUnderAnotherName) {
  // The copy has no .E01 suffix, so only the file's own signature can mark it as EWF.
  ASSERT_TRUE(copy(file("one.E01"), file("evidence.bin")));
  EXPECT_TRUE(ewf_file_signature(file("evidence.bin").c_str()));
  EXPECT_FALSE(ewf_file_signature(file("img.fat").c_str()));
  disk_handle *disk = file_disk_open(file("evidence.bin").c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->real_size, image_size) << "media size, not the file's size";
  EXPECT_EQ(read_all_uneven(disk, image_size), raw_);
  close_disk(disk);
}

TEST_F(EwfDiskTest, BrokenSetsFailCleanly) {
  // Each case breaks a fresh copy of the set: remove names a multi-set segment suffix to delete,
  // truncate_file a segment cut to keep bytes; open is the file opened and reason a text the error
  // must contain.
  const struct {
    const char *name;
    const char *remove;         // segment deleted from a copy of the multi set
    const char *truncate_file;  // segment cut to `keep` bytes
    long keep;
    const char *open;
    const char *reason;
  } cases[] = {
      {"middle segment missing", "E03", nullptr, 0, "multi.E01", "missing or truncated"},
      {"last segment missing", "E05", nullptr, 0, "multi.E01", "missing or truncated"},
      {"middle segment cut", nullptr, "multi.E02", 500000, "multi.E01", "missing or truncated"},
      {"single segment cut", nullptr, "one.E01", 2000000, "one.E01", "missing or truncated"},
      {"only the header left", nullptr, "one.E01", 100, "one.E01", "EWF"},
      {"empty first segment", nullptr, "one.E01", 0, "one.E01", "EWF"},
      {"no first segment", "E01", nullptr, 0, "multi.E01", "No such file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A scratch folder per case, so deletions and cuts never touch the shared images or the next
    // case.
    ScratchDir broken;
    ASSERT_TRUE(broken.ok());
    for (const char *seg : {"multi.E01", "multi.E02", "multi.E03", "multi.E04", "multi.E05", "one.E01"})
      ASSERT_TRUE(copy(file(seg), broken.file(seg)));
    if (c.remove) {
      ASSERT_EQ(unlink(broken.file(std::string("multi.") + c.remove).c_str()), 0);
    }
    if (c.truncate_file) {
      ASSERT_EQ(truncate(broken.file(c.truncate_file).c_str(), c.keep), 0);
    }

    std::string error;
    // Checked once through the image API, whose error must name the reason, and once through
    // file_disk_open, whose log must name the file.
    ewf_image *image = ewf_image_open(broken.file(c.open).c_str(), &error);
    EXPECT_EQ(image, nullptr);
    ewf_image_close(image);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;

    LogCapture log;
    disk_handle *disk = file_disk_open(broken.file(c.open).c_str(), 0, 0, 0);
    EXPECT_EQ(disk, nullptr);
    close_disk(disk);
    EXPECT_NE(log.text().find(c.open), std::string::npos) << log.text();
  }
}

TEST_F(EwfDiskTest, DamagedChunkIsAReadFailure) {
  // A stretch of the copied file's content, found in the raw image and in
  // the uncompressed segment, is damaged in the segment only.
  bytes segment = read_file(file("one.E01"));
  // A 64-byte window of the copied content at offset 300000; with -c none its bytes appear
  // unchanged in the segment file.
  auto window = content_.begin() + 300000;
  auto in_raw = std::search(raw_.begin(), raw_.end(), window, window + 64);
  auto in_segment = std::search(segment.begin(), segment.end(), window, window + 64);
  ASSERT_NE(in_raw, raw_.end());
  ASSERT_NE(in_segment, segment.end());
  in_segment[10] ^= 0xFF;
  ASSERT_TRUE(write_file(file("damaged.E01"), segment));
  // Only the segment byte is flipped; raw_ keeps the true value, and damaged_at is its media
  // offset.
  const u64 damaged_at = static_cast<u64>(in_raw - raw_.begin()) + 10;

  LogCapture log;
  disk_handle *disk = file_disk_open(file("damaged.E01").c_str(), 0, 0, 0);
  ASSERT_NE(disk, nullptr) << log.text();
  bytes buf(512);
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    // damaged_at / 512 * 512 rounds down to the sector holding the damage, e.g. 300330 reads from
    // 300032; the second attempt must fail as well.
    EXPECT_LT(disk->pread(disk, buf.data(), 512, damaged_at / 512 * 512), 512);
  }
  EXPECT_NE(log.text().find("checksum"), std::string::npos) << log.text();
  // Away from the damaged chunk the image still reads.
  const u64 far = damaged_at > image_size / 2 ? 0 : image_size - 4096;
  ASSERT_EQ(disk->pread(disk, buf.data(), 512, far), 512);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), raw_.begin() + static_cast<std::ptrdiff_t>(far)));
  close_disk(disk);
}

TEST_F(EwfDiskTest, ImageReadsStopAtTheMediaEnd) {
  std::string error;
  ewf_image *image = ewf_image_open(file("one.E01").c_str(), &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(ewf_image_media_size(image), image_size);
  EXPECT_EQ(ewf_image_bytes_per_sector(image), 512u);
  bytes buf(4096);
  // Reads are cut at the media end: 1000 bytes from 1000 before it, none at it, and none at the
  // largest offset, where offset plus length would pass 2^64.
  EXPECT_EQ(ewf_image_read(image, buf.data(), 4096, image_size - 1000, &error), 1000);
  EXPECT_EQ(ewf_image_read(image, buf.data(), 4096, image_size, &error), 0);
  EXPECT_EQ(ewf_image_read(image, buf.data(), 4096, ~0ULL, &error), 0);
  ewf_image_close(image);
  EXPECT_NE(std::string(ewf_image_library_version()), "");
}

}  // namespace
