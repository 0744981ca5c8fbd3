// Data and file checks of the disk image and archive kinds: the parity
// packet chain and its rename, the encrypted volume's key, the backup
// image's trailer and zero tail, and the closing block of a snapshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/recognisers.h"
#include "byte_fields.h"
#include "check_runs.h"
#include "layout_samples.h"
#include "scratch_dir.h"

using namespace byte_fields;
using namespace check_runs;
using namespace layout_samples;

namespace {

bytes par2_packet(u64 length, const std::string &type, const std::string &name = "") {
  bytes p;
  put_text(p, 0, std::string("PAR2\0PKT", 8));
  put(p, 8, le64(length));
  put_text(p, 48, type);
  if (!name.empty()) put_text(p, 120, name);
  p.resize(length < 4096 ? length : 4096, 0);
  return p;
}

TEST(DiskImagesArchivesChecks, ParityPacketsChainAndABadLengthEndsTheArchive) {
  const std::string desc = std::string("PAR 2.0\0FileDesc", 16);
  bytes archive = par2_packet(128, std::string("PAR 2.0\0Main\0\0\0\0", 16));
  put(archive, archive.size(), par2_packet(140, desc, "report.txt"));
  put(archive, archive.size(), par2_packet(600, std::string("PAR 2.0\0IFSC\0\0\0\0", 16)));
  const u64 whole = archive.size();
  bytes broken = archive;
  put(broken, broken.size(), par2_packet(17, desc));
  for (const bytes *file : {&archive, &broken}) {
    file_recovery rec = fresh();
    walk(data_check_par2, &rec, *file);
    EXPECT_EQ(rec.calculated_file_size, whole);
  }
  // A packet at a block start inside an archive starts no new file.
  file_recovery current = fresh(), found;
  kind_stats stats = {0, 0, &file_kind_par2};
  ASSERT_EQ(header_check_par2(archive.data(), 512, 0, &current, &found), 1);
  current = found;
  current.stats = &stats;
  EXPECT_EQ(header_check_par2(archive.data() + 128, 512, 0, &current, &found), 0);

  ScratchDir scratch;
  const std::string path = scratch.file("f0000001.par2");
  ASSERT_TRUE(write_file(path, archive));
  rename_par2(path.c_str());
  struct stat st;
  EXPECT_EQ(stat(scratch.file("f0000001_report.txt.par2").c_str(), &st), 0);
}

TEST(DiskImagesArchivesChecks, VaultEndsAfterItsKey) {
  // Dashes 5 bytes apart, and a zero byte 28 bytes after the first.
  const std::string key = "-EFGH-IJKL-MNOP-QRSTUVWXYZab";
  for (size_t key_at : {40u, 500u, 1020u}) {
    SCOPED_TRACE(key_at);
    std::vector<u8> bytes;
    put_text(bytes, 0, std::string("SafeBootEncVol1\0\x01\x01", 18));
    fill(bytes, 18, key_at, 3);
    put_text(bytes, key_at, key);
    put(bytes, key_at + key.size(), {0});
    fill(bytes, key_at + key.size() + 1, 4096, 4);
    file_recovery rec = accepted(header_check_vault, bytes);
    walk(&rec, bytes, 512);
    EXPECT_EQ(rec.calculated_file_size, key_at + key.size() + 1);
    rec.file_check(&rec);
    EXPECT_EQ(rec.file_size, key_at + key.size() + 1);
  }
}

std::vector<u8> tib_image(size_t data_blocks, bool trailer, size_t zero_blocks) {
  std::vector<u8> b = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00};
  fill(b, 7, data_blocks * 512, 6);
  if (trailer) put(b, data_blocks * 512 - 7, {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE});
  b.resize(b.size() + zero_blocks * 512, 0);
  return b;
}

TEST(DiskImagesArchivesChecks, TrueImageTrailerAndZeroTail) {
  // The walk stops at the trailer; the file check keeps that size.
  std::vector<u8> image = tib_image(5, true, 0);
  fill(image, image.size(), image.size() + 2048, 7);
  file_recovery rec = accepted(header_check_tib, image);
  walk(&rec, image, 512);
  EXPECT_EQ(rec.calculated_file_size, 5 * 512u);
  EXPECT_EQ(judge(&rec, image), 5 * 512u);
  // Without a trailer, the zero blocks at the end are cut away.
  const std::vector<u8> untrailed = tib_image(4, false, 3);
  rec = accepted(header_check_tib, untrailed);
  walk(&rec, untrailed, 512);
  EXPECT_EQ(rec.calculated_file_size, untrailed.size() + 1024) << "the walk ran to the end of the data";
  rec.calculated_file_size = untrailed.size();
  EXPECT_EQ(judge(&rec, untrailed), 4 * 512u);
  // A size past the carved data cannot be read back.
  rec.calculated_file_size = untrailed.size() + 512;
  EXPECT_EQ(judge(&rec, untrailed), 0u);
}

TEST(DiskImagesArchivesChecks, ShadowProtectEndsAtItsClosingBlock) {
  std::vector<u8> image;
  put_text(image, 0, std::string("SPFI\0\x02\0\0A\0\0\0", 12));
  fill(image, 12, 20000, 8);
  image.resize(20480, 0);
  put(image, 20480, {1, 2, 3, 4, 5, 6, 7, 8});
  image.resize(20480 + 512, 0);
  fill(image, image.size(), image.size() + 1024, 9);
  file_recovery rec = accepted(header_check_spf, image);
  ASSERT_EQ(rec.file_check, file_check_spf);
  EXPECT_EQ(judge(&rec, image), 20480 + 512u);
  image.resize(20480, 0);
  EXPECT_EQ(judge(&rec, image), 0u) << "no closing block";
}

}  // namespace
